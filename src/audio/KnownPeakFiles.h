#pragma once
// The process-wide index of peak files whose headers have been read, so that audio sources find a
// stream's peak file without scanning folders and read each header at most once.
#include <cstddef>

#include "kiln/Types.h"
#include "zepmediatypes/FrameRate.h"

class KnownPeakFiles {
 public:
  // What a peak file's header said. Files whose header cannot be read are not recorded: they may be
  // written a moment later (a reserved, still empty file).
  struct PeakRecord {
    Kiln::Guid mInstanceHash;
    Kiln::Guid mLookupGuid;
    Kiln::UInt32 mChannelCount = 0;
    zepmediatypes::FrameRate mSampleRate;
    Kiln::UInt64 mStreamIndex = 0;
  };

  // More records than this and the least recently used ones are dropped.
  static constexpr size_t kMaxRecords = 1001;

  // The path last read for the stream, or the empty path when none is known or it left the disk.
  static UTF16String FindPathByContentStateID(UTF16String& outPath, Kiln::UInt32 inChannelCount,
                                              zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                              const Kiln::Guid& inMediaGuid);
  // True when the file is the one last read for the stream. outInstanceMatch: its header also names
  // the instance (a non-empty instance string) and the same channels, rate and stream index.
  static bool DoesPeakFileMatchOriginal(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                        zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                        const Kiln::Guid& inMediaGuid, const UTF16String& inInstanceString,
                                        bool& outInstanceMatch);
  static bool DoesPeakFileMatchOriginal(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                        zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                        const Kiln::Guid& inMediaGuid);
  static bool DoesPeakFileMatchInstance(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                        zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                        const UTF16String& inInstanceString);
  static void RemovePeakFileFromCache(const UTF16String& inPath);
  static bool GetPeakFileMediaGuid(const UTF16String& inPath, Kiln::Guid& outMediaGuid);
  // Forgets every known peak file.
  static void Shutdown();

  static Kiln::Guid MakeLookupGuid(const Kiln::Guid& inMediaGuid, Kiln::UInt32 inChannelCount,
                                   zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex);

 private:
  struct State;
  static State& TheState();
};
