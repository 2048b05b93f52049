/*
 * Opens one source in its importer module, keeps the record that the answer brings and closes the
 * source again. RequestSourceInfo registers the open and calls the module; the answer travels
 * through SourceInfoCallback to OnSourceInfo, which stores the record, fills the properties and
 * reports to the waiting stream. A held mOwnerStream marks an open as outstanding, and mLock
 * guards it together with the record and the closed flag. InitializeSource has to come first,
 * because an open without a module throws.
 */
#include "media/MediaSDKSource.h"

#include "media/AsyncOperationManager.h"
#include "media/MediaRequestWrapper.h"
#include "media/LockPool.h"
#include "media/MediaSDKStream.h"
#include "media/ModuleCallbackGuard.h"
#include "tundra/SDKString.h"

namespace Wrenfold {
namespace {

struct MediaSDKSourceWrapperID {
  KILN_INTERFACE_ID("{6E6CEFCB-9492-4370-8BCF-9922D030DC7F}")
};
using MediaSDKSourceWrapper = MediaRequestWrapper<MediaSDKSource, MediaSDKSourceWrapperID>;

}  // namespace

MediaSDKSource::MediaSDKSource() : mLock(LockPool::Draw(LockPool::kMediaSDKSource)) {}

// Close may throw, and an exception leaving a destructor would end the process, so it is caught
// here. After an earlier Close this does nothing.
MediaSDKSource::~MediaSDKSource() {
  CatchAllForModule([&] { Close(); });
}

Kiln::SInt32 MediaSDKSource::InitializeSource(const Kiln::ImmutableString& inName,
                                              const zepcore::utility::Guid& inMediaType,
                                              const Kiln::InterfaceRef<MediaImporterModule>& inModule) {
  mDescription.Set(inName, inMediaType, inModule);
  return zepcore::kResult_Success;
}

// The flag and the record are set in one locked section, so once this answers true GetSourceRecord
// gives the module's record. Close clears neither.
bool MediaSDKSource::HasRecord() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::HasRecord");
  return mRecordObtained;
}

void MediaSDKSource::GetSourceRecord(MediaImporterSourceRecord& outRecord) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::GetSourceRecord");
  outRecord = mRecord;
}

// Opening

Kiln::SInt32 MediaSDKSource::RequestSourceInfo(Kiln::UInt32 inInfoMask, const Kiln::InterfaceRef<MediaSDKStream>& inStream,
                                               StepTag inTag) {
  if (!inStream || !mDescription.mModule) throw Kiln::NullInterfaceException();
  MediaImporterSourceOpenRecord open{};
  inStream->GetStreamRecord(open.mStream);  // before the source lock: the stream is the parent

  const Kiln::InterfaceRef<AsyncOperationManager> registry = RequireAsyncOperationManager();
  Kiln::SInt64 id = 0;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::RequestSourceInfo");
    // Tested under the same lock that later sets mOwnerStream, so of two simultaneous opens only
    // one gets through.
    if (mClosed || mOwnerStream) return zepcore::kResult_MediaOperationPending;
    id = registry->AllocateOperationID();
    // The wrapper's counted reference keeps this source alive until the registration is taken.
    // Each open gets a new tag: if the first has 1 and the second 2, a late answer carrying 1 no
    // longer matches mOpenTag and is dropped.
    const Kiln::SInt32 added =
        registry->AddOperation(id, MediaSDKSourceWrapper::Create(Kiln::InterfaceRef<MediaSDKSource>(this), ++mOpenTag));
    if (zepcore::ResultFailed(added)) return added;
    mOwnerStream = inStream;
    mOwnerTag = inTag;
  }

  // The module call runs without the source lock: an answer inside it reports to the stream, which
  // must not find this lock held.
  if (!Ost::SDKString::Allocate(mDescription.mName.GetCString(), open.mSourceName)) {
    // The module has not been called with this id, so no answer will take the registration; it is
    // removed here, and the owner is cleared so that a later open is not refused as pending.
    registry->RemoveOperation(id);
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::RequestSourceInfo");
    mOwnerStream = nullptr;
    return zepcore::kResult_OutOfMemory;
  }
  open.mInfoMask = inInfoMask;
  open.mContext = static_cast<uint64_t>(id);
  open.mCompletion = &MediaSDKSource::SourceInfoCallback;
  const Kiln::SInt32 result = mDescription.mModule->CallModule(kMISel_OpenSource, &open, nullptr);
  Ost::SDKString::Deallocate(open.mSourceName);
  if (zepcore::ResultSucceeded(result)) return result;
  // A module that answered and then failed the call: its answer decides (it reached the stream).
  if (!registry->TakeOperation(id)) return zepcore::kResult_Success;
  // Declared before the lock so that it is destroyed after it: the reference to the stream is let
  // go with mLock already released.
  Kiln::InterfaceRef<MediaSDKStream> dropped;
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::RequestSourceInfo");
  dropped.Swap(mOwnerStream);
  return result;
}

void MediaSDKSource::SourceInfoCallback(const MediaImporterSourceRecord* inRecord, uint64_t inContext,
                                        int32_t inResult) noexcept {
  MediaSDKSourceWrapper::Deliver(inContext, [&](MediaSDKSource& inTarget, Kiln::UInt64 inTag) { inTarget.OnSourceInfo(inRecord, inResult, inTag); });
}

// inTag is the source's own open tag from the wrapper, not the stream's step tag, which is read
// from mOwnerTag and handed back to the stream.
void MediaSDKSource::OnSourceInfo(const MediaImporterSourceRecord* inRecord, int32_t inPluginResult, StepTag inTag) {
  Kiln::InterfaceRef<MediaSDKStream> stream;
  StepTag streamTag = 0;
  Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inPluginResult);
  // A success without a record counts as a failure, so the copy below always has a record to read.
  if (zepcore::ResultSucceeded(result) && !inRecord) result = zepcore::kResult_Failure;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::OnSourceInfo");
    if (inTag != mOpenTag || !mOwnerStream) return;  // not the open that is outstanding
    // Emptying the owner ends the outstanding open before the stream is told, so the stream can
    // start another from within its callback.
    stream.Swap(mOwnerStream);
    streamTag = mOwnerTag;
    if (zepcore::ResultSucceeded(result) && !mClosed) {
      mRecord = *inRecord;
      // Set before the properties are filled: if filling throws, the stream hears a failure, but
      // Close still closes the source that the module opened.
      mRecordObtained = true;
      const MediaImporterSourceRecord record = mRecord;
      result = CatchAllForModule(zepcore::kResult_Failure, [&] {
        FillMediaSourceProperties(mDescription.mProperties, record.mTime, record.mAudio, record.mVideo);
        return zepcore::kResult_Success;
      });
    }
  }
  stream->SourceStepFinished(result, streamTag);
}

void MediaSDKSource::Close() {
  MediaImporterSourceRecord record{};
  Kiln::InterfaceRef<MediaSDKStream> owner;
  bool hasRecord = false;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::Close");
    if (mClosed) return;
    // Set under the lock, so of several calls only the first goes on and the module gets at most
    // one close.
    mClosed = true;
    owner.Swap(mOwnerStream);  // an open outstanding: its answer is dropped
    hasRecord = mRecordObtained;
    // A local copy lets the module call below run without the lock.
    record = mRecord;
  }
  // Closed first, so no request starts after these are cancelled.
  CancelOutstandingRequests();
  if (hasRecord && mDescription.mModule) mDescription.mModule->CallModule(kMISel_CloseSource, &record, nullptr);
}

}  // namespace Wrenfold
