// The requests of a media source: audio reads (selectors 90-92) and video frames (selectors 80-82).
//
// Callers that ask for the same request id while it is outstanding share one module request. Every
// module request is registered under its operation id as a MediaSDKSourceRequest, which holds the
// request's buffers (the samples, the host's KPix) until the module answers, even after a cancel or
// the end of the source, so the module never writes into freed memory. The source cuts each of its
// requests off when it goes, and a late answer then reaches nobody.
#include <cstring>
#include <mutex>
#include <string_view>

#include "media/AsyncOperationManager.h"
#include "media/MediaSDKSource.h"
#include "media/ModuleCallbackGuard.h"
#include "pictor/KPix.h"
#include "pictor/PixelFormats.h"

namespace Wrenfold {

class MediaSDKSourceRequest final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown, MediaSDKSourceRequest)

 public:
  // The implementation id; the registry hands it back to the request's completion.
  KILN_INTERFACE_ID("{E9BB4B56-6DD9-4C4F-8E18-2AECC219DEAE}")

  MediaSDKSourceRequest(MediaSDKSource* inSource, bool inVideo, IAudioMediaSource::AudioArrayPtr inSamples,
                        KPix* inHostFrame)
      : mVideo(inVideo), mSamples(std::move(inSamples)), mHostFrame(inHostFrame), mSource(inSource) {}
  ~MediaSDKSourceRequest() override {
    if (mHostFrame) PT::DisposeKPixFromVideoFrame(mHostFrame);
  }
  MediaSDKSourceRequest(const MediaSDKSourceRequest&) = delete;
  MediaSDKSourceRequest& operator=(const MediaSDKSourceRequest&) = delete;

  bool IsVideo() const { return mVideo; }
  KPix* HostFrame() const { return mHostFrame; }

  // The source is going: an answer after this reaches nobody.
  void Detach() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSource = nullptr;
  }
  // Runs inWork on the source while it is there; the source cannot go meanwhile.
  template <class Work>
  MediaSDKSource::Delivery Deliver(Work&& inWork) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSource) return {};
    MediaSDKSource::Delivery delivery = inWork(*mSource);
    mSource = nullptr;
    return delivery;
  }

 private:
  const bool mVideo;
  const IAudioMediaSource::AudioArrayPtr mSamples;  // what the module writes into, until it answers
  KPix* const mHostFrame;                           // disposed when the request goes
  std::mutex mMutex;
  MediaSDKSource* mSource;
};

namespace {

constexpr Kiln::SInt32 kNoRecord = static_cast<Kiln::SInt32>(0xA00704B3u);
constexpr Kiln::SInt32 kRequestIDMismatch = -1;

Kiln::InterfaceRef<AsyncOperationManager> Registry() {
  Kiln::InterfaceRef<AsyncOperationManager> registry;
  GetAsyncOperationManager(registry);
  if (!registry) throw Kiln::NullInterfaceException();
  return registry;
}

// The module's id text as a Guid; false for text that is not one (such a request could not be shared).
bool ParseRequestID(const char (&inText)[37], zepcore::utility::Guid& outID) {
  bool ok = false;
  const zepcore::utility::Guid id(std::string_view(inText, strnlen(inText, sizeof inText)), &ok);
  if (ok) outID = id;
  return ok;
}

// Every entry of the in-flight map is one of these.
MediaSDKSourceRequest& RequestOf(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inEntry) {
  return *static_cast<MediaSDKSourceRequest*>(inEntry.Get());
}

template <class Waiter>
void TakeWaiters(std::multimap<zepcore::utility::Guid, Waiter>& ioWaiters, const zepcore::utility::Guid& inKey,
                 std::vector<Waiter>& outWaiters) {
  const auto range = ioWaiters.equal_range(inKey);
  for (auto it = range.first; it != range.second; ++it) outWaiters.push_back(std::move(it->second));
  ioWaiters.erase(range.first, range.second);
}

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
  if (!inInfo.mHasRate || inInfo.mTimeScale <= 0) {
    outValue = inTime.numerator();
    outScale = inTime.denominator();
    return true;
  }
  // The rational keeps its denominator positive; the product may pass 64 bits.
  const __int128 value = static_cast<__int128>(inTime.numerator()) * inInfo.mTimeScale / inTime.denominator();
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
  const Kiln::SInt32 result = inModule.CallModule(inSelector, &inRecord, &ioRequest);
  if (zepcore::ResultFailed(result)) return result;
  zepcore::utility::Guid id;
  if (!ParseRequestID(ioRequest.mRequestID, id)) return zepcore::kResult_Failure;
  if (!inCallerID.IsNull() && inCallerID != id) return kRequestIDMismatch;
  outID = id;
  return zepcore::kResult_Success;
}

}  // namespace

IAudioMediaSource::AudioArray::AudioArray(Kiln::UInt32 inChannelCount, Kiln::UInt32 inFrameCount)
    : mChannels(inChannelCount, std::vector<float>(inFrameCount, 0.0f)) {
  mChannelPointers.reserve(inChannelCount);
  for (std::vector<float>& channel : mChannels) mChannelPointers.push_back(channel.data());
}

void MediaSDKSource::Delivery::Run() {
  for (AudioWaiter& waiter : mAudio)
    CatchAllForModule([&] { waiter.mCompletion(waiter.mOperationID, waiter.mSamples, mRequestID, mResult); });
  for (VideoWaiter& waiter : mVideo)
    CatchAllForModule([&] { waiter.mCompletion(waiter.mOperationID, mFrame, mRequestID, mResult); });
}

// ---- audio

Kiln::SInt32 MediaSDKSource::FillAudioRequest(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                              MediaImporterAudioRequestRecord& outRequest,
                                              MediaImporterSourceRecord& outRecord, Kiln::UInt32& outChannelCount) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::FillAudioRequest");
  // Without a record the rate and the channel count mean nothing.
  if (!mRecordObtained || !mModule) return kNoRecord;
  const Kiln::InterfaceRef<IAudioMediaSourceProperties> audio(mProperties);
  if (!mProperties || !audio) throw Kiln::NullInterfaceException();
  const OptionalValue<Kiln::UInt64> channels = audio->GetChannelCount();
  outChannelCount = channels.mValid ? static_cast<Kiln::UInt32>(channels.mValue) : 0;
  outRequest = MediaImporterAudioRequestRecord{};
  outRequest.mStartFrame = inStart.ToFrame64(mProperties->GetFrameRate().mValue);
  outRequest.mFrameCount = inFrameCount;
  outRecord = mRecord;
  return zepcore::kResult_Success;
}

Kiln::SInt32 MediaSDKSource::GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                               zepcore::utility::Guid& outRequestID) {
  MediaImporterAudioRequestRecord request;
  MediaImporterSourceRecord record;
  Kiln::UInt32 channels;
  const Kiln::SInt32 result = FillAudioRequest(inStart, inFrameCount, request, record, channels);
  if (zepcore::ResultFailed(result)) return result;
  return AskRequestID(*Module(), kMISel_GetAudioRequestID, record, request, {}, outRequestID);
}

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
  result = AskRequestID(*Module(), kMISel_GetAudioRequestID, record, request, inRequestID, key);
  if (zepcore::ResultFailed(result)) return result;

  const Kiln::InterfaceRef<AsyncOperationManager> registry = Registry();
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::ReadAudio");
  const auto joined = mAudioWaiters.find(key);
  const bool isNew = joined == mAudioWaiters.end();
  const AudioArrayPtr samples = isNew ? AudioArrayPtr(new IAudioMediaSource::AudioArray(channels, inFrameCount))
                                      : joined->second.mSamples;
  const Kiln::SInt64 id = registry->AllocateOperationID();
  mAudioWaiters.emplace(key, AudioWaiter{samples, inCompletion, id});
  if (isNew) {
    float** buffers = samples->mChannelPointers.data();
    const ksMIAudioReadCompletion completion = &MediaSDKSource::AudioReadCallback;
    std::memcpy(&request.mChannels, &buffers, sizeof buffers);
    request.mContext = static_cast<uint64_t>(id);
    std::memcpy(&request.mCompletion, &completion, sizeof completion);
    const Kiln::InterfaceRef<MediaSDKSourceRequest> link(new MediaSDKSourceRequest(this, false, samples, nullptr));
    result = registry->AddOperation(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(link.Get()));
    if (zepcore::ResultSucceeded(result)) {
      mInFlight.emplace(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(link.Get()));
      mPendingRequests.emplace(id, key);
      result = mModule->CallModule(kMISel_ReadAudio, &mRecord, &request);
      if (zepcore::ResultFailed(result)) ForgetRequestLocked(id);
    }
    // A request that never started has no answer to wait for: later reads of the id start anew.
    if (zepcore::ResultFailed(result)) {
      EraseWaiter(mAudioWaiters, key, id);
      return result;
    }
  }
  outOperationID = id;
  return result;
}

void MediaSDKSource::AudioReadCallback(uint64_t inContext, int32_t inResult) noexcept {
  CatchAllForModule([&] {
    const Kiln::SInt64 id = static_cast<Kiln::SInt64>(inContext);
    Delivery delivery;
    DeliverOperationCompletion<MediaSDKSourceRequest>(id, [&](MediaSDKSourceRequest& request) {
      delivery = request.Deliver([&](MediaSDKSource& source) { return source.OnAudioRead(id, inResult); });
    });
    delivery.Run();
  });
}

MediaSDKSource::Delivery MediaSDKSource::OnAudioRead(Kiln::SInt64 inOperationID, int32_t inPluginResult) {
  return TakeAnswered(inOperationID, false, {}, MediaImporterModule::ConvertModuleResult(inPluginResult));
}

Kiln::SInt32 MediaSDKSource::CancelAudioRequest(Kiln::SInt64 inOperationID) { return Cancel(inOperationID, false); }

// ---- video

Kiln::SInt32 MediaSDKSource::FillVideoRequest(const boost::rational<Kiln::SInt64>& inTime, const FrameSize& inSize,
                                              const zepmediatypes::PixelAspectRatio& inRatio,
                                              MediaImporterVideoRequestRecord& outRequest,
                                              MediaImporterSourceRecord& outRecord) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::FillVideoRequest");
  if (!mRecordObtained || !mModule) return kNoRecord;
  outRequest = MediaImporterVideoRequestRecord{};
  Kiln::SInt64 value, scale;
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

Kiln::SInt32 MediaSDKSource::GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const FrameSize& inSize,
                                               const zepmediatypes::PixelAspectRatio& inRatio,
                                               zepcore::utility::Guid& outRequestID) {
  MediaImporterVideoRequestRecord request;
  MediaImporterSourceRecord record;
  const Kiln::SInt32 result = FillVideoRequest(inTime, inSize, inRatio, request, record);
  if (zepcore::ResultFailed(result)) return result;
  return AskRequestID(*Module(), kMISel_GetVideoRequestID, record, request, {}, outRequestID);
}

Kiln::SInt32 MediaSDKSource::RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const FrameSize& inSize,
                                               const zepmediatypes::PixelAspectRatio& inRatio,
                                               const VideoCompletion& inCompletion,
                                               const zepcore::utility::Guid& inRequestID, Kiln::SInt64& outOperationID) {
  if (inCompletion.empty()) return zepcore::kResult_Failure;
  MediaImporterVideoRequestRecord request;
  MediaImporterSourceRecord record;
  Kiln::SInt32 result = FillVideoRequest(inTime, inSize, inRatio, request, record);
  if (zepcore::ResultFailed(result)) return result;
  zepcore::utility::Guid key;
  result = AskRequestID(*Module(), kMISel_GetVideoRequestID, record, request, inRequestID, key);
  if (zepcore::ResultFailed(result)) return result;

  const Kiln::InterfaceRef<AsyncOperationManager> registry = Registry();
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::RequestVideoFrame");
  const auto joined = mVideoWaiters.find(key);
  const bool isNew = joined == mVideoWaiters.end();
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  if (!isNew) {
    frame = joined->second.mFrame;
  } else if (!request.mModuleSuppliesFrame) {
    const zepmediatypes::PixelAspectRatio ratio(static_cast<Kiln::UInt32>(request.mPixelAspectNum),
                                                static_cast<Kiln::UInt32>(request.mPixelAspectDen));
    result = PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(request.mPixelFormat),
                                  static_cast<Kiln::UInt32>(request.mWidth), static_cast<Kiln::UInt32>(request.mHeight),
                                  ratio, false, false);
    if (zepcore::ResultFailed(result)) return result;
    if (!frame) return zepcore::kResult_Failure;
  }
  const Kiln::SInt64 id = registry->AllocateOperationID();
  if (isNew) {
    KPix* pix = nullptr;
    if (frame && !(pix = PT::NewKPixFromVideoFrame(frame))) return zepcore::kResult_Failure;
    const Kiln::InterfaceRef<MediaSDKSourceRequest> link(new MediaSDKSourceRequest(this, true, {}, pix));
    const ksMIVideoFrameCompletion completion = &MediaSDKSource::VideoFrameCallback;
    std::memcpy(&request.mFrame, &pix, sizeof pix);
    request.mContext = static_cast<uint64_t>(id);
    std::memcpy(&request.mCompletion, &completion, sizeof completion);
    result = registry->AddOperation(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(link.Get()));
    if (zepcore::ResultFailed(result)) return result;
    mVideoWaiters.emplace(key, VideoWaiter{frame, inCompletion, id});
    mInFlight.emplace(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(link.Get()));
    mPendingRequests.emplace(id, key);
    result = mModule->CallModule(kMISel_FetchVideoFrame, &mRecord, &request);
    if (zepcore::ResultFailed(result)) {
      ForgetRequestLocked(id);
      EraseWaiter(mVideoWaiters, key, id);
      return result;
    }
  } else {
    mVideoWaiters.emplace(key, VideoWaiter{frame, inCompletion, id});
  }
  outOperationID = id;
  return result;
}

void MediaSDKSource::VideoFrameCallback(uint64_t inContext, KPix* inFrame, int32_t inResult) noexcept {
  CatchAllForModule([&] {
    const Kiln::SInt64 id = static_cast<Kiln::SInt64>(inContext);
    Delivery delivery;
    DeliverOperationCompletion<MediaSDKSourceRequest>(id, [&](MediaSDKSourceRequest& request) {
      Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inResult);
      Kiln::InterfaceRef<CL::IVideoFrame> frame;
      if (zepcore::ResultSucceeded(result)) {
        frame = PT::GetVideoFrameFromKPix(inFrame);
        // An answer without a frame of ours is no frame.
        if (!frame) result = zepcore::kResult_Failure;
      }
      // The host's own KPix goes with the request; one the module made is the host's to dispose now.
      if (inFrame && inFrame != request.HostFrame()) PT::DisposeKPixFromVideoFrame(inFrame);
      delivery = request.Deliver([&](MediaSDKSource& source) { return source.OnVideoFrame(id, frame, result); });
    });
    delivery.Run();
  });
}

MediaSDKSource::Delivery MediaSDKSource::OnVideoFrame(Kiln::SInt64 inOperationID,
                                                      const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                                                      Kiln::SInt32 inResult) {
  return TakeAnswered(inOperationID, true, inFrame, inResult);
}

Kiln::SInt32 MediaSDKSource::CancelVideoRequest(Kiln::SInt64 inOperationID) { return Cancel(inOperationID, true); }

// ---- both

MediaSDKSource::Delivery MediaSDKSource::TakeAnswered(Kiln::SInt64 inOperationID, bool inVideo,
                                                      const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                                                      Kiln::SInt32 inResult) {
  // One section: the pending entry and its waiters go together, or nothing happens (a cancelled
  // request's late answer).
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::TakeAnswered");
  mInFlight.erase(inOperationID);
  const auto pending = mPendingRequests.find(inOperationID);
  if (pending == mPendingRequests.end()) return {};
  Delivery delivery;
  delivery.mRequestID = pending->second;
  delivery.mFrame = inFrame;
  delivery.mResult = inResult;
  mPendingRequests.erase(pending);
  if (inVideo)
    TakeWaiters(mVideoWaiters, delivery.mRequestID, delivery.mVideo);
  else
    TakeWaiters(mAudioWaiters, delivery.mRequestID, delivery.mAudio);
  return delivery;
}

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

Kiln::SInt32 MediaSDKSource::CancelLocked(Kiln::SInt64 inOperationID, bool inVideo, Delivery& outDelivery) {
  const auto pending = mPendingRequests.find(inOperationID);
  const auto link = mInFlight.find(inOperationID);
  if (pending == mPendingRequests.end() || link == mInFlight.end() || RequestOf(link->second).IsVideo() != inVideo)
    return zepcore::kResult_MediaRequestCancelled;
  const zepcore::utility::Guid key = pending->second;
  mPendingRequests.erase(pending);
  outDelivery.mResult = zepcore::kResult_MediaRequestCancelled;
  if (inVideo) {
    // Cancelled frames carry no frame and no request id.
    TakeWaiters(mVideoWaiters, key, outDelivery.mVideo);
    MediaImporterVideoRequestRecord request{};
    request.mContext = static_cast<uint64_t>(inOperationID);
    return mModule->CallModule(kMISel_CancelVideoRequest, &mRecord, &request);
  }
  outDelivery.mRequestID = key;
  TakeWaiters(mAudioWaiters, key, outDelivery.mAudio);
  MediaImporterAudioRequestRecord request{};
  request.mContext = static_cast<uint64_t>(inOperationID);
  return mModule->CallModule(kMISel_CancelAudioRequest, &mRecord, &request);
}

void MediaSDKSource::ForgetRequestLocked(Kiln::SInt64 inOperationID) {
  Registry()->TakeOperation(inOperationID);
  mPendingRequests.erase(inOperationID);
  mInFlight.erase(inOperationID);
}

void MediaSDKSource::CancelOutstandingRequests() {
  std::vector<Delivery> deliveries;
  std::map<Kiln::SInt64, Kiln::InterfaceRef<Kiln::KilnUnknown>> inFlight;
  {
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::CancelOutstandingRequests");
    std::vector<Kiln::SInt64> pending;
    for (const auto& entry : mPendingRequests) pending.push_back(entry.first);
    for (const Kiln::SInt64 id : pending) {
      Delivery delivery;
      const auto link = mInFlight.find(id);
      if (link != mInFlight.end()) CancelLocked(id, RequestOf(link->second).IsVideo(), delivery);
      deliveries.push_back(std::move(delivery));
    }
    mPendingRequests.clear();
    inFlight.swap(mInFlight);
  }
  // An answer already under way finishes first; none after this reaches the source.
  for (auto& entry : inFlight) RequestOf(entry.second).Detach();
  for (Delivery& delivery : deliveries) delivery.Run();
}

Kiln::InterfaceRef<MediaImporterModule> MediaSDKSource::Module() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::Module");
  if (!mModule) throw Kiln::NullInterfaceException();
  return mModule;
}

}  // namespace Wrenfold
