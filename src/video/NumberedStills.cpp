/*
 * Steps, builds and counts the paths of numbered images purely by text, with the disk asked only
 * whether a path exists. A path is cut into folder, stem and extension, and the digits at the end
 * of the stem are read as a number, changed and written back at the old width. Counting repeats
 * that step from the given path until a file is missing, so it sees later images but not earlier
 * ones.
 */
#include "video/NumberedStills.h"

#include <cstdlib>
#include <limits>

#include "kiln/PathUtils.h"

namespace Ost {
namespace {

constexpr size_t kMaxDigits = 18;  // every such number, plus or minus an int, fits 64 bits

bool IsDigit(char16_t inUnit) { return inUnit >= u'0' && inUnit <= u'9'; }

UTF16String PadWithZeros(UTF16String inText, size_t inWidth) {
  if (inText.size() < inWidth) inText.insert(0, inWidth - inText.size(), u'0');
  return inText;
}

UTF16String FormatInteger64(Kiln::SInt64 inValue) { return zepcore::utility::NumberToUTF16(inValue); }

}  // namespace

UTF16String FormatInteger(int inValue) { return FormatInteger64(inValue); }

int ParseInteger(const UTF16String& inText) {
  Kiln::SInt64 value = 0;
  if (!zepcore::utility::ParseUTF16Integer(inText, value)) return 0;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

bool NumberedStills::IsIncrementalFilePath(const UTF16String& inPath) {
  const UTF16String stem = Kiln::PathUtils::GetFilePart(inPath);
  return !stem.empty() && IsDigit(stem.back());
}

bool NumberedStills::IncrementFilePath(const UTF16String& inPath, UTF16String& outPath, int inDelta) {
  if (inDelta == 0) {
    outPath = inPath;
    return false;
  }
  // The output is emptied before the input is read, so for a non-zero delta the two must be
  // different strings.
  outPath.clear();
  const UTF16String extension = Kiln::PathUtils::GetExtensionPart(inPath);
  const UTF16String withoutExtension = inPath.substr(0, inPath.size() - extension.size());
  const size_t stemStart = withoutExtension.size() - Kiln::PathUtils::GetFilePart(inPath).size();
  size_t runStart = withoutExtension.size();
  while (runStart > stemStart && IsDigit(withoutExtension[runStart - 1])) --runStart;
  const size_t runLength = withoutExtension.size() - runStart;
  if (runLength == 0 && withoutExtension.size() < 2) return false;
  if (runLength > kMaxDigits) return false;

  // The run is read whole: a run beyond the int range would otherwise read as 0 and name other files.
  Kiln::SInt64 number = 0;
  for (size_t i = runStart; i < withoutExtension.size(); ++i) number = number * 10 + (withoutExtension[i] - u'0');
  // With delta 1, img0099 becomes 100 and is padded to img0100, while img9999 grows to img10000
  // because padding never shortens.
  number += inDelta;
  outPath = withoutExtension.substr(0, runStart) + PadWithZeros(FormatInteger64(number), runLength) + extension;
  return true;
}

void NumberedStills::GenerateNumberedFileName(const UTF16String& inPath, int inNumber, int inHighest,
                                              UTF16String& outPath) {
  size_t width = 0;
  // A highest number of 250 gives width 3, so 7 is written as 007; 0 gives width 0 and no padding.
  // Widening before llabs keeps the lowest int from overflowing.
  for (Kiln::SInt64 rest = std::llabs(static_cast<Kiln::SInt64>(inHighest)); rest != 0; rest /= 10) ++width;
  outPath = Kiln::PathUtils::GetFullDirectoryPart(inPath) + Kiln::PathUtils::GetFilePart(inPath) +
            PadWithZeros(FormatInteger(inNumber), width) + Kiln::PathUtils::GetExtensionPart(inPath);
}

int NumberedStills::CountNumberedStillsFrames(const UTF16String& inPath) {
  if (!Kiln::PathUtils::ExistsOnDisk(inPath)) return 0;
  if (!IsIncrementalFilePath(inPath)) return 1;
  int count = 1;
  UTF16String next;
  UTF16String current = inPath;
  // The first gap ends the count: with images 1, 2, 3 and 5 on disk, starting at 1 gives 3.
  while (IncrementFilePath(current, next, 1) && Kiln::PathUtils::ExistsOnDisk(next)) {
    if (count == std::numeric_limits<int>::max()) break;
    ++count;
    current = next;
  }
  return count;
}

}  // namespace Ost
