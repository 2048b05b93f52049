// The parse of the cached file-type text on arbitrary bytes, read as the joined registry pieces are:
// UTF-16 code units in memory order. What it yields, written back and parsed again, comes out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hosting/CapabilityCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UTF16String text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  const std::vector<Ost::CachedFileType> first = Ost::CapabilityCacheReader::ParseFileTypes(text);
  UTF16String written;
  for (const Ost::CachedFileType& format : first) Ost::CapabilityCacheWriter::AppendFileType(format.mDesc, written);
  const std::vector<Ost::CachedFileType> second = Ost::CapabilityCacheReader::ParseFileTypes(written);
  if (second.size() != first.size()) std::abort();
  for (size_t i = 0; i < first.size(); ++i) {
    if (!(second[i].mDesc == first[i].mDesc)) std::abort();
    if (second[i].mCrossReferenceType != static_cast<Kiln::SInt32>(first[i].mDesc.mFileType)) std::abort();
  }
  return 0;
}
