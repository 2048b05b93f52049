#include "audio/KnownPeakFiles.h"

#include <map>

#include "kiln/CriticalSection.h"

struct KnownPeakFiles::State {
  Kiln::CriticalSection mLock;
  std::map<Kiln::Guid, UTF16String> mLookup WF_GUARDED_BY(mLock);   // lookup Guid -> path
  std::map<UTF16String, PeakRecord> mRecords WF_GUARDED_BY(mLock);  // path -> what its header said
};

// Never destroyed: audio sources may ask from executor threads during process exit.
KnownPeakFiles::State& KnownPeakFiles::TheState() {
  static State* sState = new State();
  return *sState;
}

void KnownPeakFiles::Shutdown() {
  State& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "KnownPeakFiles::Shutdown");
  state.mLookup.clear();
  state.mRecords.clear();
}
