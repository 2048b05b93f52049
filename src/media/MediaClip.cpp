/*
 * Opens a clip in its importer module and serves queued requests for it one at a time.
 * RequestOperation queues a request and, when the queue was empty, has ProcessRequests answer it
 * from what is ready or call the module. The answer reaches OnOpenComplete through OpenCallback,
 * which reads the stream list and starts the streams; the last stream to report ends the step and
 * moves the queue on. mLock guards this shared state, while module calls, stream calls and
 * completions run outside it. A failed open or stream start is kept in mStoredResult and refuses
 * later requests.
 */
#include "media/MediaClip.h"

#include "calder/MediaTypes.h"
#include "media/AsyncOperationManager.h"
#include "media/LockPool.h"
#include "media/ModuleCallbackGuard.h"
#include "media/ScopedSDKStrings.h"

namespace Wrenfold {

// Clips can share a lock: the 65th one made draws entry 1 again, as the first did. Long work under
// it would hold up unrelated clips.
MediaClip::MediaClip() : mLock(LockPool::Draw(LockPool::kMediaClip)) {}

MediaClip::~MediaClip() {
  // The last reference is gone: no stream step and no module call of the clip is outstanding.
  CatchAllForModule([&] { CloseInModule(); });
}

// Members are set after both checks, so a clip that fails here gets no document or module and
// RequestOperation turns it away.
Kiln::SInt32 MediaClip::InitializeFromDocument(const Kiln::InterfaceRef<IMediaDocument>& inDocument,
                                               const Kiln::ImmutableString& inName) {
  Kiln::InterfaceRef<MediaDocument> document = Kiln::QueryConcrete<MediaDocument>(inDocument);
  if (!document) return zepcore::kResult_Failure;
  Kiln::InterfaceRef<MediaImporterModule> module = document->GetModule();
  if (!module) return zepcore::kResult_Failure;
  mName = inName;
  mDocument = std::move(document);
  mModule = std::move(module);
  return zepcore::kResult_Success;
}

void MediaClip::SetSerializedData(const CL::BinaryData& inData) {
  mSerializedData = {inData, kValueState_Incomplete, 1};
}

OptionalValue<Kiln::UInt64> MediaClip::GetStreamCount() {
  // Under the lock: a refresh replaces the list.
  Kiln::CriticalSectionLock lock(mLock, "MediaClip::GetStreamCount");
  return mStreams.CountOf<Kiln::UInt64>();
}

// The reference taken under the lock keeps the stream alive if a refresh replaces the list
// meanwhile. An index out of range, or a list not yet read, gives an empty reference.
Kiln::InterfaceRef<IMediaStream> MediaClip::GetStream(Kiln::UInt64 inIndex) {
  Kiln::InterfaceRef<MediaSDKStream> stream;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::GetStream");
    if (!mStreams.mValid || inIndex >= mStreams.mValue.size()) return {};
    stream = mStreams.mValue[inIndex];
  }
  auto* pub = new MediaStream;
  Kiln::InterfaceRef<IMediaStream> answer(static_cast<IMediaStream*>(pub));
  pub->Initialize(stream, Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IMediaClip*>(this)));
  return answer;
}

void MediaClip::GetClipRecord(MediaImporterClipRecord& outRecord) {
  Kiln::CriticalSectionLock lock(mLock, "MediaClip::GetClipRecord");
  outRecord = mRecord;
}

// The caller whose request is alone in the queue drives it; others leave theirs for the step under
// way. In the driving case outOperationID is written after ProcessRequests returns, so the
// completion may run before the caller has the id.
Kiln::SInt32 MediaClip::RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                         Kiln::SInt64& outOperationID) {
  Kiln::SInt64 id = 0;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::RequestOperation");
    if (zepcore::ResultFailed(mStoredResult)) return mStoredResult;
    if (!mDocument || !mModule) return zepcore::kResult_Failure;
    // Refused here rather than failing later on the module's thread.
    if (inCompletion.empty()) return zepcore::kResult_Failure;
    id = RequireAsyncOperationManager()->AllocateOperationID();
    mRequests.push_back({inPublicMask, inCompletion, id});
    if (mRequests.size() != 1) {
      outOperationID = id;
      return zepcore::kResult_Success;
    }
  }
  const Kiln::SInt32 result = ProcessRequests();
  if (zepcore::ResultSucceeded(result)) outOperationID = id;
  return result;
}

// Call with mLock released: a completion is the requester's code and may ask this clip for another
// operation.
void MediaClip::Call(Completions& ioDone) {
  for (auto& [completion, result] : ioDone) completion(result);
  ioDone.clear();
}

// Answers what needs no module call, then starts at most one step. It returns when the queue is
// empty, a step is already running or the module has accepted the call.
Kiln::SInt32 MediaClip::ProcessRequests() {
  Kiln::SInt32 answer = zepcore::kResult_Success;
  const Kiln::InterfaceRef<AsyncOperationManager> registry = RequireAsyncOperationManager();
  for (;;) {
    Completions done;
    MediaImporterClipOpenRequest open{};
    MediaImporterClipRecord record{};
    Kiln::UInt32 selector = kMISel_OpenClip;
    Kiln::SInt64 id = 0;
    {
      Kiln::CriticalSectionLock lock(mLock, "MediaClip::ProcessRequests");
      while (!mStepActive && !mRequests.empty()) {
        ClipRequest& front = mRequests.front();
        // After a failure no request reaches the module, and stale ready bits answer none.
        if (zepcore::ResultFailed(mStoredResult)) {
          done.emplace_back(std::move(front.mCompletion), mStoredResult);
          mRequests.pop_front();
          continue;
        }
        // With ready bits 6, a request for 2 is answered at once and one for 8 goes to the module.
        // Without the test for 0, a request with mask 0 would match a clip that was never opened.
        if (mReadyMask != 0 && (mReadyMask & front.mMask) == front.mMask) {
          done.emplace_back(std::move(front.mCompletion), zepcore::kResult_Success);
          mRequests.pop_front();
          continue;
        }
        // The request stays at the front of the queue during its step; FinishStepLocked removes
        // it.
        mStepActive = true;
        mStepID = id = front.mOperationID;
        // The ready bits are asked for again because OnOpenComplete overwrites mReadyMask with the
        // new record's: ready 6 and wanted 8 make 14 before conversion.
        open.mInfoMask = PublicToSDKInfoMask(front.mMask | mReadyMask);
        if (mReadyMask != 0) selector = kMISel_RefreshClip;
        record = mRecord;
      }
    }
    Call(done);
    // Operation ids start at 1, so 0 means that no step was started in this pass.
    if (id == 0) return answer;

    // The module call runs without the clip lock: an answer inside it starts the streams, which report
    // back to the clip.
    Kiln::SInt32 result = registry->AddOperation(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IMediaClip*>(this)));
    if (zepcore::ResultSucceeded(result)) {
      mDocument->GetDocumentRecord(open.mDocument);
      result = zepcore::kResult_OutOfMemory;
      if (Ost::SDKString::Allocate(mName.GetCString(), open.mClipName)) {
        ScopedSDKStrings freed{&open.mClipName};
        open.mContext = static_cast<uint64_t>(id);
        open.mCompletion = &MediaClip::OpenCallback;
        result = selector == kMISel_RefreshClip ? mModule->CallModule(selector, &record, &open)
                                                : mModule->CallModule(selector, &open, nullptr);
      }
      // The answer may have run inside the call or may still come; either way OnOpenComplete
      // carries the queue on, so nothing is touched here.
      if (zepcore::ResultSucceeded(result)) return result;
      // A module that answered and then failed the call: its answer decides.
      if (!registry->TakeOperation(id)) return zepcore::kResult_Success;
    }
    // The request never reached the module: it fails alone and the queue goes on.
    {
      Kiln::CriticalSectionLock lock(mLock, "MediaClip::ProcessRequests");
      if (mStepActive && mStepID == id) FinishStepLocked(result, done);
    }
    Call(done);
    answer = result;
  }
}

// The context is the operation id and not a pointer to the clip, so an answer whose registration
// was already taken finds nothing.
void MediaClip::OpenCallback(const MediaImporterClipRecord* inRecord, uint64_t inContext, int32_t inResult) noexcept {
  CatchAllForModule([&] {
    const Kiln::SInt64 id = static_cast<Kiln::SInt64>(inContext);
    DeliverOperationCompletion<MediaClip>(id, [&](MediaClip& clip) { clip.OnOpenComplete(inRecord, inResult, id); });
  });
}

void MediaClip::OnOpenComplete(const MediaImporterClipRecord* inRecord, int32_t inPluginResult, Kiln::SInt64 inOperationID) {
  Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inPluginResult);
  if (zepcore::ResultSucceeded(result) && !inRecord) result = zepcore::kResult_Failure;
  StreamList known;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
    if (!mStepActive || mStepID != inOperationID) return;  // an answer of no outstanding request
    if (mStreams.mValid) known = mStreams.mValue;
  }

  MediaImporterClipRecord record{};
  StreamList streams;
  StreamList gone;
  if (zepcore::ResultSucceeded(result)) {
    record = *inRecord;
    {
      // Open in the module from here on: a failure below closes it.
      Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
      // Stored before the streams are read, because CloseInModule, called when that fails, takes
      // the record and the open flag from the members.
      mRecord = record;
      mOpenInModule = true;
    }
    result = ReadStreamsAndFiles(record, known, streams, gone);
  }
  Completions done;
  if (zepcore::ResultFailed(result)) {
    // The stream objects made for this record were never opened: they go without a module call.
    streams.clear();
    {
      Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
      // Waiting requests are answered from the newest on, then the one being served: with A, B and
      // C queued, the completions run in the order C, B, A.
      StoreFailureLocked(result, done);
      FinishStepLocked(result, done);
    }
    Call(done);
    ProcessRequests();
    return;
  }

  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
    mReadyMask = SDKToPublicInfoMask(record.mInfoMask);
    mStreams = {streams, kValueState_Given, 1};
    // Holds StreamStepFinished back while the loop runs: if the first of two streams reports
    // inside its start, the count falls from 1 to 0 and the request would end before the second is
    // started.
    mDispatching = true;
  }
  // Streams the refreshed record no longer names.
  for (const Kiln::InterfaceRef<MediaSDKStream>& stream : gone) stream->Close();

  const Kiln::InterfaceRef<MediaClip> self(this);
  for (const Kiln::InterfaceRef<MediaSDKStream>& stream : streams) {
    {
      Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
      ++mPendingStreams;  // before the start: the stream may report inside it
    }
    const Kiln::SInt32 started = stream->Initialize(record.mInfoMask, self, record, inOperationID);
    if (zepcore::ResultFailed(started)) {
      Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
      // The stream that failed to start is not waited for; those started before it still are.
      --mPendingStreams;
      StoreFailureLocked(started, done);
      break;  // no further stream is started
    }
  }
  bool finished = false;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::OnOpenComplete");
    mDispatching = false;
    // The request completes when its last stream has reported, with the failure one of them had.
    if (mStepActive && mStepID == inOperationID && mPendingStreams == 0) {
      FinishStepLocked(mStoredResult, done);
      finished = true;
    }
  }
  Call(done);
  if (finished) ProcessRequests();
}

// Builds outList in record order, reusing known objects that match by name and type. Known streams
// V and A against a record naming V and B keep V, make B and put A into outGone. A failure closes
// the clip in the module before returning and leaves outGone empty.
Kiln::SInt32 MediaClip::ReadStreamsAndFiles(MediaImporterClipRecord& ioRecord, const StreamList& inKnown,
                                            StreamList& outList, StreamList& outGone) {
  for (Kiln::UInt32 index = 0; index < ioRecord.mStreamCount; ++index) {
    MediaImporterStreamInfoRecord info{};
    info.mIndex = index;
    ScopedSDKStrings freed{&info.mName, &info.mExtra};
    const Kiln::SInt32 result = mModule->CallModule(kMISel_GetStreamInfo, &ioRecord, &info);
    if (zepcore::ResultFailed(result)) {
      CloseInModule();
      return result;
    }
    UTF8String text;
    Ost::SDKString::Find(info.mName, text);
    const Kiln::ImmutableString name = Kiln::ImmutableString::CreateDynamic(text);
    const zepcore::utility::Guid type = info.mKind == kMIStreamKind_Audio ? CL::kMediaType_Audio : CL::kMediaType_Video;
    Kiln::InterfaceRef<MediaSDKStream> stream;
    // A refresh keeps the stream objects it still names, so public streams over them stay current.
    for (const Kiln::InterfaceRef<MediaSDKStream>& candidate : inKnown)
      if (candidate->GetName() == name && candidate->GetMediaType() == type) stream = candidate;
    if (!stream) {
      stream = Kiln::InterfaceRef<MediaSDKStream>(new MediaSDKStream);
      stream->InitializeStream(name, type, mModule);
    }
    outList.push_back(stream);
  }
  const Kiln::SInt32 files = EnumerateFiles(*this, mModule, &ioRecord, kMISel_GetClipFiles);
  if (zepcore::ResultFailed(files)) {
    CloseInModule();
    return files;
  }
  for (const Kiln::InterfaceRef<MediaSDKStream>& old : inKnown) {
    bool kept = false;
    for (const Kiln::InterfaceRef<MediaSDKStream>& stream : outList) kept = kept || stream.Get() == old.Get();
    if (!kept) outGone.push_back(old);
  }
  return zepcore::kResult_Success;
}

// A report for another operation, or with no stream pending, is dropped, so the count cannot fall
// below zero. A failure turns waiting requests away at once, but the one being served is answered
// after its last stream has reported.
void MediaClip::StreamStepFinished(Kiln::SInt32 inResult, Kiln::SInt64 inOperationID) {
  Completions done;
  bool finished = false;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::StreamStepFinished");
    if (!mStepActive || mStepID != inOperationID || mPendingStreams == 0) return;
    --mPendingStreams;
    if (zepcore::ResultFailed(inResult)) StoreFailureLocked(inResult, done);
    if (mPendingStreams == 0 && !mDispatching) {
      FinishStepLocked(mStoredResult, done);
      finished = true;
    }
  }
  Call(done);
  if (finished) ProcessRequests();
}

// Call with mLock held. The step's request is at the front because new ones join at the back; its
// completion goes to ioDone, to be called once the lock is released.
void MediaClip::FinishStepLocked(Kiln::SInt32 inResult, Completions& ioDone) {
  mStepActive = false;
  mStepID = 0;
  if (mRequests.empty()) return;
  ioDone.emplace_back(std::move(mRequests.front().mCompletion), inResult);
  mRequests.pop_front();
}

// Call with mLock held. A later failure replaces an earlier one. The front request is spared
// because it belongs to the step under way, which FinishStepLocked ends.
void MediaClip::StoreFailureLocked(Kiln::SInt32 inFailure, Completions& ioDone) {
  mStoredResult = inFailure;
  while (mRequests.size() > 1) {
    ioDone.emplace_back(std::move(mRequests.back().mCompletion), inFailure);
    mRequests.pop_back();
  }
}

void MediaClip::CloseInModule() {
  StreamList streams;
  MediaImporterClipRecord record{};
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::CloseInModule");
    if (mStreams.mValid) streams = mStreams.mValue;
    record = mRecord;
  }
  // The streams first: the module sees no child outlive its parent.
  for (const Kiln::InterfaceRef<MediaSDKStream>& stream : streams) stream->Close();
  bool close = false;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaClip::CloseInModule");
    // Read and cleared under one lock, so the module gets a single close per open even when a
    // failed read closed the clip and the destructor comes here again.
    close = mOpenInModule;
    mOpenInModule = false;
  }
  if (close && mModule) mModule->CallModule(kMISel_CloseClip, &record, nullptr);
}

// The reference in answer owns the clip from the start, so the early return releases it. The
// module opens nothing yet; that waits for the first RequestOperation.
Kiln::InterfaceRef<IMediaClip> CreateMediaClipFromMediaDocument(Kiln::InterfaceRef<IMediaDocument> inDocument,
                                                                const Kiln::ImmutableString& inClipName) {
  auto* clip = new MediaClip;
  Kiln::InterfaceRef<IMediaClip> answer(static_cast<IMediaClip*>(clip));
  if (zepcore::ResultFailed(clip->InitializeFromDocument(inDocument, inClipName))) return {};
  return answer;
}

Kiln::InterfaceRef<IMediaClip> CreateMediaClipFromSerializedData(const UTF8String&, CL::BinaryData& inData) {
  auto* clip = new MediaClip;
  Kiln::InterfaceRef<IMediaClip> answer(static_cast<IMediaClip*>(clip));
  clip->SetSerializedData(inData);
  return answer;
}

}  // namespace Wrenfold
