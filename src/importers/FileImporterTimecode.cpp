// The timecode texts the file importer reads from XMP and from the plug-in's time record.
#include "importers/FileImporter.h"
#include "importers/TimecodeText.h"

namespace Ost {

bool FileImporter::ParseTimecodeString(const std::string& inText, bool inSetRawTimecode) {
  const TimecodeText text = TimecodeText::Classify(inText);
  Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::ParseTimecodeString");
  text.ApplyTo(*members, inSetRawTimecode);
  return text.mIsFrameCount;
}

}  // namespace Ost
