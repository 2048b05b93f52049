#include "xmp/TXMPMeta.h"

#include <exempi/xmp.h>

#include <memory>

#include "XmpLibrary.h"

using Xmp::detail::XmpLibrary;

template <class tStringObj>
bool TXMPMeta<tStringObj>::Initialize() {
  return XmpLibrary::Instance().Start(XmpLibrary::Part::kCore, "TXMPMeta::Initialize");
}

template <class tStringObj>
void TXMPMeta<tStringObj>::Terminate() {
  XmpLibrary::Instance().End(XmpLibrary::Part::kCore, "TXMPMeta::Terminate");
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::RegisterNamespace(const char* namespaceURI, const char* suggestedPrefix,
                                             tStringObj* registeredPrefix) {
  constexpr const char* kOperation = "TXMPMeta::RegisterNamespace";
  if (namespaceURI == nullptr || suggestedPrefix == nullptr)
    throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": null namespace or prefix");
  return XmpLibrary::Instance().WithStarted(kOperation, [&] {
    std::unique_ptr<_XmpString, decltype(&xmp_string_free)> prefix(xmp_string_new(), &xmp_string_free);
    // false without an error only means the suggested prefix was taken and another one was made up.
    const bool asSuggested = xmp_register_namespace(namespaceURI, suggestedPrefix, prefix.get());
    if (!asSuggested) XmpLibrary::ThrowIfError(kOperation);
    if (registeredPrefix != nullptr) *registeredPrefix = xmp_string_cstr(prefix.get());
    return asSuggested;
  });
}

template class TXMPMeta<std::string>;
