/*
 * Builds a 128-bit style key for a frame from everything that identifies it and uses that key to
 * store and look up frames in PT::SharedVideoFrameCache. CacheFrame takes the format from the
 * frame itself, while FindFrame and GetIdentifierForFrame take it from the caller. All three go
 * through MakeFrameKey, so a lookup hits only when it repeats the inputs of the insert. No state
 * is held between calls.
 */
#include "video/VideoSourceFrameCache.h"

#include <string_view>

#include "importers/MixHashToGuid.h"
#include "kiln/MixHash.h"
#include "pictor/SharedVideoFrameCache.h"

namespace Ost {
namespace {

constexpr Kiln::SInt32 kCachePriority = 10;

}  // namespace

zepcore::utility::Guid VideoSourceFrameCache::MakeFrameKey(Kiln::UInt64 inFrame, const HW::FrameFormat& inFormat,
                                                           const CL::BinaryData& inPrivateData,
                                                           const zepmediatypes::ColorProfile& inColorProfile,
                                                           const zepcore::utility::Guid& inSourceID) {
  // Each piece's length goes into the hash before its bytes, so pieces of variable length that
  // shift bytes between them still give different keys.
  Kiln::MixHash hash;
  // The class name opens the hash and sets these keys apart from those other users of the shared
  // cache derive from similar data.
  hash.MixInText(std::string_view("VideoSourceFrameCache"));
  hash.MixInGuid(inSourceID);
  hash.MixInBytesOf(inFormat);
  hash.MixIn(inFrame);
  hash.MixInData(inPrivateData.GetData(), inPrivateData.GetSize());
  // A profile without a name adds nothing, even if it carries data, so it gives the same key as an
  // empty profile. A named profile without data adds its name alone.
  if (!inColorProfile.GetName().empty()) {
    hash.MixInText(inColorProfile.GetName());
    if (inColorProfile.GetSize() > 0) hash.MixInData(inColorProfile.GetData(), inColorProfile.GetSize());
  }
  return MixHashToGuid(hash);
}

void VideoSourceFrameCache::CacheFrame(Kiln::UInt64 inFrame, Kiln::InterfaceRef<CL::IVideoFrame> inVideoFrame,
                                       const CL::BinaryData& inPrivateData,
                                       const zepmediatypes::ColorProfile& inColorProfile,
                                       zepmediatypes::RenderQuality inQuality, zepcore::utility::Guid inSourceID) {
  // The check comes first because the format below is read from the frame.
  if (!inVideoFrame) throw Kiln::NullInterfaceException();
  HW::FrameFormat format;
  format.mPixelFormat = inVideoFrame->GetPixelFormat();
  const PT::FrameRect bounds = inVideoFrame->GetBounds();
  format.mFrameRect = HW::FrameRect{bounds.mLeft, bounds.mTop, bounds.mRight, bounds.mBottom};
  format.mPixelAspectRatio = inVideoFrame->GetPixelAspectRatio();
  format.mFieldType = inVideoFrame->GetFieldType();
  // Quality is the one format field not read from the frame. A frame stored at one quality is not
  // found by a request for another, even if all else agrees.
  format.mRenderQuality = inQuality;
  PT::SharedVideoFrameCache::InsertIntoCache(
      inVideoFrame, MakeFrameKey(inFrame, format, inPrivateData, inColorProfile, inSourceID), kCachePriority);
}

Kiln::InterfaceRef<CL::IVideoFrame> VideoSourceFrameCache::FindFrame(Kiln::UInt64 inFrame,
                                                                     const HW::FrameFormat& inFormat,
                                                                     const CL::BinaryData& inPrivateData,
                                                                     const zepmediatypes::ColorProfile& inColorProfile,
                                                                     zepcore::utility::Guid inSourceID) {
  // The request's format must equal what the frame reported when cached, down to bounds, pixel
  // aspect ratio and field type; a near match is a miss.
  return PT::SharedVideoFrameCache::RetrieveFromCache(
      MakeFrameKey(inFrame, inFormat, inPrivateData, inColorProfile, inSourceID));
}

zepcore::utility::Guid VideoSourceFrameCache::GetIdentifierForFrame(Kiln::UInt64 inFrame,
                                                                    const HW::FrameFormat& inFormat,
                                                                    const CL::BinaryData& inPrivateData,
                                                                    const zepmediatypes::ColorProfile& inColorProfile,
                                                                    const zepcore::utility::Guid& inSourceID) {
  return MakeFrameKey(inFrame, inFormat, inPrivateData, inColorProfile, inSourceID);
}

}  // namespace Ost
