#pragma once
// The process's starts of exempi, as the tests of the XMP start-up count them.
#include <cstdint>

namespace wftest {
class WrenfoldProbe;
}

namespace Xmp {

class XmpStartCounts {
 public:
  XmpStartCounts() = delete;

 private:
  friend class wftest::WrenfoldProbe;
  // The next TXMPMeta::Initialize answers false without starting anything.
  static void FailNextMetaInitialize();
  // How often xmp_init and xmp_terminate ran in this process, and whether exempi is started now.
  static uint32_t InitCount();
  static uint32_t TerminateCount();
  static bool IsStarted();
};

}  // namespace Xmp
