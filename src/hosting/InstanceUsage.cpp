#include "hosting/InstanceUsage.h"

#include "kiln/Backoff.h"

namespace Ost {

bool InstanceUsage::Enter() {
  Kiln::Backoff backoff;
  Kiln::SInt64 value = mValue.load();
  while (!IsQuiet(value)) {
    if (mValue.compare_exchange_weak(value, value + 1)) return true;
    backoff.Pause();
    value = mValue.load();
  }
  return false;
}

bool InstanceUsage::BeginReopen() {
  // Under the instance lock nobody else makes the word quiet, so a word found open stays open.
  if (IsQuiet()) return true;
  mValue.fetch_add(1);
  return false;
}

bool InstanceUsage::ClaimQuiet() {
  Kiln::SInt64 idle = kIdle;
  return mValue.compare_exchange_strong(idle, kQuietRequested);
}

bool InstanceUsage::CompleteQuiet() {
  Kiln::SInt64 idle = kIdle;
  Kiln::SInt64 requested = kQuietRequested;
  return mValue.compare_exchange_strong(idle, kQuiet) || mValue.compare_exchange_strong(requested, kQuiet);
}

}  // namespace Ost
