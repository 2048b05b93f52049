/*
 * Builds the filter texts and extension sets for opening media from what the importer modules
 * report, and keeps them per kind. GetImportableFileFilter and GetImportableFileExtensions both go
 * through GetCachedFilter, which builds text and set together on the first ask. The builders fetch
 * modules from the importer factory and write entries through AddFilterEntry, which skips a
 * description the text already has. Kind 4 bypasses the cache and goes straight to the registered
 * handler. That handler must be registered before kind 6 is first asked for, or the cached answer
 * lacks its entries.
 */
#include "hosting/ImportableFileTypeUtils.h"

#include <array>
#include <atomic>
#include <cctype>
#include <map>

#include "ost/FileDesc.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "kiln/CriticalSection.h"
#include "kiln/PathUtils.h"
#include "zepcore/Localizer.h"

namespace Ost::ImportableFileTypeUtils {
namespace {

constexpr char16_t kNul = u'\0';

UTF16String Localize(std::u16string_view key) { return zepcore::config::Localizer::Localize(key); }

// Text and set come from the same build and are replaced together. A finished text holds at least
// its closing NUL, so an empty one can mark a kind as unbuilt.
struct CachedFilter {
  UTF16String mFilter;  // empty: not built yet
  ExtensionSet mExtensions;
};

// Kinds 1, 2, 3, 5 and 6 are cached; each has its own guard, so plug-in threads asking for the same
// kind at once build it once, and kinds do not wait for each other.
constexpr std::array<ImportableFileType, 5> kCachedTypes = {
    kImportableFileType_StillImages, kImportableFileType_Audio, kImportableFileType_Movies,
    kImportableFileType_AllSupportedMedia, kImportableFileType_AllSupportedFiles};

struct Cache {
  Kiln::CriticalSection mLock;
  CachedFilter mValue;
};

struct Caches {
  std::array<Cache, kCachedTypes.size()> mByType;
};

// Never destroyed: plug-ins may ask from their own threads during process exit.
Caches& TheCaches() {
  static Caches* sCaches = new Caches();
  return *sCaches;
}

// Null for kind 4 and for unknown values, which tells the public getters that nothing is cached
// for them. The list skips kind 4, so kind 5 sits at index 3.
Cache* CacheOf(ImportableFileType inType) {
  for (size_t i = 0; i < kCachedTypes.size(); ++i)
    if (kCachedTypes[i] == inType) return &TheCaches().mByType[i];
  return nullptr;
}

// Stored with release and loaded with acquire, so a thread that sees the handler also sees what
// was written before it was registered. Readers load it once into a local, so removing it between
// their test and their call cannot make them call null.
std::atomic<ProjectConverterFileFilterHandler> sProjectConverterHandler{nullptr};

UTF16String ProjectPattern(std::u16string_view inExtension) { return u"*" + UTF16String(inExtension); }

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
  // Has to come before BuildPatternList: with inAllFiles it assigns the filter instead of
  // appending, and would wipe entries already written. Of the three kinds built here, only movies
  // get the ".mop" and ".mopx" patterns in their category entry.
  BuildCategoryEntry(description, modules, inType == kImportableFileType_Movies, inAllFiles, filter, extensions);
  BuildPatternList(modules, filter, extensions);
  filter.push_back(kNul);
  outCache.mFilter = std::move(filter);
  outCache.mExtensions = std::move(extensions);
}

// Kinds 5 and 6.
void BuildAllSupportedFilter(bool inAllFiles, bool inWithProjects, CachedFilter& outCache) {
  MediaModuleList modules;
  GetFactory()->GetImporterModules(modules);
  UTF16String description =
      inAllFiles ? Localize(u"$$$/Halvard/Ostrum/Utils/AllSupportedFiles=All Supported Files")
                 : Localize(u"$$$/Halvard/Ostrum/Utils/AllSupportedMedia=All Supported Media");
  UTF16String filter;
  ExtensionSet extensions;
  BuildCategoryEntry(description, modules, true, inAllFiles, filter, extensions);
  BuildPatternList(modules, filter, extensions);
  // Runs before the ".mop" and ".mopx" entries below. For kind 6 their descriptions are then
  // already in the text and no second entry is added; for kind 5 the calls below are what puts
  // them in.
  if (inWithProjects) BuildProjectFileFilter(filter, extensions);
  if (Keel::GetApplicationType() == Keel::kApplicationType_VideoEditing) {
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/MoProjectsExtension=Norwick Moraine Projects (*.mop)"),
                   ProjectPattern(kExtensionMOP), filter, extensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/MoxProjectsExtension=Norwick Moraine Projects (*.mopx)"),
                   ProjectPattern(kExtensionMOPX), filter, extensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/EDLExtension=CMX3600 EDLs (*.edl)"),
                   ProjectPattern(kExtensionEDL), filter, extensions);
  }
  // Comes last so that it is the last choice in the list. AddFilterEntry takes the first two
  // characters off "*.*", so the set gains "*".
  AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/AllFilesFilterDescription=All Files (*.*)"), u"*.*", filter,
                 extensions);
  filter.push_back(kNul);
  outCache.mFilter = std::move(filter);
  outCache.mExtensions = std::move(extensions);
}

// The cached filter of a kind 1, 2, 3, 5 or 6, built by the first call.
CachedFilter GetCachedFilter(ImportableFileType inType, bool inAllFiles) {
  // Not tested for null: the caller must have checked CacheOf first.
  Cache* cache = CacheOf(inType);
  // Held through the build, so a second thread asking for the same kind waits and then reads the
  // finished value. The factory's lock is taken inside this one and the project handler runs under
  // it, so neither may wait for a thread that is asking for this kind.
  Kiln::CriticalSectionLock lock(cache->mLock, "ImportableFileTypeUtils::GetCachedFilter");
  if (cache->mValue.mFilter.empty()) {
    CachedFilter built;  // the cache stays empty when building throws
    if (inType == kImportableFileType_AllSupportedMedia || inType == kImportableFileType_AllSupportedFiles)
      BuildAllSupportedFilter(inAllFiles, inType == kImportableFileType_AllSupportedFiles, built);
    else
      BuildKindFilter(inType, inAllFiles, built);
    cache->mValue = std::move(built);
  }
  return cache->mValue;
}

// The description a project entry is keyed by: the text before its first "(".
UTF16String KeyOfDescription(const UTF16String& inDescription) {
  // Without a "(" the whole text is the key. The blank before the bracket stays: "AAF (*.aaf)"
  // gives "AAF " with its trailing space.
  return inDescription.substr(0, inDescription.find(u'('));
}

// One project format of the extension sets: replaces whatever the key held.
void AddProjectExtensionSet(std::u16string_view inKey, std::u16string_view inExtension,
                            std::map<UTF16String, FilterDescriptor>& ioSets) {
  // Reduces the extension to its bare form: ".edl" loses its dot and ends as "EDL", while "AAF"
  // has neither star nor dot and passes through.
  UTF16String extension(inExtension);
  if (size_t star = extension.find(u'*'); star != UTF16String::npos) extension.erase(star, 1);
  if (size_t dot = extension.find(u'.'); dot != UTF16String::npos) extension.erase(dot, 1);
  FilterDescriptor descriptor;
  descriptor.mExtensions.insert(zepcore::utility::ToUpperCase(extension));
  ioSets[KeyOfDescription(Localize(inKey))] = std::move(descriptor);
}

// Cut at every character of inDelimiters, empty pieces skipped.
std::vector<UTF16String> SplitAtAnyOf(const UTF16String& inText, const UTF16String& inDelimiters) {
  std::vector<UTF16String> pieces;
  // Cutting "*.jpg;*.png" at the characters of "*." puts the cuts at 0, 1, 6 and 7 and leaves
  // "jpg;" and "png". The semicolon stays on the first piece because it is not a delimiter here,
  // and callers that cut this way deal with it themselves.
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
  // The whole text is searched, and a match skips only the appending: the extensions below are
  // added either way. The bracketed "(*.mop)" and "(*.mopx)" in the descriptions are what tells
  // the two Moraine entries apart.
  if (ioFilter.find(inDescription) == UTF16String::npos) {
    ioFilter += inDescription;
    ioFilter.push_back(kNul);
    ioFilter += inPatterns;
    ioFilter.push_back(kNul);
  }
  for (UTF16String piece : SplitAtAnyOf(inPatterns, u";")) {
    if (piece.find(u"*.") != UTF16String::npos) piece.erase(0, 2);
    // Only a to z are changed, so toupper is not handed a value outside its range and other
    // characters stay as they are.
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
        // A piece cut from the middle of a list brings its own separator. "*.jpg;*.jpeg" is cut
        // into "jpg;" and "jpeg"; only the second gets a separator here, and the result is
        // "*.jpg;*.jpeg;".
        if (piece.find(separator) == UTF16String::npos) patterns += separator;
      }
    }
  }
  if (inWithProjectPatterns) {
    patterns += u"*" + UTF16String(kExtensionMOP) + separator;
    patterns += u"*" + UTF16String(kExtensionMOPX) + separator;
  }
  if (inAllFiles) {
    // Assigns, so whatever the caller had in ioFilter is gone. The patterns gathered above go
    // unused and ioExtensions is not touched; in the builders here, BuildPatternList then supplies
    // the extensions.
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
      // A fresh text per format, so AddFilterEntry finds no earlier description and writes the
      // entry in full. Two formats with the same description but different patterns therefore both
      // get an entry.
      UTF16String entry;
      AddFilterEntry(format.mDescription, format.mExtensionPatterns, entry, ioExtensions);
      entries.insert(entry);
    }
  }
  for (const UTF16String& entry : entries) ioFilter += entry;
}

void BuildProjectFileFilter(UTF16String& ioFilter, ExtensionSet& ioExtensions) {
  // Gathered apart from ioFilter, so the handler sees only these entries, and a description is
  // checked against them alone, not against what the caller's text already holds.
  UTF16String entries;
  if (ProjectConverterFileFilterHandler handler = sProjectConverterHandler.load(std::memory_order_acquire))
    handler(false, entries, ioExtensions);
  if (Keel::GetApplicationType() == Keel::kApplicationType_VideoEditing) {
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/Kestrel6BinsKLB=Norwick Kestrel 6 Bins (*.klb)"),
                   ProjectPattern(kExtensionKLB), entries, ioExtensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/Kestrel6StoryboardsKSQ=Norwick Kestrel 6 Storyboards (*.ksq)"),
                   ProjectPattern(kExtensionKSQ), entries, ioExtensions);
    AddFilterEntry(
        Localize(u"$$$/Halvard/Ostrum/Utils/Kestrel7ProjectsExtension=Norwick Kestrel Pro Projects (*.ksproj)"),
        ProjectPattern(kExtensionKSPROJ), entries, ioExtensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/MoProjectsExtension=Norwick Moraine Projects (*.mop)"),
                   ProjectPattern(kExtensionMOP), entries, ioExtensions);
    AddFilterEntry(Localize(u"$$$/Halvard/Ostrum/Utils/MoxProjectsExtension=Norwick Moraine Projects (*.mopx)"),
                   ProjectPattern(kExtensionMOPX), entries, ioExtensions);
  }
  ioFilter += entries;
}

void RegisterProjectConverterFileFilterHandler(ProjectConverterFileFilterHandler inHandler) {
  sProjectConverterHandler.store(inHandler, std::memory_order_release);
}

bool IsKestrelProject(const UTF16String& inPath) {
  if (inPath.empty()) return false;
  return zepcore::utility::FoldCase(Kiln::PathUtils::GetExtensionPart(inPath)) ==
         zepcore::utility::FoldCase(kExtensionKSPROJ);
}

bool IsMoraineProject(const UTF16String& inPath) {
  if (inPath.empty()) return false;
  const UTF16String extension = Kiln::PathUtils::GetExtensionPart(inPath);
  if (extension.empty()) return false;
  const UTF16String folded = zepcore::utility::FoldCase(extension);
  return folded == zepcore::utility::FoldCase(kExtensionMOP) || folded == zepcore::utility::FoldCase(kExtensionMOPX);
}

void GetImportableFileFilter(ImportableFileType inType, bool inAllFiles, UTF16String& ioFilter) {
  if (inType == kImportableFileType_ProjectConverter) {
    // The handler fills both outputs at once; the set is not wanted here and is dropped. Nothing
    // is cached for this kind, so a second call runs the handler again.
    ExtensionSet ignored;
    if (ProjectConverterFileFilterHandler handler = sProjectConverterHandler.load(std::memory_order_acquire))
      handler(inAllFiles, ioFilter, ignored);
    return;
  }
  if (!CacheOf(inType)) return;
  ioFilter = GetCachedFilter(inType, inAllFiles).mFilter;
}

void GetImportableFileExtensions(ImportableFileType inType, std::set<UTF16String>& ioExtensions) {
  if (inType == kImportableFileType_ProjectConverter) {
    UTF16String ignored;
    if (ProjectConverterFileFilterHandler handler = sProjectConverterHandler.load(std::memory_order_acquire))
      handler(false, ignored, ioExtensions);
    return;
  }
  if (!CacheOf(inType)) return;
  // When this is the first ask for the kind, it also fixes the cached text, as one built without
  // the all-files flag.
  ioExtensions = GetCachedFilter(inType, false).mExtensions;
}

void GetFileExtensionSets(std::map<UTF16String, FilterDescriptor>& ioSets) {
  const UTF16String prefix = Localize(u"$$$/Halvard/Ostrum/Utils/ExtensionPrefix=*.");
  const UTF16String separator = Localize(u"$$$/Halvard/Ostrum/Utils/ExtensionSeparator=;");
  MediaModuleList modules;
  GetFactory()->GetImporterModules(modules);
  for (const Kiln::InterfaceRef<IMediaModule>& module : modules) {
    for (const FileDesc& format : FormatsOf(module)) {
      if (format.mExtensionPatterns.empty()) continue;
      std::set<UTF16String> extensions;
      for (UTF16String piece : SplitAtAnyOf(format.mExtensionPatterns, prefix)) {
        // Removes a separator only when it closes the piece: in "jpg;" it is found at 3, 3 + 1
        // equals the size 4, and "jpg" remains.
        const size_t firstSeparator = piece.find(separator);
        if (!separator.empty() && firstSeparator != UTF16String::npos && firstSeparator + separator.size() == piece.size())
          piece.erase(firstSeparator);
        extensions.insert(std::move(piece));
      }
      const UTF16String key = KeyOfDescription(format.mDescription);
      // Tested before the lookup, because ioSets[key] would create an entry for a format that has
      // nothing to put in it.
      if (key.empty() || extensions.empty()) continue;
      FilterDescriptor& descriptor = ioSets[key];
      descriptor.mExtensions.insert(extensions.begin(), extensions.end());
      descriptor.mFileTypes.insert(format.mFileType);
    }
  }
  // The project formats come after the modules' because AddProjectExtensionSet assigns: a key that
  // a module also used ends up with the project's extension and no file types.
  if (Keel::GetApplicationType() != Keel::kApplicationType_VideoEditing) return;
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/MoProjectsExtension=Norwick Moraine Projects (*.mop)",
                         kExtensionMOP, ioSets);
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/MoxProjectsExtension=Norwick Moraine Projects (*.mopx)",
                         kExtensionMOPX, ioSets);
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/EDLExtension=CMX3600 EDLs (*.edl)", kExtensionEDL, ioSets);
  AddProjectExtensionSet(
      u"$$$/Halvard/Ostrum/Utils/Kestrel7ProjectsExtension=Norwick Kestrel Pro Projects (*.ksproj)", kExtensionKSPROJ,
      ioSets);
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/AAFProjectExtension=AAF (*.aaf)", u"AAF", ioSets);
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/FCPXMLProjectExtension=Final Cut Pro XML (*.xml)", u"XML",
                         ioSets);
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/Kestrel6BinsKLB=Norwick Kestrel 6 Bins (*.klb)", kExtensionKLB,
                         ioSets);
  AddProjectExtensionSet(u"$$$/Halvard/Ostrum/Utils/Kestrel6StoryboardsKSQ=Norwick Kestrel 6 Storyboards (*.ksq)",
                         kExtensionKSQ, ioSets);
}

void GetImportableFileTypes(std::set<unsigned int>& outTypes) {
  // Cleared before the factory is asked, so when something below throws, the caller is left with
  // an empty or partly filled set, not the old one.
  outTypes.clear();
  MediaModuleList modules;
  GetFactory()->GetImporterModules(modules);
  for (const Kiln::InterfaceRef<IMediaModule>& module : modules)
    for (const FileDesc& format : FormatsOf(module)) outTypes.insert(format.mFileType);
}

}  // namespace Ost::ImportableFileTypeUtils
