#pragma once
// A sequence (timeline) of the back end: its tracks by media type, the renderable of its mix and its
// length.
#include "kiln/KilnUnknown.h"
#include "zepcore/Guid.h"
#include "zepmediatypes/TickTime.h"

namespace HW {

class ITrackGroup;

class ISequence : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6A0F3B9E-2C51-4D87-B4E6-93A1C5D7F208}")

  // The tracks of one media type (CL::kMediaType_Audio, CL::kMediaType_Video); empty when it has none.
  virtual Kiln::InterfaceRef<ITrackGroup> GetTrackGroup(const zepcore::utility::Guid& inMediaType) = 0;
  // The renderable of the sequence's mix of the media type (it answers HW::IAudioRenderable for audio);
  // empty when the sequence has none.
  virtual void GetRenderable(Kiln::InterfaceRef<Kiln::KilnUnknown>& outRenderable,
                             const zepcore::utility::Guid& inMediaType) = 0;
  // The end of its last item.
  virtual zepmediatypes::TickTime GetDuration() = 0;
};

}  // namespace HW
