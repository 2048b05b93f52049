#pragma once
// What a timecode text (of the XMP or of a plug-in's time record) says of itself: a plain frame
// count, or fields split at ":" (non-drop) or ";" (drop-frame, wherever one stands), and, with four
// fields, hours, minutes, seconds and frames. A value without state: nothing here is shared.
#include <optional>
#include <string>

#include "importers/ImporterState.h"

namespace Ost {

struct TimecodeText {
  bool mIsFrameCount = false;
  bool mDropFrame = false;
  // Whether the text shows its dropness at all; an empty one does not.
  bool mDropnessKnown = false;
  // The four fields of a text that has exactly four.
  std::optional<RawTimecode> mFields;

  static TimecodeText Classify(const std::string& inText);

  // Into the file importer's record: the dropness as the text shows it, and the fields as the raw
  // timecode when asked and the text has four. A frame count leaves the raw timecode alone.
  void ApplyTo(FileImporterMembers& ioMembers, bool inSetRawTimecode) const;
};

}  // namespace Ost
