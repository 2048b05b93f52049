#include <atomic>
#include <memory>

#include "kiln/CriticalSection.h"
#include "trellis/ModuleStressTester.h"

namespace Ost {
namespace {

struct HookState {
  Kiln::CriticalSection mLock;
  std::shared_ptr<const ModuleStressTester::Hook> mHook;
  std::atomic<bool> mInstalled{false};  // lets every plug-in call skip the lock while no hook is set
};

HookState& State() {
  static HookState* sState = new HookState();
  return *sState;
}

}  // namespace

Kiln::SInt32 ModuleStressTester::DoStressTest(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2) {
  HookState& state = State();
  if (!state.mInstalled.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<const Hook> hook;
  {
    Kiln::CriticalSectionLock lock(state.mLock, "ModuleStressTester::DoStressTest");
    hook = state.mHook;
  }
  // Outside the lock: a hook may install another one.
  return hook ? (*hook)(inSelector, inParam1, inParam2) : 0;
}

void ModuleStressTester::SetHook(Hook inHook) {
  HookState& state = State();
  std::shared_ptr<const Hook> next = inHook ? std::make_shared<const Hook>(std::move(inHook)) : nullptr;
  Kiln::CriticalSectionLock lock(state.mLock, "ModuleStressTester::SetHook");
  state.mInstalled.store(next != nullptr, std::memory_order_release);
  state.mHook = std::move(next);
}

}  // namespace Ost
