#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "audio/AudioSourceFactory.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioSourceQueue.h"
#include "sonnet/AudioWaveformQueue.h"
#include "support/FreshProcess.h"
#include "support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using Wrenfold::StaticSingleton;

// Runs f on another thread and answers whether it finished in time, so a hang fails instead of
// blocking the run.
template <class F>
bool FinishesSoon(F f) {
  auto done = std::async(std::launch::async, f);
  return done.wait_for(wftest::Scaled(5s)) == std::future_status::ready;
}

TEST(AudioSourceQueueTest, StopAndWaitOnAnEmptyQueueReturnsAtOnce) {
  // The final stop is for good, so the case runs in a process that has not stopped the queue yet.
  wftest::InFreshProcess([] {
    Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Wrenfold::GetAudioSourceQueue());
    ASSERT_TRUE(queue);

    // Clearing keeps waveform work going; paused or not, an idle queue does not wait.
    EXPECT_TRUE(FinishesSoon([&] { queue->StopAndWait(false); }));
    EXPECT_FALSE(SN::AudioWaveformQueue::IsAborted());
    queue->Pause(true);
    EXPECT_TRUE(FinishesSoon([&] { queue->StopAndWait(false); }));
    queue->Pause(false);

    // The final stop ends waveform work for good.
    EXPECT_TRUE(FinishesSoon([&] { queue->StopAndWait(true); }));
    EXPECT_TRUE(SN::AudioWaveformQueue::IsAborted());

    queue.Reset();
    EXPECT_EQ(StaticSingleton<Ost::AudioSourceQueue>::GetCount(), -10000000);
  });
}

TEST(AudioSourceQueueTest, AbortAllIsProcessWide) {
  Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Wrenfold::GetAudioSourceQueue());
  queue->SetAbortAll(true);
  queue.Reset();  // the flag outlives the queue
  EXPECT_TRUE(Ost::AudioSourceQueue::IsAbortAll());
  Wrenfold::GetAudioSourceQueue()->SetAbortAll(false);
  EXPECT_FALSE(Ost::AudioSourceQueue::IsAbortAll());
}

// Each audio singleton answers its own identity and KilnUnknown with the same object, and nothing
// else; the last reference destroys it.
TEST(AudioSourceQueueTest, AudioSingletonsAnswerTheirIdentities) {
  const Kiln::Guid unknownID{std::string_view("{00000000-0000-0000-0000-000000000002}")};
  {
    Kiln::InterfaceRef<Ost::AudioSourceQueue> queue = Wrenfold::GetAudioSourceQueue();
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(queue);
    EXPECT_EQ(Kiln::InterfaceRef<Ost::AudioSourceQueue>(unknown).Get(), queue.Get());
    EXPECT_TRUE(Kiln::InterfaceRef<Ost::IAudioSourceQueue>(unknown) == queue);
    EXPECT_TRUE(queue->GetSelfRef() == queue);
    void* answer = &answer;
    EXPECT_EQ(queue->QueryInterface(unknownID, &answer), zepcore::kResult_InterfaceNotFound);
    EXPECT_EQ(answer, nullptr);
  }
  {
    Kiln::InterfaceRef<Ost::AudioSourcePool> pool = Wrenfold::GetAudioSourcePool();
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(pool);
    EXPECT_EQ(Kiln::InterfaceRef<Ost::AudioSourcePool>(unknown).Get(), pool.Get());
    EXPECT_FALSE(Kiln::InterfaceRef<Ost::IAudioSourceQueue>(unknown));
  }
  {
    Kiln::InterfaceRef<Ost::AudioSourceFactory> factory = Wrenfold::GetAudioSourceFactory();
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(factory);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown == factory->GetSelfRef());
    EXPECT_FALSE(Kiln::InterfaceRef<Ost::IAudioSourceQueue>(unknown));
  }
  EXPECT_EQ(StaticSingleton<Ost::AudioSourceQueue>::GetCount(), -10000000);
  EXPECT_EQ(StaticSingleton<Ost::AudioSourcePool>::GetCount(), -10000000);
  EXPECT_EQ(StaticSingleton<Ost::AudioSourceFactory>::GetCount(), -10000000);
}

}  // namespace
