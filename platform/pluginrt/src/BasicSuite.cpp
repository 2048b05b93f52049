// The basic suite the host installs for its plug-ins. The runtime knows nothing of the host's suite
// architecture; it only hands the host's table on.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <atomic>

namespace {
std::atomic<const ksBasicSuite*> sBasicSuite{nullptr};
}  // namespace

WF_PLUGIN_API const ksBasicSuite* KsGetBasicSuite(void) { return sBasicSuite.load(std::memory_order_acquire); }

WF_PLUGIN_API void KsSetBasicSuite(const ksBasicSuite* inSuite) {
  sBasicSuite.store(inSuite, std::memory_order_release);
}
