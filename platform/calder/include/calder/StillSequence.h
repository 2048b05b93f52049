#pragma once
// A run of still image files opened as one video clip. The default sequence is none at all: type 0,
// no frames. A numbered sequence (img0001.tif, img0002.tif, ...) is made from a folder and the name of
// one of its files.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "kiln/Types.h"

namespace CL {

class StillSequence {
 public:
  static constexpr Kiln::SInt32 kStillSequenceType_None = 0;
  static constexpr Kiln::SInt32 kStillSequenceType_Numeric = 1;

  StillSequence() = default;
  // The numbered files of the folder from this one on while they follow one another without a gap; a
  // name whose stem ends in no digits makes no sequence (type 0).
  StillSequence(const UTF16String& inFolder, const UTF16String& inFileName);
  StillSequence(Kiln::SInt32 inType, Kiln::SInt32 inNumberOfFrames) : mType(inType), mNumberOfFrames(inNumberOfFrames) {}

  static boost::shared_ptr<StillSequence> MakeDefaultStillSequencePtr() { return boost::make_shared<StillSequence>(); }

  Kiln::SInt32 GetStillSequenceType() const { return mType; }
  Kiln::SInt32 GetNumberOfFrames() const { return mNumberOfFrames; }

 private:
  Kiln::SInt32 mType = kStillSequenceType_None;
  Kiln::SInt32 mNumberOfFrames = 0;
};

}  // namespace CL
