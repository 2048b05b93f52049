/*
 * Checks text lookup by key with placeholder filling, and contract macros that report a broken
 * condition and let the code go on. The two meet in the report's message, which is looked up
 * through the localizer. Translations and the current report sink are shared state, so tests
 * restore what they change: through the fixture, a scoped sink, or by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "zepcore/Contract.h"
#include "zepcore/Localizer.h"

using zepcore::config::Localizer;
using namespace zepcore::contract;

namespace {

// Clears the translations after each test, even one that stopped at a fatal failure, so they
// cannot reach tests that expect defaults.
class LocalizerTest : public ::testing::Test {
 protected:
  void TearDown() override { Localizer::ClearTranslations(); }
};

TEST_F(LocalizerTest, ResolvesKeysAndFillsPlaceholders) {
  struct Case {
    std::u16string key;
    std::vector<std::u16string_view> args;
    std::u16string expected;
  };
  // Only text starting with "$$$/" is split into key and default; a key without "=" comes back
  // whole. Arguments may be used in any order and more than once, so "^2-^1-^0-^0" with a, b, c
  // gives "c-b-a-a". A placeholder with no matching argument stays as written.
  const Case cases[] = {
      {u"$$$/Halvard/Ostrum/Utils/ExtensionPrefix=*.", {}, u"*."},
      {u"$$$/Halvard/Ostrum/Importer/AnlyCreator=Created with: ", {}, u"Created with: "},
      {u"$$$/A/B=x=y", {}, u"x=y"},                // split at the first "="
      {u"$$$/A/NoDefault", {}, u"$$$/A/NoDefault"},
      {u"$$$/A/Empty=", {}, u""},
      {u"plain=text ^0", {u"v"}, u"plain=text v"},  // not a key: no split
      {u"$$$/A/B=Image Size: ^0 x ^1", {u"1920", u"1080"}, u"Image Size: 1920 x 1080"},
      {u"$$$/A/B=^2-^1-^0-^0", {u"a", u"b", u"c"}, u"c-b-a-a"},
      {u"$$$/A/B=^^0 ^1 ^", {u"a"}, u"^^0 ^1 ^"},   // "^^", out of range, trailing caret stay
      {u"$$$/A/B=^0", {u"^1"}, u"^1"},                // arguments are not scanned again
      {u"$$$/A/B=^0 stays", {}, u"^0 stays"},
  };
  for (const auto& c : cases) {
    std::u16string got;
    // Each call spells out its argument list, so the default branch reads exactly three. A row
    // with four arguments would need a branch of its own.
    switch (c.args.size()) {
      case 0: got = Localizer::Localize(c.key); break;
      case 1: got = Localizer::Localize(c.key, {c.args[0]}); break;
      case 2: got = Localizer::Localize(c.key, {c.args[0], c.args[1]}); break;
      default: got = Localizer::Localize(c.key, {c.args[0], c.args[1], c.args[2]}); break;
    }
    EXPECT_EQ(got, c.expected) << zepcore::UTF16ToUTF8(c.key);
  }
  // The narrow overload takes and returns UTF-8, so multi-byte characters in both the text and the
  // argument must come through whole.
  EXPECT_EQ(Localizer::Localize("$$$/A/B=Fichier \xC3\xA9 ^0", {"\xE2\x82\xAC"}), "Fichier \xC3\xA9 \xE2\x82\xAC");
}

TEST_F(LocalizerTest, TranslationReplacesTheDefaultByKeyName) {
  // Set under the bare key: the lookup below ignores the default after "=" when matching, and the
  // narrow overload finds the same translation.
  Localizer::SetTranslation(u"$$$/Halvard/Ostrum/Utils/AudioFileFilterDescription", u"Fichiers audio ^0");
  EXPECT_EQ(Localizer::Localize(u"$$$/Halvard/Ostrum/Utils/AudioFileFilterDescription=Audio Files", {u"(2)"}),
            u"Fichiers audio (2)");
  EXPECT_EQ(Localizer::Localize("$$$/Halvard/Ostrum/Utils/AudioFileFilterDescription"), "Fichiers audio ^0");
  // A neighbouring key without a translation still falls back to its own default.
  EXPECT_EQ(Localizer::Localize(u"$$$/Halvard/Ostrum/Utils/MovieFileFilterDescription=Movie Files"), u"Movie Files");
  Localizer::ClearTranslations();
  EXPECT_EQ(Localizer::Localize(u"$$$/Halvard/Ostrum/Utils/AudioFileFilterDescription=Audio Files"), u"Audio Files");
}

// The macro yields the condition's value, so the function can leave before the dereference;
// reporting alone would not stop it.
int Guarded(const int* p) {
  if (!ZEP_INPUT_CONTRACT(p != nullptr)) return -1;
  return *p;
}

TEST(ContractTest, ViolationIsReportedWithItsDetailsAndCodeGoesOn) {
  ScopedRecordingSink sink;
  int calls = 0;
  // The expected line is counted from here, so the macro must stay on the very next line.
  const int line = __LINE__ + 1;
  // The increment makes calls 1, and 1 == 0 is false, so the contract breaks. A macro that
  // evaluated its condition twice would leave calls at 2.
  const bool held = ZEP_OUTPUT_CONTRACT(++calls == 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(calls, 1);  // evaluated once
  EXPECT_EQ(Guarded(nullptr), -1);
  const int value = 7;
  EXPECT_EQ(Guarded(&value), 7);
  EXPECT_TRUE(ZEP_INPUT_CONTRACT(value == 7));

  const auto reports = sink.Reports();
  // Only the two broken contracts are recorded; the two that held add nothing.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].mKind, Kind::Output);
  EXPECT_EQ(reports[0].mCondition, "++calls == 0");
  EXPECT_EQ(reports[0].mLine, line);
  // Searches for the bare file name, because the reported path may carry directories.
  EXPECT_NE(reports[0].mFile.find("ContractLocalizerTests.cpp"), std::string::npos);
  EXPECT_EQ(reports[0].mMessage, u"An output contract violation has occurred!");
  EXPECT_EQ(reports[1].mKind, Kind::Input);
  EXPECT_EQ(reports[1].mCondition, "p != nullptr");
  EXPECT_EQ(reports[1].mMessage, u"An input contract violation has occurred!");
}

TEST(ContractTest, MessageGoesThroughTheLocalizer) {
  Localizer::SetTranslation(u"$$$/zepcore/utility/Error/Contract/InputContractViolation", u"Eingabevertrag verletzt");
  ScopedRecordingSink sink;
  ZEP_INPUT_CONTRACT(false);
  // Cleared before the checks, as this test has no fixture to do it. The recorded message must
  // therefore have been looked up at the time of the violation.
  Localizer::ClearTranslations();
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.Reports()[0].mMessage, u"Eingabevertrag verletzt");
}

// While the inner sink lives, it alone receives the reports of 8 threads with 100 broken contracts
// each, 800 in all. Once it is gone, reports go to the outer sink again.
TEST(ContractTest, RecordingSinksNestAndCollectFromAllThreads) {
  ScopedRecordingSink outer;
  {
    ScopedRecordingSink inner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 100; ++i) ZEP_INPUT_CONTRACT(i < 0);
      });
    }
    // The count is final only after the joins.
    for (auto& t : threads) t.join();
    EXPECT_EQ(inner.Count(), 800u);
    inner.Clear();
    EXPECT_EQ(inner.Count(), 0u);
  }
  EXPECT_EQ(outer.Count(), 0u);
  ZEP_OUTPUT_CONTRACT(false);
  EXPECT_EQ(outer.Count(), 1u);
}

TEST(ContractTest, DefaultSinkWritesOneLineToStderr) {
  ::testing::internal::CaptureStderr();
  // No recording sink is in place here, so the report goes to the default one. The condition must
  // appear as written in the source.
  ZEP_INPUT_CONTRACT(1 + 1 == 3);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("An input contract violation has occurred!"), std::string::npos) << text;
  EXPECT_NE(text.find("1 + 1 == 3"), std::string::npos) << text;
  EXPECT_NE(text.find("ContractLocalizerTests.cpp:"), std::string::npos) << text;
  // One line break in total, so a report cannot spread over several lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(ContractTest, ReplacedSinkIsHandedBack) {
  int seen = 0;
  Sink previous = SetSink([&seen](const Report&) { ++seen; });
  ZEP_INPUT_CONTRACT(false);
  // Puts the former sink back before the checks, so a failed one cannot leave the counter
  // installed after seen is gone.
  Sink mine = SetSink(std::move(previous));
  EXPECT_EQ(seen, 1);
  ASSERT_TRUE(mine);
  // The sink handed back must be the working original and not an empty shell: calling it directly
  // raises the count from 1 to 2.
  mine(Report{});
  EXPECT_EQ(seen, 2);
}

}  // namespace
