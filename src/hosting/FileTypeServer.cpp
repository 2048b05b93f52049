/*
 * Keeps a record of extensions and modules for each file type and answers which module opens a
 * type or a path. Queries by type go through FindRecord and then either ask the modules for their
 * priorities or look at the first cross reference alone. The path query starts from the extension
 * instead, asks each candidate module for its priority and formats, and caches what it finds.
 * Registration should therefore come before path queries: a cached answer does not take in modules
 * or extensions added later.
 */
#include "hosting/FileTypeServer.h"

#include "hosting/FileDesc.h"
#include "kiln/PathUtils.h"
#include "wrenfold/FileTypeFlags.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

// Turns 0x41424344 into 0x44434241, so a code given in the other byte order can still be found.
Kiln::SInt32 Reversed(Kiln::SInt32 inFileType) {
  return static_cast<Kiln::SInt32>(__builtin_bswap32(static_cast<Kiln::UInt32>(inFileType)));
}

UTF16String UpperCase(const UTF16String& inText) { return zepcore::utility::ToUpperCase(inText); }

}  // namespace

FileTypeServer::FileTypeServer() = default;
FileTypeServer::~FileTypeServer() = default;

const FileTypeServer::FileTypeInfo* FileTypeServer::FindRecord(Kiln::SInt32 inFileType, bool inRetryReversed) const {
  // The pointer returned below stays valid while further types are added, because std::map does
  // not move its elements.
  auto it = mFileTypes.find(inFileType);
  if (it == mFileTypes.end() && inRetryReversed) it = mFileTypes.find(Reversed(inFileType));
  return it == mFileTypes.end() ? nullptr : &it->second;
}

FileTypeServer::FileTypeInfo& FileTypeServer::FindOrCreateRecord(Kiln::SInt32 inFileType) {
  // Creates an empty record for a new type. A type may thus have extensions but no cross
  // references, and the queries have to check for that.
  return mFileTypes[inFileType];
}

void FileTypeServer::AddExtension(Kiln::SInt32 inFileType, const UTF16String& inExtension) {
  // Stored in upper case because the lookups compare upper-cased text for plain equality. The dot
  // is not added here, so the caller must pass it.
  FindOrCreateRecord(inFileType).mExtensions.push_back(UpperCase(inExtension));
}

void FileTypeServer::AddCrossReference(Kiln::SInt32 inFileType, Kiln::SInt32 inDrawType, Kiln::SInt32 inFlags,
                                       Kiln::InterfaceRef<IMediaModule> inModule) {
  ZEP_INPUT_CONTRACT(inModule != NULL);
  AddCrossReferenceEntry(FindOrCreateRecord(inFileType),
                         CrossReference{static_cast<Kiln::UInt32>(inDrawType), static_cast<Kiln::UInt32>(inFlags),
                                        std::move(inModule)});
}

void FileTypeServer::AddCrossReferenceEntry(FileTypeInfo& ioInfo, CrossReference inEntry) {
  // Lookups rely on every entry having a module.
  if (!ZEP_INPUT_CONTRACT(inEntry.mModule != NULL)) return;
  ioInfo.mCrossReferences.push_back(std::move(inEntry));
}

Kiln::SInt32 FileTypeServer::FindFileTypeFromExtension(const UTF16String& inExtension) const {
  const UTF16String upper = UpperCase(inExtension);
  // The map is ordered by signed value, so codes with the top bit set are negative and come first.
  for (const auto& [fileType, info] : mFileTypes) {
    for (const UTF16String& extension : info.mExtensions)
      if (extension == upper) return fileType;
  }
  return 0;
}

UTF16String FileTypeServer::FindExtensionFromFileType(Kiln::SInt32 inFileType) const {
  const FileTypeInfo* info = FindRecord(inFileType, false);
  if (!info || info->mExtensions.empty()) return {};
  return info->mExtensions.front();
}

Kiln::InterfaceRef<IMediaModule> FileTypeServer::FindModuleByPriority(Kiln::SInt32 inFileType,
                                                                      Kiln::SInt32 inPriority) const {
  const FileTypeInfo* info = FindRecord(inFileType, true);
  if (!info) return {};
  // As -1 asks for the highest priority, it cannot be used to look for a module whose own priority
  // is -1.
  if (inPriority != -1) {
    for (const CrossReference& entry : info->mCrossReferences)
      if (entry.mModule->CheckPriority(inPriority)) return entry.mModule;
    return {};
  }
  Kiln::InterfaceRef<IMediaModule> best;
  Kiln::SInt32 bestPriority = 0;
  for (const CrossReference& entry : info->mCrossReferences) {
    const Kiln::SInt32 priority = entry.mModule->GetPriority();
    // The test for an empty best lets the first entry win even with a negative priority, which
    // would not beat the starting 0. The strict comparison keeps the earlier of two equals.
    if (!best || priority > bestPriority) {
      best = entry.mModule;
      bestPriority = priority;
    }
  }
  return best;
}

Kiln::InterfaceRef<IMediaModule> FileTypeServer::FindNextModuleByPriority(Kiln::SInt32 inFileType,
                                                                          Kiln::SInt32 inPriority) const {
  const FileTypeInfo* info = FindRecord(inFileType, true);
  if (!info) return {};
  Kiln::InterfaceRef<IMediaModule> best;
  Kiln::SInt32 bestPriority = 0;
  for (const CrossReference& entry : info->mCrossReferences) {
    const Kiln::SInt32 priority = entry.mModule->GetPriority();
    // With priorities 5, 3, 3 and 1, asking below 5 gives the first 3, and asking below 3 gives 1.
    // A caller stepping down this way meets one module per priority value.
    if (priority < inPriority && (!best || priority > bestPriority)) {
      best = entry.mModule;
      bestPriority = priority;
    }
  }
  return best;
}

bool FileTypeServer::FirstFlagsHave(Kiln::SInt32 inFileType, Kiln::UInt32 inFlag, bool inRetryReversed) const {
  const FileTypeInfo* info = FindRecord(inFileType, inRetryReversed);
  // A type that is unknown or has no module answers false, the same as a flag that is not set.
  if (!info || info->mCrossReferences.empty()) return false;
  return (info->mCrossReferences.front().mFlags & inFlag) != 0;
}

bool FileTypeServer::ImporterIsStill(Kiln::SInt32 inFileType) const { return FirstFlagsHave(inFileType, kImpFormat_Still, true); }

bool FileTypeServer::ImporterIsAudioOnly(Kiln::SInt32 inFileType) const {
  return FirstFlagsHave(inFileType, kImpFormat_AudioOnly, true);
}

bool FileTypeServer::ImporterIsAudioVideo(Kiln::SInt32 inFileType) const {
  return FirstFlagsHave(inFileType, kImpFormat_AudioVideo, true);
}

bool FileTypeServer::ImporterCanWriteMetaData(Kiln::SInt32 inFileType) const {
  // Only the exact type counts here, unlike the three queries above, which also try the reversed
  // code.
  return FirstFlagsHave(inFileType, Wrenfold::kFileTypeFlag_CanWriteMetadata, false);
}

bool FileTypeServer::ImporterIsSynthetic(Kiln::SInt32 inFileType) const {
  const FileTypeInfo* info = FindRecord(inFileType, false);
  if (!info || info->mCrossReferences.empty()) return false;
  // This asks the module itself and not the flags stored at registration.
  return info->mCrossReferences.front().mModule->IsNoFile();
}

void FileTypeServer::GetPriorityOrderedModulesByFilePath(const UTF16String& inPath,
                                                         std::vector<ModuleForType>& outModules) const {
  const UTF16String extension = Kiln::PathUtils::GetExtensionPart(inPath);
  outModules.clear();
  const UTF16String upper = UpperCase(extension);

  const auto emit = [&](const PriorityMap& inMap) {
    // The map runs from low to high, so it is walked backwards. Among equal priorities the one
    // added last comes first: 1, 5a, 5b is answered as 5b, 5a, 1, while FindModuleByPriority would
    // pick the earliest.
    for (auto it = inMap.rbegin(); it != inMap.rend(); ++it) outModules.push_back(it->second);
  };
  if (const auto cached = mExtensionCache.find(upper); cached != mExtensionCache.end()) {
    emit(cached->second);
    return;
  }

  PriorityMap candidates;
  for (const auto& [fileType, info] : mFileTypes) {
    // A single yes or no per type keeps an extension that was registered twice from listing its
    // modules twice.
    bool listed = false;
    for (const UTF16String& known : info.mExtensions) listed = listed || known == upper;
    if (!listed) continue;
    for (const CrossReference& entry : info.mCrossReferences) {
      const Kiln::SInt32 priority = entry.mModule->GetPriority();  // an empty module throws
      // Two conditions must hold: the type lists the extension, and the module's own formats name
      // it too.
      if (ModuleMatchesFileName(entry.mModule, upper)) candidates.emplace(priority, ModuleForType(fileType, entry.mModule));
    }
  }
  // An empty answer is not cached, so an extension nobody opens yet is searched for again at the
  // next query.
  if (!candidates.empty()) mExtensionCache.emplace(upper, candidates);
  emit(candidates);
}

bool FileTypeServer::ModuleMatchesFileName(const Kiln::InterfaceRef<IMediaModule>& inModule,
                                           const UTF16String& inExtension) {
  if (!inModule) return false;
  std::vector<FileDesc> formats;
  inModule->GetSupportedFileTypes(formats);
  // Patterns come from the module in any case, so both sides are folded before they are compared.
  const UTF16String wanted = zepcore::utility::FoldCase(inExtension);
  for (const FileDesc& format : formats) {
    const UTF16String& patterns = format.mExtensionPatterns;
    size_t at = 0;
    while (at < patterns.size()) {
      // A token is a run of anything but '*' and '.'.
      while (at < patterns.size() && (patterns[at] == u'*' || patterns[at] == u'.')) ++at;
      const size_t begin = at;
      while (at < patterns.size() && patterns[at] != u'*' && patterns[at] != u'.') ++at;
      if (at == begin) continue;
      UTF16String token = patterns.substr(begin, at - begin);
      // In "*.abc;*.def" the first token is "abc;", cut here to "abc" and compared as ".abc"; the
      // next one is "def".
      if (const size_t semicolon = token.find(u';'); semicolon != UTF16String::npos) token.resize(semicolon);
      if (zepcore::utility::FoldCase(u"." + token) == wanted) return true;
    }
  }
  return false;
}

}  // namespace Ost
