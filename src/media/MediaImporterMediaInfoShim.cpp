/*
 * Presents a module's clip as media information and hands out its streams as CL::ISource shims.
 * Initialize comes first: it keeps the clip and sorts its streams into groups of at most one audio
 * and one other stream. The groups stay as they were found then, while stream counts and lookups
 * ask the clip again on each call. Each successful request for a stream makes a new shim, so two
 * callers do not share a reading position. A call that needs the clip throws
 * Kiln::NullInterfaceException when there is none.
 */
#include "media/MediaImporterMediaInfoShim.h"

#include "calder/MediaTypes.h"
#include "kiln/StationRegistry.h"
#include "media/MediaImporterAudioStreamShim.h"
#include "media/MediaImporterVideoStreamShim.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// Marks the empty half of a group. Stream indices start at 0, so it cannot be mistaken for one,
// and GetStreamGroupIndices passes it on to the caller.
constexpr Kiln::SInt64 kNoStream = -1;

// The one place where the media information makes its stream shims.
Kiln::InterfaceRef<CL::ISource> MakeStreamShim(bool inAudio, const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
  // The shim has its stream before anyone else sees it. Both callers check the stream first, as an
  // empty one makes the audio shim's Initialize throw.
  if (inAudio) {
    Kiln::InterfaceRef<MediaImporterAudioStreamShim> shim = MediaImporterAudioStreamShim::Create();
    shim->Initialize(inStream);
    return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(shim.Get()));
  }
  Kiln::InterfaceRef<MediaImporterVideoStreamShim> shim = MediaImporterVideoStreamShim::Create();
  shim->Initialize(inStream);
  return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(shim.Get()));
}

}  // namespace

Kiln::InterfaceRef<MediaImporterMediaInfoShim> MediaImporterMediaInfoShim::Create() {
  return Kiln::InterfaceRef<MediaImporterMediaInfoShim>(new MediaImporterMediaInfoShim());
}

// The station belongs to this object for its whole life: registered here, released in the
// destructor.
MediaImporterMediaInfoShim::MediaImporterMediaInfoShim() : mStation(Kiln::StationRegistry::RegisterUniqueStation()) {}

MediaImporterMediaInfoShim::~MediaImporterMediaInfoShim() { Kiln::StationRegistry::ReleaseUniqueStation(mStation); }

void MediaImporterMediaInfoShim::Initialize(const Kiln::InterfaceRef<Wrenfold::IMediaClip>& inClip,
                                            const UTF16String& inPath) {
  mClip = inClip;
  mPath = inPath;
  // Emptied before the scan, so a second Initialize starts afresh, and an empty clip, which throws
  // at the first Clip() below, leaves no groups of the clip before it.
  mGroups.clear();
  StreamGroup group{kNoStream, kNoStream};
  // The count is read again every round: a list that is not valid counts as no streams.
  for (Kiln::UInt64 i = 0;; ++i) {
    const Wrenfold::OptionalValue<Kiln::UInt64> count = Clip().GetStreamCount();
    if (!count.mValid || i >= count.mValue) break;
    Kiln::InterfaceRef<Wrenfold::IMediaStream> stream = Clip().GetStream(i);
    // A missing stream joins no group but still uses up its index, so the stored numbers remain
    // indices into the clip.
    if (!stream) continue;
    // Whatever is not audio takes the second half of the group.
    const bool audio = stream->GetMediaType() == CL::kMediaType_Audio;
    Kiln::SInt64& slot = audio ? group.first : group.second;
    // A stream whose half is already taken closes the group and opens the next. Audio, video,
    // audio, audio gives (0, 1), (2, -1) and (3, -1).
    if (slot != kNoStream) {
      mGroups.push_back(group);
      group = {kNoStream, kNoStream};
    }
    slot = static_cast<Kiln::SInt64>(i);
  }
  // The loop stores a group only when the next one begins, so the last is stored here. The test
  // keeps a clip without streams from getting an empty group.
  if (group.first != kNoStream || group.second != kNoStream) mGroups.push_back(group);
}

Kiln::InterfaceRef<Wrenfold::MediaImporterModule> MediaImporterMediaInfoShim::GetModule() const {
  // The module is asked of the concrete MediaClip, so another kind of clip, like no clip at all,
  // gives an empty reference.
  const Kiln::InterfaceRef<Wrenfold::MediaClip> clip = Kiln::QueryConcrete<Wrenfold::MediaClip>(mClip);
  return clip ? clip->GetModule() : Kiln::InterfaceRef<Wrenfold::MediaImporterModule>();
}

Wrenfold::IMediaClip& MediaImporterMediaInfoShim::Clip() const {
  if (!mClip) throw Kiln::NullInterfaceException();
  return *mClip;
}

Kiln::InterfaceRef<Wrenfold::IMediaStream> MediaImporterMediaInfoShim::StreamAt(Kiln::UInt64 inIndex) const {
  // The index counts the clip's streams of every type. It is checked against a fresh count, and a
  // count that is not valid gives no stream.
  const Wrenfold::OptionalValue<Kiln::UInt64> count = Clip().GetStreamCount();
  if (!count.mValid || inIndex >= count.mValue) return {};
  return Clip().GetStream(inIndex);
}

// The result is a number of streams, not a limit for the index of GetStreams: audio, video, audio
// gives 2 for audio, at clip indices 0 and 2.
Kiln::UInt64 MediaImporterMediaInfoShim::GetStreamCount(const zepcore::utility::Guid& inMediaType) {
  Kiln::UInt64 matching = 0;
  const Wrenfold::OptionalValue<Kiln::UInt64> count = Clip().GetStreamCount();
  for (Kiln::UInt64 i = 0; count.mValid && i < count.mValue; ++i) {
    Kiln::InterfaceRef<Wrenfold::IMediaStream> stream = Clip().GetStream(i);
    if (stream && stream->GetMediaType() == inMediaType) ++matching;
  }
  return matching;
}

void MediaImporterMediaInfoShim::GetStreams(Kiln::InterfaceRef<CL::ISource>& outSource,
                                            const zepcore::utility::Guid& inMediaType, Kiln::UInt64 inIndex) {
  Kiln::InterfaceRef<Wrenfold::IMediaStream> stream = StreamAt(inIndex);
  // The requested type alone picks the shim, and any type but audio gets the video one. An index
  // without a stream empties outSource.
  outSource = stream ? MakeStreamShim(inMediaType == CL::kMediaType_Audio, stream) : Kiln::InterfaceRef<CL::ISource>();
}

void MediaImporterMediaInfoShim::GetStreamGroupIndices(Kiln::UInt64 inGroup, Kiln::SInt64& outAudioIndex,
                                                       Kiln::SInt64& outVideoIndex) {
  // A group past the end leaves both results as the caller set them.
  if (inGroup >= mGroups.size()) return;
  outAudioIndex = mGroups[inGroup].first;
  outVideoIndex = mGroups[inGroup].second;
}

void MediaImporterMediaInfoShim::GetModificationState(CL::BinaryData& outState) {
  const UTF16String text = zepcore::UTF8ToUTF16(Clip().GetSecondaryGuid().mValue.AsString());
  // The size is in bytes, two for each UTF-16 unit, and no terminator is included: a text of 36
  // units gives 72 bytes.
  outState = CL::BinaryData(text.data(), text.size() * sizeof(char16_t));
}

Kiln::SInt32 MediaImporterMediaInfoShim::CreateSourceForStream(const zepcore::utility::Guid& inMediaType,
                                                               Kiln::UInt64 inStreamIndex, const CL::BinaryData&,
                                                               const zepmediatypes::FrameRate& inFrameRate,
                                                               const UTF16String&,
                                                               Kiln::InterfaceRef<CL::ISource>& outSource) {
  const bool audio = inMediaType == CL::kMediaType_Audio;
  // Unlike GetStreams, this refuses types other than audio and video, and a refusal leaves
  // outSource as it was.
  if (!audio && inMediaType != CL::kMediaType_Video) return zepcore::kResult_Unsupported;
  // The rate is checked but not otherwise used: the audio stream shim serves the stream's own rate.
  if (audio) ZEP_INPUT_CONTRACT(inFrameRate > zepmediatypes::kFrameRate_Zero);
  Kiln::InterfaceRef<Wrenfold::IMediaStream> stream = StreamAt(inStreamIndex);
  if (!stream) return zepcore::kResult_Unsupported;
  outSource = MakeStreamShim(audio, stream);
  return zepcore::kResult_SuccessNoResult;
}

Kiln::SInt32 MediaImporterMediaInfoShim::GetMediaInfoReference(Kiln::InterfaceRef<IMediaInfo>& outMediaInfo) {
  // Another reference to this same object, so it shares the clip and the groups rather than
  // copying them.
  outMediaInfo = Kiln::InterfaceRef<IMediaInfo>(this);
  return zepcore::kResult_SuccessNoResult;
}

Kiln::SInt32 MediaImporterMediaInfoShim::OpenPreferences(CL::BinaryData&, HW::Deprecated::MetadataMap&, Kiln::UInt64,
                                                         Kiln::InterfaceRef<HW::ISequence>, zepmediatypes::TickTime,
                                                         Kiln::UInt64, UTF16String&) {
  // No argument is read or changed, so the caller's data and text stay as they were.
  return zepcore::kResult_Unsupported;
}

}  // namespace Ost
