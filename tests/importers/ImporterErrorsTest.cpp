/*
 * Pins down the two static tables of Importer that translate between the plug-in SDK's error
 * numbers and the host's 32-bit result codes. The first two tests check one direction each, with
 * the fallback for unlisted values: 0xA0070068 towards the host and 5 towards the SDK. The last
 * test chains both directions, because the tables are not exact inverses and a change to one can
 * break a number's way back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "importers/Importer.h"

using Ost::Importer;

namespace {
// Codes such as 0xA0070065 do not fit a signed 32-bit integer, and inside braces the implicit
// narrowing would not compile.
constexpr int32_t C(uint32_t c) { return static_cast<int32_t>(c); }
}  // namespace

TEST(ImporterErrorsTest, SdkNumbersToResultCodes) {
  // SDK numbers 12, 17 and 18 become 0x2007xxxx codes, which are positive, so a caller that tests
  // for >= 0 does not take them for failures.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 0},           {1, C(0xA0070065)},  {3, C(0xA0070077)},  {4, C(0xA00F0006)},
      {6, C(0xA0070069)}, {11, C(0xA007006E)}, {12, C(0x20070002)}, {17, C(0x20070003)},
      {18, C(0x20070004)}, {19, C(0xA0070079)}, {23, C(0xA0070074)}, {27, C(0xA0070010)},
      {29, C(0xA007007F)}, {37, C(0xA0070087)}, {300, C(0xA00F0007)},
      // Unlisted numbers, including the crash answer 5 and negatives.
      {5, C(0xA0070068)}, {16, C(0xA0070068)}, {20, C(0xA0070068)}, {21, C(0xA0070068)},
      {22, C(0xA0070068)}, {24, C(0xA0070068)}, {38, C(0xA0070068)}, {299, C(0xA0070068)},
      {301, C(0xA0070068)}, {-1, C(0xA0070068)}, {INT32_MIN, C(0xA0070068)}, {INT32_MAX, C(0xA0070068)},
  };
  for (auto [sdk, code] : cases) EXPECT_EQ(Importer::ImporterErrorToKilnResult(sdk), code) << sdk;
}

TEST(ImporterErrorsTest, ResultCodesToSdkNumbers) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 0}, {C(0x20070002), 12}, {C(0x20070003), 17}, {C(0x20070004), 18}, {C(0xA00F0006), 4},
      {C(0xA00F0007), 300}, {C(0xA0070010), 27}, {C(0xA0070065), 1}, {C(0xA0070066), 2},
      {C(0xA0070069), 6}, {C(0xA007006A), 7}, {C(0xA007006B), 8}, {C(0xA007006C), 9},
      {C(0xA007006D), 10}, {C(0xA007006E), 11}, {C(0xA007006F), 13}, {C(0xA0070070), 14},
      {C(0xA0070071), 15}, {C(0xA0070074), 23}, {C(0xA0070075), 28}, {C(0xA0070078), 25},
      {C(0xA0070079), 19}, {C(0xA007007A), 26},
      // Everything else answers 5.
      {C(0x20070000), 5}, {C(0xA0070068), 5}, {C(0xA0070077), 5}, {C(0xA007007F), 5},
      {C(0xA0070081), 5}, {C(0xA0070087), 5}, {C(0xA00F0001), 5}, {C(0xA00A0001), 5},
      {C(0xFFFFFFFF), 5}, {1, 5},
  };
  for (auto [code, sdk] : cases) EXPECT_EQ(Importer::ImporterErrorFromKilnResult(code), sdk) << std::hex << code;
}

// For example, 6 becomes 0xA0070069 and then 6 again.
TEST(ImporterErrorsTest, RoundTripsWhereBothTablesAgree) {
  // Every SDK number the reverse table knows comes back unchanged; the rest do not.
  for (int32_t sdk : {0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 23, 25, 26, 27, 28, 300})
    EXPECT_EQ(Importer::ImporterErrorFromKilnResult(Importer::ImporterErrorToKilnResult(sdk)), sdk) << sdk;
  // 3 becomes 0xA0070077, which the reverse table does not list, so it returns as 5.
  for (int32_t sdk : {3, 5, 16, 29, 33, 37, 38, 301, -1})
    EXPECT_EQ(Importer::ImporterErrorFromKilnResult(Importer::ImporterErrorToKilnResult(sdk)), 5) << sdk;
}
