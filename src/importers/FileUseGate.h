#pragma once
// Which files importers are using, and the one file being written: a metadata write waits until a
// file has no users, and a new user waits while its file is being written.
#include <condition_variable>
#include <map>

#include "kiln/CriticalSection.h"
#include "kiln/Types.h"

namespace Ost {

class FileUseGate {
 public:
  // One more user of the path; waits while the path is being written. Paths compare code unit by
  // code unit.
  void Begin(const UTF16String& inPath);
  // One user fewer; true when that was the path's last user. A path without users is left alone.
  bool End(const UTF16String& inPath);
  Kiln::UInt32 Count(const UTF16String& inPath) const;

  // Claims the path for a write: false while it has users or another write holds the gate (one
  // write at a time, even when two passes overlap).
  bool ClaimForWrite(const UTF16String& inPath);
  // The write is over; users waiting for the path go on.
  void EndWrite();

 private:
  mutable Kiln::CriticalSection mLock;
  std::map<UTF16String, Kiln::UInt32> mUseCounts WF_GUARDED_BY(mLock);
  UTF16String mPathBeingWritten WF_GUARDED_BY(mLock);
  std::condition_variable_any mWriteEnded;
};

}  // namespace Ost
