/*
 * Describes one video stream of a media-importer clip as a source for the host: duration, frame
 * rate, frame size, fields and alpha, read from the stream's properties. Initialize must run
 * first, since the getters use mProperties without a test. The calls that would deliver pixels
 * answer with fixed failure codes; PrefetchFrame does reach the module's video source and asks it
 * for a request id. Times pass through ClampTime, which builds on GetDurationType, GetFrameRate
 * and GetDuration. Overloads with a colour profile drop it and forward to the shorter ones.
 */
#include "media/MediaImporterVideoStreamShim.h"

#include <algorithm>

#include "pictor/VideoFrame.h"
#include "zepmediatypes/RatioTime.h"

namespace Ost {

namespace {
// Both codes have the top bit set and are negative as signed numbers, so a caller that tests for a
// result below 0 sees a failure.
constexpr Kiln::SInt32 kResult_NoPixels = static_cast<Kiln::SInt32>(0xA0070077u);
constexpr Kiln::SInt32 kResult_Declined = static_cast<Kiln::SInt32>(0xA00F0001u);
}  // namespace

Kiln::InterfaceRef<MediaImporterVideoStreamShim> MediaImporterVideoStreamShim::Create() {
  return Kiln::InterfaceRef<MediaImporterVideoStreamShim>(new MediaImporterVideoStreamShim());
}

void MediaImporterVideoStreamShim::Initialize(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
  // Checked before any member is set, so a failed call leaves the shim as it was.
  if (!inStream) throw Kiln::NullInterfaceException();
  mStream = inStream;
  mProperties = inStream->GetProperties();
  // The first source of the stream, asked for as a video source. It may end up empty without an
  // error here; PrefetchFrame tests it before use.
  mVideoSource = Kiln::InterfaceRef<Wrenfold::IVideoMediaSource>(inStream->GetSource(0));
}

Wrenfold::IMediaSourceProperties& MediaImporterVideoStreamShim::Properties() const { return *mProperties; }

// Asks the general properties for their video side on each call and throws if they have none, so
// the getters that go through here can use the result directly.
Kiln::InterfaceRef<Wrenfold::IVideoMediaSourceProperties> MediaImporterVideoStreamShim::VideoProperties() const {
  const Kiln::InterfaceRef<Wrenfold::IVideoMediaSourceProperties> video(mProperties);
  if (!video) throw Kiln::NullInterfaceException();
  return video;
}

// Prefers the duration the stream states and otherwise works it out from the frame count: 250
// frames at 25 frames per second give 10 seconds.
zepmediatypes::TickTime MediaImporterVideoStreamShim::GetDuration() {
  const auto duration = Properties().GetDuration();
  if (duration.mValid) return duration.mValue;
  return zepmediatypes::TickTime(Properties().GetLengthInFrames().mValue, GetFrameRate());
}

// The missing frame rate is what marks a still; the duration and the frame count are not looked
// at. ClampTime relies on this answer.
Kiln::UInt32 MediaImporterVideoStreamShim::GetDurationType() {
  return Properties().GetFrameRate().mValid ? 0 : CL::ISource::kDurationType_Still;
}

Kiln::SInt32 MediaImporterVideoStreamShim::ProbeSourceVideo(const zepmediatypes::TickTime& inTime,
                                                            const HW::FrameFormat& inFormat,
                                                            const CL::BinaryData& inPrivateData) {
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  // Takes the same road as a real request and discards the frame, so the probe answers what
  // GetSourceVideo answers, at present kResult_NoPixels.
  return GetSourceVideo(inTime, inFormat, inPrivateData, false, frame);
}

zepmediatypes::FrameRate MediaImporterVideoStreamShim::GetFrameRate() {
  const auto rate = Properties().GetFrameRate();
  // Zero stands for "no rate" and has to be tested before the value is used to count frames, as
  // ClampTime does.
  return rate.mValid ? rate.mValue : zepmediatypes::kFrameRate_Zero;
}

HW::FrameRect MediaImporterVideoStreamShim::GetFrameRect() {
  const Wrenfold::MediaFrameSize size = VideoProperties()->GetFrameSize().mValue;
  // The rectangle starts at the origin: a size of 1920 by 1080 gives {0, 0, 1920, 1080}.
  return HW::FrameRect{0, 0, static_cast<Kiln::SInt32>(size.mWidth), static_cast<Kiln::SInt32>(size.mHeight)};
}

zepmediatypes::PixelAspectRatio MediaImporterVideoStreamShim::GetPixelAspectRatio() {
  return VideoProperties()->GetPixelAspectRatio().mValue;
}

bool MediaImporterVideoStreamShim::IsPixelAspectRatioUncertain() {
  // Only a value marked as derived counts as uncertain; any other state answers false. The field
  // type and alpha getters below follow the same rule.
  return VideoProperties()->GetPixelAspectRatio().mState == Wrenfold::kValueState_Derived;
}

zepmediatypes::FieldType MediaImporterVideoStreamShim::GetFieldType() {
  // A plain cast without a table, so the numbers of the module's field types have to agree with
  // those of zepmediatypes::FieldType. The alpha type below depends on the same kind of agreement.
  return static_cast<zepmediatypes::FieldType>(VideoProperties()->GetFieldType().mValue);
}

bool MediaImporterVideoStreamShim::IsFieldTypeUncertain() {
  return VideoProperties()->GetFieldType().mState == Wrenfold::kValueState_Derived;
}

HW::AlphaType MediaImporterVideoStreamShim::GetAlphaType() {
  return static_cast<HW::AlphaType>(VideoProperties()->GetAlphaType().mValue);
}

bool MediaImporterVideoStreamShim::IsAlphaInfoUncertain() {
  return VideoProperties()->GetAlphaType().mState == Wrenfold::kValueState_Derived;
}

void MediaImporterVideoStreamShim::GetNonCustomPixelFormats(std::vector<zepmediatypes::PixelFormat>& ioFormats) {
  // Adds the one format to the caller's list and leaves earlier entries alone.
  ioFormats.push_back(CL::kPixelFormat_BGRA_4444_8u);
}

Kiln::SInt32 MediaImporterVideoStreamShim::SelectPixelFormat(const zepmediatypes::TickTime&, HW::FrameFormat&,
                                                             const CL::BinaryData&) {
  // The format passed in is left unchanged, so the caller must not take it as a selection.
  return kResult_Declined;
}

Kiln::SInt32 MediaImporterVideoStreamShim::GetSourceVideo(const zepmediatypes::TickTime& inTime,
                                                          const HW::FrameFormat& inFormat,
                                                          const CL::BinaryData& inPrivateData,
                                                          const zepmediatypes::ColorProfile&, bool inRestricted,
                                                          Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
  return GetSourceVideo(inTime, inFormat, inPrivateData, inRestricted, outFrame);
}

Kiln::SInt32 MediaImporterVideoStreamShim::GetSourceVideo(const zepmediatypes::TickTime& inTime,
                                                          const HW::FrameFormat&, const CL::BinaryData&, bool,
                                                          Kiln::InterfaceRef<CL::IVideoFrame>&) {
  (void)ClampTime(inTime);
  // The out frame is not touched; callers have to go by the result and not by the reference.
  return kResult_NoPixels;
}

Kiln::SInt32 MediaImporterVideoStreamShim::GetVideo(const zepmediatypes::TickTime&, const CL::BinaryData&,
                                                    const zepmediatypes::TickTime&, const zepmediatypes::TickTime&,
                                                    Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                                                    zepmediatypes::RenderQuality, Kiln::SInt32, bool, bool, bool, bool,
                                                    double) {
  // The reference came by value, so this releases only the call's own hold on the frame; the
  // caller's reference stays valid.
  inFrame.Reset();
  return kResult_Declined;
}

Kiln::SInt32 MediaImporterVideoStreamShim::GetVideo(const zepmediatypes::TickTime&, const CL::BinaryData&,
                                                    const zepmediatypes::TickTime&, const zepmediatypes::TickTime&,
                                                    Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                                                    zepmediatypes::RenderQuality, Kiln::SInt32, bool, bool, bool, bool,
                                                    double, const std::array<float, 9>&, const HW::FrameRect&) {
  inFrame.Reset();
  return kResult_Declined;
}

zepcore::utility::Guid MediaImporterVideoStreamShim::PrefetchFrame(const zepmediatypes::TickTime& inTime,
                                                                  const HW::FrameFormat& inFormat,
                                                                  const CL::BinaryData& inPrivateData,
                                                                  const zepmediatypes::ColorProfile&) {
  return PrefetchFrame(inTime, inFormat, inPrivateData);
}

// The format and the private data have no part in the id, which is asked for with the time, the
// frame size and the pixel aspect ratio.
zepcore::utility::Guid MediaImporterVideoStreamShim::PrefetchFrame(const zepmediatypes::TickTime& inTime,
                                                                  const HW::FrameFormat&, const CL::BinaryData&) {
  // Clamping first makes requests past the end ask for the last frame's time: with 250 frames at
  // 25 per second, 11 s and 12 s both become 9.96 s.
  const zepmediatypes::TickTime time = ClampTime(inTime);
  zepcore::utility::Guid requestID;
  const auto video = VideoProperties();
  // Tested here because Initialize accepts a stream whose first source is not a video source.
  if (!mVideoSource) throw Kiln::NullInterfaceException();
  // The module's answer is not looked at: without an id the null Guid goes back.
  (void)mVideoSource->GetVideoRequestID(zepmediatypes::TimeToRatioTime(time), video->GetFrameSize().mValue,
                                        video->GetPixelAspectRatio().mValue, requestID);
  return requestID;
}

// Decided by the field type alone: the value 0 answers false, any other true. Throws like
// GetFieldType when the stream has no video properties.
bool MediaImporterVideoStreamShim::SupportsScaledDecode() { return GetFieldType() != 0; }

Kiln::SInt32 MediaImporterVideoStreamShim::InitiateAsyncRead(const zepmediatypes::TickTime& inTime,
                                                             const HW::FrameFormat& inFormat,
                                                             const CL::BinaryData& inPrivateData,
                                                             const zepmediatypes::ColorProfile&) {
  return InitiateAsyncRead(inTime, inFormat, inPrivateData);
}

Kiln::SInt32 MediaImporterVideoStreamShim::InitiateAsyncRead(const zepmediatypes::TickTime&, const HW::FrameFormat&,
                                                             const CL::BinaryData&) {
  // No read is started, so the caller has nothing to wait for after this answer.
  return kResult_NoPixels;
}

void MediaImporterVideoStreamShim::CancelAsyncRead(const zepmediatypes::TickTime& inTime,
                                                   const HW::FrameFormat& inFormat,
                                                   const CL::BinaryData& inPrivateData,
                                                   const zepmediatypes::ColorProfile&) {
  CancelAsyncRead(inTime, inFormat, inPrivateData);
}

// Limits a time to the start of the last frame. With 250 frames at 25 per second the last frame is
// 249, at 9.96 s, so 12 s becomes 9.96 s while 3 s stays. Only the upper end is limited; a time
// below 0 comes back unchanged.
zepmediatypes::TickTime MediaImporterVideoStreamShim::ClampTime(const zepmediatypes::TickTime& inTime) {
  // A still has a single picture, so any time maps to 0. This comes first because a still has no
  // rate for the frame arithmetic below.
  if (GetDurationType() == CL::ISource::kDurationType_Still) return zepmediatypes::kTime_Zero;
  const zepmediatypes::FrameRate rate = GetFrameRate();
  // Reached when the stream states a rate whose value is zero: frames have no length then, so the
  // time is returned as it came.
  if (rate == zepmediatypes::kFrameRate_Zero) return inTime;
  // A stream without a whole frame has its last frame at 0, not one frame before it.
  const Kiln::SInt64 lastFrame = std::max<Kiln::SInt64>(GetDuration().ToFrame64(rate) - 1, 0);
  // Turned back into a time through the same rate, so the limit lies on a frame boundary and not
  // at the end of the stream.
  const zepmediatypes::TickTime last(lastFrame, rate);
  return inTime > last ? last : inTime;
}

}  // namespace Ost
