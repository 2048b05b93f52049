/*
 * Serves plug-ins the filter and extension texts through two function tables, one per suite
 * version. Each request turns its file class into an importable file type with KindOfFileClass,
 * and a text maker given as a template argument builds the text. GetLength and GetText hold the
 * argument checks and the exception barrier shared by both kinds of text. The text is built anew
 * on each call, so nothing is kept between asking for the length and fetching the text.
 */
#include "hosting/FileSuite.h"

#include <wrenfold/plugin/WrenfoldImporter.h>

#include <cstring>
#include <optional>
#include <set>

#include "hosting/ImportableFileTypeUtils.h"
#include "tundra/TundraSupport.h"

namespace Ost {
namespace {

using TundraSupport::kNWBadParameterError;
using TundraSupport::kNWFailureError;
using TundraSupport::kNWNoError;
using TundraSupport::SuiteError;
using FileSuite::FilterText;
using FileSuite::KindOfFileClass;

// The set sorts the extensions and drops duplicates; entries a and b give "a;b;", with a semicolon
// after the last one too.
UTF8String ExtensionsText(ImportableFileType inKind) {
  std::set<UTF16String> extensions;
  ImportableFileTypeUtils::GetImportableFileExtensions(inKind, extensions);
  UTF16String text;
  for (const UTF16String& extension : extensions) {
    text += extension;
    text += u';';
  }
  return zepcore::UTF16ToCodePage(text);
}

template <UTF8String (*MakeText)(ImportableFileType)>
SuiteError GetLength(int32_t inFileClass, int32_t* outLength) {
  try {
    if (!outLength) return kNWBadParameterError;
    const std::optional<ImportableFileType> kind = KindOfFileClass(inFileClass);
    if (!kind) {
      *outLength = 0;
      return kFileSuiteUnknownFileClassError;
    }
    *outLength = static_cast<int32_t>(MakeText(*kind).size() + 1);
    return kNWNoError;
  } catch (...) {
    return kNWFailureError;
  }
}

template <UTF8String (*MakeText)(ImportableFileType)>
SuiteError GetText(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer) {
  try {
    const std::optional<ImportableFileType> kind = KindOfFileClass(inFileClass);
    // An unknown class is a plain bad parameter here, whereas GetLength has its own error code for
    // it.
    if (!outBuffer || inBufferSize == 0 || !kind) return kNWBadParameterError;
    const UTF8String text = MakeText(*kind);
    // A text of 10 bytes needs a buffer of 11: at size 10 there would be no room for the final
    // NUL.
    if (text.size() >= inBufferSize) return kFileSuiteBufferTooSmallError;
    // Copied by size and not as a C string, because a filter holds NUL separators that would end a
    // string copy early.
    std::memcpy(outBuffer, text.c_str(), text.size() + 1);
    return kNWNoError;
  } catch (...) {
    return kNWFailureError;
  }
}

// Both tables have static lifetime, since RegisterFileSuite hands out their addresses.
const ksFileSuite1 kFileSuite1 = {&FileSuite::GetFileFilterLength, &FileSuite::GetFileFilter};
const ksFileSuite2 kFileSuite2 = {&FileSuite::GetFileFilterLength, &FileSuite::GetFileFilter,
                                  &FileSuite::GetFileExtensionsLength, &FileSuite::GetFileExtensions};

}  // namespace

namespace FileSuite {

std::optional<ImportableFileType> KindOfFileClass(int32_t inFileClass) {
  switch (inFileClass) {
    case kKsFileClass_Still:
      return kImportableFileType_StillImages;
    case kKsFileClass_Audio:
      return kImportableFileType_Audio;
    case kKsFileClass_Movie:
      return kImportableFileType_Movies;
    case kKsFileClass_AllMedia:
      return kImportableFileType_AllSupportedMedia;
    default:
      return std::nullopt;
  }
}

UTF8String FilterText(ImportableFileType inKind) {
  UTF16String filter;
  ImportableFileTypeUtils::GetImportableFileFilter(inKind, false, filter);
  return zepcore::UTF16ToCodePage(filter);
}

SuiteError GetFileFilterLength(int32_t inFileClass, int32_t* outLength) {
  return GetLength<&FilterText>(inFileClass, outLength);
}

SuiteError GetFileFilter(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer) {
  return GetText<&FilterText>(inFileClass, inBufferSize, outBuffer);
}

SuiteError GetFileExtensionsLength(int32_t inFileClass, int32_t* outLength) {
  return GetLength<&ExtensionsText>(inFileClass, outLength);
}

SuiteError GetFileExtensions(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer) {
  return GetText<&ExtensionsText>(inFileClass, inBufferSize, outBuffer);
}

}  // namespace FileSuite

SuiteError RegisterFileSuite() {
  // This result is dropped, so version 2 is registered even when version 1 fails.
  TundraSupport::RegisterSuite(kFileSuiteName, 1, &kFileSuite1);
  return TundraSupport::RegisterSuite(kFileSuiteName, 2, &kFileSuite2);
}

}  // namespace Ost
