/*
 * Sorts a timecode text by its separators and number of tokens. Classify gathers the findings in a
 * TimecodeText, and ApplyTo carries them into the file importer's members.
 */
#include "importers/TimecodeText.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "importers/MetadataValueTables.h"

namespace Ost {
namespace {

// Runs of the separator count as one; empty tokens are dropped.
std::vector<std::u16string_view> SplitDroppingEmpty(std::u16string_view inText, char16_t inSeparator) {
  std::vector<std::u16string_view> tokens;
  size_t position = 0;
  while (position <= inText.size()) {
    // A missing separator gives npos, capped here at the text's size, so the last token ends there
    // and the next position stops the loop.
    const size_t end = std::min(inText.find(inSeparator, position), inText.size());
    if (end > position) tokens.push_back(inText.substr(position, end - position));
    position = end + 1;
  }
  return tokens;
}

}  // namespace

TimecodeText TimecodeText::Classify(const std::string& inText) {
  const UTF16String text = zepcore::UTF8ToUTF16(inText);
  const char16_t separator = text.find(u';') != UTF16String::npos ? u';' : u':';
  const std::vector<std::u16string_view> tokens = SplitDroppingEmpty(text, separator);
  TimecodeText result;
  // "1234" has one token: it stays non-drop, and its dropness counts as known without a separator.
  if (tokens.size() == 1) {
    result.mIsFrameCount = true;
    result.mDropnessKnown = true;
    return result;
  }
  if (tokens.size() == 4) {
    auto field = [&](size_t inIndex) { return ParseLong(zepcore::UTF16ToUTF8(tokens[inIndex])); };
    result.mFields = RawTimecode{field(0), field(1), field(2), field(3)};
  }
  result.mDropFrame = separator == u';';
  result.mDropnessKnown = !text.empty() && text.find_first_of(u";:") != UTF16String::npos;
  return result;
}

void TimecodeText::ApplyTo(FileImporterMembers& ioMembers, bool inSetRawTimecode) const {
  if (inSetRawTimecode && mFields) ioMembers.mRawTimecode = *mFields;
  // Written even when the dropness is unknown, so an empty text sets it to false. The
  // indeterminate mark is only cleared here, never set.
  ioMembers.mDropFrame = mDropFrame;
  if (mDropnessKnown) ioMembers.mDropnessIndeterminate = false;
}

}  // namespace Ost
