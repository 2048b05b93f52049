// Texts of the test media-importer module: ';'-separated lists and the host's SDK strings.
#ifndef WRENFOLD_TESTMEDIA_TEXT_H
#define WRENFOLD_TESTMEDIA_TEXT_H

#include <wrenfold/plugin/WrenfoldMediaImporter.h>

#include <string>
#include <vector>

namespace testmedia {

// The items of a ';'-separated list; none for "" or null.
inline std::vector<std::string> Split(const char* inList) {
  std::vector<std::string> items;
  const std::string list = inList ? inList : "";
  if (list.empty()) return items;
  size_t start = 0;
  for (size_t end; (end = list.find(';', start)) != std::string::npos; start = end + 1) items.push_back(list.substr(start, end - start));
  items.push_back(list.substr(start));
  return items;
}

// The text of an SDK string; "" without the suite or the text.
inline std::string TextOf(const ksSDKStringSuite1* inStrings, const ksSDKString* inText) {
  if (!inStrings || !inText) return {};
  const int32_t length = inStrings->GetText(inText, nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  inStrings->GetText(inText, text.data(), static_cast<uint32_t>(length));
  return text;
}

}  // namespace testmedia

#endif /* WRENFOLD_TESTMEDIA_TEXT_H */
