/*
 * Wraps exempi's C calls in an object that owns one exempi tree, held in mXmp, and turns failures
 * into XmpError exceptions. Tree methods check their pointer arguments, call exempi with results
 * going to local variables, let Checked or Require judge the boolean answer, and only then fill
 * the caller's outputs. Struct-field methods build a path and then use the plain property methods,
 * as do the date accessors and the integer and boolean setters with text. Methods that replace the
 * whole tree build the new one first and free the old one last. Creating a tree needs the library
 * started, which Initialize does and Terminate balances.
 */
#include "xmp/TXMPMeta.h"

#include <exempi/xmp.h>

#include <string>

#include "XmpLibrary.h"

using Xmp::detail::XmpLibrary;
using Xmp::detail::XmpString;

namespace {

// exempi answers false both for "absent" and for a failure; only a failure leaves an error behind.
bool Checked(bool ok, const char* operation) {
  // Reached only on false. With no pending error ThrowIfError returns, and the false goes back to
  // the caller as the plain answer "not there".
  if (!ok) XmpLibrary::ThrowIfError(operation);
  return ok;
}

// For calls where false can't be a normal answer. The pending exempi error is thrown if there is
// one; otherwise the refusal still becomes a kXmpErr_BadParam exception, so a false is never lost.
void Require(bool ok, const char* operation) {
  if (ok) return;
  XmpLibrary::ThrowIfError(operation);
  throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(operation) + ": the toolkit refused the call");
}

// Callers pass the condition that must hold, not the one that fails. It runs before exempi is
// called, so a null argument is reported under the name of the method.
void RequireArgs(bool ok, const char* operation) {
  if (!ok) throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(operation) + ": null argument");
}

// Throws when the library is not started or exempi returns null, so callers can use the result
// without a check. The caller owns the object and must release it with xmp_free.
_Xmp* NewEmpty(const char* operation) {
  XmpLibrary::Instance().RequireStarted(operation);
  _Xmp* xmp = xmp_new_empty();
  Require(xmp != nullptr, operation);
  return xmp;
}

// exempi's xmp_copy shares the tree with its source, so a deep copy goes through a packet.
_Xmp* DeepCopy(_Xmp* source, const char* operation) {
  // XmpString frees its exempi string in its destructor, so the packet is released on the throwing
  // paths too.
  XmpString packet;
  // The wrapper is left out and the padding is 0 because the text is only read back by the parse
  // below.
  Require(xmp_serialize(source, packet.Get(), XMP_SERIAL_OMITPACKETWRAPPER, 0), operation);
  _Xmp* copy = NewEmpty(operation);
  // An empty packet is not parsed; the new object is already the right copy of a source that
  // serialized to nothing.
  if (xmp_string_len(packet.Get()) != 0 && !xmp_parse(copy, xmp_string_cstr(packet.Get()), xmp_string_len(packet.Get()))) {
    xmp_free(copy);
    Require(false, operation);
  }
  return copy;
}

}  // namespace

template <class tStringObj>
bool TXMPMeta<tStringObj>::Initialize() {
  // Adds one core start to the shared count. A false return adds none, so it must not be paired
  // with Terminate.
  return XmpLibrary::Instance().Start(XmpLibrary::Part::kCore, "TXMPMeta::Initialize");
}

template <class tStringObj>
void TXMPMeta<tStringObj>::Terminate() {
  // Takes back one core start. exempi itself shuts down only when the core and file-handler counts
  // have both reached zero.
  XmpLibrary::Instance().End(XmpLibrary::Part::kCore, "TXMPMeta::Terminate");
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::RegisterNamespace(const char* namespaceURI, const char* suggestedPrefix,
                                             tStringObj* registeredPrefix) {
  // kOperation names the method in error texts and is also passed to the library lock.
  constexpr const char* kOperation = "TXMPMeta::RegisterNamespace";
  if (namespaceURI == nullptr || suggestedPrefix == nullptr)
    throw Xmp::XmpError(Xmp::kXmpErr_BadParam, std::string(kOperation) + ": null namespace or prefix");
  // The lambda runs while WithStarted holds the library mutex, so exempi can't be terminated
  // halfway. Nothing inside it may call Start, End or RequireStarted, which take the same
  // non-recursive mutex; ThrowIfError takes no lock and is fine.
  return XmpLibrary::Instance().WithStarted(kOperation, [&] {
    XmpString prefix;
    // false without an error only means the suggested prefix was taken and another one was made up.
    const bool asSuggested = Checked(xmp_register_namespace(namespaceURI, suggestedPrefix, prefix.Get()), kOperation);
    // Written for both answers. After a false return this is how the caller learns which prefix
    // really stands for the namespace.
    if (registeredPrefix != nullptr) *registeredPrefix = prefix.Text();
    return asSuggested;
  });
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetNamespacePrefix(const char* namespaceURI, tStringObj* namespacePrefix) {
  constexpr const char* kOperation = "TXMPMeta::GetNamespacePrefix";
  RequireArgs(namespaceURI != nullptr, kOperation);
  return XmpLibrary::Instance().WithStarted(kOperation, [&] {
    XmpString prefix;
    // An unregistered namespace gives false and leaves the caller's output untouched.
    if (!Checked(xmp_namespace_prefix(namespaceURI, prefix.Get()), kOperation)) return false;
    if (namespacePrefix != nullptr) *namespacePrefix = prefix.Text();
    return true;
  });
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetNamespaceURI(const char* namespacePrefix, tStringObj* namespaceURI) {
  constexpr const char* kOperation = "TXMPMeta::GetNamespaceURI";
  RequireArgs(namespacePrefix != nullptr, kOperation);
  std::string prefix(namespacePrefix);
  // One trailing colon is dropped so that both spellings work: "dc:" and "dc" are each looked up
  // as "dc". This also accepts a prefix in the form GetNamespacePrefix returns it.
  if (!prefix.empty() && prefix.back() == ':') prefix.pop_back();
  return XmpLibrary::Instance().WithStarted(kOperation, [&] {
    XmpString uri;
    if (!Checked(xmp_prefix_namespace_uri(prefix.c_str(), uri.Get()), kOperation)) return false;
    if (namespaceURI != nullptr) *namespaceURI = uri.Text();
    return true;
  });
}

template <class tStringObj>
TXMPMeta<tStringObj>::TXMPMeta() : mXmp(NewEmpty("TXMPMeta::TXMPMeta")) {}

// Starts from an empty tree and lets ParseFromBuffer swap in the parsed one. A null buffer is
// accepted only with size 0, which gives an empty object.
template <class tStringObj>
TXMPMeta<tStringObj>::TXMPMeta(const char* buffer, size_t size) : mXmp(NewEmpty("TXMPMeta::TXMPMeta")) {
  try {
    ParseFromBuffer(buffer, size);
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so the tree must be freed
    // here. A failed ParseFromBuffer has not replaced mXmp, so this is still the empty tree made
    // above.
    xmp_free(mXmp);
    throw;
  }
}

// Each object frees its own tree in the destructor, so the copy needs a separate tree and can't
// share the pointer.
template <class tStringObj>
TXMPMeta<tStringObj>::TXMPMeta(const TXMPMeta& other) : mXmp(DeepCopy(other.mXmp, "TXMPMeta::TXMPMeta(copy)")) {}

template <class tStringObj>
TXMPMeta<tStringObj>& TXMPMeta<tStringObj>::operator=(const TXMPMeta& other) {
  // Saves a needless round trip through a packet when an object is assigned to itself.
  if (this == &other) return *this;
  // The copy is made before the old tree is freed. If DeepCopy throws, this object keeps its
  // content and a valid pointer.
  _Xmp* copy = DeepCopy(other.mXmp, "TXMPMeta::operator=");
  xmp_free(mXmp);
  mXmp = copy;
  return *this;
}

template <class tStringObj>
TXMPMeta<tStringObj>::~TXMPMeta() {
  xmp_free(mXmp);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::ParseFromBuffer(const char* buffer, size_t size) {
  constexpr const char* kOperation = "TXMPMeta::ParseFromBuffer";
  // Null is allowed for an empty buffer only; parsing it leaves the object empty.
  RequireArgs(buffer != nullptr || size == 0, kOperation);
  // Parsed into a fresh object so that a failed parse leaves this one as it was.
  _Xmp* parsed = NewEmpty(kOperation);
  if (size != 0 && !xmp_parse(parsed, buffer, size)) {
    // The error is fetched before xmp_free, since that is another exempi call and the code has to
    // describe the parse.
    const int error = xmp_get_error();
    xmp_free(parsed);
    // exempi's codes are negative and XmpError takes them positive, hence the minus. When exempi
    // left no code, kXmpErr_BadXML is used.
    throw Xmp::XmpError(error != 0 ? -error : Xmp::kXmpErr_BadXML, std::string(kOperation) + ": the packet does not parse");
  }
  // Nothing can throw from here on, so the swap either happens completely or not at all.
  xmp_free(mXmp);
  mXmp = parsed;
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SerializeToBuffer(tStringObj* packet, uint32_t options, uint32_t padding) const {
  constexpr const char* kOperation = "TXMPMeta::SerializeToBuffer";
  RequireArgs(packet != nullptr, kOperation);
  XmpString text;
  // options and padding go to exempi unchanged. The caller's packet is assigned only after this
  // succeeds, so a failure leaves its old text.
  Require(xmp_serialize(mXmp, text.Get(), options, padding), kOperation);
  *packet = text.Text();
}

template <class tStringObj>
void TXMPMeta<tStringObj>::Erase() {
  // The replacement is created first; if that throws, the old content is still there and still
  // owned.
  _Xmp* empty = NewEmpty("TXMPMeta::Erase");
  xmp_free(mXmp);
  mXmp = empty;
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetProperty(const char* schemaNS, const char* propName, tStringObj* value,
                                       uint32_t* options) const {
  constexpr const char* kOperation = "TXMPMeta::GetProperty";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  // Results land in locals first, so value and options keep what they held when the property is
  // absent or the call throws. Either pointer may be null if the caller doesn't want that part,
  // and with both null this still tells whether the property exists.
  XmpString text;
  uint32_t bits = 0;
  if (!Checked(xmp_get_property(mXmp, schemaNS, propName, text.Get(), &bits), kOperation)) return false;
  if (value != nullptr) *value = text.Text();
  if (options != nullptr) *options = bits;
  return true;
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetProperty(const char* schemaNS, const char* propName, const char* value,
                                       uint32_t options) {
  constexpr const char* kOperation = "TXMPMeta::SetProperty";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  // value is not checked here and reaches exempi as given, null included. A refusal throws, so a
  // normal return means that exempi accepted the call.
  Require(xmp_set_property(mXmp, schemaNS, propName, value, options), kOperation);
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::DoesPropertyExist(const char* schemaNS, const char* propName) const {
  constexpr const char* kOperation = "TXMPMeta::DoesPropertyExist";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  // Absence gives false, while an error that exempi reports is thrown and not taken for absence.
  return Checked(xmp_has_property(mXmp, schemaNS, propName), kOperation);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::DeleteProperty(const char* schemaNS, const char* propName) {
  constexpr const char* kOperation = "TXMPMeta::DeleteProperty";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  // Deleting an absent property is no error.
  Checked(xmp_delete_property(mXmp, schemaNS, propName), kOperation);
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetProperty_Bool(const char* schemaNS, const char* propName, bool* value,
                                            uint32_t* options) const {
  constexpr const char* kOperation = "TXMPMeta::GetProperty_Bool";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  bool v = false;
  uint32_t bits = 0;
  // exempi does the conversion from text to the typed value, here and in the integer and float
  // getters below. An error it leaves behind is thrown; false without one means there is no value
  // to return.
  if (!Checked(xmp_get_property_bool(mXmp, schemaNS, propName, &v, &bits), kOperation)) return false;
  if (value != nullptr) *value = v;
  if (options != nullptr) *options = bits;
  return true;
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetProperty_Int(const char* schemaNS, const char* propName, int32_t* value,
                                           uint32_t* options) const {
  constexpr const char* kOperation = "TXMPMeta::GetProperty_Int";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  int32_t v = 0;
  uint32_t bits = 0;
  if (!Checked(xmp_get_property_int32(mXmp, schemaNS, propName, &v, &bits), kOperation)) return false;
  // As in the other getters, the output is written only once the property has been read.
  if (value != nullptr) *value = v;
  if (options != nullptr) *options = bits;
  return true;
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetProperty_Int64(const char* schemaNS, const char* propName, int64_t* value,
                                             uint32_t* options) const {
  constexpr const char* kOperation = "TXMPMeta::GetProperty_Int64";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  int64_t v = 0;
  uint32_t bits = 0;
  if (!Checked(xmp_get_property_int64(mXmp, schemaNS, propName, &v, &bits), kOperation)) return false;
  if (value != nullptr) *value = v;
  if (options != nullptr) *options = bits;
  return true;
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetProperty_Float(const char* schemaNS, const char* propName, double* value,
                                             uint32_t* options) const {
  constexpr const char* kOperation = "TXMPMeta::GetProperty_Float";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  double v = 0;
  uint32_t bits = 0;
  if (!Checked(xmp_get_property_float(mXmp, schemaNS, propName, &v, &bits), kOperation)) return false;
  if (value != nullptr) *value = v;
  if (options != nullptr) *options = bits;
  return true;
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetProperty_Date(const char* schemaNS, const char* propName, XMP_DateTime* value,
                                            uint32_t* options) const {
  // Dates are read as text and parsed by ConvertToDate, so the partial forms it accepts, such as
  // "2024" or "2024-05", are valid here too.
  tStringObj text;
  // options is already filled when this returns true, so it is set even if the conversion below
  // throws; value is not.
  if (!GetProperty(schemaNS, propName, &text, options)) return false;
  XMP_DateTime date;
  // A property that exists but holds no date is an exception, which keeps false for the absent
  // case alone.
  if (!Xmp::ConvertToDate(text, &date))
    throw Xmp::XmpError(Xmp::kXmpErr_BadValue, "TXMPMeta::GetProperty_Date: not a date: " + std::string(text));
  if (value != nullptr) *value = date;
  return true;
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetProperty_Bool(const char* schemaNS, const char* propName, bool value,
                                            uint32_t options) {
  // "True" and "False" are XMP's own spellings of a boolean, capital letter included.
  SetProperty(schemaNS, propName, value ? "True" : "False", options);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetProperty_Int(const char* schemaNS, const char* propName, int32_t value,
                                           uint32_t options) {
  // The temporary string lives until the end of the statement, so the pointer stays valid for the
  // whole call.
  SetProperty(schemaNS, propName, std::to_string(value).c_str(), options);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetProperty_Int64(const char* schemaNS, const char* propName, int64_t value,
                                             uint32_t options) {
  SetProperty(schemaNS, propName, std::to_string(value).c_str(), options);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetProperty_Float(const char* schemaNS, const char* propName, double value,
                                             uint32_t options) {
  constexpr const char* kOperation = "TXMPMeta::SetProperty_Float";
  RequireArgs(schemaNS != nullptr && propName != nullptr, kOperation);
  // Unlike the integer setters, this leaves the formatting of the number to exempi.
  Require(xmp_set_property_float(mXmp, schemaNS, propName, value, options), kOperation);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetProperty_Date(const char* schemaNS, const char* propName, const XMP_DateTime& value,
                                            uint32_t options) {
  // ConvertFromDate throws on a field out of range before SetProperty is entered, so the stored
  // value stays as it was.
  SetProperty(schemaNS, propName, Xmp::ConvertFromDate(value).c_str(), options);
}

// Builds the path under which exempi addresses a field inside a struct. It needs the library
// started, because the field's prefix comes from the namespace registry; schemaNS is checked for
// null but is not part of the path.
template <class tStringObj>
tStringObj TXMPMeta<tStringObj>::ComposeStructFieldPath(const char* schemaNS, const char* structName,
                                                        const char* fieldNS, const char* fieldName) {
  constexpr const char* kOperation = "TXMPMeta::ComposeStructFieldPath";
  RequireArgs(schemaNS != nullptr && structName != nullptr && fieldNS != nullptr && fieldName != nullptr, kOperation);
  if (*structName == 0 || *fieldName == 0)
    throw Xmp::XmpError(Xmp::kXmpErr_BadXPath, std::string(kOperation) + ": empty struct or field name");
  tStringObj prefix;
  if (!GetNamespacePrefix(fieldNS, &prefix))
    throw Xmp::XmpError(Xmp::kXmpErr_BadSchema, std::string(kOperation) + ": unregistered field namespace");
  // No colon is added here, as the registered prefix already ends in one. Struct "Size", prefix
  // "stDim:" and field "w" give "Size/stDim:w".
  return tStringObj(structName) + "/" + prefix + fieldName;
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetStructField(const char* schemaNS, const char* structName, const char* fieldNS,
                                          const char* fieldName, tStringObj* value, uint32_t* options) const {
  // The composed path is a temporary that outlives the call. An unregistered fieldNS throws while
  // the path is built, whereas an absent field returns false.
  return GetProperty(schemaNS, ComposeStructFieldPath(schemaNS, structName, fieldNS, fieldName).c_str(), value,
                     options);
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetStructField(const char* schemaNS, const char* structName, const char* fieldNS,
                                          const char* fieldName, const char* value, uint32_t options) {
  SetProperty(schemaNS, ComposeStructFieldPath(schemaNS, structName, fieldNS, fieldName).c_str(), value, options);
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::DoesStructFieldExist(const char* schemaNS, const char* structName, const char* fieldNS,
                                                const char* fieldName) const {
  return DoesPropertyExist(schemaNS, ComposeStructFieldPath(schemaNS, structName, fieldNS, fieldName).c_str());
}

template <class tStringObj>
void TXMPMeta<tStringObj>::DeleteStructField(const char* schemaNS, const char* structName, const char* fieldNS,
                                             const char* fieldName) {
  DeleteProperty(schemaNS, ComposeStructFieldPath(schemaNS, structName, fieldNS, fieldName).c_str());
}

template <class tStringObj>
int32_t TXMPMeta<tStringObj>::CountArrayItems(const char* schemaNS, const char* arrayName) const {
  int32_t count = 0;
  // Array items are numbered from 1 in XMP paths, so the probe is count + 1. With three items, [1]
  // to [3] exist and [4] does not, which ends the loop with count 3. An absent array gives 0. Each
  // item costs one lookup, so callers should keep the result rather than call this in a loop
  // condition.
  while (DoesPropertyExist(schemaNS, (std::string(arrayName) + "[" + std::to_string(count + 1) + "]").c_str()))
    ++count;
  return count;
}

template <class tStringObj>
void TXMPMeta<tStringObj>::AppendArrayItem(const char* schemaNS, const char* arrayName, uint32_t arrayOptions,
                                           const char* itemValue, uint32_t itemOptions) {
  constexpr const char* kOperation = "TXMPMeta::AppendArrayItem";
  RequireArgs(schemaNS != nullptr && arrayName != nullptr, kOperation);
  // arrayOptions describes the array and matters when exempi has to create it; itemOptions
  // describes the new item.
  Require(xmp_append_array_item(mXmp, schemaNS, arrayName, arrayOptions, itemValue, itemOptions), kOperation);
}

template <class tStringObj>
bool TXMPMeta<tStringObj>::GetLocalizedText(const char* schemaNS, const char* altTextName, const char* genericLang,
                                            const char* specificLang, tStringObj* actualLang, tStringObj* itemValue,
                                            uint32_t* options) const {
  constexpr const char* kOperation = "TXMPMeta::GetLocalizedText";
  // specificLang is required, while genericLang may be null and is then passed as an empty string.
  RequireArgs(schemaNS != nullptr && altTextName != nullptr && specificLang != nullptr, kOperation);
  XmpString lang;
  XmpString text;
  uint32_t bits = 0;
  if (!Checked(xmp_get_localized_text(mXmp, schemaNS, altTextName, genericLang != nullptr ? genericLang : "",
                                      specificLang, lang.Get(), text.Get(), &bits),
               kOperation))
    return false;
  // actualLang can differ from specificLang, since exempi may fall back to another language of the
  // same text.
  if (actualLang != nullptr) *actualLang = lang.Text();
  if (itemValue != nullptr) *itemValue = text.Text();
  if (options != nullptr) *options = bits;
  return true;
}

template <class tStringObj>
void TXMPMeta<tStringObj>::SetLocalizedText(const char* schemaNS, const char* altTextName, const char* genericLang,
                                            const char* specificLang, const char* itemValue, uint32_t options) {
  constexpr const char* kOperation = "TXMPMeta::SetLocalizedText";
  // itemValue must not be null here, unlike the value in SetProperty, which is passed on
  // unchecked.
  RequireArgs(schemaNS != nullptr && altTextName != nullptr && specificLang != nullptr && itemValue != nullptr,
              kOperation);
  Require(xmp_set_localized_text(mXmp, schemaNS, altTextName, genericLang != nullptr ? genericLang : "", specificLang,
                                 itemValue, options),
          kOperation);
}

// The member templates are defined in this source file, so other sources can link only against the
// types instantiated here. A further string type needs its own line.
template class TXMPMeta<std::string>;
