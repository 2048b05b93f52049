// A media-importer module's start-up text on arbitrary bytes: pairs are never empty and hold no
// separator, and no text gives more pairs than it has separators allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/MediaImporterModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Wrenfold::MediaImporterModule::FileTypeList pairs = Wrenfold::MediaImporterModule::ParseModuleText(text);
  size_t separators = 0;
  for (char c : text) separators += c == ';';
  if (pairs.size() > separators / 2 + 1) std::abort();
  for (const auto& pair : pairs) {
    if (pair.first.empty() || pair.second.empty()) std::abort();
    if (pair.first.find(';') != std::string::npos || pair.second.find(';') != std::string::npos) std::abort();
  }
  return 0;
}
