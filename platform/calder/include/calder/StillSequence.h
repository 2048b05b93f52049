#pragma once
// A run of still image files opened as one video clip. The default sequence is none at all: type 0,
// no frames. A numbered sequence (img0001.tif, img0002.tif, ...) is made from a folder and the name of
// one of its files.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "kiln/Types.h"

namespace CL {

class StillSequence {
 public:
  static constexpr Kiln::SInt32 kStillSequenceType_None = 0;
  static constexpr Kiln::SInt32 kStillSequenceType_Numeric = 1;
  static constexpr Kiln::SInt32 kStillSequenceType_Alphabetical = 2;

  StillSequence() = default;
  // The numbered files of the folder from this one on while they follow one another without a gap; a
  // name whose stem ends in no digits makes no sequence (type 0).
  StillSequence(const UTF16String& inFolder, const UTF16String& inFileName);
  StillSequence(Kiln::SInt32 inType, Kiln::SInt32 inNumberOfFrames) : mType(inType), mNumberOfFrames(inNumberOfFrames) {}
  // The numbers first to last of prefix, number, suffix in the folder, whether their files exist or
  // not; a zero-padded number is padded to the digit count.
  StillSequence(const UTF16String& inFolder, const UTF16String& inPrefix, const UTF16String& inSuffix,
                Kiln::SInt32 inFirst, Kiln::SInt32 inLast, Kiln::SInt32 inDigitCount, bool inZeroPadded);
  // These files of the folder, in this order.
  StillSequence(const UTF16String& inFolder, std::vector<UTF16String> inFileNames);

  static boost::shared_ptr<StillSequence> MakeDefaultStillSequencePtr() { return boost::make_shared<StillSequence>(); }

  Kiln::SInt32 GetStillSequenceType() const { return mType; }
  Kiln::SInt32 GetNumberOfFrames() const { return mNumberOfFrames; }
  Kiln::SInt32 GetFirstNumber() const { return mFirst; }
  // The path of the file of frame n (0 for the first); empty when the sequence has no such frame.
  UTF16String GenerateNthFileName(Kiln::SInt32 inFrame) const;

 private:
  Kiln::SInt32 mType = kStillSequenceType_None;
  Kiln::SInt32 mNumberOfFrames = 0;
  UTF16String mFolder;  // with a trailing '/' unless empty
  UTF16String mPrefix;
  UTF16String mSuffix;
  Kiln::SInt32 mFirst = 0;
  size_t mWidth = 0;  // digits the number is padded to
  std::vector<UTF16String> mFileNames;
};

}  // namespace CL
