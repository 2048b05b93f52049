/*
 * Opens a media file through the first importer module that accepts it, and lists folders for
 * files some module claims. Open stores the completion and walks the candidate modules; each gets
 * a probe and then an open call, and its answer comes back through OpenCallback, which finds the
 * document by operation id. A failed answer moves on to the next candidate, while a good one leads
 * to reading clip names and files before the completion runs. The lock is held across these module
 * calls and taken again by an answer given inside one, so the same thread must be able to re-enter
 * it.
 */
#include "media/MediaDocument.h"

#include "kiln/Directory.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "media/AsyncOperationManager.h"
#include "media/LockPool.h"
#include "media/ModuleCallbackGuard.h"
#include "media/ScopedSDKStrings.h"
#include "tundra/SDKString.h"

namespace Wrenfold {
namespace {

bool IsMovieTypeCode(Kiln::UInt32 inCode) {
  // Each type code is listed in both byte orders, so a match does not depend on the order in which
  // the code was stored.
  for (Kiln::UInt32 code : {0x4D6F6F56u, 0x566F6F4Du, 0x44562020u, 0x20205644u, 0x56495641u, 0x41564956u})
    if (inCode == code) return true;
  return false;
}

}  // namespace

MediaDocument::MediaDocument(const UTF8String& inPath)
    : mLock(LockPool::Draw(LockPool::kMediaDocument)), mPath(inPath) {}

MediaDocument::~MediaDocument() {
  // The last reference is gone: no other thread reaches the document now.
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::~MediaDocument");
  // mOpened is set after clips and files were read, so a document already closed by
  // CloseAfterFailure is not closed a second time here.
  if (!mOpened || !mModule) return;
  try {
    mModule->CallModule(kMISel_CloseDocument, &mRecord, nullptr);
  } catch (...) {
    // A destructor lets nothing out.
  }
}

OptionalValue<Kiln::UInt64> MediaDocument::GetClipCount() {
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::GetClipCount");
  return mClipNames.CountOf<Kiln::UInt64>();
}

Kiln::ImmutableString MediaDocument::GetClipName(Kiln::UInt64 inIndex) {
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::GetClipName");
  if (!mClipNames.mValid || inIndex >= mClipNames.mValue.size()) return {};
  return mClipNames.mValue[inIndex];
}

void MediaDocument::GetDocumentRecord(ksMediaImporterDocumentRecord& outRecord) {
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::GetDocumentRecord");
  outRecord = mRecord;
}

Kiln::InterfaceRef<MediaImporterModule> MediaDocument::GetModule() {
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::GetModule");
  return mModule;
}

Kiln::SInt32 MediaDocument::Open(const boost::function<void(int)>& inCompletion, Kiln::SInt64& outOperationID) {
  // Refused here rather than failing later on the module's thread.
  if (inCompletion.empty()) return zepcore::kResult_Failure;
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::Open");
  // A stored completion doubles as the mark of a pending open, which an empty one could not be.
  if (!mCompletion.empty()) return zepcore::kResult_MediaOperationPending;
  if (mOpened) {
    // Opening again would leave the module's first open unclosed and list the files twice.
    outOperationID = 0;
    inCompletion(zepcore::kResult_Success);
    return zepcore::kResult_Success;
  }
  // Completion and operation id must be in place before TryNextModule, because a module may answer
  // inside the call. An answer on another thread waits for the lock until this function returns.
  mCompletion = inCompletion;
  const Kiln::SInt64 id = RequireAsyncOperationManager()->AllocateOperationID();
  Kiln::InterfaceRef<MediaImporterFactory> factory;
  GetMediaImporterFactory(factory);
  mCandidates.clear();
  if (factory) factory->FindModulesForExtension(MediaDocumentExtensionOf(mPath), mCandidates);
  mOperationID = id;
  const Kiln::SInt32 result = TryNextModule();
  if (zepcore::ResultSucceeded(result)) {
    outOperationID = mOperationID;  // 0 when the module answered inside the call
    return result;
  }
  // Reached when no module took the open and none answered: the failure goes back through the
  // return value alone. If a module answers inside the call with a failure and no candidate is
  // left, FinishOpen has passed that failure to the completion and Open returns 0.
  mOperationID = 0;
  mCompletion.clear();
  return result;
}

Kiln::SInt32 MediaDocument::TryNextModule() {
  Kiln::SInt32 result = zepcore::kResult_Unsupported;
  while (!mCandidates.empty()) {
    const MediaImporterFactory::ModuleRef candidate = *mCandidates.begin();
    // Removed before it is tried, so a failed answer arriving inside the open call continues with
    // the next candidate instead of repeating this one.
    mCandidates.erase(mCandidates.begin());
    mModule = Kiln::QueryConcrete<MediaImporterModule>(candidate);
    if (!mModule) {
      result = zepcore::kResult_Failure;
      continue;
    }
    ksSDKString path{};
    ksMediaImporterProbeTexts texts{};
    ScopedSDKStrings freed{&path, &texts.mText1, &texts.mText2};
    if (!Ost::SDKString::Allocate(mPath, path)) return zepcore::kResult_OutOfMemory;
    result = mModule->CallModule(kMISel_ProbeDocument, &path, &texts);
    if (zepcore::ResultFailed(result)) continue;

    const Kiln::SInt64 id = mOperationID;
    Kiln::InterfaceRef<AsyncOperationManager> registry = RequireAsyncOperationManager();
    // Every attempt registers the same id again, so the registration of an earlier attempt has to
    // be gone by now: taken by its answer or by TakeOperation below.
    result = registry->AddOperation(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IMediaDocument*>(this)));
    if (zepcore::ResultFailed(result)) return result;
    ksMediaImporterDocumentOpenRecord open{};
    // The open record borrows the probe's texts, which stay alive until this pass of the loop
    // ends, after the open call has returned.
    open.mProbeText1 = texts.mText1;
    open.mProbeText2 = texts.mText2;
    open.mContext = static_cast<uint64_t>(id);
    open.mCompletion = &MediaDocument::OpenCallback;
    // Shows an answer given inside the call, for example 0 before and 1 after. An answer on
    // another thread cannot raise the count while the lock is held here; the missing registration
    // reveals that one.
    const Kiln::UInt64 answersBefore = mAnswersReceived;
    result = mModule->CallModule(kMISel_OpenDocument, &open, nullptr);
    if (zepcore::ResultSucceeded(result)) return result;
    // A module that answered (here, or on its own thread, which took the registration) and then failed
    // the call: the answer decides, and no other module is tried.
    if (mAnswersReceived != answersBefore || !registry->TakeOperation(id)) return zepcore::kResult_Success;
  }
  return result;
}

void MediaDocument::OpenCallback(const ksMediaImporterDocumentRecord* inRecord, uint64_t inContext,
                                 int32_t inResult) noexcept {
  // The module calls this through a C function pointer and the function is noexcept, so an
  // escaping exception would end the process.
  CatchAllForModule([&] {
    DeliverOperationCompletion<MediaDocument>(static_cast<Kiln::SInt64>(inContext), [&](MediaDocument& document) {
      document.OnOpenComplete(inRecord, inResult);
    });
  });
}

void MediaDocument::OnOpenComplete(const ksMediaImporterDocumentRecord* inRecord, int32_t inPluginResult) {
  Kiln::CriticalSectionLock lock(mLock, "MediaDocument::OnOpenComplete");
  ++mAnswersReceived;
  Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inPluginResult);
  // Success without a record counts as a failure, since the record is dereferenced below; the next
  // candidate then gets its turn.
  if (zepcore::ResultSucceeded(result) && !inRecord) result = zepcore::kResult_Failure;
  if (zepcore::ResultFailed(result)) {
    if (!mCandidates.empty()) {
      const Kiln::SInt32 next = TryNextModule();
      if (zepcore::ResultSucceeded(next)) return;  // the next module has the open now
      result = next;
    }
  } else {
    // Stored first because ReadClipsAndFiles passes mRecord to the module. A failure there ends
    // the open: the module had accepted the file, so no other candidate is tried.
    mRecord = *inRecord;
    result = ReadClipsAndFiles();
  }
  FinishOpen(result);
}

Kiln::SInt32 MediaDocument::ReadClipsAndFiles() {
  // Names gather in a local list, so a failure halfway publishes none: with three clips and an
  // error on the second, GetClipCount stays not valid.
  std::vector<Kiln::ImmutableString> names;
  for (Kiln::UInt32 index = 0; index < mRecord.mClipCount; ++index) {
    ksMediaImporterClipInfoRecord info{};
    info.mIndex = index;
    ScopedSDKStrings freed{&info.mName, &info.mExtra1, &info.mExtra2};
    const Kiln::SInt32 result = mModule->CallModule(kMISel_GetClipInfo, &mRecord, &info);
    if (zepcore::ResultFailed(result)) return CloseAfterFailure(result);
    UTF8String name;
    Ost::SDKString::Find(info.mName, name);
    names.push_back(Kiln::ImmutableString::CreateDynamic(name));
  }
  const Kiln::SInt32 files = EnumerateFiles(*this, mModule, &mRecord, kMISel_GetDocumentFiles);
  if (zepcore::ResultFailed(files)) return CloseAfterFailure(files);
  mClipNames = {std::move(names), kValueState_Given, 1};
  mOpened = true;
  return zepcore::kResult_Success;
}

// The close call's own result is ignored, so the caller learns why the reading failed.
Kiln::SInt32 MediaDocument::CloseAfterFailure(Kiln::SInt32 inFailure) {
  mModule->CallModule(kMISel_CloseDocument, &mRecord, nullptr);
  return inFailure;
}

void MediaDocument::FinishOpen(Kiln::SInt32 inResult) {
  boost::function<void(int)> completion;
  completion.swap(mCompletion);
  // Open reads this field after TryNextModule returns, which is how an open that ended inside the
  // call reports operation id 0.
  mOperationID = 0;
  // Cleared first, so that the completion may open the document again.
  if (!completion.empty()) completion(inResult);
}

Kiln::InterfaceRef<IMediaDocument> CreateMediaDocumentFromFile(const UTF8String& inPath, ImportMediaMode) {
  return Kiln::MakeRef<IMediaDocument, MediaDocument>(inPath);
}

UTF8String MediaDocumentExtensionOf(const UTF8String& inPath) {
  const UTF16String path = zepcore::UTF8ToUTF16(inPath);
  UTF16String extension = Kiln::PathUtils::GetExtensionPart(path);
  if (!extension.empty()) extension.erase(0, 1);
  // The file's type code is asked for when the path yields no extension; otherwise the path text
  // alone decides.
  if (extension.empty() && IsMovieTypeCode(Kiln::File::GetOSFileType(path))) return "mov";
  return zepcore::UTF16ToUTF8(extension);
}

Kiln::SInt32 InitiateBrowseDirectory(const BrowseDirectoryCompletion& inCompletion, Kiln::SInt64& outOperationID,
                                     const UTF8String& inDirectory) {
  if (inCompletion.empty()) return zepcore::kResult_Failure;
  outOperationID = RequireAsyncOperationManager()->AllocateOperationID();
  MediaDocumentList documents;
  std::vector<UTF8String> folders;
  // Stays the result when the path is not a folder; the completion still runs, with both lists
  // empty.
  Kiln::SInt32 result = zepcore::kResult_NotAFolder;
  const UTF16String directory = zepcore::UTF8ToUTF16(inDirectory);
  if (Kiln::PathUtils::IsDirectory(directory)) {
    Kiln::InterfaceRef<MediaImporterFactory> factory;
    GetMediaImporterFactory(factory);
    for (const UTF16String& entry : Kiln::Directory::ConstructDirectory(directory).GetContainedPaths(false, 0xFFFFFFFFu)) {
      if (Kiln::PathUtils::IsDirectory(entry)) {
        folders.push_back(zepcore::UTF16ToUTF8(Kiln::PathUtils::GetFullFilePart(entry)));
        continue;
      }
      const UTF8String path = zepcore::UTF16ToUTF8(entry);
      MediaImporterFactory::CandidateSet candidates;
      // Claimed by extension alone, with no probe, so a listed document may still fail to open.
      // Without a factory no file is listed, yet sub-folders are and the result is 0. With
      // "a.mov", "b.txt" and folder "sub", and a module claiming just "mov", the completion gets
      // one document and "sub".
      if (factory) factory->FindModulesForExtension(MediaDocumentExtensionOf(path), candidates);
      if (!candidates.empty()) documents.push_back(CreateMediaDocumentFromFile(path, 0));
    }
    result = zepcore::kResult_Success;
  }
  inCompletion(documents, folders, result);
  return result;
}

}  // namespace Wrenfold
