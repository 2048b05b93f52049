/*
 * Counts the users of a path and holds at most one path for writing, under one lock; Begin pairs
 * with End, a successful ClaimForWrite with EndWrite.
 */
#include "importers/FileUseGate.h"

namespace Ost {

void FileUseGate::Begin(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(mLock, "FileUseGate::Begin");
  // Asked again after a wake, since another write may have claimed the same path first.
  lock.Wait(mWriteEnded, [&] {
    mLock.AssertHeld();  // the wait takes it again before it asks
    return mPathBeingWritten != inPath;
  });
  ++mUseCounts[inPath];
}

bool FileUseGate::End(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(mLock, "FileUseGate::End");
  auto it = mUseCounts.find(inPath);
  if (it == mUseCounts.end()) return false;
  if (--it->second != 0) return false;
  // ClaimForWrite looks for the entry and not its number, so an entry left at 0 would block
  // writes.
  mUseCounts.erase(it);
  return true;
}

Kiln::UInt32 FileUseGate::Count(const UTF16String& inPath) const {
  Kiln::CriticalSectionLock lock(mLock, "FileUseGate::Count");
  auto it = mUseCounts.find(inPath);
  return it == mUseCounts.end() ? 0 : it->second;
}

bool FileUseGate::ClaimForWrite(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(mLock, "FileUseGate::ClaimForWrite");
  if (mUseCounts.count(inPath) || !mPathBeingWritten.empty()) return false;
  mPathBeingWritten = inPath;
  return true;
}

void FileUseGate::EndWrite() {
  Kiln::CriticalSectionLock lock(mLock, "FileUseGate::EndWrite");
  mPathBeingWritten.clear();
  mWriteEnded.notify_all();
}

}  // namespace Ost
