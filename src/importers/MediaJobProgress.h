#pragma once
// The progress of the trim, copy, size or save under way on one importer: the caller's progress pair
// for the operation's duration, whether the caller cancelled, and the token plug-ins are handed in
// its place. A token names an operation, not an object: a plug-in's stale or forged pointer finds
// nothing.
#include <atomic>
#include <cstdint>

#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "kiln/WeakReference.h"
#include "ost/IMediaTrim.h"

namespace Ost {

class MediaJobProgress {
 public:
  // One operation: the pair is held and a token of the owner registered until the scope ends.
  class Scope {
   public:
    Scope(MediaJobProgress& ioProgress, Kiln::WeakReference<Kiln::KilnUnknown> inOwner,
          ImportProgressFunction inFunction, void* inContext);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    void* GetToken() const { return reinterpret_cast<void*>(mToken); }
    // A progress call refused by the caller during the operation.
    bool WasCancelled() const { return mProgress.mCancelled.load(); }

   private:
    MediaJobProgress& mProgress;
    const std::uintptr_t mToken;
  };

  // The owner of the operation that has the token; empty for any other value or a gone owner.
  static Kiln::InterfaceRef<Kiln::KilnUnknown> OwnerOfToken(void* inToken);

  // The caller's function with the fraction; nothing without a pair. The function runs without the lock.
  void Report(float inFraction) WF_EXCLUDES(mLock);
  // A plug-in's progress: 1 go on, 0 cancelled (and recorded), -1 when the function threw; 1
  // without a pair. A count of nothing is 0.
  Kiln::SInt32 ReportFromPlugin(Kiln::SInt32 inDone, Kiln::SInt32 inTotal) WF_EXCLUDES(mLock);
  // A file copy's progress in whole thousandths; true (go on) without a pair.
  bool ReportCopy(float inFraction) WF_EXCLUDES(mLock);

 private:
  struct Pair {
    ImportProgressFunction mFunction = nullptr;
    void* mContext = nullptr;
  };
  Pair Current() const WF_EXCLUDES(mLock);

  mutable Kiln::CriticalSection mLock;
  ImportProgressFunction mFunction WF_GUARDED_BY(mLock) = nullptr;
  void* mContext WF_GUARDED_BY(mLock) = nullptr;
  // Read by the operation after the plug-in returns; set from the plug-in's progress calls.
  std::atomic<bool> mCancelled{false};
};

}  // namespace Ost
