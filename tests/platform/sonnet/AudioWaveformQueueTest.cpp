/*
 * Runs waveform requests through the process-wide queue against a generator whose answers are
 * scripted, and watches the outcome through counters, the buffer's fill count and a gate. A
 * request carries generator, buffer and gate to the queue, which calls GenerateWaveform and opens
 * the gate when the request is finished or dropped. Tests therefore wait on the gate before they
 * judge the final counts. The queue is shared by the tests of a process, so the shut-down test
 * runs in a process of its own. The last test checks the messages that carry waveform identifiers
 * and values.
 */
#include "sonnet/AudioWaveformQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/FreshProcess.h"
#include "support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using zepmediatypes::TickTime;

// A generator whose answers the test scripts: the n-th call (from 0) answers answer(n).
class ScriptedGenerator final : public SN::IAudioWaveformGenerator {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioWaveformGenerator)

 public:
  // inWork is how long each call sleeps before it answers, which gives a test time to act while a
  // request is running.
  explicit ScriptedGenerator(std::function<Kiln::SInt32(int)> inAnswer, std::chrono::milliseconds inWork = 0ms)
      : mAnswer(std::move(inAnswer)), mWork(inWork) {}

  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> CreateWaveformBuffer(Kiln::UInt64, Kiln::UInt64) override { return {}; }
  void RequestWaveform(TickTime, TickTime, const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>&) override {}
  void RequestWaveform(TickTime, TickTime, const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>&,
                       const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder>&) override {}
  // mStarted rises before the sleep and mCalls after it, so a request in progress shows as
  // Started() 1 and Calls() 0. The shut-down test depends on that difference.
  Kiln::SInt32 GenerateWaveform(TickTime, TickTime, Kiln::UInt64 inCount,
                                const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBuffer, bool inCacheOnly,
                                const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder>&, TickTime&) override {
    EXPECT_FALSE(inCacheOnly);
    ++mStarted;
    const int running = ++mRunning;
    int seen = mMaxRunning.load();
    // Raises the recorded maximum without a lock. A failed exchange reloads seen with the current
    // maximum, so the loop ends once this thread has stored its value or another has stored one at
    // least as large.
    while (running > seen && !mMaxRunning.compare_exchange_weak(seen, running)) {
    }
    std::this_thread::sleep_for(mWork);
    // The post-increment passes the old count, so the first call asks for answer(0).
    const Kiln::SInt32 answer = mAnswer(mCalls++);
    // Only a success fills the buffer. For any other answer the fill count stays as the script
    // left it.
    if (answer == 0 && ioBuffer) ioBuffer->SetFilledCount(static_cast<Kiln::UInt32>(inCount));
    --mRunning;
    return answer;
  }
  void ReleaseSources() override {}

  int Calls() const { return mCalls.load(); }
  int Started() const { return mStarted.load(); }
  int MaxRunning() const { return mMaxRunning.load(); }

 private:
  std::function<Kiln::SInt32(int)> mAnswer;
  std::chrono::milliseconds mWork;
  std::atomic<int> mCalls{0}, mStarted{0}, mRunning{0}, mMaxRunning{0};
};

// Keeps the buffer and gate of a request reachable for the test after the request has gone to the
// queue.
struct Queued {
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffer;
  Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder> gate;
};

// Builds a two-channel request and hands it to the queue, then returns without waiting. The
// request may already be running, or finished, when the caller gets the result.
Queued Queue(ScriptedGenerator* generator, Kiln::UInt64 points = 100) {
  Queued q{SN::AudioWaveformQueue::CreateAudioWaveformBuffer(), SN::CreateAudioWaveformWaitableGateHolder()};
  // The channel vectors are sized before queuing, because their length is what the buffer reports
  // as its point count.
  q.buffer->GetChannelPoints().assign(2, std::vector<Kiln::UInt32>(points));
  auto request = SN::AudioWaveformRequest::CreateAudioWaveformRequest(
      Kiln::InterfaceRef<SN::IAudioWaveformGenerator>(generator), TickTime(), TickTime(48000, zepmediatypes::kFrameRate_Audio48000),
      points, q.buffer, q.gate);
  SN::AudioWaveformQueue::GetQueue()->QueueRequest(request);
  return q;
}

TEST(AudioWaveformQueueTest, BuffersStartEmptyWithTheirOwnIdentifiers) {
  auto a = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
  auto b = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->GetIdentifier(), b->GetIdentifier());
  EXPECT_EQ(a->GetPointCount(), 0u);
  EXPECT_EQ(a->GetFilledCount(), 0u);
  EXPECT_TRUE(a->IsStillWanted());
  EXPECT_FALSE(a->IsEarlyOut());
  a->GetChannelPoints().assign(6, std::vector<Kiln::UInt32>(128));
  EXPECT_EQ(a->GetPointCount(), 128u);
  // Multiplying out avoids a division: 6 channels of 128 four-byte points are 3072 bytes, and 3072
  // / (128 * 2) makes the expected factor 12.
  EXPECT_EQ(a->GetSizeFactor() * 128 * 2, 6 * 128 * 4);  // bytes of the points
  a->SetGeneratorSetting(7);
  EXPECT_EQ(a->GetGeneratorSetting(), 7u);
}

// Requests queued from several threads at once run one after another, never two at a time.
TEST(AudioWaveformQueueTest, RunsOneRequestAtATime) {
  // The 1 ms of work widens the window in which two overlapping calls would be seen by
  // MaxRunning().
  Kiln::InterfaceRef<ScriptedGenerator> generator(new ScriptedGenerator([](int) { return 0; }, 1ms));
  std::vector<Queued> queued(24);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      // Each thread steps by 4 from its own index, so thread 1 writes slots 1, 5, 9 up to 21. No
      // slot is shared, and the vector needs no lock.
      for (int i = t; i < 24; i += 4) queued[static_cast<size_t>(i)] = Queue(generator.Get());
    });
  // The joins must come before the gates are read, since the posting threads write the queued
  // entries.
  for (auto& t : posters) t.join();
  for (auto& q : queued) ASSERT_TRUE(q.gate->Wait(wftest::ScaledMs(10000)));
  EXPECT_EQ(generator->Calls(), 24);
  EXPECT_EQ(generator->MaxRunning(), 1);
}

// A source still pending is asked again after the delay until it answers; other outcomes finish at
// once.
TEST(AudioWaveformQueueTest, RetriesWhileTheSourceIsPending) {
  for (Kiln::SInt32 pending : {SN::kWaveform_NoSource, SN::kWaveform_PeaksPending, SN::kWaveform_SamplesPending}) {
    // Calls 0 and 1 answer pending and call 2 answers 0, which makes three calls with two delays
    // between them.
    Kiln::InterfaceRef<ScriptedGenerator> generator(new ScriptedGenerator([pending](int n) { return n < 2 ? pending : 0; }));
    const auto started = std::chrono::steady_clock::now();
    Queued q = Queue(generator.Get());
    ASSERT_TRUE(q.gate->Wait(wftest::ScaledMs(10000)));
    EXPECT_EQ(generator->Calls(), 3);
    // Only a lower bound is checked, because a busy machine can make the retries later but never
    // earlier. The clock starts before the request is queued.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * std::chrono::milliseconds(SN::AudioWaveformQueue::kRetryDelayMs));
    EXPECT_EQ(q.buffer->GetFilledCount(), 100u);
  }
  // Success stands in this list beside the failures because it too must end the request after one
  // call.
  for (Kiln::SInt32 final : {SN::kWaveform_Aborted, zepcore::kResult_Failure, Kiln::SInt32{0}}) {
    Kiln::InterfaceRef<ScriptedGenerator> generator(new ScriptedGenerator([final](int) { return final; }));
    Queued q = Queue(generator.Get());
    ASSERT_TRUE(q.gate->Wait(wftest::ScaledMs(10000)));
    EXPECT_EQ(generator->Calls(), 1);
  }
}

// A pending source is not asked again once the buffer is no longer wanted, once it is full (the
// answer for a waveform without a source), or after the queue was cleared.
TEST(AudioWaveformQueueTest, StopsRetryingWhenTheAnswerNoLongerMatters) {
  {
    Kiln::InterfaceRef<ScriptedGenerator> generator(new ScriptedGenerator([](int) { return SN::kWaveform_SamplesPending; }));
    Queued q = Queue(generator.Get());
    while (generator->Calls() == 0) std::this_thread::sleep_for(1ms);
    // The flag is set only after the first answer was taken. One retry may already be under way by
    // then, so up to two calls are accepted.
    q.buffer->SetStillWanted(false);
    ASSERT_TRUE(q.gate->Wait(wftest::ScaledMs(10000)));
    EXPECT_LE(generator->Calls(), 2);
  }
  {
    Kiln::InterfaceRef<SN::IAudioWaveformBuffer> full;
    // The script captures full by reference because the buffer does not exist yet. It has to be
    // assigned before the request is queued, which is why this case builds its request by hand
    // instead of calling Queue().
    Kiln::InterfaceRef<ScriptedGenerator> generator(new ScriptedGenerator([&full](int) {
      // Filling all 100 points while still answering a pending code separates the two conditions:
      // the full buffer alone has to stop the retries.
      full->SetFilledCount(100);
      return SN::kWaveform_NoSource;
    }));
    Queued q{SN::AudioWaveformQueue::CreateAudioWaveformBuffer(), SN::CreateAudioWaveformWaitableGateHolder()};
    full = q.buffer;
    q.buffer->GetChannelPoints().assign(1, std::vector<Kiln::UInt32>(100));
    SN::AudioWaveformQueue::GetQueue()->QueueRequest(SN::AudioWaveformRequest::CreateAudioWaveformRequest(
        Kiln::InterfaceRef<SN::IAudioWaveformGenerator>(generator.Get()), TickTime(),
        TickTime(1, zepmediatypes::kFrameRate_Audio48000), 100, q.buffer, q.gate));
    ASSERT_TRUE(q.gate->Wait(wftest::ScaledMs(10000)));
    EXPECT_EQ(generator->Calls(), 1);
  }
  {
    Kiln::InterfaceRef<ScriptedGenerator> generator(new ScriptedGenerator([](int) { return SN::kWaveform_PeaksPending; }));
    Queued q = Queue(generator.Get());
    while (generator->Calls() == 0) std::this_thread::sleep_for(1ms);
    SN::AudioWaveformQueue::Clear();
    ASSERT_TRUE(q.gate->Wait(wftest::ScaledMs(10000)));
    // The count is taken after the gate opened and compared again three retry delays later, long
    // enough for a leftover retry to show up.
    const int calls = generator->Calls();
    EXPECT_LE(calls, 2);
    std::this_thread::sleep_for(3 * std::chrono::milliseconds(SN::AudioWaveformQueue::kRetryDelayMs));
    EXPECT_EQ(generator->Calls(), calls);
    // Clearing drops requests but does not put the queue into the aborted state that Shutdown
    // leaves behind.
    EXPECT_FALSE(SN::AudioWaveformQueue::IsAborted());
    // The queue goes on working after a clear.
    Kiln::InterfaceRef<ScriptedGenerator> next(new ScriptedGenerator([](int) { return 0; }));
    ASSERT_TRUE(Queue(next.Get()).gate->Wait(wftest::ScaledMs(10000)));
    EXPECT_EQ(next->Calls(), 1);
  }
}

// Shut-down waits for the running request, opens every gate, drops the retries, and later requests
// only open their gates.
TEST(AudioWaveformQueueTest, StopsAtShutDown) {
  // After Shutdown the queue stays aborted and runs no further requests, which would break other
  // tests in the same process.
  wftest::InFreshProcess([] {
    // The 50 ms keep the first request running while Shutdown is called. The loop below waits
    // until it has really started.
    Kiln::InterfaceRef<ScriptedGenerator> slow(new ScriptedGenerator([](int) { return 0; }, 50ms));
    Kiln::InterfaceRef<ScriptedGenerator> pending(new ScriptedGenerator([](int) { return SN::kWaveform_SamplesPending; }));
    Queued running = Queue(slow.Get());
    Queued waiting = Queue(slow.Get());
    Queued retrying = Queue(pending.Get());
    while (slow->Started() == 0) std::this_thread::sleep_for(1ms);
    SN::AudioWaveformQueue::Shutdown();
    // Calls() rises only after the sleep, so 1 here means Shutdown did not return in the middle of
    // the work.
    EXPECT_EQ(slow->Calls(), 1);  // the running one finished before Shutdown returned
    EXPECT_TRUE(SN::AudioWaveformQueue::IsAborted());
    for (auto* q : {&running, &waiting, &retrying}) EXPECT_TRUE(q->gate->IsOpen());
    EXPECT_EQ(slow->Started(), 1);  // the queued one was dropped
    const int pendingCalls = pending->Calls();
    // The pending request sits behind the slow ones and may never have been asked, so 0 is as
    // valid as 1.
    EXPECT_LE(pendingCalls, 1);

    // A request queued this late must still open its gate, or its waiter would hang. Started()
    // staying at 1 shows that its generator was not called.
    Queued late = Queue(slow.Get());
    EXPECT_TRUE(late.gate->Wait(wftest::ScaledMs(10000)));
    std::this_thread::sleep_for(3 * std::chrono::milliseconds(SN::AudioWaveformQueue::kRetryDelayMs));
    EXPECT_EQ(slow->Started(), 1);
    EXPECT_EQ(pending->Calls(), pendingCalls);
  });
}

TEST(AudioWaveformMessagesTest, CarryTheirValueAndClone) {
  SN::AudioWaveformUpdate update(42);
  auto copy = update.Clone();
  ASSERT_NE(SN::AudioWaveformUpdate::FromMessage(*copy), nullptr);
  EXPECT_EQ(SN::AudioWaveformUpdate::FromMessage(*copy)->GetIdentifier(), 42u);
  // The same message read as the other class gives null, so FromMessage checks the message's class
  // before it converts.
  EXPECT_EQ(SN::AudioWaveformChangedMessage::FromMessage(*copy), nullptr);
  // 1 << 40 does not fit in 32 bits, so the value would be lost if it were narrowed on the way
  // through the clone.
  SN::AudioWaveformChangedMessage changed(uint64_t{1} << 40);
  EXPECT_EQ(SN::AudioWaveformChangedMessage::FromMessage(*changed.Clone())->GetValue(), uint64_t{1} << 40);
  EXPECT_NE(SN::AudioWaveformUpdate::GetClassMessageID(), SN::AudioWaveformChangedMessage::GetClassMessageID());
}

}  // namespace
