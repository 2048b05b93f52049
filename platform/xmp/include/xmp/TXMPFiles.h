#pragma once
// The XMP file handlers, over exempi. Only start-up and shut-down so far; file access (open,
// get/put XMP, close) will be instances of this class holding an exempi XmpFilePtr.
#include <cstdint>
#include <string>

#include "xmp/XmpError.h"

template <class tStringObj>
class TXMPFiles {
 public:
  // Starts the file handlers (and the core under them); counted like TXMPMeta::Initialize.
  // exempi fixes its own start options, so options are accepted and not used.
  static bool Initialize(uint32_t options = 0);
  // Ends one successful Initialize; a call without one does nothing.
  static void Terminate();
};

extern template class TXMPFiles<std::string>;
