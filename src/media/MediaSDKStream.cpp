/*
 * Opens or refreshes a stream in its importer module and brings up the stream's sources, one step
 * at a time. Initialize starts a step for a clip, RequestOperation one for a completion, and both
 * go on through RequestInfo to the module. The answer arrives in OnStreamInfo, which stores the
 * record, lists the sources and starts the new ones; the last source to report ends the step. The
 * state is guarded by mLock, while the module, the sources and whoever waits are called outside
 * its scopes. Each step has a tag, by which answers to an earlier step are recognized and ignored.
 */
#include "media/MediaSDKStream.h"

#include "media/AsyncOperationManager.h"
#include "media/MediaRequestWrapper.h"
#include "media/LockPool.h"
#include "media/MediaClip.h"
#include "media/ModuleCallbackGuard.h"
#include "media/ScopedSDKStrings.h"
#include "zepcore/Contract.h"

namespace Wrenfold {
namespace {

// The id under which the registry holds this wrapper type. A wrapper carries the stream and the
// step's tag, and Deliver hands both back to InfoCallback.
struct MediaSDKStreamWrapperID {
  KILN_INTERFACE_ID("{B97AAFC8-7DF8-4256-B20A-A1513620A1AA}")
};
using MediaSDKStreamWrapper = MediaRequestWrapper<MediaSDKStream, MediaSDKStreamWrapperID>;

}  // namespace

// Must be called without the stream lock, since the clip or the completion may call the stream
// again. A dropped step has mDue false, so nobody is called for it.
void MediaSDKStream::StepEnd::Tell() {
  if (!mDue) return;
  if (mClip) {
    mClip->StreamStepFinished(mResult, mClipTag);
  } else if (!mCompletion.empty()) {
    mCompletion(mResult);
  }
}

MediaSDKStream::MediaSDKStream() : mLock(LockPool::Draw(LockPool::kMediaSDKStream)) {}

// An exception must not leave a destructor, hence the guard. After an explicit Close this one
// returns at once.
MediaSDKStream::~MediaSDKStream() {
  CatchAllForModule([&] { Close(); });
}

// Only stores the description, and has to come before Initialize, whose module call uses the name
// and the module set here.
Kiln::SInt32 MediaSDKStream::InitializeStream(const Kiln::ImmutableString& inName,
                                              const zepcore::utility::Guid& inMediaType,
                                              const Kiln::InterfaceRef<MediaImporterModule>& inModule) {
  mDescription.Set(inName, inMediaType, inModule);
  return zepcore::kResult_Success;
}

// Starts the first step on behalf of a clip. A success means the clip is told through
// StreamStepFinished, possibly before this returns; after a failure it is not called.
Kiln::SInt32 MediaSDKStream::Initialize(Kiln::UInt32 inInfoMask, const Kiln::InterfaceRef<MediaClip>& inClip,
                                        const MediaImporterClipRecord& inClipRecord, StepTag inClipTag) {
  if (!inClip) throw Kiln::NullInterfaceException();
  StepTag tag = 0;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::Initialize");
    // One step at a time. A stored failure also refuses every later step, so a stream whose step
    // failed is not opened again.
    if (mClosed || mStepActive || zepcore::ResultFailed(mStoredResult)) return zepcore::kResult_MediaOperationPending;
    mStepActive = true;
    tag = ++mStepTag;
    mPendingClip = inClip;
    mPendingClipTag = inClipTag;
  }
  Kiln::SInt64 dropped = 0;  // the clip does not name the stream's operation
  return RequestInfo(inInfoMask, &inClipRecord, tag, dropped);
}

Kiln::SInt32 MediaSDKStream::RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                              Kiln::SInt64& outOperationID) {
  // Refused here rather than failing later on the module's thread.
  if (inCompletion.empty()) return zepcore::kResult_Failure;
  StepTag tag = 0;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::RequestOperation");
    // Nonzero once an answer with its source list has been stored; before that there is no stream
    // to refresh.
    if (mReadyMask == 0) return zepcore::kResult_MediaNoRecord;
    if (mClosed || mStepActive || zepcore::ResultFailed(mStoredResult)) return zepcore::kResult_MediaOperationPending;
    mStepActive = true;
    tag = ++mStepTag;
    mCompletion = inCompletion;
  }
  return RequestInfo(PublicToSDKInfoMask(inPublicMask), nullptr, tag, outOperationID);
}

// Ends the step at once when the information is already there, otherwise registers the operation
// and calls the module to open or refresh the stream. The caller must already have made the step
// active with inTag.
Kiln::SInt32 MediaSDKStream::RequestInfo(Kiln::UInt32 inInfoMask, const MediaImporterClipRecord* inClipRecord,
                                         StepTag inTag, Kiln::SInt64& outOperationID) {
  Kiln::InterfaceRef<AsyncOperationManager> registry = RequireAsyncOperationManager();
  MediaImporterStreamRecord streamRecord{};
  MediaImporterClipRecord clipRecord{};
  MediaImporterOpenRequest request{};
  Kiln::UInt32 selector = kMISel_OpenStream;
  void* param1 = &clipRecord;
  Kiln::SInt64 id = 0;
  StepEnd end;
  StepEnd dropped;  // a step that cannot run: let go without a call, after the lock
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::RequestInfo");
    // With a ready mask of 0111 and a request for 0101, all wanted bits are present and the module
    // is not called.
    if (mReadyMask != 0 && (mReadyMask & inInfoMask) == inInfoMask) {
      end = TakeStepEndLocked(zepcore::kResult_Success);
    } else {
      if (mReadyMask != 0) {
        selector = kMISel_RefreshStream;
        // A copy, because the module call below runs without the lock that guards mRecord.
        streamRecord = mRecord;
        param1 = &streamRecord;
      } else {
        const MediaImporterClipRecord* inClipInfo = inClipRecord;
        if (!ZEP_INPUT_CONTRACT(inClipInfo != NULL)) {
          dropped = DropStepLocked();
          return zepcore::kResult_Failure;
        }
        clipRecord = *inClipInfo;
      }
      // The bits already there are asked for again, because the answer replaces the record and the
      // ready mask as a whole: 0001 ready and 0100 wanted gives 0101.
      request.mInfoMask = mReadyMask | inInfoMask;
      id = registry->AllocateOperationID();
      // Registered before the module call so that an answer inside the call finds it. The wrapper
      // also keeps the stream alive until then.
      registry->AddOperation(id, MediaSDKStreamWrapper::Create(Kiln::InterfaceRef<MediaSDKStream>(this), inTag));
    }
  }
  if (end.mDue) {
    end.Tell();
    return zepcore::kResult_Success;
  }

  // The module call runs without the stream lock: an answer inside it ends the step and tells the
  // clip or the caller, which must not find this lock held.
  Kiln::SInt32 result = zepcore::kResult_OutOfMemory;
  // If the name cannot be allocated, the module is not called and the out-of-memory result takes
  // the failure path below.
  if (Ost::SDKString::Allocate(mDescription.mName.GetCString(), request.mStreamName)) {
    ScopedSDKStrings freed{&request.mStreamName};
    request.mContext = static_cast<uint64_t>(id);
    request.mCompletion = &MediaSDKStream::InfoCallback;
    result = mDescription.mModule->CallModule(selector, param1, &request);
  }
  outOperationID = id;
  if (zepcore::ResultSucceeded(result)) return result;
  // A module that answered and then failed the call: its answer decides.
  if (!registry->TakeOperation(id)) return zepcore::kResult_Success;
  // The step never ran: its clip or completion is let go without a call.
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::RequestInfo");
  // The lock was free during the call, so the step may have been dropped by Close; the tag keeps a
  // newer step from being dropped in its place.
  if (mStepActive && mStepTag == inTag) dropped = DropStepLocked();
  return result;
}

void MediaSDKStream::InfoCallback(const MediaImporterStreamRecord* inRecord, uint64_t inContext,
                                  int32_t inResult) noexcept {
  MediaSDKStreamWrapper::Deliver(inContext, [&](MediaSDKStream& inTarget, Kiln::UInt64 inTag) { inTarget.OnStreamInfo(inRecord, inResult, inTag); });
}

// Runs in three parts: store the record under the lock, list the sources without it because that
// calls the module, then lock again to publish the list and start the new sources. The tag is
// checked on every return to the lock, since Close may have come in between.
void MediaSDKStream::OnStreamInfo(const MediaImporterStreamRecord* inRecord, int32_t inPluginResult, StepTag inTag) {
  Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inPluginResult);
  if (zepcore::ResultSucceeded(result) && !inRecord) result = zepcore::kResult_Failure;
  MediaImporterStreamRecord record{};
  SourceList known;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::OnStreamInfo");
    if (mClosed || !mStepActive || inTag != mStepTag) return;  // an answer of no outstanding step
    if (zepcore::ResultSucceeded(result)) {
      mRecord = *inRecord;
      mOpenInModule = true;  // whatever fails below, the module holds the stream now
      record = mRecord;
      result = CatchAllForModule(zepcore::kResult_Failure, [&] {
        FillMediaSourceProperties(mDescription.mProperties, record.mTime, record.mAudio, record.mVideo);
        return zepcore::kResult_Success;
      });
      if (mSources.mValid) known = mSources.mValue;
    }
  }

  SourceList listed;
  SourceList toOpen;
  if (zepcore::ResultSucceeded(result)) result = ListSources(record, known, listed, toOpen);

  StepEnd end;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::OnStreamInfo");
    if (mClosed || !mStepActive || inTag != mStepTag) return;
    if (zepcore::ResultFailed(result)) {
      end = TakeStepEndLocked(result);
      toOpen.clear();  // made by the listing, never opened: nothing to close
    } else {
      mSources = {std::move(listed), kValueState_Given, 1};
      mReadyMask = record.mInfoMask;
      // All new sources are counted before the first one starts, so an early report cannot bring
      // the count to zero too soon. Sources known from an earlier step are not asked again and not
      // counted.
      mPendingSources += toOpen.size();
      // Keeps SourceStepFinished from ending the step while the loop below still starts sources,
      // even if the count reaches zero meanwhile.
      mDispatching = true;
    }
  }
  if (end.mDue) {
    end.Tell();
    return;
  }

  const Kiln::InterfaceRef<MediaSDKStream> self(this);
  for (size_t index = 0; index < toOpen.size(); ++index) {
    const Kiln::SInt32 started = toOpen[index]->RequestSourceInfo(record.mInfoMask, self, inTag);
    if (zepcore::ResultFailed(started)) {
      // This source and the ones after it report nothing.
      Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::OnStreamInfo");
      if (inTag == mStepTag) {
        // If the second of three sources fails to start, index is 1 and 3 - 1 = 2 reports are
        // taken off, which leaves the one of the first source.
        mPendingSources -= toOpen.size() - index;
        mStoredResult = started;
      }
      break;
    }
  }
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::OnStreamInfo");
    if (inTag != mStepTag || !mStepActive) return;
    // From here on the last report ends the step. If all have already reported, or there was
    // nothing new to open, it ends right here.
    mDispatching = false;
    // The step ends when its last source has reported, with the failure one of them had.
    if (mPendingSources == 0) end = TakeStepEndLocked(mStoredResult);
  }
  end.Tell();
}

// Asks the module for each source by index and reuses a known source of the same name, so its
// state survives a refresh. Others are created and also put in outNew, but not opened. A failure
// returns with the lists partly filled, and the caller then does not publish them.
Kiln::SInt32 MediaSDKStream::ListSources(const MediaImporterStreamRecord& inRecord, const SourceList& inKnown,
                                         SourceList& outList, SourceList& outNew) {
  MediaImporterStreamRecord record = inRecord;
  for (Kiln::UInt32 index = 0; index < inRecord.mSourceCount; ++index) {
    ksMediaImporterSourceInfoRecord info{};
    info.mIndex = index;
    // Frees the module's strings at the end of each pass, so the name is copied into text before
    // that.
    ScopedSDKStrings freed{&info.mName, &info.mExtra};
    const Kiln::SInt32 result = mDescription.mModule->CallModule(kMISel_GetSourceInfo, &record, &info);
    if (zepcore::ResultFailed(result)) return result;
    UTF8String text;
    Ost::SDKString::Find(info.mName, text);
    const Kiln::ImmutableString name = Kiln::ImmutableString::CreateDynamic(text);
    Kiln::InterfaceRef<MediaSDKSource> source;
    for (const Kiln::InterfaceRef<MediaSDKSource>& candidate : inKnown)
      if (candidate->GetName() == name) source = candidate;
    if (!source) {
      source = Kiln::InterfaceRef<MediaSDKSource>(new MediaSDKSource);
      source->InitializeSource(name, mDescription.mMediaType, mDescription.mModule);
      outNew.push_back(source);
    }
    outList.push_back(source);
  }
  return zepcore::kResult_Success;
}

// Called by a source when its part of the step is done. A failure is kept even if later sources
// succeed, and of several failures the last one counts.
void MediaSDKStream::SourceStepFinished(Kiln::SInt32 inResult, StepTag inTag) {
  StepEnd end;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::SourceStepFinished");
    if (mClosed || !mStepActive || inTag != mStepTag || mPendingSources == 0) return;
    --mPendingSources;
    if (zepcore::ResultFailed(inResult)) mStoredResult = inResult;
    if (mPendingSources == 0 && !mDispatching) end = TakeStepEndLocked(mStoredResult);
  }
  end.Tell();
}

// Swapping leaves the members empty, so the step can be told only once. The caller holds the lock
// here and calls Tell after releasing it. The result is stored too, and a failure there refuses
// later steps.
MediaSDKStream::StepEnd MediaSDKStream::TakeStepEndLocked(Kiln::SInt32 inResult) {
  StepEnd end;
  end.mDue = true;
  end.mResult = inResult;
  end.mClip.Swap(mPendingClip);
  end.mClipTag = mPendingClipTag;
  end.mCompletion.swap(mCompletion);
  mStoredResult = inResult;
  mStepActive = false;
  return end;
}

// Hands the clip and the completion out so that their last references are released outside the
// lock. The stored result is left as it was.
MediaSDKStream::StepEnd MediaSDKStream::DropStepLocked() {
  StepEnd dropped;
  dropped.mClip.Swap(mPendingClip);
  dropped.mCompletion.swap(mCompletion);
  mStepActive = false;
  return dropped;
}

void MediaSDKStream::Close() {
  SourceList sources;
  MediaImporterStreamRecord record{};
  bool closeInModule = false;
  StepEnd dropped;  // let go without a call, after everything else
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::Close");
    if (mClosed) return;
    // Set first, so that new steps are refused and answers still on their way are ignored in
    // OnStreamInfo and SourceStepFinished.
    mClosed = true;
    if (mSources.mValid) sources = mSources.mValue;
    // True once the module has answered an open with a record, even if listing the sources failed
    // afterwards; otherwise there is nothing to close in the module.
    closeInModule = mOpenInModule;
    record = mRecord;
    dropped = DropStepLocked();
  }
  // The sources first: the module sees no child outlive its parent.
  for (const Kiln::InterfaceRef<MediaSDKSource>& source : sources) source->Close();
  if (closeInModule && mDescription.mModule) mDescription.mModule->CallModule(kMISel_CloseStream, &record, nullptr);
}

void MediaSDKStream::GetStreamRecord(MediaImporterStreamRecord& outRecord) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::GetStreamRecord");
  outRecord = mRecord;
}

OptionalValue<Kiln::UInt64> MediaSDKStream::GetSourceCount() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::GetSourceCount");
  return mSources.CountOf<Kiln::UInt64>();
}

Kiln::InterfaceRef<MediaSDKSource> MediaSDKStream::GetSDKSource(Kiln::UInt64 inIndex) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKStream::GetSDKSource");
  // Gives an empty reference before the first listing and for an index past the end, so callers
  // have to check it.
  if (!mSources.mValid || inIndex >= mSources.mValue.size()) return {};
  return mSources.mValue[inIndex];
}

}  // namespace Wrenfold
