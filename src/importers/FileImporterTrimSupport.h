#pragma once
// What the trim, size, copy and save code of the file importer shares: the time base of plug-in
// records, the progress scope of one operation and the unquiet bracket around a plug-in call.
#include <vector>

#include "importers/FileImporter.h"
#include "importers/ScopedUnquietPeriod.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

// Positions and lengths of plug-in records: units of sample size / scale seconds.
struct FileImporter::TimeBase {
  bool mVideo = false;
  zepmediatypes::FrameRate mRate;  // the video frame rate, or the audio sample rate
  Kiln::UInt32 mScale = 0;
  Kiln::UInt32 mSampleSize = 0;

  // The time in units: video frames times the sample size, audio samples. False when it does not
  // fit a signed 32-bit record field.
  bool ToUnits(const zepmediatypes::TickTime& inTime, Kiln::SInt32& outUnits) const;
  // Whole video frames of a count of units.
  zepmediatypes::TickTime VideoUnitsToTime(Kiln::UInt32 inUnits) const {
    return zepmediatypes::TickTime(inUnits / mSampleSize, mRate);
  }
};

// The importer's job progress for one operation: the callback finds the importer through the token.
class FileImporter::ProgressScope : public MediaJobProgress::Scope {
 public:
  ProgressScope(FileImporter& inImporter, ImportProgressFunction inProgress, void* inContext);
};

// Unquiet periods on every instance, held across a plug-in call.
class FileImporter::UnquietBracket {
 public:
  // Over the importer's instances as they are now. With inStopAtFailure the first failed begin ends
  // the loop and is kept as the bracket's failure.
  UnquietBracket(FileImporter& inImporter, bool inStopAtFailure);
  // The failed begin's result, or 0.
  Kiln::SInt32 GetFailure() const { return mFailure; }
  void Close() { mGuards.clear(); }

 private:
  std::vector<ScopedUnquietPeriod> mGuards;
  Kiln::SInt32 mFailure = 0;
};

// The data pointer of the preferences, null when they are empty.
inline void* PrefsPointer(const CL::BinaryData& inPrefs) {
  return inPrefs.IsEmpty() ? nullptr : const_cast<void*>(inPrefs.GetData());
}

// Removes the destination files that an interrupted operation made.
void RemoveFiles(const std::vector<UTF16String>& inPaths);

// Copies inCount numbered files from inFirstSource on to inDestination and the paths numbered after
// it. After each file but the first the progress function (when set) hears 1.0; a false answer
// removes every copy made and answers 0xA00F0007. A failed copy ends the run with its result and
// leaves the copies before it.
Kiln::SInt32 CopyNumberedFiles(const UTF16String& inFirstSource, const UTF16String& inDestination, Kiln::SInt32 inCount,
                               ImportProgressFunction inProgress, void* inContext);

}  // namespace Ost
