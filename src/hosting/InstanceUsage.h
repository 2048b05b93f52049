#pragma once
// The importer instance's usage word: one 64-bit count changed only atomically, whose value says
// whether the plug-in has the file open and how many unquiet periods run.
#include <atomic>

#include "kiln/Types.h"

namespace Ost {

// States:
//   value                value name          state             the file in the plug-in
//   n > 0                                    in use            open; n unquiet periods run
//   0                    kIdle               idle              open; no period runs
//   -10000               kQuiet              quiet             closed (a new word starts here)
//   -20000               kQuietRequested     quiet requested   open; a quiet claimed it and closes it
//   any other value < 0                      reopen failed     closed; each failed reopen lowers the
//                                                              value by kFailedReopenStep
// Transitions (L: the caller holds the instance lock):
//   Enter             idle or in use n -> n + 1, without a lock; refused in any quiet state
//   BeginReopen       (L) after a refused Enter: in a quiet state the caller reopens the file;
//                     otherwise another thread reopened it meanwhile, and this enters (n -> n + 1)
//   CompleteReopen    (L) any quiet state -> 1: the reopen succeeded and this period runs
//   FailReopen        (L) any quiet state -> value - kFailedReopenStep: the next period tries again
//   Opened            (L) -> idle: the open succeeded, or the plug-in kept the file open although
//                     the reopen failed, or its close failed
//   Leave             n -> n - 1; answers whether that reached idle
//   ClaimQuiet        (L) idle -> quiet requested; periods then wait for the lock to reopen
//   CompleteQuiet     (L) idle or quiet requested -> quiet, once no period runs
class InstanceUsage {
 public:
  static constexpr Kiln::SInt64 kIdle = 0;
  static constexpr Kiln::SInt64 kQuiet = -10000;
  static constexpr Kiln::SInt64 kQuietRequested = -20000;
  static constexpr Kiln::SInt64 kFailedReopenStep = 2;

  // Quiet, quiet requested or reopen failed: a period must take the instance lock and reopen.
  static constexpr bool IsQuiet(Kiln::SInt64 inValue) { return inValue < 0; }

  Kiln::SInt64 Value() const { return mValue.load(); }
  bool IsQuiet() const { return IsQuiet(Value()); }

  bool Enter();
  bool BeginReopen();
  void CompleteReopen() { mValue.store(kIdle + 1); }
  void FailReopen() { mValue.fetch_sub(kFailedReopenStep); }
  void Opened() { mValue.store(kIdle); }
  bool Leave() { return mValue.fetch_sub(1) == kIdle + 1; }
  bool ClaimQuiet();
  bool CompleteQuiet();

 private:
  std::atomic<Kiln::SInt64> mValue{kQuiet};
};

}  // namespace Ost
