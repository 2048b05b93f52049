/*
 * Translates error numbers of the importer SDK into result codes and back, each direction through
 * its own constant table of pairs. A lookup walks its table from the front and takes the first
 * pair that matches; a value without a pair gets that direction's fallback. The tables are not
 * mirror images, so a number sent there and back may return as a different one. The tables are
 * fixed at compile time, so lookups need no lock and no order.
 */
#include "importers/ImporterErrors.h"

#include <array>
#include <utility>

#include "importers/Importer.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// The codes from 0xA0000000 up exceed the signed 32-bit range; the cast keeps their bits and makes
// them negative, so a test for less than zero sees them as failures. 0x20070002 stays positive.
constexpr int32_t Code(uint32_t c) { return static_cast<int32_t>(c); }

constexpr int32_t kUnknownSDKError = zepcore::kResult_UnknownImporterError;
// An SDK number, not a result code, despite the name.
constexpr int32_t kUnknownResult = 5;

// SDK number -> result code; numbers not listed give kUnknownSDKError. Numbers and codes left bare here
// have no meaning of their own anywhere else in the host: these two tables are their one home.
constexpr std::array<std::pair<int32_t, int32_t>, 33> kToResult{{
    {kImpErr_None, zepcore::kResult_Success},
    {1, zepcore::kResult_FrameTooLarge},
    {2, zepcore::kResult_NoMedia},
    {kImpErr_Unsupported, zepcore::kResult_Unsupported},
    {kImpErr_OutOfMemory, zepcore::kResult_OutOfMemory},
    {6, zepcore::kResult_NoFrameSize},
    {7, Code(0xA007006Au)},
    {8, Code(0xA007006Bu)},
    {9, Code(0xA007006Cu)},
    {10, Code(0xA007006Du)},
    {11, Code(0xA007006Eu)},
    {12, Code(0x20070002u)},
    {13, Code(0xA007006Fu)},
    {14, Code(0xA0070070u)},
    {15, Code(0xA0070071u)},
    {kImpErr_PrefsCreatedFile, zepcore::kResult_PrefsCreatedFile},
    {kImpErr_MoreStreams, zepcore::kResult_MoreStreams},
    {kImpErr_LastStream, zepcore::kResult_LastStream},
    {23, Code(0xA0070074u)},
    {25, Code(0xA0070078u)},
    {26, Code(0xA007007Au)},
    {kImpErr_NotMyFormat, zepcore::kResult_NotMyFormat},
    {kImpErr_FrameNotFound, zepcore::kResult_FrameNotFound},
    {29, Code(0xA007007Fu)},
    {30, Code(0xA0070080u)},
    {31, Code(0xA0070081u)},
    {32, zepcore::kResult_NoStreams},
    {33, Code(0xA0070083u)},
    {34, Code(0xA0070084u)},
    {35, Code(0xA0070085u)},
    {36, Code(0xA0070086u)},
    {37, Code(0xA0070087u)},
    {kImpErr_Cancelled, zepcore::kResult_Cancelled},
}};

// Narrower than the table above: 29 becomes 0xA007007F there, but that code has no pair here and
// comes back as 5. A new pair must also raise the array's size.
constexpr std::array<std::pair<int32_t, int32_t>, 23> kFromResult{{
    {zepcore::kResult_Success, kImpErr_None},
    {Code(0x20070002u), 12},
    {zepcore::kResult_PrefsCreatedFile, kImpErr_PrefsCreatedFile},
    {zepcore::kResult_MoreStreams, kImpErr_MoreStreams},
    {zepcore::kResult_OutOfMemory, kImpErr_OutOfMemory},
    {zepcore::kResult_Cancelled, kImpErr_Cancelled},
    {zepcore::kResult_NotMyFormat, kImpErr_NotMyFormat},
    {zepcore::kResult_FrameTooLarge, 1},
    {zepcore::kResult_NoMedia, 2},
    {zepcore::kResult_NoFrameSize, 6},
    {Code(0xA007006Au), 7},
    {Code(0xA007006Bu), 8},
    {Code(0xA007006Cu), 9},
    {Code(0xA007006Du), 10},
    {Code(0xA007006Eu), 11},
    {Code(0xA007006Fu), 13},
    {Code(0xA0070070u), 14},
    {Code(0xA0070071u), 15},
    {Code(0xA0070074u), 23},
    {zepcore::kResult_FrameNotFound, kImpErr_FrameNotFound},
    {Code(0xA0070078u), 25},
    {zepcore::kResult_LastStream, kImpErr_LastStream},
    {Code(0xA007007Au), 26},
}};

}  // namespace

int32_t ImporterErrorToKilnResult(int32_t sdkError) {
  for (const auto& [sdk, result] : kToResult)
    if (sdk == sdkError) return result;
  return kUnknownSDKError;
}

int32_t ImporterErrorFromKilnResult(int32_t result) {
  for (const auto& [code, sdk] : kFromResult)
    if (code == result) return sdk;
  return kUnknownResult;
}

// The Ost:: qualifier picks the free function; without it the name would find this static member,
// which would call itself without end.
int32_t Importer::ImporterErrorToKilnResult(int32_t sdkError) { return Ost::ImporterErrorToKilnResult(sdkError); }
int32_t Importer::ImporterErrorFromKilnResult(int32_t result) { return Ost::ImporterErrorFromKilnResult(result); }

}  // namespace Ost
