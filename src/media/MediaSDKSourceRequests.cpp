// The requests of a media source: audio reads (selectors 90-92) and video frames (selectors 80-82).
//
// Callers that ask for the same request id while it is outstanding share one module request. Every
// module request is registered under its operation id as a MediaSDKSourceRequest, which holds the
// source and the request's buffers (the samples, the host's KPix) until the module answers, even
// after a cancel or the close of the source, so the module never writes into freed memory; a late
// answer then finds the request no longer pending and tells nobody.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "media/AsyncOperationManager.h"
#include "media/MediaSDKSource.h"
#include "media/ModuleCallbackGuard.h"
#include "pictor/KPix.h"
#include "pictor/PixelFormats.h"

namespace Wrenfold {

// Made by StartRequestLocked and found again by the module callbacks through
// DeliverOperationCompletion, which looks it up by operation id. Its members are fixed at
// construction, so a callback reads them without a lock. The reference to the source keeps the
// source alive for as long as the request is registered.
class MediaSDKSourceRequest final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown, MediaSDKSourceRequest)

 public:
  // The implementation id; the registry hands it back to the request's completion.
  KILN_INTERFACE_ID("{E9BB4B56-6DD9-4C4F-8E18-2AECC219DEAE}")

  MediaSDKSourceRequest(const Kiln::InterfaceRef<MediaSDKSource>& inSource, IAudioMediaSource::AudioArrayPtr inSamples,
                        KPix* inHostFrame)
      : mSource(inSource), mSamples(std::move(inSamples)), mHostFrame(inHostFrame) {}
  // Audio requests and video requests whose frame the module supplies have a null KPix here and
  // leave nothing to dispose.
  ~MediaSDKSourceRequest() override {
    if (mHostFrame) PT::DisposeKPixFromVideoFrame(mHostFrame);
  }
  // A copy would dispose the same KPix a second time.
  MediaSDKSourceRequest(const MediaSDKSourceRequest&) = delete;
  MediaSDKSourceRequest& operator=(const MediaSDKSourceRequest&) = delete;

  MediaSDKSource& Source() const { return *mSource; }
  // VideoFrameCallback compares the answered KPix with this one to tell who has to dispose it.
  KPix* HostFrame() const { return mHostFrame; }

 private:
  const Kiln::InterfaceRef<MediaSDKSource> mSource;
  const IAudioMediaSource::AudioArrayPtr mSamples;  // what the module writes into, until it answers
  KPix* const mHostFrame;                           // disposed when the request goes
};

namespace {

// As an unsigned 32-bit number this is 0xFFFFFFFF.
constexpr Kiln::SInt32 kRequestIDMismatch = -1;

// The module's id text as a Guid; false for text that is not one (such a request could not be shared).
bool ParseRequestID(const char (&inText)[37], zepcore::utility::Guid& outID) {
  bool ok = false;
  // The 37 characters hold the 36 of a plain GUID and a terminator. strnlen stops at the end of
  // the array, so text the module left unterminated is not read past it.
  const zepcore::utility::Guid id(std::string_view(inText, strnlen(inText, sizeof inText)), &ok);
  if (ok) outID = id;
  return ok;
}

// Moves the waiters of one request id out of the map and leaves none behind, so no later answer
// can reach them again. Equal keys keep their insertion order in a multimap, so the caller that
// started the request comes first and the ones that joined follow.
template <class Waiter>
void TakeWaiters(std::multimap<zepcore::utility::Guid, Waiter>& ioWaiters, const zepcore::utility::Guid& inKey,
                 std::vector<Waiter>& outWaiters) {
  const auto range = ioWaiters.equal_range(inKey);
  for (auto it = range.first; it != range.second; ++it) outWaiters.push_back(std::move(it->second));
  ioWaiters.erase(range.first, range.second);
}

// Removes the one waiter with this operation id and leaves others under the same request id in
// place. It undoes the emplace of a caller whose module call failed to start.
template <class Waiter>
void EraseWaiter(std::multimap<zepcore::utility::Guid, Waiter>& ioWaiters, const zepcore::utility::Guid& inKey,
                 Kiln::SInt64 inOperationID) {
  const auto range = ioWaiters.equal_range(inKey);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.mOperationID == inOperationID) {
      ioWaiters.erase(it);
      return;
    }
}

// time in seconds -> (value, scale) in the source's time scale when it has one; false when the value
// does not fit.
bool ToSourceTime(const boost::rational<Kiln::SInt64>& inTime, const ksMediaImporterTimeInfo& inInfo,
                  Kiln::SInt64& outValue, Kiln::SInt64& outScale) {
  // Without a usable time scale the fraction itself is handed over: 5/2 seconds becomes value 5,
  // scale 2.
  if (!inInfo.mHasRate || inInfo.mTimeScale <= 0) {
    outValue = inTime.numerator();
    outScale = inTime.denominator();
    return true;
  }
  // The rational keeps its denominator positive; the product may pass 64 bits.
  const __int128 value = static_cast<__int128>(inTime.numerator()) * inInfo.mTimeScale / inTime.denominator();
  // The division before this check truncates toward zero. With a time scale of 30000, 5/2 seconds
  // gives 5 * 30000 / 2 = 75000; with a scale of 1000, 1/3 second gives 333. The range is checked
  // while the value is still 128 bits wide, since the cast below would lose the upper half
  // unnoticed.
  if (value > INT64_MAX || value < INT64_MIN) return false;
  outValue = static_cast<Kiln::SInt64>(value);
  outScale = inInfo.mTimeScale;
  return true;
}

// Asks the module for the id of a filled request (selector 80 or 90, before any lock is taken): 0 with
// the id, the module's failure, or 0xFFFFFFFF when the caller named another id.
template <class Request>
Kiln::SInt32 AskRequestID(MediaImporterModule& inModule, Kiln::UInt32 inSelector, MediaImporterSourceRecord& inRecord,
                          Request& ioRequest, const zepcore::utility::Guid& inCallerID, zepcore::utility::Guid& outID) {
  // The module writes its id text into the caller's request record, and the same record is used
  // for the read or fetch that follows. Both records are the caller's copies, so the source's lock
  // is not needed here.
  const Kiln::SInt32 result = inModule.CallModule(inSelector, &inRecord, &ioRequest);
  if (zepcore::ResultFailed(result)) return result;
  zepcore::utility::Guid id;
  if (!ParseRequestID(ioRequest.mRequestID, id)) return zepcore::kResult_Failure;
  // A null caller id means the caller expects no particular id, and the comparison is left out.
  if (!inCallerID.IsNull() && inCallerID != id) return kRequestIDMismatch;
  outID = id;
  return zepcore::kResult_Success;
}

}  // namespace

// Each channel gets its own zeroed vector, and the pointer table lists their data in channel
// order: 2 channels of 480 frames make two vectors of 480 zeros and two pointers. The module
// writes through these pointers, so the vectors must not be resized after construction.
IAudioMediaSource::AudioArray::AudioArray(Kiln::UInt32 inChannelCount, Kiln::UInt32 inFrameCount)
    : mChannels(inChannelCount, std::vector<float>(inFrameCount, 0.0f)) {
  mChannelPointers.reserve(inChannelCount);
  for (std::vector<float>& channel : mChannels) mChannelPointers.push_back(channel.data());
}

// Calls the completions of waiters that were already taken out of the maps. Cancel and
// CancelOutstandingRequests run it after their lock scope has ended, so a completion may call back
// into the source. Every completion has its own guard, so an exception from one waiter does not
// keep the next from being told. An empty delivery does nothing.
void MediaSDKSource::Delivery::Run() {
  for (AudioWaiter& waiter : mAudio)
    CatchAllForModule([&] { waiter.mCompletion(waiter.mOperationID, waiter.mSamples, mRequestID, mResult); });
  for (VideoWaiter& waiter : mVideo)
    CatchAllForModule([&] { waiter.mCompletion(waiter.mOperationID, mFrame, mRequestID, mResult); });
}

// ---- audio

Kiln::SInt32 MediaSDKSource::RequestsRefusedLocked() {
  // Without a record the rate and the channel count mean nothing.
  if (mClosed) return zepcore::kResult_MediaOperationPending;
  if (!mRecordObtained) return zepcore::kResult_MediaNoRecord;
  // The request methods dereference the module without a check of their own and rely on this one.
  // A missing interface is thrown, while the ordinary refusals above are returned as results.
  if (!mDescription.mModule || !mDescription.mProperties) throw Kiln::NullInterfaceException();
  return zepcore::kResult_Success;
}

// Takes everything the module call needs from the source under the lock and hands it out as
// copies. The caller can then ask for the request id with the lock released. On a refusal the out
// parameters are not filled and must not be used.
Kiln::SInt32 MediaSDKSource::FillAudioRequest(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                              MediaImporterAudioRequestRecord& outRequest,
                                              MediaImporterSourceRecord& outRecord, Kiln::UInt32& outChannelCount) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::FillAudioRequest");
  const Kiln::SInt32 refused = RequestsRefusedLocked();
  if (zepcore::ResultFailed(refused)) return refused;
  const Kiln::InterfaceRef<IAudioMediaSourceProperties> audio(mDescription.mProperties);
  if (!audio) throw Kiln::NullInterfaceException();
  const OptionalValue<Kiln::UInt64> channels = audio->GetChannelCount();
  // An unknown channel count becomes 0, which gives the read a sample array without channels.
  outChannelCount = channels.mValid ? static_cast<Kiln::UInt32>(channels.mValue) : 0;
  // The callers declare the record without initializing it, so the fields not set below have to be
  // cleared here.
  outRequest = MediaImporterAudioRequestRecord{};
  // The module counts in frames from the start of the source: at 48000 frames per second a start
  // of two seconds is frame 96000.
  outRequest.mStartFrame = inStart.ToFrame64(mDescription.mProperties->GetFrameRate().mValue);
  outRequest.mFrameCount = inFrameCount;
  outRecord = mRecord;
  return zepcore::kResult_Success;
}

// Goes through the same fill and ask as ReadAudio but registers nothing and starts no read. The id
// it returns can be passed to ReadAudio, which refuses the read if the module then names a
// different one.
Kiln::SInt32 MediaSDKSource::GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                               zepcore::utility::Guid& outRequestID) {
  MediaImporterAudioRequestRecord request;
  MediaImporterSourceRecord record;
  Kiln::UInt32 channels;
  const Kiln::SInt32 result = FillAudioRequest(inStart, inFrameCount, request, record, channels);
  if (zepcore::ResultFailed(result)) return result;
  return AskRequestID(*mDescription.mModule, kMISel_GetAudioRequestID, record, request, {}, outRequestID);
}

// Works in two parts. The request is filled and its id asked for without holding the lock across
// the module call; then, in one locked section, the caller either joins the outstanding read of
// that id or starts a new one. On success the completion gets the same operation id that is
// returned here.
Kiln::SInt32 MediaSDKSource::ReadAudio(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                       const AudioCompletion& inCompletion, const zepcore::utility::Guid& inRequestID,
                                       Kiln::SInt64& outOperationID) {
  // Refused here rather than failing later on the module's thread.
  if (inCompletion.empty()) return zepcore::kResult_Failure;
  MediaImporterAudioRequestRecord request;
  MediaImporterSourceRecord record;
  Kiln::UInt32 channels;
  Kiln::SInt32 result = FillAudioRequest(inStart, inFrameCount, request, record, channels);
  if (zepcore::ResultFailed(result)) return result;
  // The id always comes from the module: reads of different ranges must never share one request.
  zepcore::utility::Guid key;
  result = AskRequestID(*mDescription.mModule, kMISel_GetAudioRequestID, record, request, inRequestID, key);
  if (zepcore::ResultFailed(result)) return result;

  // The lock was free while the module was asked, so the state is checked again below before
  // anything is registered.
  const Kiln::InterfaceRef<AsyncOperationManager> registry = RequireAsyncOperationManager();
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::ReadAudio");
  result = RequestsRefusedLocked();  // closed meanwhile
  if (zepcore::ResultFailed(result)) return result;
  // The lookup and the emplace further down share one locked section. Two callers with the same id
  // therefore cannot both find the map empty and start two reads.
  const auto joined = mAudioWaiters.find(key);
  const bool isNew = joined == mAudioWaiters.end();
  // A caller that joins gets the array the module is already filling, so one read serves them all
  // without a copy.
  const AudioArrayPtr samples = isNew ? AudioArrayPtr(new IAudioMediaSource::AudioArray(channels, inFrameCount))
                                      : joined->second.mSamples;
  // A joining caller gets an operation id of its own too, which its completion reports. Only the
  // id of the caller that started the read goes to the registry, the pending table and the module.
  const Kiln::SInt64 id = registry->AllocateOperationID();
  if (isNew) {
    // Registered before the module is called, because the answer may arrive before that call
    // returns and has to find the request.
    result = StartRequestLocked(id, key, false, samples, nullptr);
    if (zepcore::ResultFailed(result)) return result;
  }
  // The waiter also goes in before the module call, otherwise an early answer would find nobody to
  // tell.
  mAudioWaiters.emplace(key, AudioWaiter{samples, inCompletion, id});
  if (isNew) {
    float** buffers = samples->mChannelPointers.data();
    const ksMIAudioReadCompletion completion = &MediaSDKSource::AudioReadCallback;
    // The bytes of the pointer are copied into the record's field. The table it points to lives in
    // the sample array, which the registered request holds until the answer.
    std::memcpy(&request.mChannels, &buffers, sizeof buffers);
    // The module hands this value back as inContext, and AudioReadCallback turns it into the
    // operation id again.
    request.mContext = static_cast<uint64_t>(id);
    std::memcpy(&request.mCompletion, &completion, sizeof completion);
    result = mDescription.mModule->CallModule(kMISel_ReadAudio, &mRecord, &request);
    // A read that never started has no answer to wait for: later reads of the id start anew.
    if (zepcore::ResultFailed(result)) {
      // The request, its pending entry and its waiter all have to go. A waiter left under this key
      // would make the next read of the id join a request that nobody will answer.
      ForgetRequestLocked(id);
      EraseWaiter(mAudioWaiters, key, id);
      return result;
    }
  }
  // Reached by joining callers as well; their result is still the success of the check made under
  // the lock.
  outOperationID = id;
  return result;
}

// Runs on whatever thread the module answers from. The context leads to the registered request,
// the request to its source, and the source hands back the waiters to tell. When no request is
// found the delivery stays empty and Run does nothing.
void MediaSDKSource::AudioReadCallback(uint64_t inContext, int32_t inResult) noexcept {
  CatchAllForModule([&] {
    const Kiln::SInt64 id = static_cast<Kiln::SInt64>(inContext);
    Delivery delivery;
    DeliverOperationCompletion<MediaSDKSourceRequest>(id, [&](MediaSDKSourceRequest& request) {
      delivery = request.Source().OnAudioRead(id, inResult);
    });
    // Run comes after the lookup has finished and after TakeAnswered has released its own lock
    // scope.
    delivery.Run();
  });
}

MediaSDKSource::Delivery MediaSDKSource::OnAudioRead(Kiln::SInt64 inOperationID, int32_t inPluginResult) {
  // The false selects the audio waiters; an audio delivery carries no frame, so an empty one is
  // passed.
  return TakeAnswered(inOperationID, false, {}, MediaImporterModule::ConvertModuleResult(inPluginResult));
}

// The flag is checked against the pending entry, so the id of a video request is reported as
// cancelled here and left alone.
Kiln::SInt32 MediaSDKSource::CancelAudioRequest(Kiln::SInt64 inOperationID) { return Cancel(inOperationID, false); }

// ---- video

Kiln::SInt32 MediaSDKSource::FillVideoRequest(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                              const zepmediatypes::PixelAspectRatio& inRatio,
                                              MediaImporterVideoRequestRecord& outRequest,
                                              MediaImporterSourceRecord& outRecord) {
  // As in FillAudioRequest, the lock covers only the copying, and the module is asked later with
  // these copies.
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::FillVideoRequest");
  const Kiln::SInt32 refused = RequestsRefusedLocked();
  if (zepcore::ResultFailed(refused)) return refused;
  outRequest = MediaImporterVideoRequestRecord{};
  Kiln::SInt64 value, scale;
  // A time that does not fit 64 bits in the source's scale fails the request before the module
  // sees it.
  if (!ToSourceTime(inTime, mRecord.mTime, value, scale)) return zepcore::kResult_Failure;
  outRequest.mTimeValue = value;
  outRequest.mTimeScale = scale;
  outRequest.mWidth = static_cast<int32_t>(inSize.mWidth);
  outRequest.mHeight = static_cast<int32_t>(inSize.mHeight);
  outRequest.mPixelAspectNum = static_cast<int32_t>(inRatio.GetNumerator());
  outRequest.mPixelAspectDen = static_cast<int32_t>(inRatio.GetDenominator());
  outRecord = mRecord;
  return zepcore::kResult_Success;
}

// Asks for the id only: no frame is allocated and nothing is registered, so there is nothing to
// cancel afterwards.
Kiln::SInt32 MediaSDKSource::GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                               const zepmediatypes::PixelAspectRatio& inRatio,
                                               zepcore::utility::Guid& outRequestID) {
  MediaImporterVideoRequestRecord request;
  MediaImporterSourceRecord record;
  const Kiln::SInt32 result = FillVideoRequest(inTime, inSize, inRatio, request, record);
  if (zepcore::ResultFailed(result)) return result;
  return AskRequestID(*mDescription.mModule, kMISel_GetVideoRequestID, record, request, {}, outRequestID);
}

// Follows the same two parts as ReadAudio, with one more step for a new request: the frame the
// module draws into is created first, unless the module brings its own.
Kiln::SInt32 MediaSDKSource::RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                               const zepmediatypes::PixelAspectRatio& inRatio,
                                               const VideoCompletion& inCompletion,
                                               const zepcore::utility::Guid& inRequestID, Kiln::SInt64& outOperationID) {
  if (inCompletion.empty()) return zepcore::kResult_Failure;
  MediaImporterVideoRequestRecord request;
  MediaImporterSourceRecord record;
  Kiln::SInt32 result = FillVideoRequest(inTime, inSize, inRatio, request, record);
  if (zepcore::ResultFailed(result)) return result;
  zepcore::utility::Guid key;
  result = AskRequestID(*mDescription.mModule, kMISel_GetVideoRequestID, record, request, inRequestID, key);
  if (zepcore::ResultFailed(result)) return result;

  const Kiln::InterfaceRef<AsyncOperationManager> registry = RequireAsyncOperationManager();
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::RequestVideoFrame");
  result = RequestsRefusedLocked();
  if (zepcore::ResultFailed(result)) return result;
  const auto joined = mVideoWaiters.find(key);
  const bool isNew = joined == mVideoWaiters.end();
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  KPix* pix = nullptr;
  if (!isNew) {
    // The frame the outstanding request draws into, or an empty reference when the module supplies
    // it. What the completions finally get is the frame of the answer, passed through the
    // delivery.
    frame = joined->second.mFrame;
  } else if (!request.mModuleSuppliesFrame) {
    // Size, ratio and pixel format are read from the request record as it stands after the id
    // call, not from the arguments. FillVideoRequest leaves the pixel format and
    // mModuleSuppliesFrame cleared, so what counts here is what the module wrote.
    const zepmediatypes::PixelAspectRatio ratio(static_cast<Kiln::UInt32>(request.mPixelAspectNum),
                                                static_cast<Kiln::UInt32>(request.mPixelAspectDen));
    result = PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(request.mPixelFormat),
                                  static_cast<Kiln::UInt32>(request.mWidth), static_cast<Kiln::UInt32>(request.mHeight),
                                  ratio, false, false);
    if (zepcore::ResultFailed(result)) return result;
    // Until StartRequestLocked takes the KPix, this method holds it, so the steps that can fail on
    // the frame come before that call.
    if (!frame || !(pix = PT::NewKPixFromVideoFrame(frame))) return zepcore::kResult_Failure;
  }
  const Kiln::SInt64 id = registry->AllocateOperationID();
  if (isNew) {
    result = StartRequestLocked(id, key, true, {}, pix);  // the request owns the KPix from here on
    if (zepcore::ResultFailed(result)) return result;
  }
  mVideoWaiters.emplace(key, VideoWaiter{frame, inCompletion, id});
  if (isNew) {
    const ksMIVideoFrameCompletion completion = &MediaSDKSource::VideoFrameCallback;
    // Null when the module supplies the frame; its KPix then arrives as inFrame in
    // VideoFrameCallback.
    std::memcpy(&request.mFrame, &pix, sizeof pix);
    request.mContext = static_cast<uint64_t>(id);
    std::memcpy(&request.mCompletion, &completion, sizeof completion);
    result = mDescription.mModule->CallModule(kMISel_FetchVideoFrame, &mRecord, &request);
    if (zepcore::ResultFailed(result)) {
      // Dropping the registered request also disposes the host's KPix through its destructor, so
      // it must not be disposed here as well.
      ForgetRequestLocked(id);
      EraseWaiter(mVideoWaiters, key, id);
      return result;
    }
  }
  outOperationID = id;
  return result;
}

// Works like AudioReadCallback but first turns the module's KPix into a frame reference and
// settles who disposes the KPix. That happens for a late answer to a cancelled request too,
// because the request is still registered; only the delivery is then empty.
void MediaSDKSource::VideoFrameCallback(uint64_t inContext, KPix* inFrame, int32_t inResult) noexcept {
  CatchAllForModule([&] {
    const Kiln::SInt64 id = static_cast<Kiln::SInt64>(inContext);
    Delivery delivery;
    DeliverOperationCompletion<MediaSDKSourceRequest>(id, [&](MediaSDKSourceRequest& request) {
      Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inResult);
      Kiln::InterfaceRef<CL::IVideoFrame> frame;
      if (zepcore::ResultSucceeded(result)) {
        // The frame reference is taken before the KPix may be disposed below, since the KPix is
        // what leads to the frame.
        frame = PT::GetVideoFrameFromKPix(inFrame);
        // An answer without a frame of ours is no frame.
        if (!frame) result = zepcore::kResult_Failure;
      }
      // The host's own KPix goes with the request; one the module made is the host's to dispose now.
      if (inFrame && inFrame != request.HostFrame()) PT::DisposeKPixFromVideoFrame(inFrame);
      // The source receives the final result, which is a failure when the module claimed success
      // without a usable frame.
      delivery = request.Source().OnVideoFrame(id, frame, result);
    });
    delivery.Run();
  });
}

MediaSDKSource::Delivery MediaSDKSource::OnVideoFrame(Kiln::SInt64 inOperationID,
                                                      const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                                                      Kiln::SInt32 inResult) {
  return TakeAnswered(inOperationID, true, inFrame, inResult);
}

// The true restricts the cancel to video requests; an audio id is reported as cancelled and left
// alone.
Kiln::SInt32 MediaSDKSource::CancelVideoRequest(Kiln::SInt64 inOperationID) { return Cancel(inOperationID, true); }

// ---- both

MediaSDKSource::Delivery MediaSDKSource::TakeAnswered(Kiln::SInt64 inOperationID, bool inVideo,
                                                      const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                                                      Kiln::SInt32 inResult) {
  // One section: the pending entry and its waiters go together, or nothing happens.
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::TakeAnswered");
  const auto pending = mPendingRequests.find(inOperationID);
  // The entry is gone after a cancel, and the empty delivery returned for it is what keeps a late
  // answer silent. The kind is compared as well, so an id of one kind cannot release waiters of
  // the other.
  if (pending == mPendingRequests.end() || pending->second.mVideo != inVideo) return {};
  Delivery delivery;
  delivery.mRequestID = pending->second.mRequestID;
  delivery.mFrame = inFrame;
  delivery.mResult = inResult;
  // The request id was copied into the delivery above, so it is still there for TakeWaiters once
  // the entry is erased.
  mPendingRequests.erase(pending);
  if (inVideo)
    TakeWaiters(mVideoWaiters, delivery.mRequestID, delivery.mVideo);
  else
    TakeWaiters(mAudioWaiters, delivery.mRequestID, delivery.mAudio);
  return delivery;
}

// The waiters are told of the cancel at once, without waiting for the module. What is returned is
// the module's own result for the cancel call, or the cancelled code when the id is not pending.
Kiln::SInt32 MediaSDKSource::Cancel(Kiln::SInt64 inOperationID, bool inVideo) {
  Delivery delivery;
  Kiln::SInt32 result;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::Cancel");
    result = CancelLocked(inOperationID, inVideo, delivery);
  }
  delivery.Run();
  return result;
}

// Takes the pending entry and every waiter under its request id, then asks the module to stop. The
// registry entry stays, because the module may still write into the buffers until it answers. The
// caller must hold the lock and run outDelivery once it has released it.
Kiln::SInt32 MediaSDKSource::CancelLocked(Kiln::SInt64 inOperationID, bool inVideo, Delivery& outDelivery) {
  const auto pending = mPendingRequests.find(inOperationID);
  if (pending == mPendingRequests.end() || pending->second.mVideo != inVideo)
    return zepcore::kResult_MediaRequestCancelled;
  // Copied, because erasing the entry destroys the original.
  const zepcore::utility::Guid key = pending->second.mRequestID;
  // Erased before the module is called: an answer given inside the cancel call then finds nothing
  // pending, and no waiter is told twice.
  mPendingRequests.erase(pending);
  outDelivery.mResult = zepcore::kResult_MediaRequestCancelled;
  if (inVideo) {
    // Cancelled frames carry no frame and no request id.
    TakeWaiters(mVideoWaiters, key, outDelivery.mVideo);
    MediaImporterVideoRequestRecord request{};
    // The operation id is the one field set in the cancel record; it names the request, as it did
    // when the request started.
    request.mContext = static_cast<uint64_t>(inOperationID);
    return mDescription.mModule->CallModule(kMISel_CancelVideoRequest, &mRecord, &request);
  }
  outDelivery.mRequestID = key;
  TakeWaiters(mAudioWaiters, key, outDelivery.mAudio);
  MediaImporterAudioRequestRecord request{};
  request.mContext = static_cast<uint64_t>(inOperationID);
  return mDescription.mModule->CallModule(kMISel_CancelAudioRequest, &mRecord, &request);
}

void MediaSDKSource::CancelOutstandingRequests() {
  std::vector<Delivery> deliveries;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::CancelOutstandingRequests");
    // CancelLocked erases the entry it is given, so each pass shortens the table and the loop
    // ends. The module's results are not looked at, so one failed cancel does not stop the others.
    while (!mPendingRequests.empty()) {
      const auto first = mPendingRequests.begin();
      deliveries.emplace_back();
      CancelLocked(first->first, first->second.mVideo, deliveries.back());
    }
  }
  // Three pending requests make three deliveries, run here in the order they were cancelled, after
  // the lock scope has ended.
  for (Delivery& delivery : deliveries) delivery.Run();
}

// Wraps the buffers in a request object, registers it and adds the pending entry. The object owns
// inHostFrame from its construction, so the caller must not dispose the KPix whatever the result
// is.
Kiln::SInt32 MediaSDKSource::StartRequestLocked(Kiln::SInt64 inOperationID, const zepcore::utility::Guid& inKey,
                                                bool inVideo, AudioArrayPtr inSamples, KPix* inHostFrame) {
  const Kiln::InterfaceRef<Kiln::KilnUnknown> request(static_cast<Kiln::KilnUnknown*>(
      new MediaSDKSourceRequest(Kiln::InterfaceRef<MediaSDKSource>(this), std::move(inSamples), inHostFrame)));
  const Kiln::SInt32 result = RequireAsyncOperationManager()->AddOperation(inOperationID, request);
  // A pending entry is added only for a registered request. After a failed registration the local
  // reference lets the object go, and its destructor disposes the KPix.
  if (zepcore::ResultSucceeded(result)) mPendingRequests.emplace(inOperationID, PendingRequest{inKey, inVideo});
  return result;
}

// For a request the module refused to start, and so has no more use for. Taking it out of the
// registry drops the reference that kept the source and the buffers alive.
void MediaSDKSource::ForgetRequestLocked(Kiln::SInt64 inOperationID) {
  RequireAsyncOperationManager()->TakeOperation(inOperationID);
  mPendingRequests.erase(inOperationID);
}

}  // namespace Wrenfold
