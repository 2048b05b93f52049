#pragma once
// Interned UTF-8 names: equal texts share one entry, so copies are a pointer and equality a compare.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kiln/Types.h"

namespace Kiln {

class ImmutableString {
 public:
  ImmutableString();  // empty
  ImmutableString(const char* utf8);  // null gives the empty string
  explicit ImmutableString(std::string_view utf8);

  // From text made at run time (the same entry as the constructors give).
  static ImmutableString CreateDynamic(std::string_view utf8);
  static ImmutableString CreateDynamic(std::u16string_view utf16);

  // Zero-terminated; stays valid for the life of the process.
  const char* GetCString() const { return mEntry->c_str(); }
  std::string_view GetView() const { return *mEntry; }
  size_t GetLength() const { return mEntry->size(); }
  bool IsEmpty() const { return mEntry->empty(); }
  UTF8String ToUTF8String() const { return *mEntry; }
  UTF16String ToUTF16String() const;

  friend bool operator==(const ImmutableString& a, const ImmutableString& b) { return a.mEntry == b.mEntry; }
  friend bool operator!=(const ImmutableString& a, const ImmutableString& b) { return a.mEntry != b.mEntry; }
  // Ordered by text, so that ordered containers do not depend on addresses.
  friend bool operator<(const ImmutableString& a, const ImmutableString& b) {
    return a.mEntry != b.mEntry && *a.mEntry < *b.mEntry;
  }
  size_t Hash() const { return std::hash<const void*>()(mEntry); }

 private:
  const std::string* mEntry;
};

}  // namespace Kiln

template <>
struct std::hash<Kiln::ImmutableString> {
  size_t operator()(const Kiln::ImmutableString& s) const noexcept { return s.Hash(); }
};
