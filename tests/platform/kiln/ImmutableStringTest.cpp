/*
 * Checks a string type that keeps one shared entry per distinct text, so equal texts have the same
 * character pointer however they were made: from a literal, a runtime string, UTF-16 or several
 * threads at once. Ordering follows the text and hashing agrees with equality, so the type works
 * as a key in both kinds of map.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kiln/ImmutableString.h"

namespace {

using Kiln::ImmutableString;

TEST(ImmutableStringTest, EqualTextsShareOneEntry) {
  ImmutableString literal("Ost.Station.ConformedAudio");
  std::string built = std::string("Ost.Station.") + "ConformedAudio";
  ImmutableString dynamic = ImmutableString::CreateDynamic(built);
  EXPECT_EQ(literal, dynamic);
  // The runtime string has its own buffer, so equal pointers show that both texts were looked up
  // in one table.
  EXPECT_EQ(literal.GetCString(), dynamic.GetCString());
  EXPECT_EQ(literal.GetView(), "Ost.Station.ConformedAudio");
  EXPECT_EQ(literal.GetLength(), 26u);
  EXPECT_NE(literal, ImmutableString("Ost.Station.RenderedAudioSource"));
  EXPECT_NE(literal, ImmutableString("ost.station.conformedaudio"));  // case counts

  // Embedded NULs are part of the text.
  ImmutableString withNul(std::string_view("a\0b", 3));
  EXPECT_NE(withNul, ImmutableString("a"));
  EXPECT_EQ(withNul.GetLength(), 3u);
}

TEST(ImmutableStringTest, EmptyFormsAreOneAndTheSame) {
  ImmutableString empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty, ImmutableString(""));
  EXPECT_EQ(empty, ImmutableString(static_cast<const char*>(nullptr)));
  EXPECT_EQ(empty, ImmutableString::CreateDynamic(std::u16string_view()));
  EXPECT_STREQ(empty.GetCString(), "");
}

TEST(ImmutableStringTest, ConvertsUTF16BothWays) {
  ImmutableString name = ImmutableString::CreateDynamic(u"Größe \U0001F3AC");
  // The literal is split after \x9F because the following 'e' is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(name, ImmutableString("Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x8E\xAC"));
  EXPECT_EQ(name.ToUTF16String(), u"Größe \U0001F3AC");
}

TEST(ImmutableStringTest, OrdersByTextAndHashesForMaps) {
  std::set<ImmutableString> ordered{ImmutableString("c"), ImmutableString("a"), ImmutableString("b"),
                                    ImmutableString("a")};
  std::vector<std::string> texts;
  for (const auto& s : ordered) texts.push_back(s.ToUTF8String());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));

  std::unordered_map<ImmutableString, int> byName;
  byName[ImmutableString("x")] = 1;
  // Built separately but equal, so it finds the existing key and raises 1 to 2.
  byName[ImmutableString::CreateDynamic(std::string(1, 'x'))] += 1;
  EXPECT_EQ(byName.size(), 1u);
  EXPECT_EQ(byName[ImmutableString("x")], 2);
}

TEST(ImmutableStringTest, InterningFromManyThreadsGivesOneEntryPerText) {
  // Each thread appends to its own vector, so only the string table is shared between them.
  std::vector<std::vector<const char*>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        seen[t].push_back(ImmutableString::CreateDynamic("thread-name-" + std::to_string(i)).GetCString());
    });
  for (auto& t : threads) t.join();
  // The temporaries that gave these pointers are gone by now, so comparing them relies on entries
  // that outlive their handles.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
}

}  // namespace
