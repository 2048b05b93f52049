#pragma once
// The public media sources: what a caller of the media interface gets from a stream's GetSource. Each
// is a new object over the stream's internal source; it keeps the internal source and the public
// stream (and so the clip) alive while it lives, and forwards its requests to the internal source.
#include <boost/function.hpp>
#include <boost/rational.hpp>

#include <mutex>
#include <vector>

#include "calder/MediaTypes.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ObjectPtr.h"
#include "media/MediaSourceProperties.h"
#include "pictor/VideoFrame.h"
#include "zepcore/Guid.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"

namespace SN {
class IBufferedAudioSource;
}  // namespace SN

namespace Wrenfold {

class MediaSDKSource;

class IMediaSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{33CC5875-7EC3-4D5E-B15C-C92BC450F9AE}")

  // CL::kMediaType_Audio or CL::kMediaType_Video.
  virtual zepcore::utility::Guid GetMediaType() = 0;
  // Two values nothing sets: never set, not valid.
  virtual OptionalValue<Kiln::UInt32> GetFirstOptionalValue() = 0;
  virtual OptionalValue<Kiln::UInt32> GetSecondOptionalValue() = 0;
  // The internal source's properties, refreshed in place by every record that arrives.
  virtual Kiln::InterfaceRef<IMediaSourceProperties> GetSourceProperties() = 0;
  // The owner stream's; Kiln::NullInterfaceException without one.
  virtual Kiln::InterfaceRef<IMediaSourceProperties> GetStreamProperties() = 0;
  // The typed interface of this object (IAudioMediaSource or IVideoMediaSource).
  virtual Kiln::InterfaceRef<Kiln::KilnUnknown> GetTypedSource() = 0;
};

class IAudioMediaSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{8783C98C-ACE0-41BA-A863-92E54B3FC9AA}")

  // The samples of one read: one vector of floats per channel, all 0 when made, and the pointers to
  // their data that the module fills.
  struct AudioArray {
    AudioArray(Kiln::UInt32 inChannelCount, Kiln::UInt32 inFrameCount);
    AudioArray(const AudioArray&) = delete;
    AudioArray& operator=(const AudioArray&) = delete;

    // Samples the module delivered as 32-bit integers become floats in place, up to inChannelCount
    // channels. Every reader of a shared array calls this; only the first call converts, and the
    // others wait for it, so no sample is converted twice.
    void ConvertFromInt32Once(Kiln::UInt64 inChannelCount);

    std::vector<std::vector<float>> mChannels;
    std::vector<float*> mChannelPointers;

   private:
    std::once_flag mConverted;
  };
  using AudioArrayPtr = Kiln::ObjectPtr<AudioArray, Kiln::AtomicValue>;
  // The caller's operation id, the samples, the request id and the result.
  using AudioCompletion = boost::function<void(Kiln::SInt64, AudioArrayPtr, const zepcore::utility::Guid&, int)>;

  // The module's request id of the range; the id is left as it was on failure.
  virtual Kiln::SInt32 GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                         zepcore::utility::Guid& outRequestID) = 0;
  // Reads the range; the completion is called once, with the samples, unless this answers a failure.
  // A non-empty request id must be the module's id of the range (else 0xFFFFFFFF). Reads of one id
  // while one is outstanding share its samples and its module request.
  virtual Kiln::SInt32 ReadAudioAsync(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                      const AudioCompletion& inCompletion, const zepcore::utility::Guid& inRequestID,
                                      Kiln::SInt64& outOperationID) = 0;
  // Cancels the module request that the operation id started: its callers get 0xA00704B1.
  virtual Kiln::SInt32 CancelAudioRequest(Kiln::SInt64 inOperationID) = 0;
  // A buffered reader over this source; the reference stays empty when it cannot be made.
  virtual void CreateBufferedAudioSource(Kiln::InterfaceRef<SN::IBufferedAudioSource>& outSource) = 0;
};

class IVideoMediaSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{1111581D-01DE-460E-99EA-BCA8AC16455D}")

  // The caller's operation id, the frame, the request id and the result.
  using VideoCompletion =
      boost::function<void(Kiln::SInt64, Kiln::InterfaceRef<CL::IVideoFrame>, const zepcore::utility::Guid&, int)>;

  // inTime in seconds.
  virtual Kiln::SInt32 GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                         const zepmediatypes::PixelAspectRatio& inRatio,
                                         zepcore::utility::Guid& outRequestID) = 0;
  virtual Kiln::SInt32 RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                         const zepmediatypes::PixelAspectRatio& inRatio,
                                         const VideoCompletion& inCompletion, const zepcore::utility::Guid& inRequestID,
                                         Kiln::SInt64& outOperationID) = 0;
  virtual Kiln::SInt32 CancelVideoRequest(Kiln::SInt64 inOperationID) = 0;
};

// What both public sources hold and answer alike.
class MediaSource {
 public:
  // Stores the internal source and the public stream that made this object.
  void Initialize(const Kiln::InterfaceRef<MediaSDKSource>& inSource, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner);

 protected:
  MediaSource();
  ~MediaSource();
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;

  Kiln::InterfaceRef<IMediaSourceProperties> SourceProperties() const;
  Kiln::InterfaceRef<IMediaSourceProperties> StreamProperties() const;
  MediaSDKSource& Source() const;

  Kiln::InterfaceRef<MediaSDKSource> mSource;
  Kiln::InterfaceRef<Kiln::KilnUnknown> mOwner;  // the public stream, and so its clip
  OptionalValue<Kiln::UInt32> mFirstValue;
  OptionalValue<Kiln::UInt32> mSecondValue;
};

class AudioMediaSource final : public IAudioMediaSource, public IMediaSource, public MediaSource {
  KILN_IMPLEMENT_UNKNOWN(IAudioMediaSource, IMediaSource, AudioMediaSource)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{07B2B20F-E1F6-4573-9214-9749F3AB00B9}")

  // IMediaSource
  zepcore::utility::Guid GetMediaType() override { return CL::kMediaType_Audio; }
  OptionalValue<Kiln::UInt32> GetFirstOptionalValue() override { return mFirstValue; }
  OptionalValue<Kiln::UInt32> GetSecondOptionalValue() override { return mSecondValue; }
  Kiln::InterfaceRef<IMediaSourceProperties> GetSourceProperties() override { return SourceProperties(); }
  Kiln::InterfaceRef<IMediaSourceProperties> GetStreamProperties() override { return StreamProperties(); }
  Kiln::InterfaceRef<Kiln::KilnUnknown> GetTypedSource() override;

  // IAudioMediaSource
  Kiln::SInt32 GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                 zepcore::utility::Guid& outRequestID) override;
  Kiln::SInt32 ReadAudioAsync(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                              const AudioCompletion& inCompletion, const zepcore::utility::Guid& inRequestID,
                              Kiln::SInt64& outOperationID) override;
  Kiln::SInt32 CancelAudioRequest(Kiln::SInt64 inOperationID) override;
  void CreateBufferedAudioSource(Kiln::InterfaceRef<SN::IBufferedAudioSource>& outSource) override;
};

class VideoMediaSource final : public IVideoMediaSource, public IMediaSource, public MediaSource {
  KILN_IMPLEMENT_UNKNOWN(IVideoMediaSource, IMediaSource, VideoMediaSource)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{0802AAA2-CED0-4145-B995-EEC6255E2670}")

  // IMediaSource
  zepcore::utility::Guid GetMediaType() override { return CL::kMediaType_Video; }
  OptionalValue<Kiln::UInt32> GetFirstOptionalValue() override { return mFirstValue; }
  OptionalValue<Kiln::UInt32> GetSecondOptionalValue() override { return mSecondValue; }
  Kiln::InterfaceRef<IMediaSourceProperties> GetSourceProperties() override { return SourceProperties(); }
  Kiln::InterfaceRef<IMediaSourceProperties> GetStreamProperties() override { return StreamProperties(); }
  Kiln::InterfaceRef<Kiln::KilnUnknown> GetTypedSource() override;

  // IVideoMediaSource
  Kiln::SInt32 GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                 const zepmediatypes::PixelAspectRatio& inRatio,
                                 zepcore::utility::Guid& outRequestID) override;
  Kiln::SInt32 RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                 const zepmediatypes::PixelAspectRatio& inRatio, const VideoCompletion& inCompletion,
                                 const zepcore::utility::Guid& inRequestID, Kiln::SInt64& outOperationID) override;
  Kiln::SInt32 CancelVideoRequest(Kiln::SInt64 inOperationID) override;
};

// A new public source of the internal source's kind (audio or video), owned by inOwner; empty without
// a source.
Kiln::InterfaceRef<IMediaSource> CreateMediaSource(const Kiln::InterfaceRef<MediaSDKSource>& inSource,
                                                   const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner);

}  // namespace Wrenfold
