#pragma once
// The locks of the media objects: each class has a pool of 64 recursive critical sections, and an
// object draws its lock in rotation when it is made. Objects that draw the same entry share it.
#include "kiln/CriticalSection.h"
#include "kiln/Types.h"

namespace Wrenfold {

class LockPool {
 public:
  enum Class : Kiln::UInt32 {
    kMediaClip,
    kMediaDocument,
    kMediaFileOwner,
    kMediaSDKSource,
    kMediaSDKStream,
    kClassCount
  };
  static constexpr Kiln::UInt32 kEntryCount = 64;

  // The next entry of the class's pool: the first object gets entry 1, the 64th entry 0.
  static Kiln::CriticalSection& Draw(Class inClass);
  // Entry inIndex (taken modulo the pool size) of the class's pool.
  static Kiln::CriticalSection& Entry(Class inClass, Kiln::UInt32 inIndex);
};

}  // namespace Wrenfold
