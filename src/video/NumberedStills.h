#pragma once
// Paths of numbered still images (img0001.tif, img0002.tif, ...) and the integer texts they use.
// The stem is the file part without its extension; the number is the run of decimal digits it ends
// with. A run of more than 18 digits is no number these functions can count with.
#include "kiln/Types.h"

namespace Ost {

// The value as "%i" prints it.
UTF16String FormatInteger(int inValue);
// As a stream extraction reads an int: blanks, a sign, digits up to the first other character; 0 when
// no digit comes first or the value does not fit.
int ParseInteger(const UTF16String& inText);

class NumberedStills {
 public:
  static bool IsIncrementalFilePath(const UTF16String& inPath);
  // The path whose number is inDelta further, its digits padded with zeros to at least the run's width;
  // a stem without digits gets the number appended. False (and an empty path) when nothing changes:
  // delta 0 (the path itself then), or a run too long to count with.
  static bool IncrementFilePath(const UTF16String& inPath, UTF16String& outPath, int inDelta);
  // The folder and stem of the path, then the number padded to the digit count of inHighest, then the
  // extension: the path's own digits stay in the stem.
  static void GenerateNumberedFileName(const UTF16String& inPath, int inNumber, int inHighest, UTF16String& outPath);
  // How many images exist one after another from this one: 0 when it does not exist, 1 when it has no
  // number; no upper limit.
  static int CountNumberedStillsFrames(const UTF16String& inPath);
};

}  // namespace Ost
