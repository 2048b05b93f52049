#pragma once
// The steps of the library's first start-up and last shut-down, as the tests of their order see them.
#include <string>
#include <vector>

namespace wftest {
class WrenfoldProbe;
}

namespace Wrenfold {

class StartupSteps {
 public:
  StartupSteps() = delete;

 private:
  friend class wftest::WrenfoldProbe;

  // The steps of the first start-up and of the last shut-down, in the order they run.
  static std::vector<std::string> FirstStartupNames();
  static std::vector<std::string> LastShutdownNames();
  // The next first start-up throws std::runtime_error right after the named step. An empty name
  // clears the request.
  static void FailFirstStartupAfter(const std::string& inStepName);
  // The next last shut-down throws std::runtime_error out of the named step, right after it ran.
  static void FailLastShutdownAfter(const std::string& inStepName);
};

}  // namespace Wrenfold
