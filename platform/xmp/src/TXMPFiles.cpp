#include "xmp/TXMPFiles.h"

#include "XmpLibrary.h"

using Xmp::detail::XmpLibrary;

template <class tStringObj>
bool TXMPFiles<tStringObj>::Initialize(uint32_t /*options*/) {
  return XmpLibrary::Instance().Start(XmpLibrary::Part::kFiles, "TXMPFiles::Initialize");
}

template <class tStringObj>
void TXMPFiles<tStringObj>::Terminate() {
  XmpLibrary::Instance().End(XmpLibrary::Part::kFiles, "TXMPFiles::Terminate");
}

template class TXMPFiles<std::string>;
