/*
 * Records which fault signals had a handler at process start, so that death tests know which
 * ending to expect.
 */
#include "GuardTestSupport.h"

#include <array>
#include <initializer_list>

namespace wftest {
namespace {

struct StartDispositions {
  std::array<bool, NSIG> mHasHandler{};
  StartDispositions() {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
      // A null new action only reads the current one.
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      // With SA_SIGINFO the handler is in sa_sigaction instead.
      bool custom = (old.sa_flags & SA_SIGINFO) != 0 ||
                    (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
      mHasHandler[static_cast<size_t>(sig)] = custom;
    }
  }
};

// Taken during static initialisation, before any test enters a guard.
const StartDispositions sAtStart;

}  // namespace

bool HadHandlerAtStart(int sig) { return sAtStart.mHasHandler[static_cast<size_t>(sig)]; }

}  // namespace wftest
