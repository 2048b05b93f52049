#pragma once
// The XMP core, over exempi: start-up, namespaces, and XMP objects with value semantics (a copy is a
// deep copy). Every failure the toolkit reports is thrown as Xmp::XmpError with its error number;
// getters answer false for an absent property.
#include <cstdint>
#include <string>

#include "xmp/XMPDateTime.h"
#include "xmp/XmpError.h"

struct _Xmp;

// Property option bits (the toolkit's values).
constexpr uint32_t kXMP_NoOptions = 0;
constexpr uint32_t kXMP_PropValueIsStruct = 0x100;
constexpr uint32_t kXMP_PropValueIsArray = 0x200;
constexpr uint32_t kXMP_PropArrayIsOrdered = 0x400;
constexpr uint32_t kXMP_PropArrayIsAlternate = 0x800;
// Serialization options.
constexpr uint32_t kXMP_OmitPacketWrapper = 0x10;
constexpr uint32_t kXMP_UseCompactFormat = 0x40;
// The padding argument is the packet's whole length; a packet that does not fit in it throws.
constexpr uint32_t kXMP_ExactPacketLength = 0x200;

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
  // The prefix (with ':') of a registered namespace; false when it is not registered.
  static bool GetNamespacePrefix(const char* namespaceURI, tStringObj* namespacePrefix);
  // The URI of a registered prefix (with or without ':'); false when it is not registered.
  static bool GetNamespaceURI(const char* namespacePrefix, tStringObj* namespaceURI);

  // An empty object. The core must be started.
  TXMPMeta();
  // Parses a serialized packet; a packet that does not parse throws.
  TXMPMeta(const char* buffer, size_t size);
  TXMPMeta(const TXMPMeta& other);
  TXMPMeta& operator=(const TXMPMeta& other);
  ~TXMPMeta();
  // Exchanges the two objects' content without copying it (a copy serializes and parses).
  void Swap(TXMPMeta& other) noexcept {
    _Xmp* mine = mXmp;
    mXmp = other.mXmp;
    other.mXmp = mine;
  }

  // Replaces the whole content with the parsed packet; on a parse error the object is unchanged.
  void ParseFromBuffer(const char* buffer, size_t size);
  // Default options and no padding unless asked.
  void SerializeToBuffer(tStringObj* packet, uint32_t options = 0, uint32_t padding = 0) const;
  // Drops every property.
  void Erase();

  bool GetProperty(const char* schemaNS, const char* propName, tStringObj* value, uint32_t* options = nullptr) const;
  void SetProperty(const char* schemaNS, const char* propName, const char* value, uint32_t options = 0);
  bool DoesPropertyExist(const char* schemaNS, const char* propName) const;
  void DeleteProperty(const char* schemaNS, const char* propName);

  bool GetProperty_Bool(const char* schemaNS, const char* propName, bool* value, uint32_t* options = nullptr) const;
  bool GetProperty_Int(const char* schemaNS, const char* propName, int32_t* value, uint32_t* options = nullptr) const;
  bool GetProperty_Int64(const char* schemaNS, const char* propName, int64_t* value,
                         uint32_t* options = nullptr) const;
  bool GetProperty_Float(const char* schemaNS, const char* propName, double* value,
                         uint32_t* options = nullptr) const;
  // A text that is no ISO 8601 date throws (bad value).
  bool GetProperty_Date(const char* schemaNS, const char* propName, XMP_DateTime* value,
                        uint32_t* options = nullptr) const;
  void SetProperty_Bool(const char* schemaNS, const char* propName, bool value, uint32_t options = 0);
  void SetProperty_Int(const char* schemaNS, const char* propName, int32_t value, uint32_t options = 0);
  void SetProperty_Int64(const char* schemaNS, const char* propName, int64_t value, uint32_t options = 0);
  void SetProperty_Float(const char* schemaNS, const char* propName, double value, uint32_t options = 0);
  void SetProperty_Date(const char* schemaNS, const char* propName, const XMP_DateTime& value, uint32_t options = 0);

  // Struct fields: the field is named by its own namespace; a missing struct is made by the setter.
  bool GetStructField(const char* schemaNS, const char* structName, const char* fieldNS, const char* fieldName,
                      tStringObj* value, uint32_t* options = nullptr) const;
  void SetStructField(const char* schemaNS, const char* structName, const char* fieldNS, const char* fieldName,
                      const char* value, uint32_t options = 0);
  bool DoesStructFieldExist(const char* schemaNS, const char* structName, const char* fieldNS,
                            const char* fieldName) const;
  void DeleteStructField(const char* schemaNS, const char* structName, const char* fieldNS, const char* fieldName);
  // "structName/prefix:fieldName", the path the other calls take for a field.
  static tStringObj ComposeStructFieldPath(const char* schemaNS, const char* structName, const char* fieldNS,
                                           const char* fieldName);

  // Arrays: items count from 1.
  int32_t CountArrayItems(const char* schemaNS, const char* arrayName) const;
  void AppendArrayItem(const char* schemaNS, const char* arrayName, uint32_t arrayOptions, const char* itemValue,
                       uint32_t itemOptions = 0);

  // Localized text of an alternative array ("x-default" and language tags).
  bool GetLocalizedText(const char* schemaNS, const char* altTextName, const char* genericLang,
                        const char* specificLang, tStringObj* actualLang, tStringObj* itemValue,
                        uint32_t* options = nullptr) const;
  void SetLocalizedText(const char* schemaNS, const char* altTextName, const char* genericLang,
                        const char* specificLang, const char* itemValue, uint32_t options = 0);

  // The exempi object, for calls that hand the XMP object across.
  _Xmp* GetInternalRef() const { return mXmp; }

 private:
  _Xmp* mXmp;  // never null
};

extern template class TXMPMeta<std::string>;
