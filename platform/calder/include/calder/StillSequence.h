#pragma once
// A run of still image files opened as one video clip. The default sequence is none at all: type 0,
// no frames.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "kiln/Types.h"

namespace CL {

class StillSequence {
 public:
  static constexpr Kiln::SInt32 kStillSequenceType_None = 0;

  StillSequence() = default;
  // A sequence of a kind and frame count already known (the still-sequence rate tests).
  StillSequence(Kiln::SInt32 inType, Kiln::SInt32 inNumberOfFrames) : mType(inType), mNumberOfFrames(inNumberOfFrames) {}

  static boost::shared_ptr<StillSequence> MakeDefaultStillSequencePtr() { return boost::make_shared<StillSequence>(); }

  Kiln::SInt32 GetStillSequenceType() const { return mType; }
  Kiln::SInt32 GetNumberOfFrames() const { return mNumberOfFrames; }

 private:
  Kiln::SInt32 mType = kStillSequenceType_None;
  Kiln::SInt32 mNumberOfFrames = 0;
};

}  // namespace CL
