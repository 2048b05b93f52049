#pragma once
// A video stream of a media-importer module as the back end sees an importer's video stream: its
// rate, frame size, pixel aspect ratio, field and alpha from the stream's properties, and the module's
// request id of a frame. It delivers no pixels: every frame read declines.
#include <vector>

#include "calder/ISource.h"
#include "harrow/FrameFormat.h"
#include "harrow/VideoSource.h"
#include "kiln/KilnUnknown.h"
#include "media/MediaSource.h"
#include "media/MediaStream.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class MediaImporterVideoStreamShim final : public CL::ISource,
                                           public HW::Deprecated::IVideoSource,
                                           public HW::Deprecated::IAsyncVideoSource {
  // The KilnUnknown identity is the HW::Deprecated::IVideoSource part.
  KILN_IMPLEMENT_UNKNOWN(HW::Deprecated::IVideoSource, CL::ISource, HW::Deprecated::IAsyncVideoSource,
                         MediaImporterVideoStreamShim)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{3AE7EC7C-0590-4FBB-B5DB-F6FEA2107004}")

  // A new shim with nothing held; Initialize gives it its stream.
  static Kiln::InterfaceRef<MediaImporterVideoStreamShim> Create();

  // Takes the stream, its properties and its source of index 0 (empty when that is not a video
  // source), replacing what was held. An empty stream throws Kiln::NullInterfaceException.
  void Initialize(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream);

  // CL::ISource. Operations that need the properties throw Kiln::NullInterfaceException without them.
  zepmediatypes::TickTime GetDuration() override;
  // 1 (a still) when the properties give no valid frame rate.
  Kiln::UInt32 GetDurationType() override;
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override { return Kiln::InterfaceRef<CL::ISource>(this); }
  // Clamps the time as a frame read would; answers what GetSourceVideo answers (0xA0070077).
  Kiln::SInt32 ProbeSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                const CL::BinaryData& inPrivateData);

  // HW::Deprecated::IVideoSource
  zepmediatypes::FrameRate GetFrameRate() override;
  HW::FrameRect GetFrameRect() override;
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() override;
  bool IsPixelAspectRatioUncertain() override;
  zepmediatypes::FieldType GetFieldType() override;
  bool IsFieldTypeUncertain() override;
  HW::AlphaType GetAlphaType() override;
  bool IsAlphaInverted() override { return false; }
  bool IsAlphaTypeThree() override { return false; }
  Kiln::UInt32 GetAlphaMatteColor() override { return 0; }
  bool IsAlphaInfoUncertain() override;
  bool IsNumberedStills() override { return false; }
  Kiln::UInt32 GetVideoSubType() override { return 0; }
  bool CanMatrixTransform() override { return false; }
  bool HasPulldown() override { return false; }
  Kiln::SInt32 GetPulldownCadence() override { return 0; }
  zepmediatypes::TickTime GetPosterFrameTime() override { return zepmediatypes::kTime_Zero; }
  bool SupportsGetSourceVideo() override { return false; }
  zepcore::utility::Guid GetContentStateID() override { return zepcore::utility::Guid(); }
  Kiln::UInt64 GetPreferredFrameRectCount(const zepmediatypes::PixelFormat&) override { return 1; }
  HW::FrameRect GetPreferredFrameRect(const zepmediatypes::PixelFormat&, Kiln::UInt64) override {
    return GetFrameRect();
  }
  void GetNonCustomPixelFormats(std::vector<zepmediatypes::PixelFormat>& ioFormats) override;
  void GetNonStandardPixelFormats(std::vector<zepmediatypes::PixelFormat>&) override {}
  UTF16String GetSubTypeName() override { return {}; }
  Kiln::SInt32 SelectPixelFormat(const zepmediatypes::TickTime&, HW::FrameFormat&, const CL::BinaryData&) override;
  bool HasFixedColorProfiles() override { return false; }
  std::vector<zepmediatypes::ColorProfile> GetFixedColorProfiles() override { return {}; }
  bool IsColorProfileUncertain() override { return false; }
  // Both forms clamp the time and decline with 0xA0070077.
  Kiln::SInt32 GetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                              const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inProfile,
                              bool inRestricted, Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) override;
  Kiln::SInt32 GetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                              const CL::BinaryData& inPrivateData, bool inRestricted,
                              Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) override;
  // Both forms release the frame and answer 0xA00F0001.
  Kiln::SInt32 GetVideo(const zepmediatypes::TickTime&, const CL::BinaryData&, const zepmediatypes::TickTime&,
                        const zepmediatypes::TickTime&, Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                        zepmediatypes::RenderQuality, Kiln::SInt32, bool, bool, bool, bool, double) override;
  Kiln::SInt32 GetVideo(const zepmediatypes::TickTime&, const CL::BinaryData&, const zepmediatypes::TickTime&,
                        const zepmediatypes::TickTime&, Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                        zepmediatypes::RenderQuality, Kiln::SInt32, bool, bool, bool, bool, double,
                        const std::array<float, 9>&, const HW::FrameRect&) override;
  // The module's request id of the frame at the clamped time; the null Guid when it gives none.
  zepcore::utility::Guid PrefetchFrame(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                       const CL::BinaryData& inPrivateData,
                                       const zepmediatypes::ColorProfile& inProfile) override;
  zepcore::utility::Guid PrefetchFrame(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                       const CL::BinaryData& inPrivateData);
  // A scaled decode needs fields to split: any field type but progressive.
  bool SupportsScaledDecode();

  // HW::Deprecated::IAsyncVideoSource: offered, but every read declines with 0xA0070077.
  bool SupportsAsyncIO() override { return true; }
  Kiln::SInt32 InitiateAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                 const CL::BinaryData& inPrivateData,
                                 const zepmediatypes::ColorProfile& inProfile) override;
  Kiln::SInt32 InitiateAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                 const CL::BinaryData& inPrivateData);
  void CancelAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                       const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inProfile) override;
  void CancelAsyncRead(const zepmediatypes::TickTime&, const HW::FrameFormat&, const CL::BinaryData&) {}

  // The time a frame read uses: zero for a still, else at most the last frame's time (never below 0).
  zepmediatypes::TickTime ClampTime(const zepmediatypes::TickTime& inTime);

 private:
  friend class wftest::WrenfoldProbe;

  MediaImporterVideoStreamShim() = default;
  ~MediaImporterVideoStreamShim() override = default;

  Wrenfold::IMediaSourceProperties& Properties() const;
  Kiln::InterfaceRef<Wrenfold::IVideoMediaSourceProperties> VideoProperties() const;

  Kiln::InterfaceRef<Wrenfold::IMediaStream> mStream;
  Kiln::InterfaceRef<Wrenfold::IMediaSourceProperties> mProperties;
  Kiln::InterfaceRef<Wrenfold::IVideoMediaSource> mVideoSource;
};

}  // namespace Ost
