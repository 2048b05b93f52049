// The saved state of a video stream: its 33 fields as an object of the importer state.
#include "calder/StillSequence.h"
#include "importers/ImporterStateMarshal.h"
#include "video/VideoImporterStream.h"

namespace Ost {
namespace {

using zepmarshal::AddToObject;
using zepmarshal::AppendToArray;
using zepmarshal::Variant;

// Takes four loose edges rather than a rectangle, because the stream keeps two distinct rectangle
// types: mTargetFrameSize is a FrameRect and mFrameRect an HW::FrameRect. Both are saved in this
// one form, and UnmarshalRect reads the same four names back.
Variant MarshalRect(Kiln::SInt32 inLeft, Kiln::SInt32 inTop, Kiln::SInt32 inRight, Kiln::SInt32 inBottom) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mLeft", MakeMarshalVariant(inLeft));
  AddToObject(object, "mTop", MakeMarshalVariant(inTop));
  AddToObject(object, "mRight", MakeMarshalVariant(inRight));
  AddToObject(object, "mBottom", MakeMarshalVariant(inBottom));
  return object;
}

// A rectangle object (not a member of one); empty gives the zero rectangle.
HW::FrameRect UnmarshalRect(const Variant& inObject) {
  if (zepmarshal::IsEmpty(inObject)) return HW::FrameRect();
  // The braces fill the rectangle by position, so left, top, right, bottom must stay in this
  // order.
  return HW::FrameRect{GetMarshalInt32(inObject, u"mLeft"), GetMarshalInt32(inObject, u"mTop"),
                       GetMarshalInt32(inObject, u"mRight"), GetMarshalInt32(inObject, u"mBottom")};
}

// Splits a packed colour with red in the lowest byte: 0x00332211 gives mRed 17 (0x11), mGreen 34
// (0x22) and mBlue 51 (0x33). The top byte is not saved, so it comes back from UnmarshalColor as
// zero.
Variant MarshalColor(Kiln::UInt32 inColor) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mRed", MakeMarshalVariant(Kiln::UInt32{inColor & 0xFF}));
  // The shift binds tighter than the mask, so this moves the second byte down first and then cuts
  // off what lies above it.
  AddToObject(object, "mGreen", MakeMarshalVariant(Kiln::UInt32{inColor >> 8 & 0xFF}));
  AddToObject(object, "mBlue", MakeMarshalVariant(Kiln::UInt32{inColor >> 16 & 0xFF}));
  return object;
}

// Inverse of MarshalColor. An empty variant gives 0, which is black in this packing.
Kiln::UInt32 UnmarshalColor(const Variant& inObject) {
  if (zepmarshal::IsEmpty(inObject)) return 0;
  // Each component is masked before it is shifted, so that an oversized number cannot spill into
  // its neighbour: a saved mRed of 300 (0x12C) counts as 44 (0x2C) and leaves green alone.
  return (GetMarshalUInt32(inObject, u"mRed") & 0xFF) | (GetMarshalUInt32(inObject, u"mGreen") & 0xFF) << 8 |
         (GetMarshalUInt32(inObject, u"mBlue") & 0xFF) << 16;
}

// Used for the list of pixel types and also for the keys of the preferred rectangles. These two
// member names carry no "m" prefix, and UnmarshalPixelType looks for exactly this spelling.
Variant MarshalPixelType(const zepmediatypes::PixelFormat& inFormat) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "fourcc", MakeMarshalVariant(inFormat.mFourCC));
  AddToObject(object, "properties", MakeMarshalVariant(inFormat.mProperties));
  return object;
}

zepmediatypes::PixelFormat UnmarshalPixelType(const Variant& inObject) {
  // The default properties set here survive when the object has no "properties" member, so a state
  // that holds only the code can still be read.
  zepmediatypes::PixelFormat format{0, zepmediatypes::kPixelFormatProperties_Default};
  format.mFourCC = GetMarshalUInt32(inObject, u"fourcc");
  if (zepmarshal::ObjectHasProperty(inObject, u"properties")) format.mProperties = GetMarshalUInt32(inObject, u"properties");
  return format;
}

// The profile bytes are binary, so they are turned into text before they can be stored as a string
// member. The size is passed along with the pointer, so the length does not depend on the content.
Variant MarshalColorProfile(const zepmediatypes::ColorProfile& inProfile) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mName", MakeMarshalVariant(zepcore::UTF8ToUTF16(inProfile.GetName())));
  AddToObject(object, "mData", MakeMarshalVariant(zepcore::UTF8ToUTF16(
                                   zepcore::utility::EncodeBinaryDataToUTF8String(inProfile.GetData(), inProfile.GetSize()))));
  return object;
}

zepmediatypes::ColorProfile UnmarshalColorProfile(const Variant& inObject) {
  std::vector<uint8_t> data;
  // Text that is no encoded data gives no data.
  if (!zepcore::utility::DecodeBinaryDataFromUTF8String(zepcore::UTF16ToUTF8(GetMarshalString(inObject, u"mData")), data))
    data.clear();
  // The name is kept even when the data could not be decoded; such a profile comes back named but
  // with zero bytes, and SelectColorProfile can still match it by name.
  return zepmediatypes::ColorProfile(zepcore::UTF16ToUTF8(GetMarshalString(inObject, u"mName")), std::move(data));
}

}  // namespace

// Writes the fields that ReadState reads back by the same names, so a name changed here must
// change there too. The importer instance and the still sequence are not part of the state;
// AttachImporter supplies them again.
void VideoImporterStream::Marshal(Variant& outState) const {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mTargetVideoFrameRate", MakeMarshalFrameRate(mTargetVideoFrameRate));
  AddToObject(object, "mTargetAudioFrameRate", MakeMarshalFrameRate(mTargetAudioFrameRate));
  AddToObject(object, "mTargetFrameSize", MarshalRect(mTargetFrameSize.mLeft, mTargetFrameSize.mTop,
                                                      mTargetFrameSize.mRight, mTargetFrameSize.mBottom));
  AddToObject(object, "mTargetPixelAspectRatio", MakeMarshalPixelAspectRatio(mTargetPixelAspectRatio));
  AddToObject(object, "mFrameRate", MakeMarshalFrameRate(mFrameRate));
  AddToObject(object, "mDuration", MakeMarshalTickTime(mDuration));
  // The field type is held in an atomic, so its value is loaded once and saved as a plain signed
  // number.
  AddToObject(object, "mFieldType", MakeMarshalVariant(Kiln::SInt32{mFieldType.load()}));
  AddToObject(object, "mFieldTypeUncertain", MakeMarshalVariant(mFieldTypeUncertain));
  AddToObject(object, "mFrameAlphaType", MakeMarshalVariant(static_cast<Kiln::UInt32>(mFrameAlphaType)));
  AddToObject(object, "mFrameAlphaInverted", MakeMarshalVariant(mFrameAlphaInverted));
  AddToObject(object, "mFrameAlphaMatteColor", MarshalColor(mFrameAlphaMatteColor));
  AddToObject(object, "mFrameAlphaInfoUncertain", MakeMarshalVariant(mFrameAlphaInfoUncertain));
  AddToObject(object, "mFrameRect", MarshalRect(mFrameRect.mLeft, mFrameRect.mTop, mFrameRect.mRight, mFrameRect.mBottom));
  AddToObject(object, "mPixelAspectRatio", MakeMarshalPixelAspectRatio(mPixelAspectRatio));
  AddToObject(object, "mPixelAspectRatioUncertain", MakeMarshalVariant(mPixelAspectRatioUncertain));
  AddToObject(object, "mVideoSampleSize", MakeMarshalVariant(static_cast<Kiln::UInt32>(mVideoSampleSize)));
  AddToObject(object, "mPosterFrameTime", MakeMarshalTickTime(mPosterFrameTime));
  AddToObject(object, "mDurationType", MakeMarshalVariantAsSigned(mDurationType));
  AddToObject(object, "mSupportsAsync", MakeMarshalVariant(mSupportsAsync));
  AddToObject(object, "mIsRollCrawl", MakeMarshalVariant(mIsRollCrawl));
  AddToObject(object, "mFrameVidSubType", MakeMarshalVariantAsSigned(mFrameVidSubType));
  AddToObject(object, "mHasPulldown", MakeMarshalVariant(mHasPulldown));
  AddToObject(object, "mCanMatrixTransform", MakeMarshalVariant(mCanMatrixTransform));
  AddToObject(object, "mPulldownCadence", MakeMarshalVariantAsUnsigned(mPulldownCadence));
  Variant pixelTypes = zepmarshal::MakeArray();
  for (const zepmediatypes::PixelFormat& format : mPixelTypes) AppendToArray(pixelTypes, MarshalPixelType(format));
  AddToObject(object, "mPixelTypes", pixelTypes);
  AddToObject(object, "mSupportsGetSourceVideo", MakeMarshalVariant(mSupportsGetSourceVideo));
  AddToObject(object, "mSupportsHQScaledDecodes", MakeMarshalVariant(mSupportsHQScaledDecodes));
  AddToObject(object, "mNumberOfStills", MakeMarshalVariant(mNumberOfStills));
  AddToObject(object, "mContentStateID", MakeMarshalVariant(mContentStateID));
  AddToObject(object, "mStreamIndex", MakeMarshalVariant(mStreamIndex));
  // The keys here are pixel formats, not strings, so the map cannot become an object with named
  // members. It is saved as an array of pairs: a format with two rectangles becomes one entry of
  // the form [format, [rect, rect]].
  Variant preferred = zepmarshal::MakeArray();
  for (const auto& [format, rects] : mPreferredFrameRects) {
    Variant rectArray = zepmarshal::MakeArray();
    for (const HW::FrameRect& rect : rects)
      AppendToArray(rectArray, MarshalRect(rect.mLeft, rect.mTop, rect.mRight, rect.mBottom));
    Variant entry = zepmarshal::MakeArray();
    // ReadState finds the parts by position, so the format must come first and the rectangles
    // second.
    AppendToArray(entry, MarshalPixelType(format));
    AppendToArray(entry, rectArray);
    AppendToArray(preferred, entry);
  }
  AddToObject(object, "mPreferredFrameRects", preferred);
  Variant profiles = zepmarshal::MakeArray();
  for (const zepmediatypes::ColorProfile& profile : mFixedColorProfiles) AppendToArray(profiles, MarshalColorProfile(profile));
  AddToObject(object, "mFixedColorProfiles", profiles);
  AddToObject(object, "mColorProfileIsUncertain", MakeMarshalVariant(mColorProfileIsUncertain));
  // Handed over only once complete, so an exception while the object is built leaves the caller's
  // variant as it was.
  outState = object;
}

// Reads into a scratch stream first, so that a state which throws halfway leaves this stream
// unchanged. The attached instance and still sequence of this stream stay in place, since
// TakeSavedFields does not touch them.
void VideoImporterStream::Unmarshal(const Variant& inState) {
  VideoImporterStream read;
  read.ReadState(inState);
  TakeSavedFields(read);
}

// The commit step of Unmarshal, which must not fail: an exception here would end the program. A
// new saved field has to be added here as well as in Marshal and ReadState, or the value read is
// dropped with the scratch stream.
void VideoImporterStream::TakeSavedFields(VideoImporterStream& ioRead) noexcept {
  mTargetVideoFrameRate = ioRead.mTargetVideoFrameRate;
  mTargetAudioFrameRate = ioRead.mTargetAudioFrameRate;
  mTargetFrameSize = ioRead.mTargetFrameSize;
  mTargetPixelAspectRatio = ioRead.mTargetPixelAspectRatio;
  mFrameRate = ioRead.mFrameRate;
  mDuration = ioRead.mDuration;
  mFieldType.store(ioRead.mFieldType.load());
  mFieldTypeUncertain = ioRead.mFieldTypeUncertain;
  mFrameAlphaType = ioRead.mFrameAlphaType;
  mFrameAlphaInverted = ioRead.mFrameAlphaInverted;
  mFrameAlphaMatteColor = ioRead.mFrameAlphaMatteColor;
  mFrameAlphaInfoUncertain = ioRead.mFrameAlphaInfoUncertain;
  mFrameRect = ioRead.mFrameRect;
  mPixelAspectRatio = ioRead.mPixelAspectRatio;
  mPixelAspectRatioUncertain = ioRead.mPixelAspectRatioUncertain;
  mVideoSampleSize = ioRead.mVideoSampleSize;
  mPosterFrameTime = ioRead.mPosterFrameTime;
  mDurationType = ioRead.mDurationType;
  mSupportsAsync = ioRead.mSupportsAsync;
  mIsRollCrawl = ioRead.mIsRollCrawl;
  mFrameVidSubType = ioRead.mFrameVidSubType;
  mHasPulldown = ioRead.mHasPulldown;
  mCanMatrixTransform = ioRead.mCanMatrixTransform;
  mPulldownCadence = ioRead.mPulldownCadence;
  // The containers are swapped, not copied, because a copy may allocate and throw. The old
  // contents end up in ioRead and go away with it, which is why the parameter is not const.
  mPixelTypes.swap(ioRead.mPixelTypes);
  mSupportsGetSourceVideo = ioRead.mSupportsGetSourceVideo;
  mSupportsHQScaledDecodes = ioRead.mSupportsHQScaledDecodes;
  mNumberOfStills = ioRead.mNumberOfStills;
  mContentStateID = ioRead.mContentStateID;
  mStreamIndex = ioRead.mStreamIndex;
  mPreferredFrameRects.swap(ioRead.mPreferredFrameRects);
  mFixedColorProfiles.swap(ioRead.mFixedColorProfiles);
  mColorProfileIsUncertain = ioRead.mColorProfileIsUncertain;
}

// Sets the fields one after another, so an exception leaves the object partly filled. Unmarshal
// therefore calls it on a scratch stream and not on the live one.
void VideoImporterStream::ReadState(const Variant& inState) {
  mTargetVideoFrameRate = GetMarshalFrameRate(inState, u"mTargetVideoFrameRate");
  mTargetAudioFrameRate = GetMarshalFrameRate(inState, u"mTargetAudioFrameRate");
  // UnmarshalRect gives an HW::FrameRect, while the target size is of the other rectangle type, so
  // the edges are carried over one by one.
  const HW::FrameRect target = UnmarshalRect(zepmarshal::GetVariantInObject(inState, u"mTargetFrameSize"));
  mTargetFrameSize = FrameRect{target.mLeft, target.mTop, target.mRight, target.mBottom};
  mTargetPixelAspectRatio = GetMarshalPixelAspectRatio(inState, u"mTargetPixelAspectRatio");
  mFrameRate = GetMarshalFrameRate(inState, u"mFrameRate");
  mDuration = GetMarshalTickTime(inState, u"mDuration");
  mFieldType.store(static_cast<zepmediatypes::FieldType>(GetMarshalInt32(inState, u"mFieldType")));
  mFieldTypeUncertain = GetMarshalBool(inState, u"mFieldTypeUncertain");
  mFrameAlphaType = static_cast<HW::AlphaType>(GetMarshalInt32(inState, u"mFrameAlphaType"));
  mFrameAlphaInverted = GetMarshalBool(inState, u"mFrameAlphaInverted");
  mFrameAlphaMatteColor = UnmarshalColor(zepmarshal::GetVariantInObject(inState, u"mFrameAlphaMatteColor"));
  mFrameAlphaInfoUncertain = GetMarshalBool(inState, u"mFrameAlphaInfoUncertain");
  mFrameRect = UnmarshalRect(zepmarshal::GetVariantInObject(inState, u"mFrameRect"));
  mPixelAspectRatio = GetMarshalPixelAspectRatio(inState, u"mPixelAspectRatio");
  mPixelAspectRatioUncertain = GetMarshalBool(inState, u"mPixelAspectRatioUncertain");
  mVideoSampleSize = GetMarshalInt32(inState, u"mVideoSampleSize");
  mPosterFrameTime = GetMarshalTickTime(inState, u"mPosterFrameTime");
  mDurationType = GetMarshalUInt32(inState, u"mDurationType");
  mSupportsAsync = GetMarshalBool(inState, u"mSupportsAsync");
  mIsRollCrawl = GetMarshalBool(inState, u"mIsRollCrawl");
  mFrameVidSubType = GetMarshalUInt32(inState, u"mFrameVidSubType");
  mHasPulldown = GetMarshalBool(inState, u"mHasPulldown");
  mCanMatrixTransform = GetMarshalBool(inState, u"mCanMatrixTransform");
  mPulldownCadence = GetMarshalInt32(inState, u"mPulldownCadence");
  mPixelTypes.clear();
  for (const Variant& format : GetMarshalArray(inState, u"mPixelTypes")) mPixelTypes.push_back(UnmarshalPixelType(format));
  mSupportsGetSourceVideo = GetMarshalBool(inState, u"mSupportsGetSourceVideo");
  mSupportsHQScaledDecodes = GetMarshalBool(inState, u"mSupportsHQScaledDecodes");
  mNumberOfStills = GetMarshalInt32(inState, u"mNumberOfStills");
  mContentStateID = GetMarshalGuid(inState, u"mContentStateID");
  // Read as a signed 64-bit number and converted back to unsigned. The conversion wraps, so an
  // index above the signed range, which appears as a negative number, is restored: -1 becomes
  // 18446744073709551615.
  mStreamIndex = static_cast<Kiln::UInt64>(GetMarshalInt64(inState, u"mStreamIndex"));
  mPreferredFrameRects.clear();
  for (const Variant& entry : GetMarshalArray(inState, u"mPreferredFrameRects")) {
    // An entry without parts stands for the "badf" type, which no real format is.
    zepmediatypes::PixelFormat format{zepmediatypes::FourCC("badf"), zepmediatypes::kPixelFormatProperties_Invalid};
    // Declared inside the loop so that each entry starts with an empty list, whatever the move
    // into the map left behind.
    std::vector<HW::FrameRect> rects;
    // Short entries are accepted: one part gives a format with no rectangles, and parts after the
    // second are ignored.
    const zepmarshal::Array& parts = GetMarshalArray(entry);
    if (parts.size() > 0) format = UnmarshalPixelType(parts[0]);
    if (parts.size() > 1)
      for (const Variant& rect : GetMarshalArray(parts[1])) rects.push_back(UnmarshalRect(rect));
    // The first entry of a pixel type holds.
    mPreferredFrameRects.emplace(format, std::move(rects));
  }
  // The saved order is kept, and it matters: SelectColorProfile takes the first profile whose name
  // matches and otherwise falls back to the front one.
  mFixedColorProfiles.clear();
  for (const Variant& profile : GetMarshalArray(inState, u"mFixedColorProfiles"))
    mFixedColorProfiles.push_back(UnmarshalColorProfile(profile));
  mColorProfileIsUncertain = GetMarshalBool(inState, u"mColorProfileIsUncertain");
}

// Gives the stream what its saved state lacks. ReadFixedColorProfile throws while mInstance is
// null. When a state is also restored, Unmarshal belongs before this call, as it would overwrite
// the number of stills set here.
void VideoImporterStream::AttachImporter(Kiln::InterfaceRef<IImporterInstance> inInstance,
                                         boost::shared_ptr<CL::StillSequence> inStillSequence) {
  mInstance = std::move(inInstance);
  // The sequence has the last word over a saved count: with 10 saved and 12 frames present, 12
  // holds. Without a sequence the 10 stays. The count must be taken before the next line, which
  // moves the pointer away and leaves the parameter empty.
  if (inStillSequence) mNumberOfStills = inStillSequence->GetNumberOfFrames();
  mStillSequence = std::move(inStillSequence);
}

}  // namespace Ost
