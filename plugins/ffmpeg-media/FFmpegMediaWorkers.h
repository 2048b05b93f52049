#pragma once
// The module's own threads. Work comes in lanes: the requests of one lane run one after another in
// the order given (a source's decoder serves one request at a time), lanes run side by side. Every
// request ends in exactly one completion, also when it is cancelled or the workers stop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ffmedia {

class Request {
 public:
  explicit Request(uint64_t inContext) : mContext(inContext) {}
  virtual ~Request() = default;
  uint64_t Context() const { return mContext; }
  // True when the request had not completed yet: it then completes as cancelled, or stops soon.
  bool Cancel();
  // Does the work, unless cancelled first, and calls the host's completion once.
  void Run();

 protected:
  // The work; a long one looks at the flag and answers kMIResult_Cancelled when it is set.
  virtual int32_t Work(const std::atomic<bool>& inCancelled) = 0;
  // Calls the host's completion with the result; nothing of the module is locked.
  virtual void Complete(int32_t inResult) = 0;

 private:
  enum : int { kPending, kCancelled, kDone };
  const uint64_t mContext;
  std::atomic<int> mState{kPending};
  std::atomic<bool> mCancelFlag{false};
};

class Workers;

class Lane : public std::enable_shared_from_this<Lane> {
 public:
  // False when the workers have stopped: the request is not taken and its completion is not called.
  bool Add(const std::shared_ptr<Workers>& inWorkers, std::shared_ptr<Request> inRequest);
  // Cancels the request of the context that has not completed yet; false when there is none.
  bool Cancel(uint64_t inContext);
  void CancelAll();

 private:
  friend class Workers;
  std::shared_ptr<Request> TakeNext();
  // After a request ran: true when more wait and the lane goes back into the queue.
  bool Finished(const std::shared_ptr<Request>& inRequest);

  std::mutex mMutex;
  std::deque<std::shared_ptr<Request>> mWaiting;
  std::shared_ptr<Request> mRunning;
  bool mScheduled = false;
};

class Workers : public std::enable_shared_from_this<Workers> {
 public:
  static std::shared_ptr<Workers> Start(unsigned inThreads);
  // Cancels what every lane holds, lets the threads finish it and joins them; a worker that stops
  // the workers from inside a completion is left to end by itself.
  void Stop();

 private:
  friend class Lane;
  bool Schedule(std::shared_ptr<Lane> inLane);
  void Work();

  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::shared_ptr<Lane>> mQueue;
  std::vector<std::weak_ptr<Lane>> mLanes;
  std::vector<std::thread> mThreads;
  bool mStopping = false;
};

}  // namespace ffmedia
