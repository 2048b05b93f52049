/*
 * Keeps the list of importer modules and turns a path, a number or an instance string into a
 * module or an open media object. mModules, mFileTypeServer and mPoolingOff are shared between
 * methods and guarded by FactoryLock; opening a file picks its modules under that lock and calls
 * them after releasing it. CreateMediaInfo and CreateMediaInfoWithStillSequence both end in
 * CreateMediaInfoForPath, which asks the importer pool before it asks a module. The two
 * CreateImporterFrom methods call one module directly and leave the pool alone.
 */
#include "hosting/ImporterFactory.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "calder/MediaTypes.h"
#include "calder/StillSequence.h"
#include "harrow/VideoSource.h"
#include "hosting/ImporterPool.h"
#include "hosting/LocalImporterModule.h"
#include "hosting/PathLock.h"
#include "kiln/CriticalSection.h"
#include "kiln/PathUtils.h"
#include "ost/FileDesc.h"
#include "ost/IOpenedImporter.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"
#include "wrenfold/Wrenfold.h"

namespace Ost {
namespace {

// An input stream read of an int: leading blanks, a sign, digits; 0 when that fails.
Kiln::SInt32 ParseInteger(const UTF16String& inText) {
  // Read into 64 bits first, so that a value too large for 32 is noticed and answered with 0
  // instead of being cut short: "2147483648" gives 0, "-5" gives -5.
  int64_t value = 0;
  if (!zepcore::utility::ParseUTF16Integer(inText, value) || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<Kiln::SInt32>(value);
}

// Swaps the four bytes, so 0x01020304 becomes 0x04030201. FindModuleForIDString uses it to accept
// a number in either byte order.
Kiln::SInt32 Reversed(Kiln::SInt32 inValue) {
  return static_cast<Kiln::SInt32>(__builtin_bswap32(static_cast<Kiln::UInt32>(inValue)));
}

// An unsigned decimal read of the text; 0 when that fails.
Kiln::SInt32 ParseNumber(const UTF16String& inText) {
  // The upper half of the unsigned range comes back negative with its 32 bits kept: "4294967295"
  // passes the range test and becomes -1, where ParseInteger would answer 0.
  int64_t value = 0;
  if (!zepcore::utility::ParseUTF16Integer(inText, value) || value < 0 || value > UINT32_MAX) return 0;
  return static_cast<Kiln::SInt32>(static_cast<Kiln::UInt32>(value));
}

// Whether an object the pool answered serves an open of this kind: one that is no importer of ours
// always does; an importer when it is a still sequence exactly when the open is.
bool ServesOpen(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inFound, bool inStill) {
  // The conversion yields null when the object has no IOpenedImporter. This test is looser than
  // Reusable: it does not compare frame rates, and it is applied only after a module has rewritten
  // the preferences.
  Kiln::InterfaceRef<IOpenedImporter> opened(inFound);
  return !opened || opened->IsNumberedStillSequence() == inStill;
}

// The first two asks of the pool: an importer is reused only when it is one and, for a still
// sequence, runs at the rate asked.
bool Reusable(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inFound, bool inStill,
              const zepmediatypes::FrameRate& inRate) {
  Kiln::InterfaceRef<IOpenedImporter> opened(inFound);
  // For anything but a still sequence the rate plays no part. The same images asked for at 24 and
  // at 25 frames per second count as two different importers.
  if (!opened || opened->IsNumberedStillSequence() != inStill) return false;
  return !inStill || ImporterFactory::VideoFrameRateMatches(inFound, inRate);
}

Kiln::InterfaceRef<ImporterPool> RequirePool() {
  Kiln::InterfaceRef<ImporterPool> pool;
  Wrenfold::GetImporterPool(pool);
  if (!pool) throw Kiln::NullInterfaceException();
  return pool;
}

}  // namespace

Kiln::CriticalSection& ImporterFactory::FactoryLock() {
  // One lock for the whole process, not one per factory. It is allocated on first use and not
  // deleted, so it can still be taken while static objects are being destroyed.
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
}

Kiln::InterfaceRef<IPluginModuleFactory> ImporterFactory::Create() {
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  return Kiln::InterfaceRef<IPluginModuleFactory>(static_cast<IPluginModuleFactory*>(factory.Get()));
}

void ImporterFactory::CreateModule(Kiln::InterfaceRef<IPluginModule>& outModule,
                                   const Kiln::InterfaceRef<IPlugin>& inLibrary) {
  outModule.Reset();
  // When importers load in a separate process the answer is an empty outModule, not an error, so
  // callers have to test it.
  if (Wrenfold::GetLoadImportersInSeparateProcess()) return;
  Kiln::InterfaceRef<LocalImporterModule> module(new LocalImporterModule());
  module->SetPlugin(Kiln::InterfaceRef<Kiln::KilnUnknown>(inLibrary));
  outModule = Kiln::InterfaceRef<IPluginModule>(static_cast<IPluginModule*>(module.Get()));
}

void ImporterFactory::ProbeModule(Kiln::InterfaceRef<IPluginModule>& outModule,
                                  const Kiln::InterfaceRef<IPlugin>& inLibrary, const void*, Kiln::UInt32& outKind) {
  outKind = 0;
  outModule.Reset();
  if (Wrenfold::GetLoadImportersInSeparateProcess()) return;
  if (!inLibrary) throw Kiln::NullInterfaceException();
  // A library without this entry point is not taken as an importer: the call ends normally with
  // outKind 0 and no module.
  if (!inLibrary->GetEntryPoint(u"xImportEntry")) return;
  CreateModule(outModule, inLibrary);
  outKind = 2;
}

void ImporterFactory::AddModule(const Kiln::InterfaceRef<IPluginModule>& inModule) {
  // The conversion gives null for a module of another class, and such a module is ignored, as is
  // one whose load failed. Only the module list grows here; file types and extensions have to
  // reach the server through AddExtensions and AddCrossReference.
  Kiln::InterfaceRef<LocalImporterModule> local(inModule);
  if (!local || local->HasLoadFailed()) return;
  Kiln::InterfaceRef<IMediaModule> media(static_cast<IMediaModule*>(local.Get()));
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::AddModule");
  mModules.push_back(media);
}

void ImporterFactory::ReleaseModules() {
  MediaModuleList modules;
  // Made before the lock is taken and then swapped in, so mFileTypeServer points at an empty
  // server afterwards. The other methods use it without a null test.
  auto server = std::make_unique<FileTypeServer>();
  {
    Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ReleaseModules");
    modules.swap(mModules);
    server.swap(mFileTypeServer);
  }
  // Outside the lock: a module's last release calls its plug-in, which may call back into the factory.
  server.reset();
  modules.clear();
}

bool ImporterFactory::ImporterCanWriteMetaData(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterCanWriteMetaData");
  return mFileTypeServer->ImporterCanWriteMetaData(inFileType);
}

void ImporterFactory::RegisterImporterModule(const Kiln::InterfaceRef<IMediaModule>& inModule) {
  if (!inModule) throw Kiln::NullInterfaceException();
  std::vector<FileDesc> formats;
  // The module is asked before the lock is taken and before anything is stored, so if it throws,
  // nothing of it has been registered.
  inModule->GetSupportedFileTypes(formats);
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::RegisterImporterModule");
  for (const FileDesc& format : formats) {
    const auto fileType = static_cast<Kiln::SInt32>(format.mFileType);
    if (!format.mExtensionPatterns.empty()) AddExtensionsLocked(fileType, format.mExtensionPatterns);
    mFileTypeServer->AddCrossReference(fileType, inModule->GetDrawType(), static_cast<Kiln::SInt32>(format.mFlags),
                                       inModule);
  }
  mModules.push_back(inModule);
}

void ImporterFactory::GetModulesForPath(MediaModuleList& ioModules, const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::GetModulesForPath");
  std::vector<FileTypeServer::ModuleForType> candidates;
  mFileTypeServer->GetPriorityOrderedModulesByFilePath(inPath, candidates);
  for (FileTypeServer::ModuleForType& candidate : candidates) ioModules.push_back(std::move(candidate.second));
}

void ImporterFactory::GetImporterModules(MediaModuleList& ioModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::GetImporterModules");
  // Appends behind what the caller's list already holds. The copies are references of their own,
  // so the caller can walk them after the lock is gone.
  ioModules.insert(ioModules.end(), mModules.begin(), mModules.end());
}

void ImporterFactory::GetSyntheticImporterModules(MediaModuleList& ioModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::GetSyntheticImporterModules");
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules)
    if (module->IsNoFile()) ioModules.push_back(module);
}

// The server's question is passed in as a member pointer, so the three getters below share one
// loop. A module is appended once however many of its formats answer yes, and one with formats of
// several sorts can appear in more than one getter's list.
void ImporterFactory::AppendModulesWithFileType(MediaModuleList& ioModules,
                                                bool (FileTypeServer::*inQuestion)(Kiln::SInt32) const,
                                                const char* inOperation) {
  Kiln::CriticalSectionLock lock(FactoryLock(), inOperation);
  const FileTypeServer& server = *mFileTypeServer;  // the lambda below runs under the lock
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules) {
    std::vector<FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    // The server answers from the type's first cross reference, which may be another module's.
    if (std::any_of(formats.begin(), formats.end(), [&](const FileDesc& f) {
          return (server.*inQuestion)(static_cast<Kiln::SInt32>(f.mFileType));
        }))
      ioModules.push_back(module);
  }
}

void ImporterFactory::GetStillModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, &FileTypeServer::ImporterIsStill, "ImporterFactory::GetStillModules");
}

void ImporterFactory::GetAudioOnlyModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, &FileTypeServer::ImporterIsAudioOnly, "ImporterFactory::GetAudioOnlyModules");
}

void ImporterFactory::GetAudioVideoModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, &FileTypeServer::ImporterIsAudioVideo, "ImporterFactory::GetAudioVideoModules");
}

void ImporterFactory::FindModuleForIDString(Kiln::InterfaceRef<IMediaModule>& outModule, const UTF16String& inNumber) {
  const Kiln::SInt32 number = ParseInteger(inNumber);
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::FindModuleForIDString");
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules) {
    const Kiln::SInt32 drawType = module->GetDrawType();
    // The first registered module whose draw type equals the number in either byte order wins. The
    // server is asked only when none matches, and its answer replaces outModule even if it is
    // empty. Text that does not parse is looked up as 0.
    if (drawType == number || drawType == Reversed(number)) {
      outModule = module;
      return;
    }
  }
  outModule = mFileTypeServer->FindModuleByPriority(number, -1);
}

bool ImporterFactory::ImporterIsStill(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterIsStill");
  return mFileTypeServer->ImporterIsStill(inFileType);
}

bool ImporterFactory::ImporterIsStillForPath(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterIsStillForPath");
  // The answer 0 is treated as an extension without a file type, and the path then does not count
  // as a still.
  const Kiln::SInt32 fileType = mFileTypeServer->FindFileTypeFromExtension(Kiln::PathUtils::GetExtensionPart(inPath));
  return fileType != 0 && mFileTypeServer->ImporterIsStill(fileType);
}

bool ImporterFactory::ImporterIsSynthetic(const UTF16String& inNumber) {
  const Kiln::SInt32 number = ParseInteger(inNumber);
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterIsSynthetic");
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules)
    if (module->IsNoFile() && module->GetDrawType() == number) return true;
  return mFileTypeServer->ImporterIsSynthetic(number);
}

void ImporterFactory::StopPoolingImporters() {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::StopPoolingImporters");
  // Later opens no longer add to the pool but still search it, so importers pooled earlier go on
  // being shared. An open that has already read the flag in CreateMediaInfoForPath adds its
  // importer all the same.
  mPoolingOff = true;
}

bool ImporterFactory::IsPoolingOff() {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::IsPoolingOff");
  return mPoolingOff;
}

Kiln::InterfaceRef<IMediaModule> ImporterFactory::FindImporterModule(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::FindImporterModule");
  return mFileTypeServer->FindModuleByPriority(inFileType, -1);
}

UTF16String ImporterFactory::FindExtensionFromFileType(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::FindExtensionFromFileType");
  return mFileTypeServer->FindExtensionFromFileType(inFileType);
}

void ImporterFactory::AddExtensions(Kiln::SInt32 inFileType, const UTF16String& inPatterns) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::AddExtensions");
  AddExtensionsLocked(inFileType, inPatterns);
}

// The caller must hold FactoryLock; RegisterImporterModule calls this under the lock it has
// already taken.
void ImporterFactory::AddExtensionsLocked(Kiln::SInt32 inFileType, const UTF16String& inPatterns) {
  // Every piece is "*." and an extension: without its '*' it is the extension with its dot.
  const UTF16String list = inPatterns + u";";
  // The added ";" ends the last piece like the others: "*.jpg;*.png" is cut at 5 and 11 and gives
  // ".jpg" and ".png". Empty pieces, from ";;" or a trailing ";", are skipped by the test end >
  // at.
  size_t at = 0;
  for (size_t end; (end = list.find(u';', at)) != UTF16String::npos; at = end + 1) {
    if (end > at) mFileTypeServer->AddExtension(inFileType, list.substr(at + 1, end - at - 1));
  }
}

void ImporterFactory::AddCrossReference(Kiln::SInt32 inFileType, Kiln::SInt32 inDrawType, Kiln::SInt32 inFlags,
                                        const Kiln::InterfaceRef<IMediaModule>& inModule) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::AddCrossReference");
  mFileTypeServer->AddCrossReference(inFileType, inDrawType, inFlags, inModule);
}

void ImporterFactory::AssignUniqueID(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inMediaInfo) {
  Kiln::InterfaceRef<IOpenedImporter> opened(inMediaInfo);
  // The counter is atomic, so opens running at once get different numbers without the factory
  // lock. An object without IOpenedImporter gets no number and does not use one up.
  if (opened) opened->SetUniqueID(static_cast<Kiln::SInt32>(mUniqueIDCounter.fetch_add(1) + 1));
}

bool ImporterFactory::VideoFrameRateMatches(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inMediaInfo,
                                            const zepmediatypes::FrameRate& inRate) {
  // Only the first video stream is compared. An empty reference, a lack of video or a stream that
  // is no IVideoSource answers false, which makes Reusable turn a pooled still sequence down.
  if (!inMediaInfo || inMediaInfo->GetStreamCount(CL::kMediaType_Video) == 0) return false;
  Kiln::InterfaceRef<CL::ISource> stream;
  inMediaInfo->GetStreams(stream, CL::kMediaType_Video, 0);
  Kiln::InterfaceRef<HW::Deprecated::IVideoSource> video(stream);
  return video && video->GetFrameRate() == inRate;
}

Kiln::SInt32 ImporterFactory::CreateMediaInfo(const UTF16String& inPath, const zepmediatypes::FrameRate& inFrameRate,
                                              const zepmediatypes::FrameRate& inAudioRate,
                                              const FrameRect& inFrameRect,
                                              const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                              bool inNumberedStills, bool& ioPoolFlag,
                                              Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                              CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, bool inFlag1,
                                              bool inFlag2) {
  boost::shared_ptr<CL::StillSequence> stills;
  if (inNumberedStills) {
    // Without the flag the pointer stays null, and CreateMediaInfoForPath then treats the path as
    // a single file.
    stills = boost::make_shared<CL::StillSequence>(Kiln::PathUtils::GetFullDirectoryPart(inPath),
                                                   Kiln::PathUtils::GetFullFilePart(inPath));
  }
  return CreateMediaInfoForPath(inPath, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio, std::move(stills),
                                ioPoolFlag, outMediaInfo, ioPrefs, ioMetadata, inFlag1, inFlag2);
}

Kiln::SInt32 ImporterFactory::CreateMediaInfoWithStillSequence(
    const UTF16String& inPath, const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
    const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
    boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
    bool inFlag1) {
  return CreateMediaInfoForPath(inPath, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio,
                                std::move(inStillSequence), ioPoolFlag, outMediaInfo, ioPrefs, ioMetadata, inFlag1,
                                false);
}

Kiln::SInt32 ImporterFactory::CreateMediaInfoForPath(
    const UTF16String& inPath, const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
    const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
    boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
    bool inFlag1, bool inFlag2) {
  // A sequence of type 0 counts as a plain file for the pool and the rate, though it is still
  // passed on to the module.
  const bool still = inStillSequence && inStillSequence->GetStillSequenceType() != 0;
  // Starts as the rate asked for, and detection may replace it for a still sequence. From here on
  // the pool comparison and the modules use this value, not inFrameRate.
  zepmediatypes::FrameRate rate = inFrameRate;
  if (still)
    DetectStillSequenceFrameRate(inPath, inStillSequence->GetNumberOfFrames(), inFrameRate, inAudioRate, inFrameRect,
                                 inPixelAspectRatio, rate);

  std::vector<FileTypeServer::ModuleForType> candidates;
  bool pooling = false;
  {
    // Covers just the lookup and the flag, so slow file work does not block other users of the
    // factory. The candidates hold their own references, which keep the modules alive if
    // ReleaseModules empties the list meanwhile.
    Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::CreateMediaInfoForPath");
    mFileTypeServer->GetPriorityOrderedModulesByFilePath(inPath, candidates);
    pooling = !mPoolingOff;
  }
  if (candidates.empty()) return zepcore::kResult_NoImporter;

  Kiln::InterfaceRef<ImporterPool> pool = RequirePool();
  // This first look is made without the path lock, so a file that is already pooled is answered
  // without waiting for another open of it.
  outMediaInfo = pool->Find(inPath, ioPrefs, ioMetadata, ioPoolFlag);
  if (Reusable(outMediaInfo, still, rate)) return zepcore::kResult_Success;

  // Held to the end on every way out, exceptions included: a module that throws leaves the path openable.
  Wrenfold::ScopedPathLock pathLock(inPath);
  // Asked again because another thread may have opened and pooled the path while this one waited
  // for the lock. Without the second look the same file could be opened twice.
  outMediaInfo = pool->Find(inPath, ioPrefs, ioMetadata, ioPoolFlag);
  if (Reusable(outMediaInfo, still, rate)) return zepcore::kResult_Success;
  // An object that was found but is not reusable is dropped here, so the modules start from an
  // empty reference.
  outMediaInfo.Reset();

  // Kept to tell afterwards whether a module changed the preferences, and to give the pool the
  // ones the caller asked with.
  const CL::BinaryData requestedPrefs = ioPrefs;
  Kiln::SInt32 result = zepcore::kResult_NoImporter;
  for (const FileTypeServer::ModuleForType& candidate : candidates) {
    if (!candidate.second) continue;
    // A candidate works on its own copy, which is written back only if the loop stops at it, so
    // one that is passed over does not change the preferences the next one gets. The metadata and
    // the pool flag are handed over directly.
    CL::BinaryData prefs = ioPrefs;
    result = candidate.second->CreateMediaInfo(outMediaInfo, inPath, candidate.first, prefs, ioMetadata, rate,
                                               inAudioRate, inFrameRect, inPixelAspectRatio, inStillSequence,
                                               ioPoolFlag, inFlag1, true, inFlag2);
    if (result >= 0 || result == zepcore::kResult_NotMyFormat) {
      ioPrefs = prefs;
      break;
    }
  }

  if (!(ioPrefs == requestedPrefs)) {
    // The module rewrote the preferences: an importer already open with the rewritten ones serves.
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> pooled = pool->Find(inPath, ioPrefs, ioMetadata, ioPoolFlag);
    // Taking the pooled object lets go of the one just made, which at this point has neither a
    // unique ID nor a place in the pool.
    if (pooled && ServesOpen(pooled, still)) {
      outMediaInfo = std::move(pooled);
      return zepcore::kResult_Success;
    }
  }
  if (result < 0) {
    // The result is that of the last module tried, or kResult_NoImporter when the candidates were
    // all empty references.
    outMediaInfo.Reset();
    return result;
  }
  // A success-class answer with nothing made (a no-file plug-in wrote a file) is neither pooled nor counted.
  if (outMediaInfo) {
    // The pool gets the preferences both as the module left them and as they were requested. The
    // unique ID is given even when pooling is off.
    if (pooling) pool->Add(outMediaInfo, ioPrefs, requestedPrefs, ioMetadata, ioPoolFlag);
    AssignUniqueID(outMediaInfo);
  }
  return result;
}

Kiln::SInt32 ImporterFactory::CreateImporterFromModule(
    const Kiln::InterfaceRef<IMediaModule>& inModule, const UTF16String& inInstanceString, const UTF16String& inPath,
    const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
    const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, CL::BinaryData& ioPrefs,
    MetadataMap& ioMetadata, Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo) {
  if (!ZEP_INPUT_CONTRACT(inModule != NULL)) throw Kiln::NullInterfaceException();
  if (!ZEP_INPUT_CONTRACT(inInstanceString.empty() == false)) return zepcore::kResult_Failure;
  bool poolFlag = false;
  // The parsed number takes the place that the candidate's first half has in
  // CreateMediaInfoForPath. No still sequence goes along, and neither the pool nor the path lock
  // is used.
  const Kiln::SInt32 result = inModule->CreateMediaInfo(
      outMediaInfo, inPath, ParseNumber(inInstanceString), ioPrefs, ioMetadata, inFrameRate, inAudioRate, inFrameRect,
      inPixelAspectRatio, boost::shared_ptr<CL::StillSequence>(), poolFlag, false, false, false);
  // Reported as kResult_UnknownImporterError with nothing opened, whereas
  // CreateImporterFromInstanceString returns the same result unchanged.
  if (result == zepcore::kResult_PrefsCreatedFile) {
    outMediaInfo.Reset();
    return zepcore::kResult_UnknownImporterError;
  }
  AssignUniqueID(outMediaInfo);
  return result;
}

Kiln::SInt32 ImporterFactory::CreateImporterFromInstanceString(
    const UTF16String& inMatchName, const UTF16String& inInstanceString, const zepmediatypes::FrameRate& inFrameRate,
    const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
    const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath) {
  if (!ZEP_INPUT_CONTRACT(inInstanceString.empty() == false)) return zepcore::kResult_Failure;
  Kiln::InterfaceRef<IMediaModule> module;
  {
    Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::CreateImporterFromInstanceString");
    for (const Kiln::InterfaceRef<IMediaModule>& candidate : mModules) {
      if (!candidate) throw Kiln::NullInterfaceException();
      // The first module whose match name begins with the text asked for wins: "Abc" is answered
      // by "AbcDef", and an empty text by the first module in the list. The reference taken here
      // keeps the module alive for the call made after the lock is released.
      if (candidate->GetMatchName().starts_with(inMatchName)) {
        module = candidate;
        break;
      }
    }
  }
  if (!module) return zepcore::kResult_NoImporter;
  bool poolFlag = false;
  const Kiln::SInt32 result = module->CreateMediaInfo(
      outMediaInfo, inPath, ParseNumber(inInstanceString), ioPrefs, ioMetadata, inFrameRate, inAudioRate, inFrameRect,
      inPixelAspectRatio, CL::StillSequence::MakeDefaultStillSequencePtr(), poolFlag, false, false, false);
  // These two results are returned as they are, with nothing opened. Other failures leave
  // outMediaInfo as the module left it and assign no unique ID.
  if (result == zepcore::kResult_Cancelled || result == zepcore::kResult_PrefsCreatedFile) {
    outMediaInfo.Reset();
    return result;
  }
  if (result >= 0) AssignUniqueID(outMediaInfo);
  return result;
}

}  // namespace Ost

namespace Wrenfold {

// ImporterFactory::Create gets its factory here too, so the plug-in side and other callers go
// through the same singleton.
void GetImporterFactory(Kiln::InterfaceRef<Ost::ImporterFactory>& outFactory) {
  StaticSingleton<Ost::ImporterFactory>::Get(outFactory);
}

}  // namespace Wrenfold
