/*
 * Drives `InstanceUsage`, one signed word that counts running periods from zero up and is quiet
 * when negative, first step by step and then from racing threads. Each table case replays its
 * steps through `Apply` on a fresh word, so a step starts from the value the one before it left,
 * and the answer, the word and `IsQuiet` are compared after each. The threaded tests call `Opened`
 * first, because a new word refuses `Enter`. Their latches keep the entered periods held while the
 * main thread reads the word, which makes the counts exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hosting/InstanceUsage.h"

namespace wftest {
namespace {

using Ost::InstanceUsage;

enum class Op { Enter, BeginReopen, CompleteReopen, FailReopen, Opened, Leave, ClaimQuiet, CompleteQuiet };

// Labels a failing step in the test output. A new `Op` needs a case both here and in `Apply`.
const char* Name(Op inOp) {
  switch (inOp) {
    case Op::Enter: return "Enter";
    case Op::BeginReopen: return "BeginReopen";
    case Op::CompleteReopen: return "CompleteReopen";
    case Op::FailReopen: return "FailReopen";
    case Op::Opened: return "Opened";
    case Op::Leave: return "Leave";
    case Op::ClaimQuiet: return "ClaimQuiet";
    case Op::CompleteQuiet: return "CompleteQuiet";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when an enumerator has no case.
  return "?";
}

// Answers the transition's answer; the ones without an answer answer true.
bool Apply(InstanceUsage& ioUsage, Op inOp) {
  switch (inOp) {
    case Op::Enter: return ioUsage.Enter();
    case Op::BeginReopen: return ioUsage.BeginReopen();
    case Op::CompleteReopen: ioUsage.CompleteReopen(); return true;
    case Op::FailReopen: ioUsage.FailReopen(); return true;
    case Op::Opened: ioUsage.Opened(); return true;
    case Op::Leave: return ioUsage.Leave();
    case Op::ClaimQuiet: return ioUsage.ClaimQuiet();
    case Op::CompleteQuiet: return ioUsage.CompleteQuiet();
  }
  return false;
}

// For `CompleteReopen`, `FailReopen` and `Opened` the expected answer has to be true, since
// `Apply` makes it up.
struct Step {
  Op mOp;
  bool mAnswer;
  Kiln::SInt64 mValue;  // the word after the step
};

struct UsageCase {
  const char* mName;
  std::vector<Step> mSteps;  // from a new word, which is quiet
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `UsageCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const UsageCase& inCase, std::ostream* os) { *os << inCase.mName; }

constexpr Kiln::SInt64 kQuiet = InstanceUsage::kQuiet;
constexpr Kiln::SInt64 kRequested = InstanceUsage::kQuietRequested;

class InstanceUsageTransitions : public ::testing::TestWithParam<UsageCase> {};

TEST_P(InstanceUsageTransitions, AnswersAndValues) {
  InstanceUsage usage;
  // Fatal, unlike the checks in the loop: the values in every table are worked out from a quiet
  // start.
  ASSERT_EQ(usage.Value(), kQuiet);
  int index = 0;
  for (const Step& step : GetParam().mSteps) {
    // The transition must run before the word is read below. A mismatch does not stop the case, so
    // later steps may fail only because an earlier one did.
    EXPECT_EQ(Apply(usage, step.mOp), step.mAnswer) << "step " << index << ", " << Name(step.mOp);
    EXPECT_EQ(usage.Value(), step.mValue) << "step " << index << ", " << Name(step.mOp);
    // Quiet covers the whole negative range, so `kRequested` and `kQuiet - 2` count as quiet too.
    EXPECT_EQ(usage.IsQuiet(), step.mValue < 0) << "step " << index;
    ++index;
  }
}

// Opened, Enter, Enter, Leave, Leave gives 0, 1, 2, 1, 0, and only the Leave that lands on 0
// answers true. Each failed reopen lowers the word by 2, to `kQuiet - 2` and then `kQuiet - 4`,
// yet `CompleteReopen` still sets it to 1, the period of the caller that reopened. `BeginReopen`
// answers true only on a negative word, which it leaves as it is; on an open one it counts a
// period like `Enter` and answers false. `CompleteQuiet` also takes an unclaimed 0 to `kQuiet`.
// The case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, InstanceUsageTransitions,
    ::testing::Values(
        UsageCase{"NewWordRefusesEnterAndQuiets", {{Op::Enter, false, kQuiet},
                                                   {Op::ClaimQuiet, false, kQuiet},
                                                   {Op::CompleteQuiet, false, kQuiet}}},
        UsageCase{"PeriodsCountUpAndOnlyTheLastLeaveReachesIdle", {{Op::Opened, true, 0},
                                                                   {Op::Enter, true, 1},
                                                                   {Op::Enter, true, 2},
                                                                   {Op::Leave, false, 1},
                                                                   {Op::Leave, true, 0}}},
        UsageCase{"ReopenRunsThisPeriod", {{Op::Enter, false, kQuiet},
                                           {Op::BeginReopen, true, kQuiet},
                                           {Op::CompleteReopen, true, 1},
                                           {Op::Leave, true, 0}}},
        UsageCase{"FailedReopensStepDownAndStayQuiet", {{Op::BeginReopen, true, kQuiet},
                                                        {Op::FailReopen, true, kQuiet - 2},
                                                        {Op::Enter, false, kQuiet - 2},
                                                        {Op::ClaimQuiet, false, kQuiet - 2},
                                                        {Op::CompleteQuiet, false, kQuiet - 2},
                                                        {Op::BeginReopen, true, kQuiet - 2},
                                                        {Op::FailReopen, true, kQuiet - 4},
                                                        {Op::BeginReopen, true, kQuiet - 4},
                                                        {Op::CompleteReopen, true, 1}}},
        UsageCase{"ReopenFailedButKeptOpenIsIdle", {{Op::BeginReopen, true, kQuiet},
                                                    {Op::Opened, true, 0},
                                                    {Op::Enter, true, 1}}},
        UsageCase{"BeginReopenOnAnOpenWordEnters", {{Op::Opened, true, 0},
                                                    {Op::BeginReopen, false, 1},
                                                    {Op::BeginReopen, false, 2},
                                                    {Op::Leave, false, 1}}},
        UsageCase{"QuietClaimedWhenIdleThenCompleted", {{Op::Opened, true, 0},
                                                        {Op::ClaimQuiet, true, kRequested},
                                                        {Op::Enter, false, kRequested},
                                                        {Op::ClaimQuiet, false, kRequested},
                                                        {Op::CompleteQuiet, true, kQuiet},
                                                        {Op::CompleteQuiet, false, kQuiet}}},
        UsageCase{"NoQuietWhileAPeriodRuns", {{Op::Opened, true, 0},
                                              {Op::Enter, true, 1},
                                              {Op::ClaimQuiet, false, 1},
                                              {Op::CompleteQuiet, false, 1},
                                              {Op::Leave, true, 0},
                                              {Op::CompleteQuiet, true, kQuiet}}},
        UsageCase{"QuietRequestedIsReopenedLikeQuiet", {{Op::Opened, true, 0},
                                                        {Op::ClaimQuiet, true, kRequested},
                                                        {Op::BeginReopen, true, kRequested},
                                                        {Op::CompleteReopen, true, 1}}},
        UsageCase{"FailedCloseLeavesItOpenAndIdle", {{Op::Opened, true, 0},
                                                     {Op::ClaimQuiet, true, kRequested},
                                                     {Op::CompleteQuiet, true, kQuiet},
                                                     {Op::Opened, true, 0},
                                                     {Op::Enter, true, 1}}}),
    [](const ::testing::TestParamInfo<UsageCase>& inInfo) { return std::string(inInfo.param.mName); });

constexpr int kThreads = 8;

// Every thread enters; they all hold their periods until the main thread has looked, then leave at once.
TEST(InstanceUsageConcurrency, PeriodsHeldTogetherAndExactlyOneLeaveReachesIdle) {
  InstanceUsage usage;
  usage.Opened();
  std::latch entered(kThreads);
  std::latch release(1);
  std::atomic<int> idleAnswers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      EXPECT_TRUE(usage.Enter());
      // Counted after `Enter`, so once the main thread passes its wait all eight periods are in
      // the word.
      entered.count_down();
      release.wait();
      // The eight leaves step the word from 8 down to 0 in some order, and just the one that
      // reaches 0 may answer true.
      if (usage.Leave()) ++idleAnswers;
    });
  entered.wait();
  EXPECT_EQ(usage.Value(), kThreads);
  // The refused claim must also leave the count alone, or the leaves below would not end at 0.
  EXPECT_FALSE(usage.ClaimQuiet());
  release.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(idleAnswers.load(), 1);
  EXPECT_EQ(usage.Value(), 0);
  EXPECT_TRUE(usage.ClaimQuiet());
}

// A claim races with threads entering, all let go at once: whichever order they meet in, the claim
// wins only when nobody entered before it, and nobody enters after it.
TEST(InstanceUsageConcurrency, AClaimAndEntersRacingNeverBothWin) {
  // One round shows one interleaving, so the race is repeated on a fresh word.
  for (int round = 0; round < 20; ++round) {
    InstanceUsage usage;
    usage.Opened();
    // The eight entering threads and the claiming one.
    std::latch start(kThreads + 1);
    std::latch done(kThreads + 1);
    std::latch release(1);
    std::atomic<int> enteredCount{0};
    // Needs no atomic: it is written before `done` is counted down and read after the wait on
    // `done`.
    bool claimed = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        const bool in = usage.Enter();
        if (in) ++enteredCount;
        done.count_down();
        release.wait();  // an entered period is held until the main thread has looked
        // A refused thread holds no period, so a leave from it would upset the word.
        if (in) usage.Leave();
      });
    threads.emplace_back([&] {
      start.arrive_and_wait();
      claimed = usage.ClaimQuiet();
      done.count_down();
    });
    done.wait();
    // If the claim comes first, the word turns negative and all eight enters are refused, giving
    // true and 0. If one enter comes first, the claim finds a count above 0 and fails, and nobody
    // leaves before `release`, so the word reads 8.
    EXPECT_EQ(claimed, enteredCount.load() == 0) << "round " << round;
    EXPECT_EQ(usage.Value(), claimed ? kRequested : enteredCount.load()) << "round " << round;
    release.count_down();
    for (auto& t : threads) t.join();
    // After a won claim nobody has left, so the word still holds the request; otherwise the leaves
    // bring it back to 0.
    EXPECT_EQ(usage.Value(), claimed ? kRequested : 0);
  }
}

}  // namespace
}  // namespace wftest
