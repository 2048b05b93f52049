/*
 * Keeps a sequence's audio and video tracks as lists of clips sorted by start, and mixes the audio
 * ones on request. Sequence holds its lock only while it touches those lists and hands out copies,
 * so mixing, measuring and describing run with the lock free. SequenceAudio is the renderable that
 * does the mixing; it holds the sequence and reads its tracks anew on each call. For a clip that
 * contains a sequence it asks that sequence for its own renderable, so mixing and describing
 * recurse.
 */
#include "harrow/Sequence.h"

#include <algorithm>
#include <cstring>

#include "calder/BinaryData.h"
#include "calder/MediaTypes.h"
#include "harrow/IAudioRenderable.h"
#include "sonnet/AudioSource.h"
#include "zepcore/ResultCodes.h"

namespace HW {
namespace {

class ClipTrackItem final : public ITrackItem, public IClipTrackItem, public IClipItem {
  KILN_IMPLEMENT_UNKNOWN(ITrackItem, IClipTrackItem, IClipItem)

 public:
  ClipTrackItem(Kiln::InterfaceRef<IClip> inClip, zepmediatypes::TickTime inStart)
      : mClip(std::move(inClip)), mStart(inStart) {}
  Kiln::UInt32 GetKind() override { return kKind_Clip; }
  zepmediatypes::TickTime GetStart() override { return mStart; }
  // The item is its own clip item, so the returned reference keeps the whole track item alive.
  Kiln::InterfaceRef<IClipItem> GetClipItem() override { return Kiln::InterfaceRef<IClipItem>(this); }
  Kiln::InterfaceRef<IClip> GetClip() override { return mClip; }

 private:
  ~ClipTrackItem() = default;
  Kiln::InterfaceRef<IClip> mClip;
  // Has no setter, and tracks are sorted by it: to move a clip, remove the item and add the clip
  // again.
  zepmediatypes::TickTime mStart;
};

// A copy of one track's items, taken when it is asked for.
class Track final : public ITrack {
  KILN_IMPLEMENT_UNKNOWN(ITrack)

 public:
  explicit Track(std::vector<Kiln::InterfaceRef<ITrackItem>> inItems) : mItems(std::move(inItems)) {}
  // The argument is ignored; the full list comes back whatever the caller passes.
  std::vector<Kiln::InterfaceRef<ITrackItem>> GetItems(Kiln::UInt32) override { return mItems; }

 private:
  ~Track() = default;
  std::vector<Kiln::InterfaceRef<ITrackItem>> mItems;
};

class TrackGroup final : public ITrackGroup {
  KILN_IMPLEMENT_UNKNOWN(ITrackGroup)

 public:
  explicit TrackGroup(std::vector<Kiln::InterfaceRef<ITrack>> inTracks) : mTracks(std::move(inTracks)) {}
  std::vector<Kiln::InterfaceRef<ITrack>> GetTracks() override { return mTracks; }

 private:
  ~TrackGroup() = default;
  std::vector<Kiln::InterfaceRef<ITrack>> mTracks;
};

// Copies the value's raw bytes in the machine's own order, so T must be trivially copyable. On a
// little-endian machine a 32-bit 1 is appended as 01 00 00 00.
template <class T>
void AppendValue(std::vector<std::uint8_t>& ioBytes, T inValue) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &inValue, sizeof(T));
  ioBytes.insert(ioBytes.end(), bytes, bytes + sizeof(T));
}

// Gives an empty reference for a null item, an item of another kind or one without a clip. Callers
// skip such items, so they add neither sound nor length.
Kiln::InterfaceRef<IClip> ClipOfItem(const Kiln::InterfaceRef<ITrackItem>& inItem) {
  if (!inItem || inItem->GetKind() != ITrackItem::kKind_Clip) return {};
  Kiln::InterfaceRef<IClipTrackItem> clipItem{inItem};
  Kiln::InterfaceRef<IClipItem> held = clipItem ? clipItem->GetClipItem() : nullptr;
  return held ? held->GetClip() : nullptr;
}

Kiln::InterfaceRef<ISequence> SequenceOfContent(const Kiln::InterfaceRef<IClipContent>& inContent) {
  Kiln::InterfaceRef<ISequenceContent> sequence{inContent};
  return sequence ? sequence->GetSequence() : nullptr;
}

// The renderable is new on each call and holds the sequence, so it stays usable after the caller
// drops its own reference.
Kiln::InterfaceRef<IAudioRenderable> AudioOfSequence(const Kiln::InterfaceRef<ISequence>& inSequence) {
  if (!inSequence) return {};
  Kiln::InterfaceRef<Kiln::KilnUnknown> renderable;
  inSequence->GetRenderable(renderable, CL::kMediaType_Audio);
  return Kiln::InterfaceRef<IAudioRenderable>(renderable);
}

Kiln::InterfaceRef<CL::ISource> AudioSourceOfContent(const Kiln::InterfaceRef<IClipContent>& inContent) {
  Kiln::InterfaceRef<IMediaContent> media{inContent};
  Kiln::InterfaceRef<Deprecated::IMedia> medium = media ? media->GetMedia() : nullptr;
  Kiln::InterfaceRef<IStream> stream{medium ? medium->GetStream(CL::kMediaType_Audio) : nullptr};
  return stream ? stream->GetSource() : nullptr;
}

// The sequence's mix: every audio clip's samples summed at their places.
class SequenceAudio final : public IAudioRenderable {
  KILN_IMPLEMENT_UNKNOWN(IAudioRenderable)

 public:
  explicit SequenceAudio(Kiln::InterfaceRef<Sequence> inSequence) : mSequence(std::move(inSequence)) {}

  Kiln::UInt32 GetChannelType() override { return mSequence->GetAudioChannelType(); }
  void GetFrameRate(zepmediatypes::FrameRate& outRate) override { outRate = mSequence->GetAudioRate(); }
  zepmediatypes::TickTime GetDuration() override { return mSequence->GetDuration(); }
  void GetName(UTF16String& outName) override { outName = mSequence->GetName(); }
  bool HasAudio() override {
    // A track counts as soon as it has an item; the clip in it is not examined.
    for (const auto& track : mSequence->GetAudioTracks())
      if (!track.empty()) return true;
    return false;
  }
  // The edit count rises on each added or removed item, video included, so a remembered version
  // that differs means the tracks have changed.
  Kiln::UInt32 GetRenderVersion() override { return mSequence->GetEditCount(); }
  Kiln::SInt32 Render(Kiln::UInt32, Kiln::UInt32, const Kiln::InterfaceRef<CL::IAbort>&) override {
    return zepcore::kResult_Success;
  }
  Kiln::UInt32 GetTrackCount() override { return static_cast<Kiln::UInt32>(mSequence->GetAudioTracks().size()); }
  Kiln::SInt32 CreateStreamRenderer(const Kiln::InterfaceRef<SN::IAudioRenderContext>&,
                                    Kiln::InterfaceRef<SN::IAudioGenerator>* outGenerator) override {
    // The live mix is not played; a rendered file is.
    if (outGenerator) outGenerator->Reset();
    return zepcore::kResult_Failure;
  }
  Kiln::InterfaceRef<IAudioRenderable> GetSelfRef() override { return Kiln::InterfaceRef<IAudioRenderable>(this); }

  Kiln::SInt32 RenderAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  void AppendContentDescription(std::vector<std::uint8_t>& ioBytes, Kiln::UInt32 inFlags) override;

 private:
  ~SequenceAudio() = default;
  Kiln::InterfaceRef<Sequence> mSequence;
};

// Fills ioBuffer with the mix from inStart, for as many frames as the buffer has. A clip that
// cannot be read is left out and the rest still mixed, so after a failure the buffer holds the
// other clips. With several failures the last one is returned.
Kiln::SInt32 SequenceAudio::RenderAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  const zepmediatypes::FrameRate rate = mSequence->GetAudioRate();
  // Clips are added onto what is there, so the buffer must start silent; gaps between clips stay
  // at zero.
  ioBuffer.Zero();
  const Kiln::SInt64 first = inStart.ToFrame64(rate);
  const Kiln::SInt64 end = first + ioBuffer.GetNumFrames();
  Kiln::SInt32 result = zepcore::kResult_Success;
  SN::AudioBuffer part(16, true);
  for (const auto& track : mSequence->GetAudioTracks()) {
    for (const auto& item : track) {
      Kiln::InterfaceRef<IClip> clip = ClipOfItem(item);
      if (!clip) continue;
      const Kiln::SInt64 itemFirst = item->GetStart().ToFrame64(rate);
      // Cuts the clip to the requested window. For frames 1000 to 1512, a clip at 900 of 300
      // frames gives from 1000 and to 1200: 200 frames, read from 100 frames into the clip and
      // written at offset 0. A clip at 1200 is read from its start and written at offset 200.
      const Kiln::SInt64 from = std::max(first, itemFirst);
      const Kiln::SInt64 to = std::min(end, itemFirst + clip->GetDuration().ToFrame64(rate));
      if (from >= to) continue;
      part.Init(ioBuffer.GetNumChannels(), to - from);
      const zepmediatypes::TickTime at(from - itemFirst, rate);
      Kiln::InterfaceRef<IClipContent> content = clip->GetContent();
      // Starts as a failure, so content that offers neither a nested mix nor an audio source is
      // reported as one.
      Kiln::SInt32 read = zepcore::kResult_Failure;
      if (Kiln::InterfaceRef<IAudioRenderable> nested = AudioOfSequence(SequenceOfContent(content))) {
        read = nested->RenderAudio(at, part);
      } else if (Kiln::InterfaceRef<SN::IAudioSource> source{AudioSourceOfContent(content)}) {
        // Nothing here converts sample rates, so a source is read only when its rate equals the
        // sequence's; otherwise the clip counts as failed.
        if (source->GetFrameRate() == rate) read = source->GetAudio(CL::BinaryData(), part, at, false);
      }
      if (zepcore::ResultFailed(read)) {
        result = read;
        continue;
      }
      // The smaller channel count keeps the index valid in both buffers.
      const Kiln::UInt32 channels = std::min(part.GetNumChannels(), ioBuffer.GetNumChannels());
      for (Kiln::UInt32 c = 0; c < channels; ++c) {
        float* out = ioBuffer.GetChannel(c) + (from - first);
        const float* in = part.GetChannel(c);
        // Sums are stored without clamping, so two clips at 0.7 and 0.6 give 1.3.
        for (Kiln::SInt64 i = 0; i < to - from; ++i) out[i] += in[i];
      }
    }
  }
  return result;
}

// Writes the bytes that tell one mix from another: channel type, rate, then each track with its
// clips' starts, lengths and contents. The order of the fields is part of the result, so changing
// it changes the description of an unchanged sequence.
void SequenceAudio::AppendContentDescription(std::vector<std::uint8_t>& ioBytes, Kiln::UInt32 inFlags) {
  AppendValue(ioBytes, mSequence->GetAudioChannelType());
  AppendValue(ioBytes, mSequence->GetAudioRate().GetTicksPerFrame());
  Kiln::UInt32 trackIndex = 0;
  for (const auto& track : mSequence->GetAudioTracks()) {
    // Written for empty tracks too, so moving a clip from track 0 to track 1 alters the bytes.
    AppendValue(ioBytes, trackIndex++);
    for (const auto& item : track) {
      Kiln::InterfaceRef<IClip> clip = ClipOfItem(item);
      if (!clip) continue;
      AppendValue(ioBytes, item->GetStart().GetTicks());
      AppendValue(ioBytes, clip->GetDuration().GetTicks());
      Kiln::InterfaceRef<IClipContent> content = clip->GetContent();
      if (Kiln::InterfaceRef<IAudioRenderable> nested = AudioOfSequence(SequenceOfContent(content))) {
        // The letters 'S' and 'M' mark whether a nested description or a medium follows.
        ioBytes.push_back('S');
        nested->AppendContentDescription(ioBytes, inFlags);
        continue;
      }
      // A medium by its importer's instance string (its file), else by the source object.
      ioBytes.push_back('M');
      Kiln::InterfaceRef<IMediaContent> media{content};
      Kiln::InterfaceRef<Deprecated::IMedia> medium = media ? media->GetMedia() : nullptr;
      Kiln::InterfaceRef<Deprecated::IMediaInfo> info = medium ? medium->GetMediaInfo() : nullptr;
      if (info) {
        for (char16_t c : info->GetInstanceString()) AppendValue(ioBytes, c);
      } else {
        // An address identifies the source object only while it lives in this process.
        AppendValue(ioBytes, reinterpret_cast<std::uintptr_t>(AudioSourceOfContent(content).Get()));
      }
    }
  }
}

}  // namespace

Sequence::Sequence(zepmediatypes::FrameRate inAudioRate, Kiln::UInt32 inAudioChannelType, UTF16String inName)
    : mAudioRate(inAudioRate), mAudioChannelType(inAudioChannelType), mName(std::move(inName)) {}

Kiln::InterfaceRef<Sequence> Sequence::Create(zepmediatypes::FrameRate inAudioRate, Kiln::UInt32 inAudioChannelType,
                                              UTF16String inName) {
  return Kiln::InterfaceRef<Sequence>(new Sequence(inAudioRate, inAudioChannelType, std::move(inName)));
}

// The caller must hold mLock, and must go on holding it while using the pointer. Types other than
// audio and video give null.
Sequence::Tracks* Sequence::TracksOfLocked(const zepcore::utility::Guid& inMediaType) {
  if (inMediaType == CL::kMediaType_Audio) return &mAudio;
  if (inMediaType == CL::kMediaType_Video) return &mVideo;
  return nullptr;
}

Kiln::InterfaceRef<ITrackItem> Sequence::AddClip(const zepcore::utility::Guid& inMediaType, Kiln::UInt32 inTrack,
                                                 Kiln::InterfaceRef<IClip> inClip, zepmediatypes::TickTime inStart) {
  // Made before the lock is taken, so the lock covers only the work on the lists.
  Kiln::InterfaceRef<ITrackItem> item = Kiln::MakeRef<ITrackItem, ClipTrackItem>(std::move(inClip), inStart);
  Kiln::CriticalSectionLock lock(mLock, "HW::Sequence::AddClip");
  Tracks* tracks = TracksOfLocked(inMediaType);
  if (!tracks) return {};
  // Missing tracks are created on demand: adding to track 3 of an empty sequence makes four, with
  // 0 to 2 empty.
  if (tracks->size() <= inTrack) tracks->resize(inTrack + 1);
  auto& track = (*tracks)[inTrack];
  // Keeps the track sorted and puts a new item after those with the same start: adding 10 to
  // starts 0, 10, 20 places it at index 2.
  const auto at = std::upper_bound(track.begin(), track.end(), inStart,
                                   [](zepmediatypes::TickTime t, const auto& i) { return t < i->GetStart(); });
  track.insert(at, item);
  ++mEdits;
  return item;
}

// Matches by object identity, not by clip or start. An item found in no track is ignored and
// leaves the edit count alone. The return right after erase matters, because the iterator is no
// longer valid.
void Sequence::RemoveItem(const Kiln::InterfaceRef<ITrackItem>& inItem) {
  Kiln::CriticalSectionLock lock(mLock, "HW::Sequence::RemoveItem");
  for (Tracks* tracks : {&mAudio, &mVideo})
    for (auto& track : *tracks)
      for (auto it = track.begin(); it != track.end(); ++it)
        if (it->Get() == inItem.Get()) {
          track.erase(it);
          ++mEdits;
          return;
        }
}

// Copies the tracks under the lock, so the group keeps showing the state at this moment whatever
// is edited later. An unknown media type gives an empty reference.
Kiln::InterfaceRef<ITrackGroup> Sequence::GetTrackGroup(const zepcore::utility::Guid& inMediaType) {
  Kiln::CriticalSectionLock lock(mLock, "HW::Sequence::GetTrackGroup");
  Tracks* tracks = TracksOfLocked(inMediaType);
  if (!tracks) return {};
  std::vector<Kiln::InterfaceRef<ITrack>> copies;
  for (const auto& track : *tracks) copies.push_back(Kiln::MakeRef<ITrack, Track>(track));
  return Kiln::MakeRef<ITrackGroup, TrackGroup>(std::move(copies));
}

void Sequence::GetRenderable(Kiln::InterfaceRef<Kiln::KilnUnknown>& outRenderable,
                             const zepcore::utility::Guid& inMediaType) {
  // Cleared first, so that a request for any type but audio leaves an empty reference and not the
  // caller's old one.
  outRenderable.Reset();
  // Made on each request: the renderable holds the sequence, so the sequence cannot hold it.
  if (inMediaType == CL::kMediaType_Audio)
    outRenderable = Kiln::InterfaceRef<Kiln::KilnUnknown>(new SequenceAudio(Kiln::InterfaceRef<Sequence>(this)));
}

// Measures the audio tracks only. All items are compared because the last to start need not be the
// last to end: a clip at 0 of length 100 outlasts one at 50 of length 10. Clip durations, which
// may lead into other sequences, are asked for without holding mLock.
zepmediatypes::TickTime Sequence::GetDuration() {
  zepmediatypes::TickTime end;
  for (const auto& track : GetAudioTracks())
    for (const auto& item : track)
      if (Kiln::InterfaceRef<IClip> clip = ClipOfItem(item)) end = std::max(end, item->GetStart() + clip->GetDuration());
  return end;
}

Kiln::UInt32 Sequence::GetEditCount() {
  Kiln::CriticalSectionLock lock(mLock, "HW::Sequence::GetEditCount");
  return mEdits;
}

// Returned by value so that callers can walk the tracks without the lock; the items themselves are
// shared with the sequence.
std::vector<std::vector<Kiln::InterfaceRef<ITrackItem>>> Sequence::GetAudioTracks() {
  Kiln::CriticalSectionLock lock(mLock, "HW::Sequence::GetAudioTracks");
  return mAudio;
}

}  // namespace HW
