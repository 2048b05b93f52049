#pragma once
// Open-dialog filters of importable media, built from the importer modules' formats. A filter text
// holds entries one after another, each a description, a NUL, the patterns and a NUL, and ends with
// one more NUL. Each kind's filter is built once per process and then served from its cache.
#include <map>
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

// The formats that share a description (cut at its first "("): their extensions without "*." and
// their file types (none for project files).
struct FilterDescriptor {
  std::set<UTF16String> mExtensions;
  std::set<Kiln::UInt32> mFileTypes;

  friend bool operator==(const FilterDescriptor&, const FilterDescriptor&) = default;
};

// Adds the entries of the project formats a converter elsewhere in the host imports:
// (all files, filter text to append to, extension set to add to).
using ProjectConverterFileFilterHandler = void (*)(bool inAllFiles, UTF16String& ioFilter,
                                                   std::set<UTF16String>& ioExtensions);

namespace ImportableFileTypeUtils {

// Replaces the handler; null removes it. Kinds already built keep their answers.
void RegisterProjectConverterFileFilterHandler(ProjectConverterFileFilterHandler inHandler);

// Whether the path's extension is ".ksproj", in any letter case.
bool IsKestrelProject(const UTF16String& inPath);
// Whether the path's extension is ".mop" or ".mopx", in any letter case.
bool IsMoraineProject(const UTF16String& inPath);

// The filter of a kind. The first call for a kind builds it (its all-files flag counts only then);
// later calls answer the same. Kind 4 asks the handler and leaves the text unchanged without one;
// unknown kinds leave it unchanged. A missing importer factory or an empty module throws
// Kiln::NullInterfaceException, and the kind stays unbuilt.
void GetImportableFileFilter(ImportableFileType inType, bool inAllFiles, UTF16String& ioFilter);
// The kind's extension set, upper-cased, without "*.": replaces the caller's set (kind 4 adds what
// the handler gives; unknown kinds leave it unchanged).
void GetImportableFileExtensions(ImportableFileType inType, std::set<UTF16String>& ioExtensions);
// Adds, per description, the extensions and file types of every format of every module; computed
// afresh each time.
void GetFileExtensionSets(std::map<UTF16String, FilterDescriptor>& ioSets);
// The file type of every format of every module; the set is cleared first.
void GetImportableFileTypes(std::set<unsigned int>& outTypes);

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
// The entries of project files: the handler's (all files false), then, in the video-editing
// application, the host's own project formats. No closing NUL.
void BuildProjectFileFilter(UTF16String& ioFilter, ExtensionSet& ioExtensions);

}  // namespace ImportableFileTypeUtils
}  // namespace Ost
