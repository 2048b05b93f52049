#pragma once
// One source of a stream as the media-importer module reports it: opens the source in the module,
// keeps the module's record, fills the source's properties and carries its audio reads and video
// frame requests. Owned by its stream; the public sources forward their requests here.
#include <boost/rational.hpp>

#include <map>
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "media/MediaImporterModule.h"
#include "media/MediaSource.h"
#include "media/MediaSourceProperties.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

class MediaSDKStream;
class MediaSDKSourceRequest;

using MediaImporterSourceRecord = ksMediaImporterSourceRecord;
using MediaImporterSourceOpenRecord = ksMediaImporterSourceOpenRecord;
using MediaImporterAudioRequestRecord = ksMediaImporterAudioRequestRecord;
using MediaImporterVideoRequestRecord = ksMediaImporterVideoRequestRecord;

class MediaSDKSource {
  friend class wftest::WrenfoldProbe;
  friend class MediaSDKSourceRequest;

 public:
  using AudioArrayPtr = IAudioMediaSource::AudioArrayPtr;
  using AudioCompletion = IAudioMediaSource::AudioCompletion;
  using VideoCompletion = IVideoMediaSource::VideoCompletion;

  struct AudioWaiter {
    AudioArrayPtr mSamples;
    AudioCompletion mCompletion;
    Kiln::SInt64 mOperationID = 0;
  };
  struct VideoWaiter {
    Kiln::InterfaceRef<CL::IVideoFrame> mFrame;  // empty when the module supplies the frame
    VideoCompletion mCompletion;
    Kiln::SInt64 mOperationID = 0;
  };

  MediaSDKSource();
  // Cancels what is outstanding (its callers get 0xA00704B1), then closes the source in the module when
  // it obtained a record.
  ~MediaSDKSource();
  MediaSDKSource(const MediaSDKSource&) = delete;
  MediaSDKSource& operator=(const MediaSDKSource&) = delete;

  Kiln::SInt32 InitializeSource(const Kiln::ImmutableString& inName, const zepcore::utility::Guid& inMediaType,
                                const Kiln::InterfaceRef<MediaImporterModule>& inModule) WF_EXCLUDES(mLock);
  // Opens the source (selector 60); the owner stream hears of the end through SourceStepFinished.
  Kiln::SInt32 RequestSourceInfo(Kiln::UInt32 inInfoMask, MediaSDKStream* inOwnerStream) WF_EXCLUDES(mLock);
  static void SourceInfoCallback(const ksMediaImporterSourceRecord* inRecord, uint64_t inContext,
                                 int32_t inResult) noexcept;
  Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() WF_EXCLUDES(mLock);
  const zepcore::utility::Guid& GetMediaType() const { return mMediaType; }
  const Kiln::ImmutableString& GetName() const { return mName; }

  // Audio: 0xA00704B3 before the source obtained a record.
  Kiln::SInt32 GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                 zepcore::utility::Guid& outRequestID) WF_EXCLUDES(mLock);
  Kiln::SInt32 ReadAudio(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                         const AudioCompletion& inCompletion, const zepcore::utility::Guid& inRequestID,
                         Kiln::SInt64& outOperationID) WF_EXCLUDES(mLock);
  Kiln::SInt32 CancelAudioRequest(Kiln::SInt64 inOperationID) WF_EXCLUDES(mLock);
  static void AudioReadCallback(uint64_t inContext, int32_t inResult) noexcept;

  // Video, the same; inTime in seconds.
  Kiln::SInt32 GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const FrameSize& inSize,
                                 const zepmediatypes::PixelAspectRatio& inRatio,
                                 zepcore::utility::Guid& outRequestID) WF_EXCLUDES(mLock);
  Kiln::SInt32 RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const FrameSize& inSize,
                                 const zepmediatypes::PixelAspectRatio& inRatio, const VideoCompletion& inCompletion,
                                 const zepcore::utility::Guid& inRequestID, Kiln::SInt64& outOperationID)
      WF_EXCLUDES(mLock);
  Kiln::SInt32 CancelVideoRequest(Kiln::SInt64 inOperationID) WF_EXCLUDES(mLock);
  static void VideoFrameCallback(uint64_t inContext, KPix* inFrame, int32_t inResult) noexcept;

 private:
  // The callers to tell, gathered under the lock and called after it is released.
  struct Delivery {
    std::vector<AudioWaiter> mAudio;
    std::vector<VideoWaiter> mVideo;
    Kiln::InterfaceRef<CL::IVideoFrame> mFrame;
    zepcore::utility::Guid mRequestID;
    Kiln::SInt32 mResult = 0;
    void Run();
  };

  void OnSourceInfo(const ksMediaImporterSourceRecord* inRecord, int32_t inPluginResult) WF_EXCLUDES(mLock);
  // The answer of the module request inOperationID, or nothing when it is no longer pending (cancelled).
  Delivery OnAudioRead(Kiln::SInt64 inOperationID, int32_t inPluginResult) WF_EXCLUDES(mLock);
  Delivery OnVideoFrame(Kiln::SInt64 inOperationID, const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                        Kiln::SInt32 inResult) WF_EXCLUDES(mLock);

  // Both answers: the waiters of a pending request, taken with its entry.
  Delivery TakeAnswered(Kiln::SInt64 inOperationID, bool inVideo, const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                        Kiln::SInt32 inResult) WF_EXCLUDES(mLock);
  Kiln::SInt32 Cancel(Kiln::SInt64 inOperationID, bool inVideo) WF_EXCLUDES(mLock);
  // The record and the request-record fields of a range: 0xA00704B3 without a record.
  Kiln::SInt32 FillAudioRequest(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                MediaImporterAudioRequestRecord& outRequest, MediaImporterSourceRecord& outRecord,
                                Kiln::UInt32& outChannelCount) WF_EXCLUDES(mLock);
  Kiln::SInt32 FillVideoRequest(const boost::rational<Kiln::SInt64>& inTime, const FrameSize& inSize,
                                const zepmediatypes::PixelAspectRatio& inRatio, MediaImporterVideoRequestRecord& outRequest,
                                MediaImporterSourceRecord& outRecord) WF_EXCLUDES(mLock);
  // Takes the pending request and its waiters (told 0xA00704B1 by the delivery) and sends the cancel
  // selector; the request stays registered with its buffers until the module answers.
  Kiln::SInt32 CancelLocked(Kiln::SInt64 inOperationID, bool inVideo, Delivery& outDelivery) WF_REQUIRES(mLock);
  // The destructor's first step: cancels every pending request and cuts off every request in flight.
  void CancelOutstandingRequests() WF_EXCLUDES(mLock);
  // Kiln::NullInterfaceException without one.
  Kiln::InterfaceRef<MediaImporterModule> Module() WF_EXCLUDES(mLock);
  // Takes the registration, the pending entry and the in-flight link of a request whose start failed.
  void ForgetRequestLocked(Kiln::SInt64 inOperationID) WF_REQUIRES(mLock);

  Kiln::ImmutableString mName;
  zepcore::utility::Guid mMediaType;
  Kiln::CriticalSection& mLock;
  MediaImporterSourceRecord mRecord WF_GUARDED_BY(mLock){};
  MediaSDKStream* mOwnerStream WF_GUARDED_BY(mLock) = nullptr;
  bool mRecordObtained WF_GUARDED_BY(mLock) = false;
  Kiln::InterfaceRef<IMediaSourceProperties> mProperties WF_GUARDED_BY(mLock);
  Kiln::InterfaceRef<MediaImporterModule> mModule WF_GUARDED_BY(mLock);
  std::multimap<zepcore::utility::Guid, AudioWaiter> mAudioWaiters WF_GUARDED_BY(mLock);
  std::multimap<zepcore::utility::Guid, VideoWaiter> mVideoWaiters WF_GUARDED_BY(mLock);
  // Operation id -> request id of every module request whose callers wait.
  std::map<Kiln::SInt64, zepcore::utility::Guid> mPendingRequests WF_GUARDED_BY(mLock);
  // Every module request not yet answered, cancelled ones too: each holds its buffers until the module's
  // answer, and is cut off from this source when it goes.
  // (Each a MediaSDKSourceRequest, held as its unknown so that this header needs no more of it.)
  std::map<Kiln::SInt64, Kiln::InterfaceRef<Kiln::KilnUnknown>> mInFlight WF_GUARDED_BY(mLock);
};

}  // namespace Wrenfold
