#pragma once
// Open-dialog filters of importable media, built from the importer modules' formats. A filter text
// holds entries one after another, each a description, a NUL, the patterns and a NUL, and ends with
// one more NUL. Each kind's filter is built once per process and then served from its cache.
#include <set>
#include <string_view>

#include "hosting/ImporterFactory.h"

namespace Ost {

enum ImportableFileType : Kiln::SInt32 {
  kImportableFileType_StillImages = 1,
  kImportableFileType_Audio = 2,
  kImportableFileType_Movies = 3,
  kImportableFileType_ProjectConverter = 4,
  kImportableFileType_AllSupportedMedia = 5,
  kImportableFileType_AllSupportedFiles = 6,
};

// Project-file extensions, with their leading dot.
inline constexpr std::u16string_view kExtensionMOP = u".mop";
inline constexpr std::u16string_view kExtensionMOPX = u".mopx";
inline constexpr std::u16string_view kExtensionKSPROJ = u".ksproj";
inline constexpr std::u16string_view kExtensionKLB = u".klb";
inline constexpr std::u16string_view kExtensionKSQ = u".ksq";
inline constexpr std::u16string_view kExtensionEDL = u".edl";

using ExtensionSet = std::set<UTF16String>;

namespace ImportableFileTypeUtils {

// The filter of a kind. Kinds without a filter leave the text unchanged. A missing importer factory
// or an empty module throws Kiln::NullInterfaceException, and the kind stays unbuilt.
void GetImportableFileFilter(ImportableFileType inType, bool inAllFiles, UTF16String& ioFilter);

// Appends description and patterns unless the description is already in the text, and adds the
// patterns' extensions, upper-cased and without "*.", to the set.
void AddFilterEntry(const UTF16String& inDescription, const UTF16String& inPatterns, UTF16String& ioFilter,
                    ExtensionSet& ioExtensions);
// One entry listing the patterns of every format of the modules. With inAllFiles the filter becomes
// the description with "*.*" alone.
void BuildCategoryEntry(const UTF16String& inDescription, const MediaModuleList& inModules, bool inWithProjectPatterns,
                        bool inAllFiles, UTF16String& ioFilter, ExtensionSet& ioExtensions);
// One entry per format, in code-unit order, each distinct text once.
void BuildPatternList(const MediaModuleList& inModules, UTF16String& ioFilter, ExtensionSet& ioExtensions);

}  // namespace ImportableFileTypeUtils
}  // namespace Ost
