// The keys under which a video source's frames lie in the shared frame cache.
#include <gtest/gtest.h>

#include <cstring>

#include "pictor/SharedVideoFrameCache.h"
#include "video/VideoSourceFrameCache.h"

namespace {

using Ost::VideoSourceFrameCache;

// One fixed source shared by the tests, so that a key changes just by the piece a check varies; a
// different source is made with CreateUnique.
const zepcore::utility::Guid kSource{std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")};

// Size, pixel format, aspect ratio and field type must agree with FormatOfFrame below, or the
// lookups would miss. The creation is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
Kiln::InterfaceRef<CL::IVideoFrame> Frame() {
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  EXPECT_GE(PT::CreateVideoFrame(frame, CL::kPixelFormat_BGRA_4444_8u, 64, 48, zepmediatypes::PixelAspectRatio(10, 11),
                                 true, false),
            0);
  // The field type is not among the creation arguments but is part of the format in the key, so it
  // has to be set before the frame is cached.
  frame->SetFieldType(zepmediatypes::kFieldType_UpperFirst);
  return frame;
}

// The format the frame above is cached under at quality 4.
HW::FrameFormat FormatOfFrame() {
  HW::FrameFormat format;
  format.mPixelFormat = CL::kPixelFormat_BGRA_4444_8u;
  format.mFrameRect = HW::FrameRect{0, 0, 64, 48};
  format.mPixelAspectRatio = zepmediatypes::PixelAspectRatio(10, 11);
  format.mFieldType = zepmediatypes::kFieldType_UpperFirst;
  format.mRenderQuality = zepmediatypes::kRenderQuality_Best;
  return format;
}

// The size is passed separately so that zero bytes count as data; a size of 0 gives a null
// pointer, which is empty data.
CL::BinaryData Bytes(const char* text, size_t size) { return CL::BinaryData(size ? text : nullptr, size); }

class VideoSourceFrameCacheTest : public testing::Test {
 protected:
  // The shared cache outlives each test, so a frame left by an earlier one could answer a lookup
  // that is expected to miss.
  void SetUp() override { PT::SharedVideoFrameCache::ExpireAllFramesFromCache(); }
  void TearDown() override { PT::SharedVideoFrameCache::ExpireAllFramesFromCache(); }

  Kiln::InterfaceRef<VideoSourceFrameCache> mCache{new VideoSourceFrameCache()};
};

// CacheFrame is given no format: it works one out from the frame and the quality, whereas
// FindFrame is handed one. A hit therefore needs both routes to end in the same 40 bytes. The
// first lookup, made before anything is cached, shows that the later hit comes from CacheFrame.
TEST_F(VideoSourceFrameCacheTest, AFrameIsFoundOnlyUnderAByteIdenticalFormat) {
  const Kiln::InterfaceRef<CL::IVideoFrame> frame = Frame();
  const CL::BinaryData data = Bytes("pd", 2);
  const zepmediatypes::ColorProfile profile("sRGB", {1, 2, 3});
  EXPECT_FALSE(mCache->FindFrame(7, FormatOfFrame(), data, profile, kSource));
  mCache->CacheFrame(7, frame, data, profile, zepmediatypes::kRenderQuality_Best, kSource);
  EXPECT_EQ(mCache->FindFrame(7, FormatOfFrame(), data, profile, kSource).Get(), frame.Get());

  // Every byte of the 40 counts: flip each in turn.
  for (size_t i = 0; i < sizeof(HW::FrameFormat); ++i) {
    HW::FrameFormat format = FormatOfFrame();
    // Changes one bit of a fresh copy, so each lookup differs from the cached format in a single
    // byte.
    reinterpret_cast<uint8_t*>(&format)[i] ^= 0x01;
    EXPECT_FALSE(mCache->FindFrame(7, format, data, profile, kSource)) << "byte " << i;
  }
  HW::FrameFormat draft = FormatOfFrame();
  draft.mRenderQuality = zepmediatypes::kRenderQuality_Draft;
  EXPECT_FALSE(mCache->FindFrame(7, draft, data, profile, kSource));
  // From here each lookup changes one other piece of the key: frame number, private data, profile
  // data, then source.
  EXPECT_FALSE(mCache->FindFrame(8, FormatOfFrame(), data, profile, kSource));
  EXPECT_FALSE(mCache->FindFrame(7, FormatOfFrame(), Bytes("pe", 2), profile, kSource));
  EXPECT_FALSE(mCache->FindFrame(7, FormatOfFrame(), data, zepmediatypes::ColorProfile("sRGB", {1, 2, 4}), kSource));
  EXPECT_FALSE(mCache->FindFrame(7, FormatOfFrame(), data, profile, zepcore::utility::Guid::CreateUnique()));

  // The identifier is the key the lookups use.
  const Kiln::InterfaceRef<CL::IVideoFrame> other = Frame();
  const HW::FrameFormat asked = FormatOfFrame();
  // Goes past CacheFrame and puts the frame straight into the shared cache, so the hit that
  // follows depends on GetIdentifierForFrame and FindFrame building the same key for frame 9.
  PT::SharedVideoFrameCache::InsertIntoCache(other, mCache->GetIdentifierForFrame(9, asked, data, profile, kSource), 10);
  EXPECT_EQ(mCache->FindFrame(9, asked, data, profile, kSource).Get(), other.Get());

  // The format is read from the frame, so there is no key to build for a null one.
  EXPECT_THROW(mCache->CacheFrame(1, nullptr, data, profile, zepmediatypes::kRenderQuality_Best, kSource),
               Kiln::NullInterfaceException);
}

TEST_F(VideoSourceFrameCacheTest, KeysOfTheVariablePieces) {
  const HW::FrameFormat format = FormatOfFrame();
  // Holds frame number, format and source fixed, so two keys can differ only by private data or
  // profile.
  auto Key = [&](const CL::BinaryData& data, const zepmediatypes::ColorProfile& profile) {
    return VideoSourceFrameCache::MakeFrameKey(3, format, data, profile, kSource);
  };
  const zepcore::utility::Guid empty = Key(CL::BinaryData(), zepmediatypes::ColorProfile());
  // One zero byte of private data is not none.
  EXPECT_NE(Key(Bytes("\0", 1), zepmediatypes::ColorProfile()), empty);
  // A profile without a name is the empty profile, whatever its data.
  EXPECT_EQ(Key(CL::BinaryData(), zepmediatypes::ColorProfile("", {9, 9})), empty);
  // Bytes moved from one piece into the next make another key.
  EXPECT_NE(Key(Bytes("AB", 2), zepmediatypes::ColorProfile("C", {})),
            Key(Bytes("A", 1), zepmediatypes::ColorProfile("BC", {})));
  // Name and data joined are "ABC" on both sides, so the key must also record where one ends and
  // the other begins. Otherwise two different profiles would share a frame.
  EXPECT_NE(Key(CL::BinaryData(), zepmediatypes::ColorProfile("AB", {'C'})),
            Key(CL::BinaryData(), zepmediatypes::ColorProfile("A", {'B', 'C'})));
  // The same request is the same key, and the source is part of it.
  EXPECT_EQ(Key(Bytes("AB", 2), zepmediatypes::ColorProfile("C", {})),
            Key(Bytes("AB", 2), zepmediatypes::ColorProfile("C", {})));
  EXPECT_NE(VideoSourceFrameCache::MakeFrameKey(3, format, CL::BinaryData(), {}, zepcore::utility::Guid::CreateUnique()),
            empty);
}

// The references added by the two successful queries are released at once, while mCache keeps its
// own.
TEST_F(VideoSourceFrameCacheTest, Identities) {
  void* out = nullptr;
  EXPECT_EQ(mCache->QueryInterface(VideoSourceFrameCache::GetInterfaceID(), &out), 0);
  EXPECT_EQ(out, mCache.Get());
  mCache->Release();
  EXPECT_EQ(mCache->QueryInterface(Kiln::KilnUnknown::GetInterfaceID(), &out), 0);
  mCache->Release();
  // The output still holds the pointer from the query before, so finding null afterwards shows
  // that a refusal clears it.
  EXPECT_NE(mCache->QueryInterface(CL::IVideoFrame::GetInterfaceID(), &out), 0);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
