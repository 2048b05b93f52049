/*
 * Turns numeric media properties into fixed XMP texts, and tells whether a text read from XMP is
 * one of the localized spellings that count as legacy. The first job is a linear search through
 * constexpr arrays and works without any set-up. The second asks one heap-allocated LegacyTable
 * behind an atomic pointer, which InitializeMetadataTables fills completely before publishing and
 * ShutdownMetadataTables takes away again. Without that table the legacy questions answer false.
 * The parsing and splitting helpers at the end hold no state.
 */
#include "importers/MetadataValueTables.h"

#include <atomic>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>
#include <string_view>

namespace Ost {

// These pointers are constant-initialized from literals, so the constructor of another static
// object can already use them. The literal is what counts in the XMP and may differ from the
// constant's name: kPixelAspectRatio, for example, is "videoPixelAspectRatio".
const char* const FileImporterMetadata::kXMP_NS_DM_Prefix = "xmpDM";
const char* const FileImporterMetadata::kXMP_NS_XMP_Prefix = "stDim";
const char* const FileImporterMetadata::kXMP_NS_DC_Prefix = "dc";
const char* const FileImporterMetadata::kXMPPartID_Content = "/content";
// MetadataWriteQueue.cpp keeps its own copy of this text in kPartMetadata, so a change here does
// not reach it.
const char* const FileImporterMetadata::kXMPPartID_Metadata = "/metadata";
const char* const FileImporterMetadata::kTitle = "title";
const char* const FileImporterMetadata::kDescription = "description";
const char* const FileImporterMetadata::kVideoFrameSize = "videoFrameSize";
const char* const FileImporterMetadata::kVideoFrameRate = "videoFrameRate";
const char* const FileImporterMetadata::kVideoPixelDepth = "videoPixelDepth";
const char* const FileImporterMetadata::kVideoCompressor = "videoCompressor";
const char* const FileImporterMetadata::kPixelAspectRatio = "videoPixelAspectRatio";
const char* const FileImporterMetadata::kCreateDate = "CreateDate";
const char* const FileImporterMetadata::kVideoFieldOrder = "videoFieldOrder";
const char* const FileImporterMetadata::kPullDown = "pullDown";
const char* const FileImporterMetadata::kVideoAlphaMode = "videoAlphaMode";
const char* const FileImporterMetadata::kPreviewRenderOriginalHadNoAlpha = "previewRenderOriginalHadNoAlpha";
const char* const FileImporterMetadata::kTimeReference = "timeReference";
const char* const FileImporterMetadata::kAudioSampleRate = "audioSampleRate";
const char* const FileImporterMetadata::kAudioSampleType = "audioSampleType";
const char* const FileImporterMetadata::kAudioChannelType = "audioChannelType";
const char* const FileImporterMetadata::kAudioCompressor = "audioCompressor";
const char* const FileImporterMetadata::kTimeValue = "timeValue";
const char* const FileImporterMetadata::kTimeFormat = "timeFormat";
const char* const FileImporterMetadata::kStartTimecode = "startTimecode";
const char* const FileImporterMetadata::kStartTimeScale = "startTimeScale";
const char* const FileImporterMetadata::kStartTimeSampleSize = "startTimeSampleSize";
const char* const FileImporterMetadata::kAltTimecode = "altTimecode";
const char* const FileImporterMetadata::kTapeName = "tapeName";
const char* const FileImporterMetadata::kAltTapeName = "altTapeName";
const char* const FileImporterMetadata::kLogComment = "logComment";
const char* const FileImporterMetadata::kShotName = "shotName";
const char* const FileImporterMetadata::kShotDate = "shotDate";
const char* const FileImporterMetadata::kScene = "scene";
const char* const FileImporterMetadata::kComment = "comment";
const char* const FileImporterMetadata::kClient = "client";
const char* const FileImporterMetadata::kGood = "good";

namespace {

struct ValueText {
  int mValue;
  const char16_t* mText;
};

// The array length N is deduced from the argument, so a table can grow without a count to
// maintain. The search is linear and the first match wins, which means entries need no numeric
// order, but a repeated value would hide the later entry.
template <size_t N>
UTF16String Lookup(const ValueText (&inTable)[N], int inValue, const char16_t* inOther) {
  for (const ValueText& entry : inTable)
    if (entry.mValue == inValue) return entry.mText;
  return inOther;
}

// The values have a gap: 112 gives "35mmFeetFrames" and 200 gives "AudioSamplesTimecode", while
// 113 to 199 fall through to "InvalidTimecode" in TimecodeFormatToXMP.
constexpr ValueText kTimecodeFormats[] = {
    {100, u"24Timecode"},       {101, u"25Timecode"},          {102, u"2997DropTimecode"},
    {103, u"2997NonDropTimecode"}, {104, u"30Timecode"},       {105, u"50Timecode"},
    {106, u"5994DropTimecode"}, {107, u"5994NonDropTimecode"}, {108, u"60Timecode"},
    {109, u"Frames"},           {110, u"23976Timecode"},       {111, u"16mmFeetFrames"},
    {112, u"35mmFeetFrames"},   {200, u"AudioSamplesTimecode"}, {201, u"AudioMsTimecode"},
};
// Two values share a text here, 0 and 3 both giving "none", so the number cannot be recovered from
// the text.
constexpr ValueText kAlphaModes[] = {{0, u"none"}, {1, u"straight"}, {2, u"pre-multiplied"}, {3, u"none"}};
constexpr ValueText kFieldOrders[] = {{0, u"Progressive"}, {1, u"Upper"}, {2, u"Lower"}};
// Within 1 to 5 each text is the one before it rotated left by one letter, WSSWW becoming SSWWW; 6
// to 10 do the same starting from WWWSW. A new or moved entry has to keep its number tied to its
// phase.
constexpr ValueText kPulldowns[] = {{1, u"WSSWW"}, {2, u"SSWWW"}, {3, u"SWWWS"}, {4, u"WWWSS"},  {5, u"WWSSW"},
                                    {6, u"WWWSW"}, {7, u"WWSWW"}, {8, u"WSWWW"}, {9, u"SWWWW"}, {10, u"WWWWS"}};
// Several numbers lead to one text, such as 3 and 11 to "16Int". Numbers without an entry, 9 and
// 10 among them, become "Other" in SampleTypeToXMP.
constexpr ValueText kSampleTypes[] = {{1, u"8Int"},   {2, u"8Int"},    {3, u"16Int"},      {11, u"16Int"},
                                      {4, u"24Int"},  {12, u"24Int"},  {5, u"32Int"},      {13, u"32Int"},
                                      {6, u"32Float"}, {14, u"32Float"}, {7, u"Compressed"}, {8, u"Packed"}};
// Keyed by the exact channel count with no rounding to a neighbour: 6 gives "5.1", whereas 4 has
// no entry and gives "Other".
constexpr ValueText kChannelTypes[] = {{1, u"Mono"}, {2, u"Stereo"}, {6, u"5.1"}, {8, u"7.1"}, {16, u"16 Channel"}};

// Older versions stored Japanese texts as their Shift-JIS bytes read as Windows-1252; these are the
// Shift-JIS bytes, converted when the table is built.
constexpr const char* kJapaneseChannelTypes[] = {
    "\x83\x82\x83m\x83\x89\x83\x8B",           // モノラル
    "\x83X\x83\x65\x83\x8C\x83I",               // ステレオ
    "6 \x83`\x83\x83\x83\x93\x83l\x83\x8B",     // 6 チャンネル
    "8 \x83`\x83\x83\x83\x93\x83l\x83\x8B",     // 8 チャンネル
    "16 \x83`\x83\x83\x83\x93\x83l\x83\x8B",    // 16 チャンネル
};
// A hex escape takes in as many hex digits as follow it, so a second byte that is a letter from A
// to F is itself escaped: "\x83A" would be read as one number, "\x83\x41" is two bytes. Letters
// such as t or X end the escape and can stand as they are.
constexpr const char* kJapaneseAlphaModes[] = {
    "\x83\x41\x83\x8B\x83t\x83@\x82\xC8\x82\xB5",  // アルファなし
    "\x83X\x83g\x83\x8C\x81[\x83g",                // ストレート
};
constexpr const char* kJapaneseFieldOrders[] = {
    "\x83v\x83\x8D\x83O\x83\x8C\x83\x62\x83V\x83u",  // プログレッシブ
    "\x8A\xEF\x90\x94\x83t\x83\x42\x81[\x83\x8B\x83h",  // 奇数フィールド
    "\x8B\xF4\x90\x94\x83t\x83\x42\x81[\x83\x8B\x83h",  // 偶数フィールド
};
// The ASCII part of a text, like "32 bit ", lies below 0x80 and passes through the conversion
// unchanged.
constexpr const char* kJapaneseSampleTypes[] = {
    "32 bit \x95\x82\x93\xAE\x8F\xAC\x90\x94",  // 32 bit 浮動小数
    "\x88\xB3\x8Fk",                            // 圧縮
    "\x83p\x83\x62\x83N",                       // パック
    "\x82\xBB\x82\xCC\x91\xBC",                 // その他
};

// Windows-1252 at 0x80-0x9F; the five bytes it leaves unassigned keep their own code points.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes one, two or three bytes and has no four-byte form, so inCode must stay below 0x10000. The
// conversion table's largest entry is 0x2122, well inside that. As an example, 0x0192 gives 0xC0 |
// 6 and 0x80 | 0x12, the bytes C6 92.
void AppendUTF8(std::string& ioText, char32_t inCode) {
  if (inCode < 0x80) {
    ioText += static_cast<char>(inCode);
  } else if (inCode < 0x800) {
    ioText += static_cast<char>(0xC0 | (inCode >> 6));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  } else {
    ioText += static_cast<char>(0xE0 | (inCode >> 12));
    ioText += static_cast<char>(0x80 | ((inCode >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  }
}

std::string Windows1252BytesToUTF8(std::string_view inBytes) {
  std::string text;
  for (const char byte : inBytes) {
    // Plain char may be signed, in which case 0x83 would be negative, miss the range test and
    // convert to a huge code point. The unsigned value makes both the comparison and the table
    // index valid.
    const auto b = static_cast<unsigned char>(byte);
    // Just 0x80 to 0x9F need the table, since Windows-1252 agrees with Unicode from 0xA0 up. Byte
    // 0x83 becomes index 3 and code point 0x0192; byte 0xC8 stays 0xC8.
    AppendUTF8(text, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char32_t>(b));
  }
  return text;
}

// One set per property, because a text is legacy for its own property alone: "Direct" is found
// among the alpha modes but not among the field orders.
struct LegacyTable {
  std::set<std::string> mChannelTypes;
  std::set<std::string> mAlphaModes;
  std::set<std::string> mFieldOrders;
  std::set<std::string> mSampleTypes;
};

// The Western texts go in as written and the Japanese ones after conversion, so a set holds the
// same bytes a caller's string is compared with. Allocation may throw, which
// InitializeMetadataTables catches.
template <size_t N>
void Insert(std::set<std::string>& ioSet, std::initializer_list<const char*> inTexts,
            const char* const (&inJapanese)[N]) {
  for (const char* text : inTexts) ioSet.insert(text);
  for (const char* text : inJapanese) ioSet.insert(Windows1252BytesToUTF8(text));
}

// Built before any importer exists and freed after the last is gone; in between only read.
std::atomic<LegacyTable*> sLegacyTable{nullptr};

// The member pointer chooses the set, so the four public questions share one null check. The
// acquire load pairs with the release store in InitializeMetadataTables: a thread that sees the
// pointer also sees the filled sets.
bool Contains(std::set<std::string> LegacyTable::*inSet, const std::string& inText) {
  const LegacyTable* table = sLegacyTable.load(std::memory_order_acquire);
  return table && (table->*inSet).count(inText) != 0;
}

}  // namespace

UTF16String FileImporterMetadata::TimecodeFormatToXMP(int inTimeDisplay) {
  return Lookup(kTimecodeFormats, inTimeDisplay, u"InvalidTimecode");
}
// An unknown alpha type gives an empty text rather than a word like "Other", and field orders
// behave the same way. Callers can tell it from a real value by testing for empty.
UTF16String FileImporterMetadata::AlphaModeToXMP(int inAlphaType) { return Lookup(kAlphaModes, inAlphaType, u""); }
UTF16String FileImporterMetadata::FieldOrderToXMP(int inFieldType) { return Lookup(kFieldOrders, inFieldType, u""); }
UTF16String FileImporterMetadata::PulldownToXMP(int inPulldown) { return Lookup(kPulldowns, inPulldown, u"Unknown"); }
UTF16String FileImporterMetadata::SampleTypeToXMP(int inSampleType) {
  return Lookup(kSampleTypes, inSampleType, u"Other");
}
UTF16String FileImporterMetadata::AudioChannelTypeToXMP(int inChannelCount) {
  return Lookup(kChannelTypes, inChannelCount, u"Other");
}

void FileImporterMetadata::InitializeMetadataTables() {
  // A repeated call keeps the table that is there, so pointers already loaded by readers stay
  // valid.
  if (sLegacyTable.load(std::memory_order_acquire)) return;
  LegacyTable* table = new (std::nothrow) LegacyTable;
  // The pointer stays null, so a later call can try the build again.
  if (!table) return;
  try {
    Insert(table->mChannelTypes,
           {"6 Kanäle", "8 Kanäle", "16 Kanäle", "6 channels", "8 channels", "16 channels", "Estéreo", "6 canales",
            "8 canales", "16 canales", "Stéréo", "6 canaux", "8 canaux", "16 canaux", "6 canali", "8 canali",
            "16 canali"},
           kJapaneseChannelTypes);
    Insert(table->mAlphaModes,
           {"Kein Alpha", "Gerade", "No Alpha", "Straight", "Sin alfa", "Recto", "Sans couche Alpha", "Direct",
            "Nessun canale alfa", "Semplice"},
           kJapaneseAlphaModes);
    Insert(table->mFieldOrders,
           {"Progressiv", "Oberes Halbbild", "Unteres Halbbild", "Upper Field", "Lower Field", "Progresivo",
            "Campo superior", "Campo inferior", "Progressif", "Trame du haut", "Trame du bas", "Progressivo",
            "Campo superiore", "Campo inferiore"},
           kJapaneseFieldOrders);
    Insert(table->mSampleTypes,
           {"8 Bit", "16 Bit", "24 Bit", "32 Bit", "32-Bit Floating-Point", "komprimiert", "gezippt", "Andere",
            "8 bit", "16 bit", "24 bit", "32 bit", "32 bit floating point", "compressed", "packed", "other", "8 bits",
            "16 bits", "24 bits", "32 bits", "Punto flotante de 32 bits", "comprimido", "empaquetado", "otro",
            "32 bits en virgule flottante", "compressé", "conditionné", "autre", "virgola mobile a 32 bit",
            "compresso", "altro"},
           kJapaneseSampleTypes);
  } catch (const std::bad_alloc&) {
    // The pointer has not been published yet, so no reader can be holding this table.
    delete table;  // absent rather than half built
    return;
  }
  // Has to come after the last Insert: from here on other threads read the sets without a lock,
  // and nothing may change them.
  sLegacyTable.store(table, std::memory_order_release);
}

// The exchange clears the pointer before the delete, so a second call deletes null and does
// nothing. Readers hold a bare pointer without a count, so none may still be inside Contains.
void FileImporterMetadata::ShutdownMetadataTables() { delete sLegacyTable.exchange(nullptr); }

// Tells a missing table apart from a text that is not legacy, since the IsLegacy functions answer
// false for both.
bool FileImporterMetadata::HasMetadataTables() { return sLegacyTable.load(std::memory_order_acquire) != nullptr; }

bool FileImporterMetadata::IsLegacyChannelTypeValue(const std::string& inText) {
  return Contains(&LegacyTable::mChannelTypes, inText);
}
// Case matters: "Straight" is a legacy text, while "straight" is what AlphaModeToXMP writes today.
// A comparison that ignored case would discard current values.
bool FileImporterMetadata::IsLegacyAlphaModeValue(const std::string& inText) {
  return Contains(&LegacyTable::mAlphaModes, inText);
}
bool FileImporterMetadata::IsLegacyFieldOrderValue(const std::string& inText) {
  return Contains(&LegacyTable::mFieldOrders, inText);
}
// Here too a capital separates old from current: "compressed", "packed" and "other" are legacy,
// "Compressed", "Packed" and "Other" are not.
bool FileImporterMetadata::IsLegacySampleTypeValue(const std::string& inText) {
  return Contains(&LegacyTable::mSampleTypes, inText);
}

std::string IntToString(int inValue) { return std::to_string(inValue); }

UTF16String UnsignedToUTF16(unsigned int inValue) { return zepcore::UTF8ToUTF16(std::to_string(inValue)); }

UTF16String LongToUTF16(long inValue) { return zepcore::UTF8ToUTF16(std::to_string(inValue)); }

UTF16String UnsignedLongToUTF16(unsigned long inValue) { return zepcore::UTF8ToUTF16(std::to_string(inValue)); }

int ParseLong(const std::string& inText) {
  std::istringstream stream(inText);
  long value = 0;
  // A number too large for long also fails the extraction and gives 0, so 0 can mean zero, no
  // number or overflow. "24/1" reads as 24.
  if (!(stream >> value)) return 0;
  return static_cast<int>(value);
}

int ParseUTF16Number(const UTF16String& inText) {
  std::istringstream stream(zepcore::UTF16ToUTF8(inText));
  unsigned int value = 0;
  if (!(stream >> value)) return 0;
  // Values above the int range survive the extraction but turn negative in the cast: 4294967295
  // comes back as -1, while 4294967296 no longer fits and gives 0.
  return static_cast<int>(value);
}

std::vector<std::string> SplitAtSlashes(const std::string& inText) {
  std::vector<std::string> tokens;
  size_t position = 0;
  while (position < inText.size()) {
    const size_t separator = inText.find('/', position);
    const size_t end = separator == std::string::npos ? inText.size() : separator;
    // True just for a leading slash, as later rounds start at a character that is not one.
    if (end == position) break;
    tokens.push_back(inText.substr(position, end - position));
    if (separator == std::string::npos) break;
    // Skips the whole run of separators: in "10//11" the search from index 2 lands on 4, giving
    // "10" and "11". With "10/" nothing follows, so the list ends after "10" without an empty
    // token.
    position = inText.find_first_not_of('/', separator);
    if (position == std::string::npos) break;
  }
  return tokens;
}

}  // namespace Ost
