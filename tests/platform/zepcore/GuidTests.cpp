/*
 * Checks the Guid type: reading and writing its text forms, its byte layout, the creation of
 * random values, and comparison and hashing. Most tests start from a known text and follow it into
 * another form and back. Failed parsing is reported twice, by the optional flag and by the null
 * value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zepcore/Guid.h"

using zepcore::utility::Guid;
using zepcore::utility::GUIDRecord;

namespace {

// All sixteen bytes differ, so a swapped or misplaced byte can't go unnoticed.
constexpr const char* kText = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

TEST(GuidTest, ReadsBothFormsAndCasesAndWritesUpperCase) {
  const Guid expected(std::string_view{kText});
  ASSERT_FALSE(expected.IsNull());
  for (const char* text : {"{00112233-4455-6677-8899-aabbccddeeff}", "00112233-4455-6677-8899-AABBCCDDEEFF",
                           "00112233-4455-6677-8899-aAbBcCdDeEfF"}) {
    // The flag starts at the opposite of what is expected, so the constructor has to write it.
    bool ok = false;
    EXPECT_EQ(Guid(std::string_view{text}, &ok), expected) << text;
    EXPECT_TRUE(ok);
  }
  bool ok = false;
  EXPECT_EQ(Guid(std::u16string_view{u"00112233-4455-6677-8899-aabbccddeeff"}, &ok), expected);
  EXPECT_TRUE(ok);

  EXPECT_EQ(expected.AsString(), kText);
  EXPECT_EQ(expected.AsString(false), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(expected.AsUTF16String(), u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(expected.AsUTF16String(false), u"00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST(GuidTest, BadTextGivesTheNullGuid) {
  // Each text breaks one rule: a digit too few or too many, a brace without its partner, other
  // brackets, a dash moved or replaced, or a letter beyond F.
  for (const char* text : {"", "{}", "00112233-4455-6677-8899-AABBCCDDEEF", "{00112233-4455-6677-8899-AABBCCDDEEFF",
                           "00112233-4455-6677-8899-AABBCCDDEEFF}", "(00112233-4455-6677-8899-AABBCCDDEEFF)",
                           "0011223-34455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEFG",
                           "00112233_4455_6677_8899_AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEFF0"}) {
    bool ok = true;
    const Guid g{std::string_view{text}, &ok};
    EXPECT_FALSE(ok) << text;
    EXPECT_TRUE(g.IsNull()) << text;
  }
  bool ok = true;
  // The length is right, but one character is a full-width F, which must not pass as a hex digit.
  EXPECT_TRUE(Guid(std::u16string_view{u"{00112233-4455-6677-8899-AABBCCDDEE\uFF26F}"}, &ok).IsNull());
  EXPECT_FALSE(ok);
}

TEST(GuidTest, RecordHasTheWindowsByteLayout) {
  const Guid g(std::string_view{kText});
  const GUIDRecord r = g.GetGUID();
  EXPECT_EQ(r.Data1, 0x00112233u);
  EXPECT_EQ(r.Data2, 0x4455u);
  EXPECT_EQ(r.Data3, 0x6677u);
  const uint8_t data4[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(r.Data4, data4, 8), 0);

  // The first three fields are stored with their low byte first, so 0x00112233 becomes 33 22 11
  // 00. The last eight bytes keep the order of the text.
  const uint8_t stored[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(g.Bytes().data(), stored, 16), 0);
  EXPECT_EQ(std::memcmp(&r, stored, 16), 0);  // little-endian host: the record in memory
  EXPECT_EQ(Guid::FromBytes(stored), g);
  EXPECT_EQ(Guid(r), g);
}

TEST(GuidTest, CreateUniqueIsVersion4AndUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  // Sized before the threads start, and each thread appends only to its own inner list, so no lock
  // is needed.
  std::vector<std::vector<Guid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(Guid::CreateUnique());
    });
  }
  for (auto& t : threads) t.join();
  std::set<Guid> all;
  for (const auto& list : made) {
    for (const Guid& g : list) {
      const GUIDRecord r = g.GetGUID();
      // The top four bits of Data3 hold the version. The next check covers the top two bits of
      // Data4[0], which must be 10, so that byte lies between 0x80 and 0xBF.
      EXPECT_EQ(r.Data3 >> 12, 4);
      EXPECT_EQ(r.Data4[0] & 0xC0, 0x80);
      all.insert(g);
    }
  }
  // The set drops duplicates, so a single repeated value would leave fewer than 16000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  const Guid g = Guid::CreateUnique();
  EXPECT_EQ(Guid(std::string_view{g.AsString()}), g);
}

TEST(GuidTest, CompareAndHash) {
  const Guid a(std::string_view{"00000000-0000-0000-0000-000000000001"});
  const Guid b(std::string_view{"00000000-0000-0000-0000-000000000002"});
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Guid(std::string_view{"{00000000-0000-0000-0000-000000000001}"}));
  EXPECT_TRUE(zepcore::utility::kNullGuid.IsNull());
  EXPECT_EQ(Guid(), zepcore::utility::kNullGuid);

  std::unordered_set<Guid> set{a, b, Guid(std::string_view{"00000000-0000-0000-0000-000000000001"})};
  EXPECT_EQ(set.size(), 2u);
  // Equal values must hash alike however they were made, here from text and from a record.
  EXPECT_EQ(std::hash<Guid>{}(a), std::hash<Guid>{}(Guid(a.GetGUID())));
  EXPECT_NE(std::hash<Guid>{}(a), std::hash<Guid>{}(b));
}

}  // namespace
