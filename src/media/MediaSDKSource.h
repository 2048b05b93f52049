#pragma once
// One source of a stream as its media-importer module reports it: the internal object the stream
// makes for each source name, opens in the module and closes again when it goes. It keeps the
// module's source record, fills the source's properties from it and carries the source's audio reads
// and video frame requests, which the public sources forward here.
#include <boost/rational.hpp>

#include <map>
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaImporterModule.h"
#include "media/MediaSource.h"
#include "media/MediaSourceProperties.h"
#include "zepcore/Guid.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

class MediaSDKStream;
class MediaSDKSourceRequest;

// What a stream or a source is, set once when it is set up, before anyone else holds it.
struct MediaSDKDescription {
  Kiln::ImmutableString mName;
  zepcore::utility::Guid mMediaType;
  Kiln::InterfaceRef<IMediaSourceProperties> mProperties;
  Kiln::InterfaceRef<MediaImporterModule> mModule;

  // Keeps the three and makes the empty properties object of the media type.
  void Set(const Kiln::ImmutableString& inName, const zepcore::utility::Guid& inMediaType,
           const Kiln::InterfaceRef<MediaImporterModule>& inModule) {
    mName = inName;
    mMediaType = inMediaType;
    mModule = inModule;
    mProperties = CreateMediaSourceProperties(inMediaType);
  }
};

using MediaImporterSourceRecord = ksMediaImporterSourceRecord;
using MediaImporterSourceOpenRecord = ksMediaImporterSourceOpenRecord;
using MediaImporterAudioRequestRecord = ksMediaImporterAudioRequestRecord;
using MediaImporterVideoRequestRecord = ksMediaImporterVideoRequestRecord;

// Counted: the stream's list, the public sources over it and every registration of a module request
// hold it, so a late completion never reaches a source that is gone.
class MediaSDKSource final : public Kiln::KilnUnknown {
  friend class wftest::WrenfoldProbe;
  friend class MediaSDKSourceRequest;

  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown)

 public:
  // Tells one open of the owner stream's steps from another.
  using StepTag = Kiln::UInt64;

  MediaSDKSource();
  // Close.
  ~MediaSDKSource() override;
  MediaSDKSource(const MediaSDKSource&) = delete;
  MediaSDKSource& operator=(const MediaSDKSource&) = delete;

  // Keeps the three and makes the empty properties object of the media type. 0.
  Kiln::SInt32 InitializeSource(const Kiln::ImmutableString& inName, const zepcore::utility::Guid& inMediaType,
                                const Kiln::InterfaceRef<MediaImporterModule>& inModule) WF_EXCLUDES(mLock);

  // Opens the source in the module with the stream's record and info mask (plug-in form). The answer
  // reaches the stream through MediaSDKStream::SourceStepFinished with the tag, on success and on
  // failure, and never while this source's lock is held. Answers 0 when the open runs (or ran already),
  // else the failure, and then the stream hears nothing: 0xA00704B2 while an open is pending or after
  // the source was closed.
  Kiln::SInt32 RequestSourceInfo(Kiln::UInt32 inInfoMask, const Kiln::InterfaceRef<MediaSDKStream>& inStream,
                                 StepTag inTag) WF_EXCLUDES(mLock);
  // The C completion of the open.
  static void SourceInfoCallback(const MediaImporterSourceRecord* inRecord, uint64_t inContext,
                                 int32_t inResult) noexcept;

  // Cancels the requests outstanding (their callers get 0xA00704B1), then closes the source in the
  // module once, when it holds a record; after that the source answers no module request. Called by
  // the stream before it closes itself.
  void Close() WF_EXCLUDES(mLock);

  Kiln::ImmutableString GetName() const { return mDescription.mName; }
  zepcore::utility::Guid GetMediaType() const { return mDescription.mMediaType; }
  // A counted reference to the properties object itself; empty for a media type without one.
  Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() const { return mDescription.mProperties; }
  Kiln::InterfaceRef<MediaImporterModule> GetModule() const { return mDescription.mModule; }
  // Whether an open succeeded, and the record it brought (zero before).
  bool HasRecord() WF_EXCLUDES(mLock);
  void GetSourceRecord(MediaImporterSourceRecord& outRecord) WF_EXCLUDES(mLock);

  // Requests. Each answers 0xA00704B3 before the source holds a record and 0xA00704B2 after it was
  // closed; a request id is left as it was on failure. Reads (frames) of one request id while one is
  // outstanding share its samples (frame) and its module request; a non-empty caller's id that is not
  // the module's id of the range gives 0xFFFFFFFF. A read that answers 0 calls its completion once.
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

  Kiln::SInt32 GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                 zepcore::utility::Guid& outRequestID) WF_EXCLUDES(mLock);
  Kiln::SInt32 ReadAudio(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                         const AudioCompletion& inCompletion, const zepcore::utility::Guid& inRequestID,
                         Kiln::SInt64& outOperationID) WF_EXCLUDES(mLock);
  // Cancels the module request that inOperationID started: 0xA00704B1 for any other id.
  Kiln::SInt32 CancelAudioRequest(Kiln::SInt64 inOperationID) WF_EXCLUDES(mLock);
  static void AudioReadCallback(uint64_t inContext, int32_t inResult) noexcept;

  // inTime in seconds.
  Kiln::SInt32 GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                 const zepmediatypes::PixelAspectRatio& inRatio,
                                 zepcore::utility::Guid& outRequestID) WF_EXCLUDES(mLock);
  Kiln::SInt32 RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                 const zepmediatypes::PixelAspectRatio& inRatio, const VideoCompletion& inCompletion,
                                 const zepcore::utility::Guid& inRequestID, Kiln::SInt64& outOperationID)
      WF_EXCLUDES(mLock);
  Kiln::SInt32 CancelVideoRequest(Kiln::SInt64 inOperationID) WF_EXCLUDES(mLock);
  static void VideoFrameCallback(uint64_t inContext, KPix* inFrame, int32_t inResult) noexcept;

 private:
  // The callers to tell, gathered under the lock and told after it is released.
  struct Delivery {
    std::vector<AudioWaiter> mAudio;
    std::vector<VideoWaiter> mVideo;
    Kiln::InterfaceRef<CL::IVideoFrame> mFrame;
    zepcore::utility::Guid mRequestID;
    Kiln::SInt32 mResult = 0;
    void Run();
  };
  // One module request whose callers wait.
  struct PendingRequest {
    zepcore::utility::Guid mRequestID;
    bool mVideo = false;
  };

  Delivery OnAudioRead(Kiln::SInt64 inOperationID, int32_t inPluginResult) WF_EXCLUDES(mLock);
  Delivery OnVideoFrame(Kiln::SInt64 inOperationID, const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                        Kiln::SInt32 inResult) WF_EXCLUDES(mLock);
  // Both answers: the waiters of a pending request, taken with its entry; nothing when it is no longer
  // pending (a cancelled request's late answer).
  Delivery TakeAnswered(Kiln::SInt64 inOperationID, bool inVideo, const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                        Kiln::SInt32 inResult) WF_EXCLUDES(mLock);
  Kiln::SInt32 Cancel(Kiln::SInt64 inOperationID, bool inVideo) WF_EXCLUDES(mLock);
  // Takes the pending request and its waiters (told 0xA00704B1 by the delivery) and sends the cancel
  // selector; the request stays registered with its buffers until the module answers.
  Kiln::SInt32 CancelLocked(Kiln::SInt64 inOperationID, bool inVideo, Delivery& outDelivery) WF_REQUIRES(mLock);
  // Close's first step: every pending request cancelled.
  void CancelOutstandingRequests() WF_EXCLUDES(mLock);
  // The source record and the request fields of a range, or why there is no request to make.
  Kiln::SInt32 FillAudioRequest(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                MediaImporterAudioRequestRecord& outRequest, MediaImporterSourceRecord& outRecord,
                                Kiln::UInt32& outChannelCount) WF_EXCLUDES(mLock);
  Kiln::SInt32 FillVideoRequest(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                const zepmediatypes::PixelAspectRatio& inRatio, MediaImporterVideoRequestRecord& outRequest,
                                MediaImporterSourceRecord& outRecord) WF_EXCLUDES(mLock);
  Kiln::SInt32 RequestsRefusedLocked() WF_REQUIRES(mLock);
  // Registers a new module request and enters it as pending; 0 or the registry's failure.
  Kiln::SInt32 StartRequestLocked(Kiln::SInt64 inOperationID, const zepcore::utility::Guid& inKey, bool inVideo,
                                  AudioArrayPtr inSamples, KPix* inHostFrame) WF_REQUIRES(mLock);
  // Takes the registration and the pending entry of a request whose module call failed.
  void ForgetRequestLocked(Kiln::SInt64 inOperationID) WF_REQUIRES(mLock);

  void OnSourceInfo(const MediaImporterSourceRecord* inRecord, int32_t inPluginResult, StepTag inTag)
      WF_EXCLUDES(mLock);

  MediaSDKDescription mDescription;  // set by InitializeSource

  Kiln::CriticalSection& mLock;
  MediaImporterSourceRecord mRecord WF_GUARDED_BY(mLock){};
  bool mRecordObtained WF_GUARDED_BY(mLock) = false;
  bool mClosed WF_GUARDED_BY(mLock) = false;
  // The stream whose open is outstanding, and its step.
  Kiln::InterfaceRef<MediaSDKStream> mOwnerStream WF_GUARDED_BY(mLock);
  StepTag mOwnerTag WF_GUARDED_BY(mLock) = 0;
  // Tells an open's answer from a late one of an earlier open.
  Kiln::UInt64 mOpenTag WF_GUARDED_BY(mLock) = 0;
  std::multimap<zepcore::utility::Guid, AudioWaiter> mAudioWaiters WF_GUARDED_BY(mLock);
  std::multimap<zepcore::utility::Guid, VideoWaiter> mVideoWaiters WF_GUARDED_BY(mLock);
  // Operation id -> the module request it started, while its callers wait.
  std::map<Kiln::SInt64, PendingRequest> mPendingRequests WF_GUARDED_BY(mLock);
};

}  // namespace Wrenfold
