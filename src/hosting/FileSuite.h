#pragma once
// The file suite: plug-ins ask for the open-dialog filters and the extension lists of importable
// media, as code-page text. Version 1 has the two filter functions, version 2 adds the two extension
// functions. Nothing is thrown back into a plug-in: an exception answers kNWFailureError.
#include <cstdint>
#include <optional>

#include "hosting/ImportableFileTypeUtils.h"
#include "tundra/SuiteErrors.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Ost {

inline constexpr const char* kFileSuiteName = kKsFileSuiteName;

// The caller's buffer is not longer than the text.
constexpr TundraSupport::SuiteError kFileSuiteBufferTooSmallError = kKsFileSuiteErr_BufferTooSmall;
// A file class other than 0 still images, 1 audio, 2 movies, 3 all supported media.
constexpr TundraSupport::SuiteError kFileSuiteUnknownFileClassError = kKsFileSuiteErr_UnknownFileClass;

namespace FileSuite {

// The importable file type of a file class (kKsFileClass_*); none for another number.
std::optional<ImportableFileType> KindOfFileClass(int32_t inFileClass);
// The open-dialog filter of a type with its NUL separators, in the code page.
UTF8String FilterText(ImportableFileType inKind);

// Length: the text's byte count plus one. Null length: bad parameter; unknown class: length 0 and
// kFileSuiteUnknownFileClassError.
TundraSupport::SuiteError GetFileFilterLength(int32_t inFileClass, int32_t* outLength);
// Copies the text and a final NUL when the text is shorter than the buffer, else answers
// kFileSuiteBufferTooSmallError and leaves the buffer untouched. Null buffer, size 0 or an unknown
// class: bad parameter.
TundraSupport::SuiteError GetFileFilter(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer);
// The same for the class's extensions, each followed by ";".
TundraSupport::SuiteError GetFileExtensionsLength(int32_t inFileClass, int32_t* outLength);
TundraSupport::SuiteError GetFileExtensions(int32_t inFileClass, uint32_t inBufferSize, char* outBuffer);

}  // namespace FileSuite

// Registers version 1, then version 2; answers version 2's registration result.
TundraSupport::SuiteError RegisterFileSuite();

}  // namespace Ost
