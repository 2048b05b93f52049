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

// Error numbers callers tell apart.
constexpr int32_t kXmpErr_Unavailable = 2;  // the toolkit was used while not initialised
constexpr int32_t kXmpErr_BadParam = 4;
constexpr int32_t kXmpErr_BadValue = 5;
constexpr int32_t kXmpErr_ExternalFailure = 11;  // the file could not be written now; try again later
constexpr int32_t kXmpErr_BadSchema = 101;
constexpr int32_t kXmpErr_BadXPath = 102;
constexpr int32_t kXmpErr_BadFileFormat = 108;  // the file's structure is inconsistent
constexpr int32_t kXmpErr_NoFileHandler = 109;
constexpr int32_t kXmpErr_BadXML = 201;

}  // namespace Xmp
