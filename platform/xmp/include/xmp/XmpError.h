#pragma once
// An XMP error record turned into an exception, the way callers of the XMP toolkit expect failures.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Xmp {

class XmpError : public std::runtime_error {
 public:
  // id is the toolkit's positive error number (exempi reports it negated).
  XmpError(int32_t id, const std::string& message) : std::runtime_error(message), mID(id) {}
  int32_t GetID() const { return mID; }
  const char* GetErrMsg() const { return what(); }

 private:
  int32_t mID;
};

// Error numbers the layer raises itself.
constexpr int32_t kXmpErr_Unavailable = 2;  // the toolkit was used while not initialised
constexpr int32_t kXmpErr_BadParam = 4;

}  // namespace Xmp
