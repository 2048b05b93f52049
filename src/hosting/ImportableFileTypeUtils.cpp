#include "hosting/ImportableFileTypeUtils.h"

#include <cctype>
#include <map>

#include "ost/FileDesc.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "kiln/CriticalSection.h"
#include "zepcore/Localizer.h"

namespace Ost::ImportableFileTypeUtils {
namespace {

constexpr char16_t kNul = u'\0';

UTF16String Localize(std::u16string_view key) { return zepcore::config::Localizer::Localize(key); }

struct CachedFilter {
  UTF16String mFilter;  // empty: not built yet
  ExtensionSet mExtensions;
};

struct Caches {
  Kiln::CriticalSection mLock;  // one build per kind, even when plug-in threads ask at once
  std::map<ImportableFileType, CachedFilter> mByType;
};

// Never destroyed: plug-ins may ask from their own threads during process exit.
Caches& TheCaches() {
  static Caches* sCaches = new Caches();
  return *sCaches;
}

Kiln::InterfaceRef<IImporterFactory> GetFactory() {
  Kiln::InterfaceRef<IImporterFactory> factory(Kiln::CreateClassInstanceRef(kImporterFactoryClassID));
  if (!factory) throw Kiln::NullInterfaceException();
  return factory;
}

std::vector<FileDesc> FormatsOf(const Kiln::InterfaceRef<IMediaModule>& inModule) {
  std::vector<FileDesc> formats;
  inModule->GetSupportedFileTypes(formats);  // an empty module throws
  return formats;
}

// Kinds 1, 2 and 3.
void BuildKindFilter(ImportableFileType inType, bool inAllFiles, CachedFilter& outCache) {
  Kiln::InterfaceRef<IImporterFactory> factory = GetFactory();
  MediaModuleList modules;
  UTF16String description;
  switch (inType) {
    case kImportableFileType_StillImages:
      factory->GetStillModules(modules);
      description = Localize(u"$$$/Halvard/Ostrum/Utils/StillFileFilterDescription=Still Image Files");
      break;
    case kImportableFileType_Audio:
      factory->GetAudioOnlyModules(modules);
      description = Localize(u"$$$/Halvard/Ostrum/Utils/AudioFileFilterDescription=Audio Files");
      break;
    default:
      factory->GetAudioVideoModules(modules);
      description = Localize(u"$$$/Halvard/Ostrum/Utils/MovieFileFilterDescription=Movie Files");
      break;
  }
  UTF16String filter;
  ExtensionSet extensions;
  BuildCategoryEntry(description, modules, inType == kImportableFileType_Movies, inAllFiles, filter, extensions);
  BuildPatternList(modules, filter, extensions);
  filter.push_back(kNul);
  outCache.mFilter = std::move(filter);
  outCache.mExtensions = std::move(extensions);
}

// Kind 5.
void BuildAllSupportedFilter(bool inAllFiles, CachedFilter& outCache) {
  MediaModuleList modules;
  GetFactory()->GetImporterModules(modules);
  UTF16String description =
      inAllFiles ? Localize(u"$$$/Halvard/Ostrum/Utils/AllSupportedFiles=All Supported Files")
                 : Localize(u"$$$/Halvard/Ostrum/Utils/AllSupportedMedia=All Supported Media");
  UTF16String filter;
  ExtensionSet extensions;
  BuildCategoryEntry(description, modules, true, inAllFiles, filter, extensions);
  BuildPatternList(modules, filter, extensions);
  if (Keel::GetApplicationType() == Keel::kApplicationType_VideoEditing) {
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/MoProjectsExtension=Norwick Moraine Projects (*.mop)"),
                   UTF16String(u"*") + UTF16String(kExtensionMOP), filter, extensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/MoxProjectsExtension=Norwick Moraine Projects (*.mopx)"),
                   UTF16String(u"*") + UTF16String(kExtensionMOPX), filter, extensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/EDLExtension=CMX3600 EDLs (*.edl)"),
                   UTF16String(u"*") + UTF16String(kExtensionEDL), filter, extensions);
  }
  AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/AllFilesFilterDescription=All Files (*.*)"), u"*.*", filter,
                 extensions);
  filter.push_back(kNul);
  outCache.mFilter = std::move(filter);
  outCache.mExtensions = std::move(extensions);
}

// Cut at every character of inDelimiters, empty pieces skipped.
std::vector<UTF16String> SplitAtAnyOf(const UTF16String& inText, const UTF16String& inDelimiters) {
  std::vector<UTF16String> pieces;
  size_t start = 0;
  while (start <= inText.size()) {
    size_t end = inText.find_first_of(inDelimiters, start);
    if (end == UTF16String::npos) end = inText.size();
    if (end > start) pieces.push_back(inText.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

void AddFilterEntry(const UTF16String& inDescription, const UTF16String& inPatterns, UTF16String& ioFilter,
                    ExtensionSet& ioExtensions) {
  if (ioFilter.find(inDescription) == UTF16String::npos) {
    ioFilter += inDescription;
    ioFilter.push_back(kNul);
    ioFilter += inPatterns;
    ioFilter.push_back(kNul);
  }
  for (UTF16String piece : SplitAtAnyOf(inPatterns, u";")) {
    if (piece.find(u"*.") != UTF16String::npos) piece.erase(0, 2);
    for (char16_t& c : piece)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(std::toupper(static_cast<int>(c)));
    ioExtensions.insert(piece);
  }
}

void BuildCategoryEntry(const UTF16String& inDescription, const MediaModuleList& inModules, bool inWithProjectPatterns,
                        bool inAllFiles, UTF16String& ioFilter, ExtensionSet& ioExtensions) {
  const UTF16String prefix = Localize(u"$$$/Halvard/Ostrum/Utils/ExtensionPrefix=*.");
  const UTF16String separator = Localize(u"$$$/Halvard/Ostrum/Utils/ExtensionSeparator=;");
  UTF16String patterns;
  std::set<UTF16String> used;
  for (const Kiln::InterfaceRef<IMediaModule>& module : inModules) {
    for (const FileDesc& format : FormatsOf(module)) {
      if (format.mExtensionPatterns.empty()) continue;
      for (const UTF16String& piece : SplitAtAnyOf(format.mExtensionPatterns, prefix)) {
        if (!used.insert(piece).second) continue;
        patterns += prefix + piece;
        if (piece.find(separator) == UTF16String::npos) patterns += separator;
      }
    }
  }
  if (inWithProjectPatterns) {
    patterns += u"*" + UTF16String(kExtensionMOP) + separator;
    patterns += u"*" + UTF16String(kExtensionMOPX) + separator;
  }
  if (inAllFiles) {
    ioFilter = inDescription;
    ioFilter.push_back(kNul);
    ioFilter += u"*.*";
    ioFilter.push_back(kNul);
  } else {
    AddFilterEntry(inDescription, patterns, ioFilter, ioExtensions);
  }
}

void BuildPatternList(const MediaModuleList& inModules, UTF16String& ioFilter, ExtensionSet& ioExtensions) {
  std::set<UTF16String> entries;
  for (const Kiln::InterfaceRef<IMediaModule>& module : inModules) {
    for (const FileDesc& format : FormatsOf(module)) {
      if (format.mExtensionPatterns.empty()) continue;
      UTF16String entry;
      AddFilterEntry(format.mDescription, format.mExtensionPatterns, entry, ioExtensions);
      entries.insert(entry);
    }
  }
  for (const UTF16String& entry : entries) ioFilter += entry;
}

void GetImportableFileFilter(ImportableFileType inType, bool inAllFiles, UTF16String& ioFilter) {
  switch (inType) {
    case kImportableFileType_StillImages:
    case kImportableFileType_Audio:
    case kImportableFileType_Movies:
    case kImportableFileType_AllSupportedMedia:
      break;
    default:
      return;  // the project kinds come with the project-converter handler
  }
  Caches& caches = TheCaches();
  Kiln::CriticalSectionLock lock(caches.mLock, "ImportableFileTypeUtils::GetImportableFileFilter");
  CachedFilter& cache = caches.mByType[inType];
  if (cache.mFilter.empty()) {
    CachedFilter built;  // the cache stays empty when building throws
    if (inType == kImportableFileType_AllSupportedMedia)
      BuildAllSupportedFilter(inAllFiles, built);
    else
      BuildKindFilter(inType, inAllFiles, built);
    cache = std::move(built);
  }
  ioFilter = cache.mFilter;
}

}  // namespace Ost::ImportableFileTypeUtils
