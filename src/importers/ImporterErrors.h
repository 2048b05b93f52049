#pragma once
// The two-way mapping between the importer SDK's error numbers and the library's result codes. Free
// functions, so that the hosting, which maps every plug-in answer, needs no importer class for it;
// Ost::Importer's exported statics of the same names answer the same.
#include "kiln/Types.h"

namespace Ost {

// Every SDK number gives a result code; a number without one of its own gives 0xA0070068.
Kiln::SInt32 ImporterErrorToKilnResult(Kiln::SInt32 inSDKError);
// Every result code gives an SDK number; a code without one of its own gives 5.
Kiln::SInt32 ImporterErrorFromKilnResult(Kiln::SInt32 inResult);

}  // namespace Ost
