/*
 * Checks a 16-byte running hash that is fed in pieces. Three 32-bit words carry the mixed state
 * and the last holds the number of bytes taken in. Where one piece ends and the next begins
 * affects the result, so callers must feed the same data in the same split to get the same hash.
 * The typed helpers have to give the same result as mixing the equivalent raw bytes.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kiln/MixHash.h"

namespace {

using Kiln::MixHash;

// Each piece is a separate mixing call, so the list fixes the boundaries as well as the text.
MixHash Of(std::initializer_list<std::string_view> pieces) {
  MixHash h;
  for (std::string_view p : pieces) h.MixInText(p);
  return h;
}

std::string Hex(const MixHash& h) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : h.GetBytes()) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(MixHashTest, StartsAllZeroAndCountsTheBytesInTheLastWord) {
  MixHash h;
  for (uint8_t b : h.GetBytes()) EXPECT_EQ(b, 0);
  h.MixInText("This is a hash for XMP content state ID.");
  uint64_t time = 0x0102030405060708ull;
  h.MixIn(time);
  h.MixInText(u"/media/a.mov");
  // The text has 40 characters, the integer 8 bytes, and the path 12 UTF-16 units of 2 bytes each:
  // 72 in all.
  EXPECT_EQ(h.GetByteCount(), 40u + 8u + 24u);
  auto bytes = h.GetBytes();
  // The word is stored low byte first. The top byte is made unsigned before the shift, as a value
  // of 128 or more would otherwise reach the sign bit of an int.
  uint32_t last = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (uint32_t(bytes[15]) << 24);
  EXPECT_EQ(last, 72u);
  EXPECT_EQ(h.GetWord(3), 72u);
}

// Stored identifiers (state-file names, cache keys) are made from these bytes: they must never change.
TEST(MixHashTest, KnownValuesStayTheSame) {
  // The last eight digits are the byte count, low byte first: 03 for "abc", and 1d, or 29, for the
  // text below.
  EXPECT_EQ(Hex(Of({"abc"})), "f8f242857fd556937a6d0f4803000000");
  EXPECT_EQ(Hex(Of({"StreamIndex plus ContentState", ""})), "05cd129434988dc17b97cc161d000000");
}

TEST(MixHashTest, PieceBoundariesAndOrderCount) {
  // All of these hold three bytes, so the count word is the same and the difference must come from
  // the other three words.
  std::vector<MixHash> hashes = {Of({"ABC"}),     Of({"AB", "C"}), Of({"A", "BC"}), Of({"C", "AB"}),
                                 Of({"ABC", ""}), Of({"", "ABC"}), Of({"A", "B", "C"})};
  std::set<std::string> distinct;
  for (const auto& h : hashes) {
    EXPECT_EQ(h.GetByteCount(), 3u);
    distinct.insert(Hex(h));
  }
  EXPECT_EQ(distinct.size(), hashes.size());
  // Both have a byte count of zero, so only the mixed words can tell them apart.
  EXPECT_FALSE(Of({}) == Of({""}));  // an empty piece still counts
  EXPECT_TRUE(Of({"x", "y"}) == Of({"x", "y"}));
}

TEST(MixHashTest, EveryBitOfTheInputChangesAboutHalfTheHashBits) {
  std::vector<uint8_t> data(64);
  // A fixed pattern keeps the test repeatable; the cast wraps at 256, so index 7 gives 270 - 256 =
  // 14.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  MixHash base;
  base.MixInData(data.data(), data.size());
  std::set<std::string> seen{Hex(base)};
  size_t flippedBits = 0;
  for (size_t bit = 0; bit < data.size() * 8; ++bit) {
    data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    MixHash h;
    h.MixInData(data.data(), data.size());
    // The same XOR again restores the byte, so each round differs from the base in exactly one
    // bit.
    data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_TRUE(seen.insert(Hex(h)).second) << "bit " << bit;
    // The count word is left out because it does not change. The other three have 96 bits, so
    // about 48 should flip, and the limits below allow 8 either way.
    for (size_t w = 0; w < 3; ++w) flippedBits += std::bitset<32>(h.GetWord(w) ^ base.GetWord(w)).count();
  }
  double average = double(flippedBits) / double(data.size() * 8);
  EXPECT_GT(average, 40.0);
  EXPECT_LT(average, 56.0);
}

TEST(MixHashTest, TypedHelpersMixTheirDefinedBytes) {
  // Both hashes keep growing through the test, so after one mismatch the later comparisons fail
  // too; look at the first failure.
  MixHash typed, raw;
  typed.MixIn(uint64_t{0x1122334455667788ull});
  const uint8_t le64[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  raw.MixInData(le64, 8);
  EXPECT_TRUE(typed == raw);

  typed.MixIn(int32_t{-2});
  const uint8_t le32[] = {0xFE, 0xFF, 0xFF, 0xFF};
  raw.MixInData(le32, 4);
  EXPECT_TRUE(typed == raw);

  typed.MixInText(u"\u00e9A");
  const uint8_t utf16le[] = {0xE9, 0x00, 0x41, 0x00};
  raw.MixInData(utf16le, 4);
  EXPECT_TRUE(typed == raw);

  Kiln::Guid guid{std::string_view("{00112233-4455-6677-8899-AABBCCDDEEFF}")};
  typed.MixInGuid(guid);
  raw.MixInData(guid.Bytes().data(), 16);
  EXPECT_TRUE(typed == raw);

  double rate = 29.97;
  // Takes the double as it lies in memory, so unlike the integers above its bytes follow the
  // machine's byte order.
  typed.MixInBytesOf(rate);
  raw.MixInData(&rate, sizeof rate);
  EXPECT_TRUE(typed == raw);
  EXPECT_EQ(typed.GetByteCount(), 8u + 4u + 4u + 16u + 8u);
}

}  // namespace
