#pragma once
// A small real sequence: tracks of clips placed at times, whose audio renderable mixes the clips'
// audio by summing. Nested sequences are clips too. There is no rate conversion: a clip's audio must
// have the sequence's rate (a clip that does not is silence, and the render answers a failure).
#include <vector>

#include "harrow/ISequence.h"
#include "harrow/ProjectModel.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "zepmediatypes/FrameRate.h"

namespace HW {

class Sequence final : public ISequence {
 public:
  KILN_INTERFACE_ID("{F1A8C362-7D05-4B9E-93C4-2E6B0D8F157A}")
  KILN_IMPLEMENT_UNKNOWN(ISequence, Sequence)

 public:
  static Kiln::InterfaceRef<Sequence> Create(zepmediatypes::FrameRate inAudioRate, Kiln::UInt32 inAudioChannelType,
                                             UTF16String inName = u"Sequence");

  // Places the clip on track inTrack of the media type (the tracks up to it are made) at inStart; the
  // new item. Every edit changes the render version and the content description.
  Kiln::InterfaceRef<ITrackItem> AddClip(const zepcore::utility::Guid& inMediaType, Kiln::UInt32 inTrack,
                                         Kiln::InterfaceRef<IClip> inClip, zepmediatypes::TickTime inStart);
  // Takes the item off its track.
  void RemoveItem(const Kiln::InterfaceRef<ITrackItem>& inItem);

  // ISequence
  Kiln::InterfaceRef<ITrackGroup> GetTrackGroup(const zepcore::utility::Guid& inMediaType) override;
  void GetRenderable(Kiln::InterfaceRef<Kiln::KilnUnknown>& outRenderable,
                     const zepcore::utility::Guid& inMediaType) override;
  zepmediatypes::TickTime GetDuration() override;

  zepmediatypes::FrameRate GetAudioRate() const { return mAudioRate; }
  Kiln::UInt32 GetAudioChannelType() const { return mAudioChannelType; }
  const UTF16String& GetName() const { return mName; }
  Kiln::UInt32 GetEditCount();
  // The items of each audio track, a copy.
  std::vector<std::vector<Kiln::InterfaceRef<ITrackItem>>> GetAudioTracks();

 private:
  Sequence(zepmediatypes::FrameRate inAudioRate, Kiln::UInt32 inAudioChannelType, UTF16String inName);
  ~Sequence() = default;
  using Tracks = std::vector<std::vector<Kiln::InterfaceRef<ITrackItem>>>;
  Tracks* TracksOfLocked(const zepcore::utility::Guid& inMediaType) WF_REQUIRES(mLock);

  const zepmediatypes::FrameRate mAudioRate;
  const Kiln::UInt32 mAudioChannelType;
  const UTF16String mName;
  Kiln::CriticalSection mLock;
  Tracks mAudio WF_GUARDED_BY(mLock);
  Tracks mVideo WF_GUARDED_BY(mLock);
  Kiln::UInt32 mEdits WF_GUARDED_BY(mLock) = 0;
};

}  // namespace HW
