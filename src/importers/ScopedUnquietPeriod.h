#pragma once
// Keeps an instance out of quieting while the guard lives. A copy begins a period of its own, so every
// guard ends only the period it began.
#include "ost/IImporterInstance.h"

namespace Ost {

class ScopedUnquietPeriod {
 public:
  ScopedUnquietPeriod(Kiln::InterfaceRef<IImporterInstance> inInstance, bool inReadWrite, bool inNoReopen,
                      bool inFailIfReopening)
      : mInstance(std::move(inInstance)), mReadWrite(inReadWrite), mNoReopen(inNoReopen),
        mFailIfReopening(inFailIfReopening) {
    Begin();
  }
  ScopedUnquietPeriod(const ScopedUnquietPeriod& inOther)
      : ScopedUnquietPeriod(inOther.mInstance, inOther.mReadWrite, inOther.mNoReopen, inOther.mFailIfReopening) {}
  ScopedUnquietPeriod& operator=(const ScopedUnquietPeriod&) = delete;
  ~ScopedUnquietPeriod() {
    if (mInstance && mResult >= 0) mInstance->UnquietPeriodEnd();
  }

  // The begin's answer; -1 without an instance.
  Kiln::SInt32 GetResult() const { return mResult; }

 private:
  void Begin() {
    if (mInstance) mResult = mInstance->UnquietPeriodBegin(mReadWrite, mNoReopen, mFailIfReopening);
  }

  Kiln::InterfaceRef<IImporterInstance> mInstance;
  bool mReadWrite;
  bool mNoReopen;
  bool mFailIfReopening;
  Kiln::SInt32 mResult = -1;
};

}  // namespace Ost
