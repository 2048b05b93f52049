/*
 * Forwards the requests of the public audio and video sources to the internal source they wrap,
 * adding no state of their own per request. CreateMediaSource picks the class by media type and
 * MakeSource hands it the internal source and its owner, which has to happen before other use,
 * since Source() throws while none is stored. Times, sizes, completions and ids pass through
 * unchanged, so answers and failures are those of the internal source.
 */
#include "media/MediaSource.h"

#include <algorithm>

#include "media/BufferedAudioSource.h"
#include "media/MediaSDKSource.h"
#include "media/MediaStream.h"
#include "sonnet/AudioBuffer.h"

namespace Wrenfold {

// The count of the first call decides for good: after a call with 1 on a two-channel array, a
// later call with 2 leaves the second channel as integers. Readers of one array therefore have to
// agree on the count. A count above the vectors made is cut, so 6 on a two-channel array converts
// 2.
void IAudioMediaSource::AudioArray::ConvertFromInt32Once(Kiln::UInt64 inChannelCount) {
  std::call_once(mConverted, [&] {
    const size_t channels = static_cast<size_t>(std::min<Kiln::UInt64>(inChannelCount, mChannels.size()));
    for (size_t c = 0; c < channels; ++c) SN::ConvertInt32ToFloat32InPlace(mChannels[c].data(), mChannels[c].size());
  });
}

// The header only forward-declares MediaSDKSource; here the type is complete for the code that
// makes and releases mSource.
MediaSource::MediaSource() = default;
MediaSource::~MediaSource() = default;

// Neither reference is checked here: an empty source shows up at the first Source(), an empty
// owner at the first StreamProperties().
void MediaSource::Initialize(const Kiln::InterfaceRef<MediaSDKSource>& inSource,
                             const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner) {
  mSource = inSource;
  mOwner = inOwner;
}

// The reference is borrowed from mSource and lasts no longer than this object's hold on it.
MediaSDKSource& MediaSource::Source() const {
  if (!mSource) throw Kiln::NullInterfaceException();
  return *mSource;
}

Kiln::InterfaceRef<IMediaSourceProperties> MediaSource::SourceProperties() const { return Source().GetProperties(); }

Kiln::InterfaceRef<IMediaSourceProperties> MediaSource::StreamProperties() const {
  // The owner is kept by its base interface, so its stream interface is obtained anew for each
  // call; an owner that yields none ends in the exception.
  const Kiln::InterfaceRef<IMediaStream> stream(mOwner);
  if (!stream) throw Kiln::NullInterfaceException();
  return stream->GetProperties();
}

// Each request holds this object (and so the stream and the internal source) for its call: a
// completion that runs inside the call may let the caller's last reference go.

Kiln::InterfaceRef<Kiln::KilnUnknown> AudioMediaSource::GetTypedSource() {
  // The class reaches KilnUnknown through two interfaces, so a plain conversion would be
  // ambiguous; the cast names the branch.
  return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IAudioMediaSource*>(this));
}

Kiln::SInt32 AudioMediaSource::GetAudioRequestID(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                                 zepcore::utility::Guid& outRequestID) {
  const Kiln::InterfaceRef<IAudioMediaSource> self(this);
  return Source().GetAudioRequestID(inStart, inFrameCount, outRequestID);
}

Kiln::SInt32 AudioMediaSource::ReadAudioAsync(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount,
                                              const AudioCompletion& inCompletion,
                                              const zepcore::utility::Guid& inRequestID, Kiln::SInt64& outOperationID) {
  const Kiln::InterfaceRef<IAudioMediaSource> self(this);
  return Source().ReadAudio(inStart, inFrameCount, inCompletion, inRequestID, outOperationID);
}

// This object keeps no list of its reads; the id only has meaning to the internal source that gave
// it out.
Kiln::SInt32 AudioMediaSource::CancelAudioRequest(Kiln::SInt64 inOperationID) {
  const Kiln::InterfaceRef<IAudioMediaSource> self(this);
  return Source().CancelAudioRequest(inOperationID);
}

void AudioMediaSource::CreateBufferedAudioSource(Kiln::InterfaceRef<SN::IBufferedAudioSource>& outSource) {
  // The local reference owns the new object from the start, so the early return below also lets it
  // go.
  const Kiln::InterfaceRef<BufferedAudioSource> buffered(new BufferedAudioSource());
  // Without a valid length, rate and channel count the reference stays as the caller passed it.
  if (buffered->Initialize(Kiln::InterfaceRef<IAudioMediaSource>(this)) < 0) return;
  outSource = Kiln::InterfaceRef<SN::IBufferedAudioSource>(buffered.Get());
}

Kiln::InterfaceRef<Kiln::KilnUnknown> VideoMediaSource::GetTypedSource() {
  return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IVideoMediaSource*>(this));
}

Kiln::SInt32 VideoMediaSource::GetVideoRequestID(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                                 const zepmediatypes::PixelAspectRatio& inRatio,
                                                 zepcore::utility::Guid& outRequestID) {
  const Kiln::InterfaceRef<IVideoMediaSource> self(this);
  return Source().GetVideoRequestID(inTime, inSize, inRatio, outRequestID);
}

Kiln::SInt32 VideoMediaSource::RequestVideoFrame(const boost::rational<Kiln::SInt64>& inTime, const MediaFrameSize& inSize,
                                                 const zepmediatypes::PixelAspectRatio& inRatio,
                                                 const VideoCompletion& inCompletion,
                                                 const zepcore::utility::Guid& inRequestID,
                                                 Kiln::SInt64& outOperationID) {
  const Kiln::InterfaceRef<IVideoMediaSource> self(this);
  return Source().RequestVideoFrame(inTime, inSize, inRatio, inCompletion, inRequestID, outOperationID);
}

Kiln::SInt32 VideoMediaSource::CancelVideoRequest(Kiln::SInt64 inOperationID) {
  const Kiln::InterfaceRef<IVideoMediaSource> self(this);
  return Source().CancelVideoRequest(inOperationID);
}

namespace {

template <class Source>
Kiln::InterfaceRef<IMediaSource> MakeSource(const Kiln::InterfaceRef<MediaSDKSource>& inSource,
                                            const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner) {
  auto* source = new Source();
  // The reference comes before Initialize so the object is owned if that throws. Initialize goes
  // through the concrete pointer because IMediaSource does not have it.
  const Kiln::InterfaceRef<IMediaSource> ref(static_cast<IMediaSource*>(source));
  source->Initialize(inSource, inOwner);
  return ref;
}

}  // namespace

Kiln::InterfaceRef<IMediaSource> CreateMediaSource(const Kiln::InterfaceRef<MediaSDKSource>& inSource,
                                                   const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner) {
  if (!inSource) return {};
  if (inSource->GetMediaType() == CL::kMediaType_Audio) return MakeSource<AudioMediaSource>(inSource, inOwner);
  // Audio is the only type tested; a source of another type gets the video object. An empty owner
  // is accepted here.
  return MakeSource<VideoMediaSource>(inSource, inOwner);
}

}  // namespace Wrenfold
