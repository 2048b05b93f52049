#include "importers/FileUseGate.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ost::FileUseGate;

// One call on the gate and what it answers (Begin and EndWrite answer nothing).
struct Step {
  enum Kind { kBegin, kEnd, kCount, kClaim, kEndWrite } mKind;
  const char16_t* mPath;
  Kiln::UInt32 mExpected;
};

TEST(FileUseGateTest, UsesAndWritesExcludeEachOther) {
  const struct {
    const char* mName;
    std::vector<Step> mSteps;
  } cases[] = {
      {"the last user frees the path",
       {{Step::kBegin, u"a", 0}, {Step::kBegin, u"a", 0}, {Step::kCount, u"a", 2}, {Step::kEnd, u"a", 0},
        {Step::kClaim, u"a", 0}, {Step::kEnd, u"a", 1}, {Step::kCount, u"a", 0}, {Step::kClaim, u"a", 1}}},
      {"an end without a use is ignored",
       {{Step::kEnd, u"a", 0}, {Step::kCount, u"a", 0}, {Step::kBegin, u"a", 0}, {Step::kEnd, u"a", 1},
        {Step::kEnd, u"a", 0}, {Step::kCount, u"a", 0}}},
      {"one write at a time, over any path",
       {{Step::kClaim, u"a", 1}, {Step::kClaim, u"b", 0}, {Step::kEndWrite, u"", 0}, {Step::kClaim, u"b", 1},
        {Step::kEndWrite, u"", 0}, {Step::kClaim, u"a", 1}}},
      {"a use of another path does not hold a write",
       {{Step::kBegin, u"a", 0}, {Step::kClaim, u"b", 1}, {Step::kEndWrite, u"", 0}, {Step::kClaim, u"a", 0}}},
      {"paths compare code unit by code unit",
       {{Step::kBegin, u"/m/Clip.wav", 0}, {Step::kCount, u"/m/clip.wav", 0}, {Step::kClaim, u"/m/clip.wav", 1},
        {Step::kEndWrite, u"", 0}, {Step::kClaim, u"/m/Clip.wav", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    FileUseGate gate;
    for (size_t i = 0; i < c.mSteps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.mSteps[i];
      switch (step.mKind) {
        case Step::kBegin: gate.Begin(step.mPath); break;
        case Step::kEnd: EXPECT_EQ(gate.End(step.mPath), step.mExpected != 0); break;
        case Step::kCount: EXPECT_EQ(gate.Count(step.mPath), step.mExpected); break;
        case Step::kClaim: EXPECT_EQ(gate.ClaimForWrite(step.mPath), step.mExpected != 0); break;
        case Step::kEndWrite: gate.EndWrite(); break;
      }
    }
  }
}

// A user that comes while its file is written gets in only after the write; one of another file
// is not held.
TEST(FileUseGateTest, AUserWaitsForTheWriteOfItsFile) {
  FileUseGate gate;
  ASSERT_TRUE(gate.ClaimForWrite(u"written"));
  gate.Begin(u"other");  // would hang here if every path waited
  EXPECT_EQ(gate.Count(u"other"), 1u);

  std::promise<void> coming;
  std::future<void> came = coming.get_future();
  bool writeOverWhenIn = false;
  std::thread user([&] {
    coming.set_value();
    gate.Begin(u"written");
    // Another claim succeeds only once the write that held the gate has ended.
    writeOverWhenIn = gate.ClaimForWrite(u"third");
    if (writeOverWhenIn) gate.EndWrite();
  });
  came.wait();
  gate.EndWrite();
  user.join();
  EXPECT_TRUE(writeOverWhenIn);
  EXPECT_EQ(gate.Count(u"written"), 1u);
  EXPECT_FALSE(gate.ClaimForWrite(u"written"));
}

}  // namespace
