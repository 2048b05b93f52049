#pragma once
// Keys of the per-user registry store: named 32-bit, string and binary values under a key path. The
// store is one SQLite file per user (setting WRENFOLD_REGISTRY_PATH; default
// $XDG_CACHE_HOME/wrenfold/registry.sqlite3, else $HOME/.cache/wrenfold/registry.sqlite3). Every write is
// its own transaction, so a crash leaves either the old or the new value. Processes may share the file
// and may create it together. A file without any write permission is only read: the first write moves
// its values into memory for the rest of the process. A store file that cannot be read or trusted is
// left alone and replaced for the rest of the process by an empty store in memory: nothing is cached
// then, and nothing fails for that reason. Each of these is told on stderr once per process.
// A process keeps one connection per store file, shared by every key and kept open between keys; a
// file removed, replaced or made read-only while no key is open is opened anew by the next key.
// Processes that write one store at once wait for each other (up to a few seconds per write).
#include <cstddef>
#include <memory>
#include <vector>

#include "kiln/Types.h"

namespace Kiln {

constexpr SInt32 kResult_RegistryValueNotFound = static_cast<SInt32>(0xA0100001u);
constexpr SInt32 kResult_RegistryWrongType = static_cast<SInt32>(0xA0100002u);
constexpr SInt32 kResult_RegistryKeyNotOpen = static_cast<SInt32>(0xA0100003u);
constexpr SInt32 kResult_RegistryStoreError = static_cast<SInt32>(0xA0100004u);
// A value larger than kRegistryMaxValueSize bytes is refused.
constexpr SInt32 kResult_RegistryValueTooLarge = static_cast<SInt32>(0xA0100005u);

constexpr size_t kRegistryMaxValueSize = 16u << 20;

class RegistryStore;

class RegistryKey {
 public:
  enum ValueType : SInt32 { kValueType_UInt32 = 1, kValueType_String = 2, kValueType_Binary = 3 };

  // A key that is not open: every read and write answers kResult_RegistryKeyNotOpen.
  RegistryKey();
  ~RegistryKey();
  RegistryKey(const RegistryKey&);
  RegistryKey& operator=(const RegistryKey&);

  // The key inKeyPath of the store at inStorePath; an empty store path means the store of the setting.
  // Keys need not be created: a key exists while it holds values. An empty key path gives a key that
  // is not open.
  static RegistryKey Open(const UTF16String& inKeyPath, const UTF8String& inStorePath = {});
  // The store file the setting names (not opened); empty when neither the setting nor $XDG_CACHE_HOME
  // nor $HOME gives an absolute path.
  static UTF8String GetDefaultStorePath();

  bool IsOpen() const { return static_cast<bool>(mStore); }
  const UTF16String& GetPath() const { return mPath; }
  // True while what is written reaches the store file; false for a read-only file and in memory.
  bool IsPersistent() const;

  // 0 on success. A missing value answers kResult_RegistryValueNotFound, a value of another type
  // kResult_RegistryWrongType; the output is left as it was on every failure.
  SInt32 SetUInt32Value(const UTF16String& inName, UInt32 inValue);
  SInt32 GetUInt32Value(const UTF16String& inName, UInt32& outValue) const;
  SInt32 SetStringValue(const UTF16String& inName, const UTF16String& inValue);
  SInt32 GetStringValue(const UTF16String& inName, UTF16String& outValue) const;
  SInt32 SetBinaryValue(const UTF16String& inName, const void* inData, size_t inSize);
  SInt32 GetBinaryValue(const UTF16String& inName, std::vector<UInt8>& outData) const;

  SInt32 DeleteValue(const UTF16String& inName);
  // Removes every value of the key.
  SInt32 DeleteAllValues();
  // The names of the key's values, sorted.
  SInt32 GetValueNames(std::vector<UTF16String>& outNames) const;

 private:
  RegistryKey(std::shared_ptr<RegistryStore> inStore, UTF16String inPath);

  std::shared_ptr<RegistryStore> mStore;
  UTF16String mPath;
};

// While a scope lives, the reads of every key of its store run in one read transaction: one snapshot
// of the file, taken by the first read, with nothing written. A write meanwhile ends that transaction
// first; a later read of the scope begins another. Scopes nest, and cover every thread's keys.
class RegistryReadScope {
 public:
  // The store at inStorePath; an empty path means the store of the setting.
  explicit RegistryReadScope(const UTF8String& inStorePath = {});
  ~RegistryReadScope();
  RegistryReadScope(const RegistryReadScope&) = delete;
  RegistryReadScope& operator=(const RegistryReadScope&) = delete;

 private:
  std::shared_ptr<RegistryStore> mStore;
};

}  // namespace Kiln
