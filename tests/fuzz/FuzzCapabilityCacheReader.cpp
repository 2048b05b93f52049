// The capability cache's reader over a damaged entry, read in the order a module's LoadFromCache reads
// it. The input writes an entry with the writer (a record, formats and a handler name), then damages
// its values: deleted, replaced by a number, a text or bytes of any length. The reader must never read
// out of bounds, must take no more pieces than it allows, and an undamaged entry reads back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosting/CapabilityCache.h"
#include "kiln/RegistryKey.h"

namespace {

// Any units but a line feed, which the writer turns into a blank.
UTF16String Text(FuzzedDataProvider& ioData, size_t inMaxUnits) {
  const std::string bytes = ioData.ConsumeRandomLengthString(inMaxUnits * 2);
  UTF16String text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  for (char16_t& unit : text)
    if (unit == u'\n') unit = u' ';
  return text;
}

// A name the registry keeps as it is: printable ASCII.
UTF16String Name(FuzzedDataProvider& ioData, size_t inMaxUnits) {
  UTF16String name;
  for (const char c : ioData.ConsumeRandomLengthString(inMaxUnits))
    name += static_cast<char16_t>(0x20 + static_cast<unsigned char>(c) % 0x5F);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No store file: the registry keeps its values in memory.
  unsetenv("WRENFOLD_REGISTRY_PATH");
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Fuzz/CapabilityCache");
  key.DeleteAllValues();

  ksImportInfoRecord written{};
  input.ConsumeData(&written, sizeof written);
  written.mAcceleratorHandlerName = nullptr;
  const Kiln::UInt32 drawType = input.ConsumeIntegral<Kiln::UInt32>();
  std::vector<Ost::FileDesc> formats(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (Ost::FileDesc& format : formats) {
    format.mFileType = input.ConsumeIntegral<Kiln::UInt32>();
    format.mFlags = input.ConsumeIntegral<Kiln::UInt32>();
    format.mDescription = Text(input, 700);
    format.mExtensionPatterns = Text(input, 64);
    format.mSubTypes.resize(input.ConsumeIntegralInRange<size_t>(0, 3));
    for (Ost::FileDescSubType& subType : format.mSubTypes) {
      subType.mCode = input.ConsumeIntegral<Kiln::UInt32>();
      subType.mName = Text(input, 32);
    }
  }
  const UTF16String handler = Name(input, 300);

  Ost::CapabilityCacheWriter writer(key);
  writer.WriteDrawType(drawType);
  writer.WriteCapabilities(written);
  const bool whole = writer.WriteFileTypes(formats, handler);
  writer.WriteAcceleratorHandler(handler);
  writer.WriteClosingCapabilities(written);
  Kiln::UInt32 count = 0;
  writer.WriteSerializationCount(count, false);
  if (!writer.Ok()) return 0;

  std::vector<UTF16String> names;
  key.GetValueNames(names);
  const size_t damages = names.empty() ? 0 : input.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < damages; ++i) {
    const UTF16String& name = names[input.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: key.DeleteValue(name); break;
      case 1: key.SetUInt32Value(name, input.ConsumeIntegral<Kiln::UInt32>()); break;
      case 2: key.SetStringValue(name, Text(input, 600)); break;
      default: {
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 2100));
        key.SetBinaryValue(name, bytes.data(), bytes.size());
        break;
      }
    }
  }

  Ost::CapabilityCacheReader reader(key);
  ksImportInfoRecord read{};
  const Kiln::UInt32 drawTypeRead = reader.ReadDrawType();
  reader.ReadCapabilities(read);
  const std::vector<Ost::CachedFileType> formatsRead = reader.ReadFileTypes();
  const std::optional<UTF16String> handlerRead = reader.ReadAcceleratorHandler();
  reader.ReadClosingCapabilities(read);
  reader.ReadSerializationCount(0);

  if (!reader.Ok() && !formatsRead.empty()) std::abort();
  if (damages == 0 && whole) {
    // Undamaged: everything comes back as it was written.
    if (!reader.Ok() || drawTypeRead != drawType || formatsRead.size() != formats.size()) std::abort();
    for (size_t i = 0; i < formats.size(); ++i)
      if (!(formatsRead[i].mDesc == formats[i])) std::abort();
    if (!handlerRead || *handlerRead != handler) std::abort();
    if (read.mPriority != written.mPriority || (read.mCanCopy != 0) != (written.mCanCopy != 0)) std::abort();
  }
  return 0;
}
