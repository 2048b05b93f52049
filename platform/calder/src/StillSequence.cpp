#include "calder/StillSequence.h"

#include <sys/stat.h>

#include <string>

#include "zepcore/Strings.h"

namespace CL {

StillSequence::StillSequence(const UTF16String& inFolder, const UTF16String& inFileName) {
  const size_t dot = inFileName.find_last_of(u'.');
  const size_t stemEnd = dot == UTF16String::npos || dot == 0 ? inFileName.size() : dot;
  size_t digits = stemEnd;
  while (digits > 0 && inFileName[digits - 1] >= u'0' && inFileName[digits - 1] <= u'9') --digits;
  // More digits than a 64-bit count holds are no number to count on from.
  const size_t width = stemEnd - digits;
  if (width == 0 || width > 18) return;
  const UTF16String prefix = inFileName.substr(0, digits), suffix = inFileName.substr(stemEnd);
  UTF8String folder = zepcore::UTF16ToUTF8(inFolder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  unsigned long long number = std::stoull(zepcore::UTF16ToUTF8(inFileName.substr(digits, width)));
  Kiln::SInt32 frames = 0;
  for (;; ++number, ++frames) {
    std::string text = std::to_string(number);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    struct stat info;
    const UTF8String path = folder + zepcore::UTF16ToUTF8(prefix) + text + zepcore::UTF16ToUTF8(suffix);
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || frames == INT32_MAX) break;
  }
  if (frames == 0) return;
  mType = kStillSequenceType_Numeric;
  mNumberOfFrames = frames;
}

}  // namespace CL
