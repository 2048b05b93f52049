#pragma once
// Still sequences made from a folder: numbered files (img0001.tif, img0002.tif, ...) or every image of
// the folder with one extension, in name order.
#include <vector>

#include <boost/shared_ptr.hpp>

#include "kiln/Types.h"
#include "zepcore/FileSupport.h"

namespace CL {
class StillSequence;
}

namespace Ost {

inline constexpr int kStillSequence_NoMembers = static_cast<int>(0xA0070514);
inline constexpr int kStillSequence_NotNumeric = static_cast<int>(0xA0070515);
inline constexpr int kStillSequence_NoExtension = static_cast<int>(0xA0070517);
inline constexpr int kStillSequence_OutOfMemory = static_cast<int>(0xA0070014);

class NumericFileNameParser {
 public:
  // Splits the file part of the name into prefix, the number its base name ends with (at most nine
  // digits) and suffix (the text after the digits, then the extension).
  static void ParseFileName(UTF16String inName, bool& outIsNumeric, UTF16String& outPrefix, UTF16String& outSuffix,
                            long& outNumber, long& outDigitCount, bool& outZeroPadded);
};

// The last run of at most nine digits of the base name, and the texts before and after it; false
// (the whole name as prefix) when it holds no digit.
bool SplitNumericFileName(const UTF16String& inBaseName, UTF16String& outDigitRun, UTF16String& outPrefix,
                          UTF16String& outSuffix);
// The name is prefix, digits, suffix, with as many digits as the sequence's padding allows.
bool IsStillSequenceMember(const UTF16String& inName, const UTF16String& inPrefix, const UTF16String& inSuffix,
                           bool inZeroPadded, int inDigitCount);
// The number between prefix and suffix; 0 when there is none or it does not fit 32 bits.
Kiln::SInt32 ParseNumberBetween(const UTF16String& inName, int inPrefixLength, unsigned inSuffixLength);
// The order of alphabetical sequences: case folded, then code unit by code unit.
bool LessNoCase(const UTF16String& inLeft, const UTF16String& inRight);

class StillSequenceFactory {
 public:
  // 0 with the sequence, or one of the kStillSequence_ codes. The members are the given file names,
  // or the folder's files when none are given.
  static int MakeNumericStillSequence(const zepcore::filesupport::Dir& inFolder, const UTF16String& inFileName,
                                      const std::vector<UTF16String>& inFileNames,
                                      boost::shared_ptr<CL::StillSequence>& outSequence);
  static int MakeAlphabeticalStillSequence(const zepcore::filesupport::Dir& inFolder, const UTF16String& inFileName,
                                           boost::shared_ptr<CL::StillSequence>& outSequence);
};

}  // namespace Ost
