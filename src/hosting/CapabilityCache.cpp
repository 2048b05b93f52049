/*
 * Stores what an importer plug-in reported about itself as values under a registry key, and reads
 * it back in the same order. Writer and reader walk the same tables of value names and record
 * fields, so a change to a table changes both sides at once. The format list takes a longer path:
 * AppendFileType turns each format into text lines and WriteFileTypes cuts the bytes into numbered
 * pieces, while ReadFileTypes joins them again and ParseFileTypes takes the lines apart through
 * LineReader. ReaderTakesWhole ties the two by checking the reader's limits before anything is
 * stored.
 */
#include "hosting/CapabilityCache.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "keel/Keel.h"
#include "kiln/RegistryKey.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// The capability cache's layout (see CapabilityCacheReader): its values, names and bounds.

// A record field under its value name. Flags are read back as 0 or 1, the priority as it is.
struct CachedValue {
  enum Kind { kFlag, kNumber, kWrittenOnly };
  const char16_t* mName;
  Kiln::SInt32 ksImportInfoRecord::*mField;
  Kind mKind;
};
// The value name and the field come from one word, so they cannot drift apart.
#define WF_CACHED(kind, field) CachedValue{u"Imp" #field, &ksImportInfoRecord::m##field, CachedValue::kind}
// ReadCapabilities stops at the first value it cannot read, so the order here decides which fields
// are already filled when an entry breaks off.
constexpr CachedValue kCapabilityValues[] = {
    WF_CACHED(kFlag, CanAsync), WF_CACHED(kFlag, KeepLoaded), WF_CACHED(kFlag, HasSetup), WF_CACHED(kFlag, CanCreate),
    WF_CACHED(kFlag, CanSave), WF_CACHED(kFlag, CanDelete), WF_CACHED(kFlag, CanCalcSizes), WF_CACHED(kFlag, CanResize),
    WF_CACHED(kWrittenOnly, AddToMenu), WF_CACHED(kFlag, NoFile), WF_CACHED(kFlag, CanDoSubsize),
    WF_CACHED(kFlag, CanDoContinuousTime), WF_CACHED(kFlag, CanSetupOnDblClick), WF_CACHED(kNumber, Priority),
    WF_CACHED(kFlag, CanTrim), WF_CACHED(kFlag, AvoidAudioConform),
};
// Kept apart from the first table because these values come after the handler name in the entry.
// ReadClosingCapabilities turns each of them into 0 or 1 without looking at mKind, so a kNumber
// added here would lose its value.
constexpr CachedValue kClosingValues[] = {WF_CACHED(kFlag, CanCopy), WF_CACHED(kFlag, CanValidatePrefs)};
#undef WF_CACHED

constexpr const char16_t* kDrawTypeName = u"ImpDrawType";
constexpr const char16_t* kPieceCountName = u"ImpHasDescription";
constexpr const char16_t* kHandlerName = u"ImpAcceleratorHandler";
constexpr const char16_t* kSerializationCountName = u"ImpSerializationCount";

UTF16String PieceName(size_t inIndex) { return u"ImpDesc" + zepcore::utility::UnsignedToUTF16(inIndex); }

size_t PieceCount(size_t inBytes) {
  // Rounds up: 0 bytes need no piece, 1024 need one and 1026 need two.
  return (inBytes + CapabilityCacheReader::kPieceSize - 1) / CapabilityCacheReader::kPieceSize;
}

// One line of the cached text; a line feed inside a text would split it and shift every later line.
void AppendLine(UTF16String& ioText, UTF16String inLine) {
  for (char16_t& unit : inLine)
    if (unit == u'\n') unit = u' ';
  ioText += inLine;
  ioText += u'\n';
}

// Whether the reader reads the text back as written from inFrom on: no more pieces than it reads, no
// line longer than it keeps.
bool ReaderTakesWhole(const UTF16String& inText, size_t inFrom) {
  // The piece limit concerns the whole text, not just the part from inFrom on: 4096 pieces of 1024
  // bytes hold 2097152 UTF-16 units.
  if (PieceCount(inText.size() * sizeof(char16_t)) > CapabilityCacheReader::kMaxPieces) return false;
  for (size_t at = inFrom; at < inText.size();) {
    size_t end = inText.find(u'\n', at);
    if (end == UTF16String::npos) end = inText.size();
    // The line feed is not counted, so a line of 511 units passes and one of 512 does not.
    if (end - at > CapabilityCacheReader::kMaxLineLength) return false;
    at = end + 1;
  }
  return true;
}

// Reads the cached text line by line; past its end every line is empty.
class LineReader {
 public:
  explicit LineReader(const UTF16String& inText) : mText(inText) {}
  bool AtEnd() const { return mAt >= mText.size(); }
  // A line keeps at most kMaxLineLength units; the rest of a longer line is skipped.
  UTF16String Next() {
    if (AtEnd()) return {};
    size_t end = mText.find(u'\n', mAt);
    if (end == UTF16String::npos) end = mText.size();
    UTF16String line = mText.substr(mAt, std::min(end - mAt, CapabilityCacheReader::kMaxLineLength));
    // Moves past the whole line even when only its start was kept, so the next call begins on the
    // next line. Without a final line feed mAt ends one past the size, which is why AtEnd compares
    // with >=.
    mAt = end + 1;
    return line;
  }
  Kiln::SInt32 NextSigned() {
    int64_t value = 0;
    // A line that is no number, or one outside the signed 32-bit range such as 2147483648, gives 0
    // and no failure. The line is used up either way, so the lines after it keep their meaning.
    if (!zepcore::utility::ParseUTF16Integer(Next(), value) || value < std::numeric_limits<Kiln::SInt32>::min() ||
        value > std::numeric_limits<Kiln::SInt32>::max())
      return 0;
    return static_cast<Kiln::SInt32>(value);
  }
  uint64_t NextUnsigned(uint64_t inMax) {
    uint64_t value = 0;
    if (!zepcore::utility::ParseUTF16Unsigned(Next(), value) || value > inMax) return 0;
    return value;
  }

 private:
  // Only a reference is held, so the text must outlive the reader.
  const UTF16String& mText;
  size_t mAt = 0;
};

}  // namespace

std::optional<Kiln::UInt32> CapabilityCacheReader::ReadNumber(const UTF16String& inName) {
  Kiln::UInt32 value = 0;
  // Once mResult is negative the key is no longer asked, which keeps the first error code. Callers
  // that fall back to 0 can tell a stored 0 from a failure only through Ok().
  if (Ok()) mResult = mKey.GetUInt32Value(inName, value);
  if (!Ok()) return std::nullopt;
  return value;
}

Kiln::UInt32 CapabilityCacheReader::ReadDrawType() { return ReadNumber(kDrawTypeName).value_or(0); }

void CapabilityCacheReader::ReadCapabilities(ksImportInfoRecord& ioRecord) {
  for (const CachedValue& value : kCapabilityValues) {
    if (value.mKind == CachedValue::kWrittenOnly) continue;
    const std::optional<Kiln::UInt32> read = ReadNumber(value.mName);
    if (!read) return;
    // A flag stored as 5 comes back as 1. The cast for the priority undoes the one made on
    // writing: -1 is stored as 4294967295 and read as -1 again.
    ioRecord.*value.mField = value.mKind == CachedValue::kNumber ? static_cast<Kiln::SInt32>(*read) : *read != 0;
  }
}

std::vector<CachedFileType> CapabilityCacheReader::ReadFileTypes() {
  // A missing count has already set mResult, so the 0 used here merely keeps the loop from
  // running. A stored count of 0 is a valid entry with no formats.
  const Kiln::UInt32 pieces = ReadNumber(kPieceCountName).value_or(0);
  if (pieces > kMaxPieces) mResult = zepcore::kResult_Failure;
  std::vector<Kiln::UInt8> joined;
  for (Kiln::UInt32 index = 0; index < pieces && Ok(); ++index) {
    std::vector<Kiln::UInt8> piece;
    mResult = mKey.GetBinaryValue(PieceName(index), piece);
    // Every piece but the last is full; anything else is not a text the writer wrote.
    const bool last = index + 1 == pieces;
    // A text of 1500 bytes must arrive as pieces of 1024 and 476 bytes; a first piece of 1000
    // bytes is refused, because the pieces after it would be joined at the wrong place.
    if (Ok() && (piece.empty() || piece.size() > kPieceSize || (!last && piece.size() != kPieceSize)))
      mResult = zepcore::kResult_Failure;
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  if (!Ok()) return {};
  // The division drops an odd last byte: 5 bytes give 2 units.
  UTF16String text(joined.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), joined.data(), text.size() * sizeof(char16_t));
  return ParseFileTypes(text);
}

std::optional<UTF16String> CapabilityCacheReader::ReadAcceleratorHandler() {
  UTF16String name;
  // The status is deliberately kept out of mResult, so that a missing name does not stop the
  // closing values from being read.
  if (!Ok() || mKey.GetStringValue(kHandlerName, name) < 0) return std::nullopt;
  return name;
}

void CapabilityCacheReader::ReadClosingCapabilities(ksImportInfoRecord& ioRecord) {
  for (const CachedValue& value : kClosingValues) {
    const std::optional<Kiln::UInt32> read = ReadNumber(value.mName);
    if (!read) return;
    ioRecord.*value.mField = *read != 0;
  }
}

Kiln::UInt32 CapabilityCacheReader::ReadSerializationCount(Kiln::UInt32 inDefault) {
  Kiln::UInt32 count = inDefault;
  // The status is dropped here, and count starts as inDefault to cover a value that is not there.
  if (Ok()) mKey.GetUInt32Value(kSerializationCountName, count);
  return count;
}

std::vector<CachedFileType> CapabilityCacheReader::ParseFileTypes(const UTF16String& inText) {
  std::vector<CachedFileType> formats;
  LineReader lines(inText);
  // Each format takes six lines and two more per sub-type, in the order AppendFileType writes
  // them. Every round uses up at least one line, so the loop ends on any text.
  while (!lines.AtEnd()) {
    CachedFileType cached;
    cached.mDesc.mFileType = static_cast<Kiln::UInt32>(lines.NextSigned());
    cached.mDesc.mDescription = lines.Next();
    cached.mDesc.mExtensionPatterns = lines.Next();
    cached.mCrossReferenceType = lines.NextSigned();
    cached.mDesc.mFlags = static_cast<Kiln::UInt32>(lines.NextSigned());
    // The count is only as good as the text: sub-types past its end are not made up.
    const uint64_t count = lines.NextUnsigned(std::numeric_limits<uint64_t>::max());
    // With a count of 1000 but four lines left, two sub-types are read and the loop ends.
    for (uint64_t i = 0; i < count && !lines.AtEnd(); ++i) {
      FileDescSubType subType;
      subType.mCode = static_cast<Kiln::UInt32>(lines.NextUnsigned(std::numeric_limits<Kiln::UInt32>::max()));
      subType.mName = lines.Next();
      cached.mDesc.mSubTypes.push_back(std::move(subType));
    }
    formats.push_back(std::move(cached));
  }
  return formats;
}

CapabilityCacheWriter::CapabilityCacheWriter(Kiln::RegistryKey& ioKey)
    : mKey(ioKey), mWrites(!Keel::IsHeadlessVideoEditing()) {}

void CapabilityCacheWriter::WriteNumber(const UTF16String& inName, Kiln::UInt32 inValue) {
  Step([&] { return mKey.SetUInt32Value(inName, inValue); });
}

void CapabilityCacheWriter::WriteDrawType(Kiln::UInt32 inDrawType) { WriteNumber(kDrawTypeName, inDrawType); }

void CapabilityCacheWriter::WriteCapabilities(const ksImportInfoRecord& inRecord) {
  // Written as the plug-in set them, not as 0 or 1.
  for (const CachedValue& value : kCapabilityValues)
    WriteNumber(value.mName, static_cast<Kiln::UInt32>(inRecord.*value.mField));
}

bool CapabilityCacheWriter::WriteFileTypes(const std::vector<FileDesc>& inFormats, const UTF16String& inHandlerName) {
  UTF16String text;
  // The handler name is stored later by WriteAcceleratorHandler but judged here, because the piece
  // count written below is what makes the entry readable.
  bool fits = inHandlerName.size() < kImportAcceleratorNameLength;
  for (auto format = inFormats.begin(); fits && format != inFormats.end(); ++format) {
    const size_t from = text.size();
    AppendFileType(*format, text);
    // Only the lines just added are measured, since earlier rounds have passed the others; this
    // avoids scanning the whole text again for each format.
    fits = ReaderTakesWhole(text, from);  // stops early: a plug-in can list far more than the cache holds
  }
  if (!fits) {
    Step([&] { return mKey.DeleteValue(kPieceCountName); });
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t byteCount = text.size() * sizeof(char16_t);
  // For 1500 bytes this writes 1024 bytes from offset 0 and 476 from offset 1024. An empty text
  // writes no piece, only the count 0.
  for (size_t piece = 0; piece < PieceCount(byteCount); ++piece) {
    const size_t at = piece * CapabilityCacheReader::kPieceSize;
    Step([&] {
      return mKey.SetBinaryValue(PieceName(piece), bytes + at, std::min(CapabilityCacheReader::kPieceSize, byteCount - at));
    });
  }
  WriteNumber(kPieceCountName, static_cast<Kiln::UInt32>(PieceCount(byteCount)));
  // True means that the text fits, not that it was stored: a failed write shows only in Ok() and
  // Result().
  return true;
}

void CapabilityCacheWriter::WriteAcceleratorHandler(const UTF16String& inName) {
  Step([&] { return mKey.SetStringValue(kHandlerName, inName); });
}

void CapabilityCacheWriter::WriteClosingCapabilities(const ksImportInfoRecord& inRecord) {
  for (const CachedValue& value : kClosingValues)
    WriteNumber(value.mName, static_cast<Kiln::UInt32>(inRecord.*value.mField));
}

void CapabilityCacheWriter::WriteSerializationCount(Kiln::UInt32& ioCount, bool inCounted) {
  // A stored count of 4 makes ioCount 5, which is then written. In a headless run ioCount still
  // goes up although nothing is stored.
  if (inCounted && Ok()) {
    mKey.GetUInt32Value(kSerializationCountName, ioCount);  // a first Load finds none
    ++ioCount;
  }
  WriteNumber(kSerializationCountName, ioCount);
}

void CapabilityCacheWriter::AppendFileType(const FileDesc& inDesc, UTF16String& ioText) {
  // The type is written as a signed number because ParseFileTypes reads it with NextSigned; a code
  // with its top bit set becomes negative and is cast back there. The same text serves again below
  // as the cross-reference type.
  const auto fileType = zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(inDesc.mFileType));
  AppendLine(ioText, fileType);
  AppendLine(ioText, inDesc.mDescription);
  AppendLine(ioText, inDesc.mExtensionPatterns);
  AppendLine(ioText, fileType);
  AppendLine(ioText, zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(inDesc.mFlags)));
  AppendLine(ioText, zepcore::utility::UnsignedToUTF16(inDesc.mSubTypes.size()));
  for (const FileDescSubType& subType : inDesc.mSubTypes) {
    AppendLine(ioText, zepcore::utility::UnsignedToUTF16(subType.mCode));
    AppendLine(ioText, subType.mName);
  }
}

}  // namespace Ost
