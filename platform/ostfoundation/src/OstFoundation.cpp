/*
 * Holds one process-wide function pointer, null until registered and replaced by each
 * registration; the release store pairs with the acquire load, so whoever reads the pointer also
 * sees what was written before it was registered.
 */
#include "ostfoundation/OstFoundation.h"

#include <atomic>

namespace Ost::OstFoundation {

namespace {
std::atomic<GetDocumentIDAndContentStateFromPathFunction> sGetDocumentIDAndContentStateFromPath{nullptr};
}  // namespace

void RegisterGetDocumentIDAndContentStateFromPathFunction(GetDocumentIDAndContentStateFromPathFunction function) {
  sGetDocumentIDAndContentStateFromPath.store(function, std::memory_order_release);
}

GetDocumentIDAndContentStateFromPathFunction GetRegisteredGetDocumentIDAndContentStateFromPathFunction() {
  return sGetDocumentIDAndContentStateFromPath.load(std::memory_order_acquire);
}

}  // namespace Ost::OstFoundation
