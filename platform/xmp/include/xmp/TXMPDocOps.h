#pragma once
// Document operations on an XMP object. exempi has none; so far only the process-wide application
// name exists, which later goes into the history event written when a document is prepared for saving.
#include <string>

template <class tStringObj>
class TXMPDocOps {
 public:
  // Stores a copy of the UTF-8 name; null clears it.
  static void SetAppName(const char* appName);
  static tStringObj GetAppName();
};

extern template class TXMPDocOps<std::string>;
