#include "kiln/ImmutableString.h"

#include <unordered_set>

#include "kiln/CriticalSection.h"

namespace Kiln {
namespace {

// Entries live as long as the process: names are few and callers keep their text pointers.
struct InternTable {
  CriticalSection mLock;
  std::unordered_set<std::string> mEntries;  // nodes do not move on rehash
  const std::string* mEmpty = &*mEntries.emplace().first;
};

InternTable& Table() {
  static InternTable* sTable = new InternTable();
  return *sTable;
}

const std::string* Intern(std::string_view text) {
  InternTable& t = Table();
  if (text.empty()) return t.mEmpty;
  CriticalSectionLock lock(t.mLock, "ImmutableString::Intern");
  return &*t.mEntries.emplace(text).first;
}

}  // namespace

ImmutableString::ImmutableString() : mEntry(Table().mEmpty) {}
ImmutableString::ImmutableString(const char* utf8) : mEntry(Intern(utf8 ? std::string_view(utf8) : std::string_view())) {}
ImmutableString::ImmutableString(std::string_view utf8) : mEntry(Intern(utf8)) {}

ImmutableString ImmutableString::CreateDynamic(std::string_view utf8) { return ImmutableString(utf8); }
ImmutableString ImmutableString::CreateDynamic(std::u16string_view utf16) {
  return ImmutableString(std::string_view(zepcore::UTF16ToUTF8(utf16)));
}

UTF16String ImmutableString::ToUTF16String() const { return zepcore::UTF8ToUTF16(*mEntry); }

}  // namespace Kiln
