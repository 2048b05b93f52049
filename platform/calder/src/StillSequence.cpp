/*
 * Describes a run of image files and builds the path of a frame on request. The constructor that
 * takes one file name probes the disk to find the run's length; the other two here take the
 * caller's word and check no files. A numeric sequence composes each name from prefix, number and
 * suffix, while an alphabetical one looks it up in its stored list.
 */
#include "calder/StillSequence.h"

#include <sys/stat.h>

#include <string>

#include "zepcore/Strings.h"

namespace CL {
namespace {

UTF16String WithTrailingSlash(UTF16String inFolder) {
  if (!inFolder.empty() && inFolder.back() != u'/') inFolder += u'/';
  return inFolder;
}

}  // namespace

StillSequence::StillSequence(const UTF16String& inFolder, const UTF16String& inFileName) {
  const size_t dot = inFileName.find_last_of(u'.');
  // A lone leading dot starts no extension. For img0001.tif the stem ends at 7, the digits start
  // at 3 and the width is 4.
  const size_t stemEnd = dot == UTF16String::npos || dot == 0 ? inFileName.size() : dot;
  size_t digits = stemEnd;
  while (digits > 0 && inFileName[digits - 1] >= u'0' && inFileName[digits - 1] <= u'9') --digits;
  // More digits than a 64-bit count holds are no number to count on from.
  const size_t width = stemEnd - digits;
  // The limit of 18 digits also keeps std::stoull below from throwing for a number out of range.
  if (width == 0 || width > 18) return;
  const UTF16String prefix = inFileName.substr(0, digits), suffix = inFileName.substr(stemEnd);
  UTF8String folder = zepcore::UTF16ToUTF8(inFolder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  unsigned long long number = std::stoull(zepcore::UTF16ToUTF8(inFileName.substr(digits, width)));
  Kiln::SInt32 frames = 0;
  for (;; ++number, ++frames) {
    std::string text = std::to_string(number);
    // The width is a minimum: after img099 comes img100, and after img9 comes img10.
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    struct stat info;
    const UTF8String path = folder + zepcore::UTF16ToUTF8(prefix) + text + zepcore::UTF16ToUTF8(suffix);
    // The break skips the increments, so number - frames is still the starting number: files 7, 8
    // and 9 stop the loop at number 10 with 3 frames.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || frames == INT32_MAX) break;
  }
  // Without even the first file, the object keeps its defaults of type 0 and no frames.
  if (frames == 0) return;
  mType = kStillSequenceType_Numeric;
  mNumberOfFrames = frames;
  mFolder = WithTrailingSlash(inFolder);
  mPrefix = prefix;
  mSuffix = suffix;
  mWidth = width;
  // Sequences of numbers past the int range are counted but not named.
  mFirst = number - frames <= INT32_MAX ? static_cast<Kiln::SInt32>(number - frames) : 0;
}

StillSequence::StillSequence(const UTF16String& inFolder, const UTF16String& inPrefix, const UTF16String& inSuffix,
                             Kiln::SInt32 inFirst, Kiln::SInt32 inLast, Kiln::SInt32 inDigitCount, bool inZeroPadded)
    : mType(kStillSequenceType_Numeric),
      mNumberOfFrames(inLast >= inFirst ? inLast - inFirst + 1 : 0),
      mFolder(WithTrailingSlash(inFolder)),
      mPrefix(inPrefix),
      mSuffix(inSuffix),
      mFirst(inFirst),
      mWidth(inZeroPadded && inDigitCount > 0 ? static_cast<size_t>(inDigitCount) : 0) {}

// Members are initialised in declaration order, so the size is read before the vector is moved
// from; mFileNames must stay declared after mNumberOfFrames.
StillSequence::StillSequence(const UTF16String& inFolder, std::vector<UTF16String> inFileNames)
    : mType(kStillSequenceType_Alphabetical),
      mNumberOfFrames(static_cast<Kiln::SInt32>(inFileNames.size())),
      mFolder(WithTrailingSlash(inFolder)),
      mFileNames(std::move(inFileNames)) {}

UTF16String StillSequence::GenerateNthFileName(Kiln::SInt32 inFrame) const {
  if (inFrame < 0 || inFrame >= mNumberOfFrames) return {};
  if (mType == kStillSequenceType_Alphabetical) return mFolder + mFileNames[static_cast<size_t>(inFrame)];
  if (mType != kStillSequenceType_Numeric) return {};
  // Added in 64 bits, since the first number plus the frame can pass the int range.
  std::string text = std::to_string(static_cast<long long>(mFirst) + inFrame);
  if (text.size() < mWidth) text.insert(0, mWidth - text.size(), '0');
  return mFolder + mPrefix + zepcore::UTF8ToUTF16(text) + mSuffix;
}

}  // namespace CL
