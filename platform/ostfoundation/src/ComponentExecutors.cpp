/*
 * Each executor is created by the first Get or Post and kept for later calls. Pause, Resume,
 * Exists and IsPaused go through Current, which never creates one. The mutex is held only while
 * the pointer is made or copied, so callers work on their own reference without it.
 */
#include "ostfoundation/ComponentExecutors.h"

#include "zepcore/ScopedLock.h"

namespace Ost {

// Constant initialization makes both usable from static initializers of other files, whatever
// order those run in.
constinit ComponentExecutor sDeferredMediaProcessingQueue(ComponentExecutor::Pool::kIOBound);
constinit ComponentExecutor sLowPriorityRenderQueue(ComponentExecutor::Pool::kCPUBound);

zepcore::threads::ExecutorPtr ComponentExecutor::Get() {
  zepcore::ScopedLock lock(mMutex, "ComponentExecutor::Get");
  if (!mExecutor) {
    zepcore::threads::ExecutorPtr parent = mPool == Pool::kIOBound ? zepcore::threads::CreateIOBoundExecutor()
                                                                   : zepcore::threads::CreateCPUBoundExecutor();
    mExecutor = new zepcore::threads::ExecutorPtr(zepcore::threads::CreateSubExecutor(parent, 1));
  }
  return *mExecutor;
}

zepcore::threads::ExecutorPtr ComponentExecutor::Current() const {
  zepcore::ScopedLock lock(mMutex, "ComponentExecutor::Current");
  return mExecutor ? *mExecutor : nullptr;
}

void ComponentExecutor::Post(std::function<void()> task, uint32_t delayMs) { Get()->Post(std::move(task), delayMs); }

bool ComponentExecutor::Exists() const { return Current() != nullptr; }

// Not remembered when no executor exists yet: one created later by Get or Post does not receive
// this pause.
void ComponentExecutor::Pause() {
  if (zepcore::threads::ExecutorPtr executor = Current()) executor->Pause();
}

void ComponentExecutor::Resume() {
  if (zepcore::threads::ExecutorPtr executor = Current()) executor->Resume();
}

bool ComponentExecutor::IsPaused() const {
  zepcore::threads::ExecutorPtr executor = Current();
  return executor && executor->IsPaused();
}

}  // namespace Ost
