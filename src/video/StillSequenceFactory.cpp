/*
 * Builds still sequences from a folder in two ways. The numeric way splits one chosen name into
 * prefix, digit run and suffix, keeps the candidates that fit this pattern, and passes on their
 * lowest and highest number. The alphabetical way gathers the files that share the chosen name's
 * extension and passes on the sorted list itself. The numeric way compares names exactly, the
 * alphabetical way without regard to case. When either returns a non-zero code, the caller's
 * sequence pointer is left as it was.
 */
#include "video/StillSequenceFactory.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <new>

#include "calder/StillSequence.h"
#include "kiln/PathUtils.h"
#include "zepcore/Strings.h"

namespace Ost {
namespace {

// Nine digits reach at most 999999999, which fits a signed 32-bit number; ten might not.
constexpr size_t kMaxDigitRun = 9;

bool IsDigit(char16_t inUnit) { return inUnit >= u'0' && inUnit <= u'9'; }

bool StartsWith(const UTF16String& inText, const UTF16String& inStart) {
  return inText.size() >= inStart.size() && inText.compare(0, inStart.size(), inStart) == 0;
}

bool EndsWith(const UTF16String& inText, const UTF16String& inEnd) {
  return inText.size() >= inEnd.size() && inText.compare(inText.size() - inEnd.size(), inEnd.size(), inEnd) == 0;
}

// As a stream extraction into a 32-bit int reads the text; false when it gives no value that fits.
bool ReadInt32(std::u16string_view inText, Kiln::SInt32& outValue) {
  int64_t value = 0;
  if (!zepcore::utility::ParseUTF16Integer(inText, value)) return false;
  if (value < std::numeric_limits<Kiln::SInt32>::min() || value > std::numeric_limits<Kiln::SInt32>::max())
    return false;
  outValue = static_cast<Kiln::SInt32>(value);
  return true;
}

// Lower case for every letter of the basic plane, not only ASCII; surrogates stay as they are. The
// process locale is not touched: the mapping comes from a UTF-8 locale of its own.
UTF16String LowerCase(const UTF16String& inText) {
  // Created once at first use and kept for the life of the process. If it cannot be created, only
  // ASCII letters are folded.
  static const locale_t sLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  UTF16String lowered = inText;
  for (auto& unit : lowered) {
    if (unit < 0x80) {
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    } else if (sLocale != static_cast<locale_t>(nullptr) && (unit < 0xD800 || unit > 0xDFFF)) {
      const wint_t mapped = towlower_l(unit, sLocale);
      // A mapping that does not fit one UTF-16 unit, or lands among the surrogates, is dropped and
      // the letter kept, so the text stays well formed and equally long.
      if (mapped < 0x10000 && (mapped < 0xD800 || mapped > 0xDFFF)) unit = static_cast<char16_t>(mapped);
    }
  }
  return lowered;
}

}  // namespace

// Scans back from the end, so the last run wins: shot12_v3b gives prefix shot12_v, run 3 and
// suffix b. In a longer run only the last nine digits count, and the leading ones stay in the
// prefix: 1234567890123 splits into 1234 and 567890123.
bool SplitNumericFileName(const UTF16String& inBaseName, UTF16String& outDigitRun, UTF16String& outPrefix,
                          UTF16String& outSuffix) {
  outDigitRun.clear();
  outPrefix.clear();
  outSuffix.clear();
  size_t end = inBaseName.size();
  while (end > 0 && !IsDigit(inBaseName[end - 1])) --end;
  if (end == 0) {
    outPrefix = inBaseName;
    return false;
  }
  size_t start = end - 1;
  while (start > 0 && IsDigit(inBaseName[start - 1]) && end - start < kMaxDigitRun) --start;
  outDigitRun = inBaseName.substr(start, end - start);
  outPrefix = inBaseName.substr(0, start);
  outSuffix = inBaseName.substr(end);
  return true;
}

void NumericFileNameParser::ParseFileName(UTF16String inName, bool& outIsNumeric, UTF16String& outPrefix,
                                          UTF16String& outSuffix, long& outNumber, long& outDigitCount,
                                          bool& outZeroPadded) {
  outIsNumeric = false;
  outPrefix.clear();
  outSuffix.clear();
  outNumber = 0;
  outDigitCount = 0;
  outZeroPadded = false;
  UTF16String fileName = Kiln::PathUtils::GetFullFilePart(inName);
  zepcore::utility::ToNumericCase(fileName);
  const UTF16String extension = Kiln::PathUtils::GetExtensionPart(fileName);
  const UTF16String baseName = Kiln::PathUtils::GetFilePart(fileName);
  if (baseName.empty()) return;
  UTF16String digitRun, suffix;
  // On this return the prefix already holds the whole base name, so callers must go by
  // outIsNumeric and not by an empty prefix.
  if (!SplitNumericFileName(baseName, digitRun, outPrefix, suffix)) return;
  outSuffix = suffix + extension;
  Kiln::SInt32 number = 0;
  outNumber = ReadInt32(digitRun, number) ? number : 0;
  outDigitCount = static_cast<long>(digitRun.size());
  // A lone 0 counts as padded too, with a digit count of 1; 0 to 9 and then 10 still belong
  // together under the member test.
  outZeroPadded = digitRun.front() == u'0';
  outIsNumeric = true;
}

bool IsStillSequenceMember(const UTF16String& inName, const UTF16String& inPrefix, const UTF16String& inSuffix,
                           bool inZeroPadded, int inDigitCount) {
  if (!EndsWith(inName, inSuffix) || !StartsWith(inName, inPrefix)) return false;
  // Prefix and suffix may overlap in a short name: aba starts with ab and ends with ba. This check
  // rejects that, demands at least one digit, and keeps the subtraction below from wrapping.
  if (inName.size() <= inPrefix.size() + inSuffix.size()) return false;
  const size_t digits = inName.size() - inPrefix.size() - inSuffix.size();
  for (size_t i = inPrefix.size(); i < inPrefix.size() + digits; ++i)
    if (!IsDigit(inName[i])) return false;
  if (!inZeroPadded) return true;
  const size_t wanted = inDigitCount > 0 ? static_cast<size_t>(inDigitCount) : 0;
  if (digits < wanted) return false;
  // With a padding of 4, 0012 and 10000 are members, but 012 is too short and 00012 has a zero
  // that the padding would not produce. Without padding, the digit count is not checked at all.
  return digits == wanted || inName[inPrefix.size()] != u'0';
}

Kiln::SInt32 ParseNumberBetween(const UTF16String& inName, int inPrefixLength, unsigned inSuffixLength) {
  if (inPrefixLength < 0) return 0;
  const size_t prefix = static_cast<size_t>(inPrefixLength);
  // Without this check the length passed to substr could wrap to a huge value. An exact fit leaves
  // an empty text, which reads as 0.
  if (prefix + inSuffixLength > inName.size()) return 0;
  Kiln::SInt32 number = 0;
  return ReadInt32(std::u16string_view(inName).substr(prefix, inName.size() - prefix - inSuffixLength), number)
             ? number
             : 0;
}

// Digits are compared as characters, so img10 comes before img2. Names that differ only in case
// are equal here, and std::sort promises no order between them.
bool LessNoCase(const UTF16String& inLeft, const UTF16String& inRight) {
  return LowerCase(inLeft) < LowerCase(inRight);
}

int StillSequenceFactory::MakeNumericStillSequence(const zepcore::filesupport::Dir& inFolder,
                                                   const UTF16String& inFileName,
                                                   const std::vector<UTF16String>& inFileNames,
                                                   boost::shared_ptr<CL::StillSequence>& outSequence) {
  bool isNumeric = false, zeroPadded = false;
  UTF16String prefix, suffix;
  long number = 0, digitCount = 0;
  NumericFileNameParser::ParseFileName(inFileName, isNumeric, prefix, suffix, number, digitCount, zeroPadded);
  if (!isNumeric) return kStillSequence_NotNumeric;

  std::vector<UTF16String> candidates = inFileNames;
  if (candidates.empty())
    for (const auto& file : inFolder.BeginFiles(0)) candidates.push_back(file.GetName());

  // Starting the highest at 0 works because members hold only digits and are never negative.
  Kiln::SInt32 first = std::numeric_limits<Kiln::SInt32>::max(), last = 0;
  bool anyMember = false;
  for (const auto& candidate : candidates) {
    if (!IsStillSequenceMember(candidate, prefix, suffix, zeroPadded, static_cast<int>(digitCount))) continue;
    // A member whose number does not fit 32 bits cannot be numbered; it is left out, not wrapped.
    Kiln::SInt32 value = 0;
    const size_t digits = candidate.size() - prefix.size() - suffix.size();
    if (!ReadInt32(std::u16string_view(candidate).substr(prefix.size(), digits), value)) continue;
    // Set only after the number was read, so a folder whose matching names are all too large
    // reports no members instead of an unset range.
    anyMember = true;
    first = std::min(first, value);
    last = std::max(last, value);
  }
  if (!anyMember) return kStillSequence_NoMembers;

  try {
    // Only the two ends are passed on, so gaps are not recorded: members 1, 2 and 5 give the range
    // 1 to 5.
    outSequence = boost::make_shared<CL::StillSequence>(inFolder.GetPath(), prefix, suffix, first, last,
                                                        static_cast<Kiln::SInt32>(digitCount), zeroPadded);
  } catch (const std::bad_alloc&) {
    return kStillSequence_OutOfMemory;
  }
  return 0;
}

int StillSequenceFactory::MakeAlphabeticalStillSequence(const zepcore::filesupport::Dir& inFolder,
                                                        const UTF16String& inFileName,
                                                        boost::shared_ptr<CL::StillSequence>& outSequence) {
  // The chosen name supplies nothing but its extension, and need not itself be in the folder.
  // Folding both sides puts a.TIF and b.tif in one sequence.
  const UTF16String extension = LowerCase(Kiln::PathUtils::GetExtensionPart(inFileName));
  if (extension.empty()) return kStillSequence_NoExtension;
  std::vector<UTF16String> names;
  for (const auto& file : inFolder.BeginFiles(0)) {
    const UTF16String fileExtension = LowerCase(Kiln::PathUtils::GetExtensionPart(file.GetName()));
    if (!fileExtension.empty() && fileExtension == extension) names.push_back(file.GetName());
  }
  if (names.empty()) return kStillSequence_NoMembers;
  // The order must be settled here, before the list is moved into the sequence and this function
  // loses it.
  std::sort(names.begin(), names.end(), LessNoCase);
  try {
    outSequence = boost::make_shared<CL::StillSequence>(inFolder.GetPath(), std::move(names));
  } catch (const std::bad_alloc&) {
    return kStillSequence_OutOfMemory;
  }
  return 0;
}

}  // namespace Ost
