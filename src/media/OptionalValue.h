#pragma once
// The value triple every getter of the public media objects answers.
#include "kiln/Types.h"

namespace Wrenfold {

enum ValueState : Kiln::UInt32 {
  kValueState_Given = 0,       // by the module
  kValueState_Derived = 1,     // by the host
  kValueState_Unknown = 2,
  kValueState_Incomplete = 3,  // more items follow
  kValueState_NeverSet = 4     // the state of a new object
};

template <class T>
struct OptionalValue {
  T mValue{};
  ValueState mState = kValueState_NeverSet;
  Kiln::UInt8 mValid = 0;

  // A count getter's answer for a list held in this triple: 0 and not valid while the list is
  // incomplete or never set.
  template <class Count>
  OptionalValue<Count> CountOf() const {
    if (mState == kValueState_Incomplete || mState == kValueState_NeverSet) return {Count{}, mState, 0};
    return {static_cast<Count>(mValue.size()), mState, mValid};
  }
};

}  // namespace Wrenfold
