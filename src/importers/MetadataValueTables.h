#pragma once
// The fixed vocabulary of the XMP the file importer writes: property names, the texts of enumerated
// media properties, the localized texts older versions wrote for the same properties (found in a file's
// XMP they count as absent), and the small number/text helpers the metadata code shares.
#include <string>
#include <vector>

#include "zepcore/Strings.h"

namespace Ost {

// Mixed into the file importer, so the names read Ost::FileImporter::kTitle and so on.
class FileImporterMetadata {
 public:
  static const char* const kXMP_NS_DM_Prefix;
  static const char* const kXMP_NS_XMP_Prefix;
  static const char* const kXMP_NS_DC_Prefix;
  static const char* const kXMPPartID_Content;
  static const char* const kXMPPartID_Metadata;
  static const char* const kTitle;
  static const char* const kDescription;
  static const char* const kVideoFrameSize;
  static const char* const kVideoFrameRate;
  static const char* const kVideoPixelDepth;
  static const char* const kVideoCompressor;
  static const char* const kPixelAspectRatio;
  static const char* const kCreateDate;
  static const char* const kVideoFieldOrder;
  static const char* const kPullDown;
  static const char* const kVideoAlphaMode;
  static const char* const kPreviewRenderOriginalHadNoAlpha;
  static const char* const kTimeReference;
  static const char* const kAudioSampleRate;
  static const char* const kAudioSampleType;
  static const char* const kAudioChannelType;
  static const char* const kAudioCompressor;
  static const char* const kTimeValue;
  static const char* const kTimeFormat;
  static const char* const kStartTimecode;
  static const char* const kStartTimeScale;
  static const char* const kStartTimeSampleSize;
  static const char* const kAltTimecode;
  static const char* const kTapeName;
  static const char* const kAltTapeName;
  static const char* const kLogComment;
  static const char* const kShotName;
  static const char* const kShotDate;
  static const char* const kScene;
  static const char* const kComment;
  static const char* const kClient;
  static const char* const kGood;

  static UTF16String TimecodeFormatToXMP(int inTimeDisplay);
  static UTF16String AlphaModeToXMP(int inAlphaType);
  static UTF16String FieldOrderToXMP(int inFieldType);
  static UTF16String PulldownToXMP(int inPulldown);
  static UTF16String SampleTypeToXMP(int inSampleType);
  static UTF16String AudioChannelTypeToXMP(int inChannelCount);

  // The legacy table lives from the first start-up to the last shut-down. A failed build leaves it
  // absent, and an absent table holds no legacy values.
  static void InitializeMetadataTables();
  static void ShutdownMetadataTables();
  static bool HasMetadataTables();

  // Exact byte comparison: a legacy Japanese text only matches in the form older versions stored it.
  static bool IsLegacyChannelTypeValue(const std::string& inText);
  static bool IsLegacyAlphaModeValue(const std::string& inText);
  static bool IsLegacyFieldOrderValue(const std::string& inText);
  static bool IsLegacySampleTypeValue(const std::string& inText);
};

std::string IntToString(int inValue);
UTF16String UnsignedToUTF16(unsigned int inValue);
UTF16String LongToUTF16(long inValue);
UTF16String UnsignedLongToUTF16(unsigned long inValue);

// Leading white space is skipped and reading stops at the first character that cannot continue the
// number; a text that does not start with one gives 0.
int ParseLong(const std::string& inText);
int ParseUTF16Number(const UTF16String& inText);

// The tokens of a text split at "/": a run of separators counts as one and the list ends at the first
// empty token, so "/10/11" has none.
std::vector<std::string> SplitAtSlashes(const std::string& inText);

}  // namespace Ost
