#pragma once
// The process-wide index of peak files whose headers have been read, so that audio sources find a
// stream's peak file without scanning folders and read each header at most once.
#include "kiln/Types.h"
#include "zepmediatypes/FrameRate.h"

class KnownPeakFiles {
 public:
  // What a peak file's header said, or that it could not be read.
  struct PeakRecord {
    bool mUnreadable = false;
    Kiln::Guid mInstanceHash;
    Kiln::Guid mLookupGuid;
    Kiln::UInt32 mChannelCount = 0;
    zepmediatypes::FrameRate mSampleRate;
    Kiln::UInt64 mStreamIndex = 0;
  };

  // Forgets every known peak file.
  static void Shutdown();

 private:
  struct State;
  static State& TheState();
};
