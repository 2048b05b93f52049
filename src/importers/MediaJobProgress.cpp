/*
 * Passes the progress of a running operation to its caller's callback, whether it comes as a
 * fraction, from a file copy or as a plug-in's count. A Scope registers a token for the owner in a
 * process-wide table and installs the callback pair; its end removes both. Reports copy the pair
 * under the lock and call the function after releasing it, so a callback may report or look up
 * again.
 */
#include "importers/MediaJobProgress.h"

#include <map>
#include <mutex>

#include "kiln/ThreadAnnotations.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Ost {
namespace {

// Tokens of the operations under way, each with a weak reference to its owner.
class ProgressTokens {
 public:
  static ProgressTokens& Instance() {
    static ProgressTokens* sTokens = new ProgressTokens();  // callbacks may come during exit
    return *sTokens;
  }
  std::uintptr_t Register(Kiln::WeakReference<Kiln::KilnUnknown> inOwner) WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "ProgressTokens::Register");
    // Counting starts at 1 and goes up, so a null token finds no owner and one kept after its
    // operation does not match a later one.
    const std::uintptr_t token = ++mLastToken;
    mTokens.emplace(token, std::move(inOwner));
    return token;
  }
  void Unregister(std::uintptr_t inToken) WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "ProgressTokens::Unregister");
    mTokens.erase(inToken);
  }
  Kiln::InterfaceRef<Kiln::KilnUnknown> Find(void* inToken) WF_EXCLUDES(mLock) {
    Kiln::WeakReference<Kiln::KilnUnknown> weak;
    {
      Kiln::CriticalSectionLock lock(mLock, "ProgressTokens::Find");
      const auto it = mTokens.find(reinterpret_cast<std::uintptr_t>(inToken));
      if (it == mTokens.end()) return {};
      // Only the copy is made under the lock; the strong reference is taken from it afterwards, so
      // no work on the owner holds up other lookups.
      weak = it->second;
    }
    return weak.GetStrongRef();
  }

 private:
  Kiln::CriticalSection mLock;
  std::uintptr_t mLastToken WF_GUARDED_BY(mLock) = 0;
  std::map<std::uintptr_t, Kiln::WeakReference<Kiln::KilnUnknown>> mTokens WF_GUARDED_BY(mLock);
};

}  // namespace

MediaJobProgress::Scope::Scope(MediaJobProgress& ioProgress, Kiln::WeakReference<Kiln::KilnUnknown> inOwner,
                               ImportProgressFunction inFunction, void* inContext)
    : mProgress(ioProgress), mToken(ProgressTokens::Instance().Register(std::move(inOwner))) {
  Kiln::CriticalSectionLock lock(mProgress.mLock, "MediaJobProgress::Scope");
  mProgress.mFunction = inFunction;
  mProgress.mContext = inContext;
  // The flag outlives its scope, so a cancel of the operation before must be cleared here.
  mProgress.mCancelled.store(false);
}

MediaJobProgress::Scope::~Scope() {
  ProgressTokens::Instance().Unregister(mToken);
  Kiln::CriticalSectionLock lock(mProgress.mLock, "MediaJobProgress::~Scope");
  mProgress.mFunction = nullptr;
  mProgress.mContext = nullptr;
}

Kiln::InterfaceRef<Kiln::KilnUnknown> MediaJobProgress::OwnerOfToken(void* inToken) {
  return ProgressTokens::Instance().Find(inToken);
}

MediaJobProgress::Pair MediaJobProgress::Current() const {
  Kiln::CriticalSectionLock lock(mLock, "MediaJobProgress::Current");
  return Pair{mFunction, mContext};
}

void MediaJobProgress::Report(float inFraction) {
  const Pair pair = Current();
  if (pair.mFunction && pair.mContext) pair.mFunction(inFraction, pair.mContext);
}

Kiln::SInt32 MediaJobProgress::ReportFromPlugin(Kiln::SInt32 inDone, Kiln::SInt32 inTotal) {
  const Pair pair = Current();
  if (!pair.mFunction || !pair.mContext) return kImpProgress_Continue;
  // 50 of 200 gives 0.25; a zero total must not reach the division.
  const float fraction = (inDone == 0 || inTotal == 0) ? 0.0f : static_cast<float>(inDone) / static_cast<float>(inTotal);
  try {
    if (pair.mFunction(fraction, pair.mContext)) return kImpProgress_Continue;
  } catch (...) {
    // An exception must not travel up through the plug-in that made the call.
    return -1;
  }
  mCancelled.store(true);
  return kImpProgress_Cancel;
}

bool MediaJobProgress::ReportCopy(float inFraction) {
  const Pair pair = Current();
  if (!pair.mFunction || !pair.mContext) return true;
  // The cast cuts off the rest: 0.1239 becomes 123 and is reported as 0.123.
  const int permille = static_cast<int>(inFraction * 1000.0f);
  return pair.mFunction(permille == 0 ? 0.0f : static_cast<float>(permille) / 1000.0f, pair.mContext);
}

}  // namespace Ost
