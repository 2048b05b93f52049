#pragma once
// The XMP core, over exempi. Only the static start-up side exists so far; XMP objects (parse,
// serialize, properties) will be instances of this class holding an exempi XmpPtr.
#include <cstdint>
#include <string>

#include "xmp/XmpError.h"

template <class tStringObj>
class TXMPMeta {
 public:
  // Starts the core; nested calls are counted and each needs its own Terminate. Answers false
  // when the core did not start; throws Xmp::XmpError when the toolkit reported an error.
  static bool Initialize();
  // Ends one successful Initialize; a call without one does nothing.
  static void Terminate();

  // Answers true when suggestedPrefix became the namespace's prefix. *registeredPrefix (when
  // given) receives the prefix in use, with its trailing ':'. Errors throw Xmp::XmpError.
  static bool RegisterNamespace(const char* namespaceURI, const char* suggestedPrefix,
                                tStringObj* registeredPrefix);
};

extern template class TXMPMeta<std::string>;
