#pragma once
// Every identifier the importers derive by hashing becomes a Guid this one way.
#include "kiln/MixHash.h"
#include "zepcore/Guid.h"

namespace Ost {

// Words w0..w3 of the hash: Data1 = w0, Data2 / Data3 = high / low half of w1, then the bytes of w2
// and of w3, each from the most significant.
zepcore::utility::Guid MixHashToGuid(const Kiln::MixHash& inHash);

}  // namespace Ost
