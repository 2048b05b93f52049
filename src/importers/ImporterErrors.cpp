#include "importers/ImporterErrors.h"

#include <array>
#include <utility>

#include "importers/Importer.h"

namespace Ost {
namespace {

constexpr int32_t Code(uint32_t c) { return static_cast<int32_t>(c); }

constexpr int32_t kUnknownSDKError = Code(0xA0070068u);
constexpr int32_t kUnknownResult = 5;

// SDK number -> result code; numbers not listed give kUnknownSDKError.
constexpr std::array<std::pair<int32_t, int32_t>, 33> kToResult{{
    {0, 0},
    {1, Code(0xA0070065u)},
    {2, Code(0xA0070066u)},
    {3, Code(0xA0070077u)},
    {4, Code(0xA00F0006u)},
    {6, Code(0xA0070069u)},
    {7, Code(0xA007006Au)},
    {8, Code(0xA007006Bu)},
    {9, Code(0xA007006Cu)},
    {10, Code(0xA007006Du)},
    {11, Code(0xA007006Eu)},
    {12, Code(0x20070002u)},
    {13, Code(0xA007006Fu)},
    {14, Code(0xA0070070u)},
    {15, Code(0xA0070071u)},
    {17, Code(0x20070003u)},
    {18, Code(0x20070004u)},
    {19, Code(0xA0070079u)},
    {23, Code(0xA0070074u)},
    {25, Code(0xA0070078u)},
    {26, Code(0xA007007Au)},
    {27, Code(0xA0070010u)},
    {28, Code(0xA0070075u)},
    {29, Code(0xA007007Fu)},
    {30, Code(0xA0070080u)},
    {31, Code(0xA0070081u)},
    {32, Code(0xA0070082u)},
    {33, Code(0xA0070083u)},
    {34, Code(0xA0070084u)},
    {35, Code(0xA0070085u)},
    {36, Code(0xA0070086u)},
    {37, Code(0xA0070087u)},
    {300, Code(0xA00F0007u)},
}};

constexpr std::array<std::pair<int32_t, int32_t>, 23> kFromResult{{
    {0, 0},
    {Code(0x20070002u), 12},
    {Code(0x20070003u), 17},
    {Code(0x20070004u), 18},
    {Code(0xA00F0006u), 4},
    {Code(0xA00F0007u), 300},
    {Code(0xA0070010u), 27},
    {Code(0xA0070065u), 1},
    {Code(0xA0070066u), 2},
    {Code(0xA0070069u), 6},
    {Code(0xA007006Au), 7},
    {Code(0xA007006Bu), 8},
    {Code(0xA007006Cu), 9},
    {Code(0xA007006Du), 10},
    {Code(0xA007006Eu), 11},
    {Code(0xA007006Fu), 13},
    {Code(0xA0070070u), 14},
    {Code(0xA0070071u), 15},
    {Code(0xA0070074u), 23},
    {Code(0xA0070075u), 28},
    {Code(0xA0070078u), 25},
    {Code(0xA0070079u), 19},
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

int32_t Importer::ImporterErrorToKilnResult(int32_t sdkError) { return Ost::ImporterErrorToKilnResult(sdkError); }
int32_t Importer::ImporterErrorFromKilnResult(int32_t result) { return Ost::ImporterErrorFromKilnResult(result); }

}  // namespace Ost
