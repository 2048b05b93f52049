#pragma once
// The importer base object: one opened media file as the back end sees it.
#include <cstdint>

namespace Ost {

class Importer {
 public:
  // A plug-in's SDK error number as a result code. Every number has an answer.
  static int32_t ImporterErrorToKilnResult(int32_t sdkError);
  // A result code as an SDK error number for plug-in-facing answers. Not the inverse of the above:
  // each direction keeps its own table.
  static int32_t ImporterErrorFromKilnResult(int32_t result);
};

}  // namespace Ost
