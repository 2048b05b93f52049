/*
 * Runs waveform requests on a shared work queue and repeats those whose data is not ready yet. A
 * pending request moves from the queue to the retry timer, whose thread queues it again after a
 * delay, until it is complete, unwanted or dropped. Each of these ends opens the request's gate,
 * which is what a waiting caller sees. Clear and Shutdown drop older requests by advancing a
 * generation number that each request recorded when it was created.
 */
#include "sonnet/AudioWaveformQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace SN {
namespace {

// Plain atomics: safe to read during process exit.
std::atomic<bool> sAborted{false};
// Moves on at every Clear and at Shutdown: requests of an older generation are dropped.
std::atomic<uint64_t> sGeneration{0};
std::atomic<Kiln::UInt32> sNextBufferIdentifier{1};
// True while this thread is inside WaveformRequest::Process, so that Shutdown does not wait for
// the request it was called from.
thread_local bool sOnWorker = false;

std::mutex sQueueMutex;
Kiln::ThreadedWorkQueue* sQueue = nullptr;  // never destroyed: requests may run while the process exits

// Unlike GetQueue this never creates the queue, so the result may be empty.
Kiln::InterfaceRef<Kiln::ThreadedWorkQueue> ExistingQueue() {
  std::lock_guard<std::mutex> lock(sQueueMutex);
  return Kiln::InterfaceRef<Kiln::ThreadedWorkQueue>(sQueue);
}

class WaveformRequest;

// Holds requests that wait to ask again, and queues each when its time comes.
class RetryTimer {
 public:
  void Schedule(const Kiln::InterfaceRef<WaveformRequest>& inRequest, std::chrono::milliseconds inDelay);
  // Takes every waiting request out; stopping also ends the thread for good.
  std::vector<Kiln::InterfaceRef<WaveformRequest>> TakeAll(bool inStop);

 private:
  void Run();

  std::mutex mMutex;
  std::condition_variable mWake;
  // Ordered by due time, so the first entry is the next one due; a multimap lets several requests
  // share a time.
  std::multimap<std::chrono::steady_clock::time_point, Kiln::InterfaceRef<WaveformRequest>> mWaiting;
  // Started by the first Schedule and joined by TakeAll when stopping.
  std::thread mThread;
  bool mStopped = false;
};

RetryTimer& TheRetryTimer() {
  static RetryTimer* sTimer = new RetryTimer();  // never destroyed, as the queue
  return *sTimer;
}

// One waveform job, which keeps its gate and its generation through all its tries.
class WaveformRequest final : public Kiln::IThreadedQueueRequest {
  KILN_IMPLEMENT_UNKNOWN(Kiln::IThreadedQueueRequest)

 public:
  WaveformRequest(const Kiln::InterfaceRef<IAudioWaveformGenerator>& inGenerator, zepmediatypes::TickTime inStart,
                  zepmediatypes::TickTime inEnd, Kiln::UInt64 inPointCount,
                  const Kiln::InterfaceRef<IAudioWaveformBuffer>& inBuffer,
                  const Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder>& inGate)
      : mGenerator(inGenerator),
        mStart(inStart),
        mEnd(inEnd),
        mPointCount(inPointCount),
        mBuffer(inBuffer),
        mGate(inGate),
        mGeneration(sGeneration.load()) {}

  void Process() override {
    sOnWorker = true;
    // A destructor clears the mark on each way out, exceptions included.
    struct Reset {
      ~Reset() { sOnWorker = false; }
    } reset;
    // A dropped request still opens its gate, or its waiter would sit out the full timeout.
    if (!Current() || !mGenerator) return Finish();
    zepmediatypes::TickTime retry;
    Kiln::SInt32 result;
    try {
      result = mGenerator->GenerateWaveform(mStart, mEnd, mPointCount, mBuffer, false, mGate, retry);
    } catch (...) {
      // The gate must open before the exception leaves, because this request is not tried again
      // from here.
      Finish();
      throw;
    }
    const bool pending =
        result == kWaveform_NoSource || result == kWaveform_PeaksPending || result == kWaveform_SamplesPending;
    // Current is asked again because Clear or Shutdown may have come during the generation. With
    // 600 of 1000 points filled the request is retried; with all 1000 it is finished, even if the
    // result says pending.
    if (pending && Current() && mBuffer && mBuffer->IsStillWanted() && mBuffer->GetFilledCount() < mPointCount) {
      // The timer's reference keeps the request alive during the delay, and the gate stays closed.
      TheRetryTimer().Schedule(Kiln::InterfaceRef<WaveformRequest>(this),
                               std::chrono::milliseconds(AudioWaveformQueue::kRetryDelayMs));
      return;
    }
    Finish();
  }

  // Back on the queue after its delay; dropped when the queue went away.
  void Requeue() {
    auto queue = ExistingQueue();
    if (!queue || !Current()) return Finish();
    queue->QueueRequest(Kiln::InterfaceRef<Kiln::IThreadedQueueRequest>(this));
  }

  void Finish() {
    if (mGate) mGate->Open();
  }

 private:
  // The generation alone would not do: a request created after Shutdown carries the newest one,
  // and only sAborted stops it.
  bool Current() const { return !sAborted.load() && mGeneration == sGeneration.load(); }

  Kiln::InterfaceRef<IAudioWaveformGenerator> mGenerator;
  zepmediatypes::TickTime mStart, mEnd;
  Kiln::UInt64 mPointCount;
  Kiln::InterfaceRef<IAudioWaveformBuffer> mBuffer;
  Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder> mGate;
  uint64_t mGeneration;
};

// Takes the request over for a later try, or finishes it at once if the timer has stopped.
void RetryTimer::Schedule(const Kiln::InterfaceRef<WaveformRequest>& inRequest, std::chrono::milliseconds inDelay) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Checked under the same lock as the insertion, so nothing can slip in after a stopping
    // TakeAll has emptied the map.
    if (!mStopped) {
      if (!mThread.joinable()) mThread = std::thread([this] { Run(); });
      mWaiting.emplace(std::chrono::steady_clock::now() + inDelay, inRequest);
      // The new entry may be due before the one Run is waiting for, so Run has to look again.
      mWake.notify_all();
      return;
    }
  }
  // Done after the lock is released, so no gate is opened while the timer's mutex is held.
  inRequest->Finish();
}

// The caller must finish the requests it receives, as DropWaiting does; otherwise their gates stay
// closed.
std::vector<Kiln::InterfaceRef<WaveformRequest>> RetryTimer::TakeAll(bool inStop) {
  std::vector<Kiln::InterfaceRef<WaveformRequest>> taken;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& entry : mWaiting) taken.push_back(std::move(entry.second));
    mWaiting.clear();
    if (inStop) {
      mStopped = true;
      // Moved out so that the join can happen after unlocking: Run needs mMutex to notice the
      // stop, and joining under the lock would deadlock.
      thread = std::move(mThread);
    }
    mWake.notify_all();
  }
  if (thread.joinable()) thread.join();
  return taken;
}

// Sleeps until the earliest entry is due and hands it back to the queue. After each wait the loop
// starts over, so spurious wakes, new entries and a stop are handled alike.
void RetryTimer::Run() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStopped) {
    if (mWaiting.empty()) {
      mWake.wait(lock);
      continue;
    }
    // A copy, because the wait releases the lock and TakeAll may then erase the entry.
    const auto due = mWaiting.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      mWake.wait_until(lock, due);
      continue;
    }
    Kiln::InterfaceRef<WaveformRequest> request = std::move(mWaiting.begin()->second);
    mWaiting.erase(mWaiting.begin());
    // Requeue takes the queue's mutex and may open a gate, so it runs unlocked. The reference is
    // dropped before locking again, since it may be the last one.
    lock.unlock();
    request->Requeue();
    request.Reset();
    lock.lock();
  }
}

// Result and status of one waveform, shared by the generator and its readers. The marks and counts
// are atomics and the station name has a mutex, but GetChannelPoints hands out the vectors
// themselves without a lock, so users must coordinate access to them.
class WaveformBuffer final : public IAudioWaveformBuffer {
  KILN_IMPLEMENT_UNKNOWN(IAudioWaveformBuffer)

 public:
  Kiln::ImmutableString GetStationName() override {
    std::lock_guard<std::mutex> lock(mStationMutex);
    return mStation;
  }
  Kiln::UInt32 GetIdentifier() override { return mIdentifier; }
  // Comes to 2 for each channel, so a stereo buffer gives 4, whatever its number of points.
  Kiln::SInt32 GetSizeFactor() override { return static_cast<Kiln::SInt32>(mPoints.size() * sizeof(Kiln::UInt32) / 2); }
  // The first channel stands for all; without channels the count is 0.
  Kiln::UInt64 GetPointCount() override { return mPoints.empty() ? 0 : mPoints.front().size(); }
  Kiln::UInt32 GetFilledCount() override { return mFilled.load(); }
  std::vector<std::vector<Kiln::UInt32>>& GetChannelPoints() override { return mPoints; }
  bool GetSummaryMark() override { return mSummary.load(); }
  bool GetPendingMark() override { return mPending.load(); }
  bool IsEarlyOut() override { return mEarlyOut.load(); }
  void SetPendingMark(bool inPending) override { mPending.store(inPending); }
  void SetSummaryMark(bool inSummary) override { mSummary.store(inSummary); }
  bool IsStillWanted() override { return mWanted.load(); }
  void SetFilledCount(Kiln::UInt32 inFilled) override { mFilled.store(inFilled); }
  void SetGeneratorSetting(Kiln::UInt64 inSetting) override { mSetting.store(inSetting); }
  Kiln::UInt64 GetGeneratorSetting() override { return mSetting.load(); }
  void SetStationName(const Kiln::ImmutableString& inStation) override {
    std::lock_guard<std::mutex> lock(mStationMutex);
    mStation = inStation;
  }
  void SetEarlyOut(bool inEarlyOut) override { mEarlyOut.store(inEarlyOut); }
  void SetStillWanted(bool inWanted) override { mWanted.store(inWanted); }

 private:
  const Kiln::UInt32 mIdentifier = sNextBufferIdentifier.fetch_add(1);
  std::mutex mStationMutex;
  Kiln::ImmutableString mStation;
  std::vector<std::vector<Kiln::UInt32>> mPoints;
  std::atomic<Kiln::UInt32> mFilled{0};
  std::atomic<Kiln::UInt64> mSetting{0};
  // mWanted starts as true, so a pending request keeps retrying until SetStillWanted(false) is
  // called.
  std::atomic<bool> mSummary{false}, mPending{false}, mEarlyOut{false}, mWanted{true};
};

// A one-way gate: once open it stays open, and opening it again changes nothing.
class WaitableGate final : public IAudioWaveformWaitableGateHolder {
  KILN_IMPLEMENT_UNKNOWN(IAudioWaveformWaitableGateHolder)

 public:
  void Open() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mOpened.notify_all();
  }
  bool IsOpen() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
  }
  bool Wait(Kiln::UInt32 inTimeoutMs) override {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate covers a gate opened before the wait began as well as spurious wakes. The
    // result is false only if the gate is still closed at the timeout.
    return mOpened.wait_for(lock, std::chrono::milliseconds(inTimeoutMs), [this] { return mOpen; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mOpened;
  bool mOpen = false;
};

// Opens the gates of the waiting requests, after TakeAll has released the timer's lock.
void DropWaiting(bool inStop) {
  for (auto& request : TheRetryTimer().TakeAll(inStop)) request->Finish();
}

}  // namespace

Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder> CreateAudioWaveformWaitableGateHolder() {
  return Kiln::MakeRef<IAudioWaveformWaitableGateHolder, WaitableGate>();
}

Kiln::InterfaceRef<Kiln::ThreadedWorkQueue> AudioWaveformQueue::GetQueue() {
  std::lock_guard<std::mutex> lock(sQueueMutex);
  // Created on first use; Detach leaves the reference with the static pointer, which is not
  // released.
  if (!sQueue) sQueue = Kiln::ThreadedWorkQueue::Create(1).Detach();
  return Kiln::InterfaceRef<Kiln::ThreadedWorkQueue>(sQueue);
}

Kiln::InterfaceRef<IAudioWaveformBuffer> AudioWaveformQueue::CreateAudioWaveformBuffer() {
  return Kiln::MakeRef<IAudioWaveformBuffer, WaveformBuffer>();
}

// The order matters: once the flag and generation are set, a request still running cannot pass
// Current again, and the stopped timer accepts no more. Only then is it useful to wait for the
// queue.
void AudioWaveformQueue::Shutdown() {
  sAborted.store(true, std::memory_order_release);
  sGeneration.fetch_add(1);
  DropWaiting(true);
  // Queued requests now only open their gates; wait for them and for the one running, unless this
  // is that one.
  if (auto queue = ExistingQueue(); queue && !sOnWorker) queue->WaitForIdle(60000);
}

// Does not wait: a running request ends its current try and then opens its gate instead of
// retrying. Requests created afterwards carry the new generation and run normally.
void AudioWaveformQueue::Clear() {
  sGeneration.fetch_add(1);
  DropWaiting(false);
}

// Stays true after Shutdown, as nothing resets the flag.
bool AudioWaveformQueue::IsAborted() { return sAborted.load(std::memory_order_acquire); }

// Only creates the request; the caller queues it. The generation is recorded here, so a Clear
// between creation and queueing already drops it.
Kiln::InterfaceRef<Kiln::IThreadedQueueRequest> AudioWaveformRequest::CreateAudioWaveformRequest(
    const Kiln::InterfaceRef<IAudioWaveformGenerator>& inGenerator, zepmediatypes::TickTime inStart,
    zepmediatypes::TickTime inEnd, Kiln::UInt64 inPointCount, const Kiln::InterfaceRef<IAudioWaveformBuffer>& inBuffer,
    const Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder>& inGate) {
  return Kiln::MakeRef<Kiln::IThreadedQueueRequest, WaveformRequest>(inGenerator, inStart, inEnd, inPointCount,
                                                                     inBuffer, inGate);
}

}  // namespace SN
