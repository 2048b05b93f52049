#include "osprey/Osprey.h"

#include "kiln/CriticalSection.h"

namespace Ost::Osprey {

namespace {
struct StartState {
  Kiln::CriticalSection mLock;
  uint32_t mStarts = 0;
};

StartState& State() {
  static StartState* sState = new StartState;
  return *sState;
}
}  // namespace

int32_t Initialize() {
  StartState& state = State();
  Kiln::CriticalSectionLock lock(state.mLock, "Osprey::Initialize");
  ++state.mStarts;
  return 0;
}

int32_t Shutdown() {
  StartState& state = State();
  Kiln::CriticalSectionLock lock(state.mLock, "Osprey::Shutdown");
  if (state.mStarts > 0) --state.mStarts;
  return 0;
}

uint32_t GetStartCount() {
  StartState& state = State();
  Kiln::CriticalSectionLock lock(state.mLock, "Osprey::GetStartCount");
  return state.mStarts;
}

}  // namespace Ost::Osprey
