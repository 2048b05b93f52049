// The ffmpeg importer end to end: loaded from a plug-in folder by the real loader, files the ffmpeg
// tool wrote opened through the factory, and what the library serves compared with what ffprobe
// reports and the ffmpeg tool decodes: stream descriptions, frames in the decoder's own format and in
// BGRA at any frame in any order, audio, a numbered still sequence with a gap, a quiet in the middle
// of playback, a second open from the saved importer state, and damaged files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "FFmpegImporterFixture.h"
#include "calder/StillSequence.h"
#include "sonnet/AudioSource.h"
#include "video/StillSequenceFactory.h"
#include "video/VideoImporterStream.h"
#include "wrenfold/Media.h"
#include "zepcore/FileSupport.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

using FFmpegImporterTest = FFmpegImporterFixture;

// What ffprobe says of the first stream of a kind: "key=value" lines of -show_streams.
std::map<std::string, std::string> Probe(const std::string& path, const std::string& kind, const std::string& scratch) {
  // Gives an empty map when ffprobe fails, so callers check that a key is there before they read
  // it. The scratch file is needed because RunCommand throws standard output away, and
  // -count_packets is what makes ffprobe fill in nb_read_packets.
  std::map<std::string, std::string> fields;
  if (!RunCommand("ffprobe -v error -count_packets -select_streams " + kind + ":0 -show_streams -o " + Quoted(scratch) +
                  " " + Quoted(path)))
    return fields;
  std::ifstream in(scratch);
  // Split at the first equals sign, so a value may hold further ones. Lines without one, such as
  // the section marks, are skipped.
  for (std::string line; std::getline(in, line);)
    if (const size_t equals = line.find('='); equals != std::string::npos)
      fields[line.substr(0, equals)] = line.substr(equals + 1);
  return fields;
}

// Pixels of 8-bit VUYA that are not the planar picture's samples (chroma planes subsampled by cw
// across and down), and opaque.
int VUYAMismatches(const Picture& vuya, const uint8_t* planes, size_t cw) {
  // The planes lie as Y, U, V while a pixel's bytes run V, U, Y, A, hence the crossed indices
  // below. The caller checks the sizes first. For 64 x 48 with cw 2 there are 3072 luma bytes and
  // 768 in each chroma plane.
  const size_t width = static_cast<size_t>(vuya.mWidth), height = static_cast<size_t>(vuya.mHeight);
  const size_t lumaBytes = width * height, chromaBytes = lumaBytes / (cw * cw);
  int wrong = 0;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* pixel = &vuya.mBytes[(y * width + x) * 4];
      // The chroma sample shared by a cw x cw block: with width 64 and cw 2, pixel (5, 3) reads
      // sample 1 * 32 + 2 = 34.
      const size_t chroma = (y / cw) * (width / cw) + x / cw;
      // A pixel counts once, however many of its four bytes are off.
      wrong += pixel[2] != planes[y * width + x] || pixel[1] != planes[lumaBytes + chroma] ||
               pixel[0] != planes[lumaBytes + chromaBytes + chroma] || pixel[3] != 255;
    }
  return wrong;
}

// Reduces ticks per second over ticks per frame to the "25/1" form ffprobe prints, so the two can
// be compared as text. At 25 frames a second the divisor is the ticks of one frame, which leaves
// 25 over 1.
std::string RateText(const zepmediatypes::FrameRate& rate) {
  const int64_t ticks = rate.GetTicksPerFrame();
  const int64_t divisor = std::gcd(zepmediatypes::kTicksPerSecond, ticks);
  return std::to_string(zepmediatypes::kTicksPerSecond / divisor) + "/" + std::to_string(ticks / divisor);
}

TEST_F(FFmpegImporterTest, StreamsAreTheOnesFfprobeReports) {
  Generate("clip.y4m", TestPicture(10) + " -pix_fmt yuv420p");
  // The sine source has no end of its own; -shortest stops the file with the picture. B-frames
  // make decoding order differ from display order.
  Generate("clip.mp4", TestPicture(30) + " -f lavfi -i sine=frequency=440:sample_rate=44100 -shortest -c:v libx264 "
                       "-g 8 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2");
  Generate("clip.mkv", TestPicture(12, "80x60") + " -c:v libx264 -pix_fmt yuv444p");
  Generate("clip.mov", TestPicture(6, "48x32") + " -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le");
  Generate("clip.avi", TestPicture(5) + " -vf setsar=4/3 -c:v mpeg4");
  Generate("clip.mxf", TestPicture(5, "720x576") + " -c:v mpeg2video -pix_fmt yuv422p -b:v 10M");
  Generate("still.png", TestPicture(1, "40x30") + " -pix_fmt rgba");
  Generate("still.jpg", TestPicture(1, "40x30"));
  Generate("still.tif", TestPicture(1, "40x30") + " -pix_fmt rgb48le");
  // The three flags are what the importer must report, false as well as true: a file without alpha
  // or audio fails if either turns up.
  const struct {
    const char* mName;
    bool mAudio;
    bool mAlpha;
    bool mStill;
  } cases[] = {{"clip.y4m", false, false, false}, {"clip.mp4", true, false, false}, {"clip.mkv", false, false, false},
               {"clip.mov", false, true, false},  {"clip.avi", false, false, false}, {"clip.mxf", false, false, false},
               {"still.png", false, true, true},  {"still.jpg", false, false, true}, {"still.tif", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    MediaInfoRef info;
    // Codes of 0 and above are success, so the checks on opens and fetches test the sign and not
    // for 0.
    ASSERT_GE(Open(Media(c.mName), info), 0);
    const auto video = VideoOf(info);
    ASSERT_TRUE(video);
    const auto probed = Probe(Media(c.mName), "v", Native("probe.txt"));
    // Asserted before use, because at() would throw on a missing key and end the test without
    // naming it.
    for (const char* key : {"width", "height", "r_frame_rate", "nb_read_packets"}) ASSERT_TRUE(probed.count(key)) << key;
    const HW::FrameRect rect = video->GetFrameRect();
    EXPECT_EQ(std::to_string(rect.mRight - rect.mLeft), probed.at("width"));
    EXPECT_EQ(std::to_string(rect.mBottom - rect.mTop), probed.at("height"));
    EXPECT_EQ(video->GetAlphaType() == HW::kAlphaType_Straight, c.mAlpha);
    const Kiln::InterfaceRef<CL::ISource> source(video);
    EXPECT_EQ(source->GetDurationType() == CL::ISource::kDurationType_Still, c.mStill);
    // A still has no running time, so its rate and length are not compared.
    if (!c.mStill) {
      EXPECT_EQ(RateText(video->GetFrameRate()), probed.at("r_frame_rate"));
      const int64_t frames = source->GetDuration().ToFrame64(video->GetFrameRate());
      // One frame of play is allowed, since a duration in ticks turned into frames need not land
      // on the packet count.
      EXPECT_LE(std::abs(frames - std::stoll(probed.at("nb_read_packets"))), 1);
    }
    // ffprobe prints N/A or 0:1 when the shape of the pixels is unknown, and then there is nothing
    // to compare. The AVI is the case made with a ratio of its own, 4:3.
    const std::string sar = probed.count("sample_aspect_ratio") ? probed.at("sample_aspect_ratio") : "N/A";
    if (sar != "N/A" && sar != "0:1") {
      const zepmediatypes::PixelAspectRatio ratio = video->GetPixelAspectRatio();
      EXPECT_EQ(std::to_string(ratio.GetNumerator()) + ":" + std::to_string(ratio.GetDenominator()), sar);
    }
    EXPECT_EQ(info->GetStreamCount(CL::kMediaType_Audio), c.mAudio ? 1u : 0u);
    if (c.mAudio) {
      Kiln::InterfaceRef<CL::ISource> stream;
      info->GetStreams(stream, CL::kMediaType_Audio, 0);
      const Kiln::InterfaceRef<SN::IAudioSource> audio(stream);
      ASSERT_TRUE(audio);
      // Overwrites the scratch file of the video probe, whose fields are already in memory.
      const auto probedAudio = Probe(Media(c.mName), "a", Native("probe.txt"));
      // Compared with a tolerance because a sample lasts a whole number of ticks, so a rate that
      // does not divide the tick rate comes back slightly off.
      EXPECT_NEAR(zepmediatypes::kTicksPerSecond / static_cast<double>(audio->GetFrameRate().GetTicksPerFrame()),
                  std::stod(probedAudio.at("sample_rate")), 0.01);
      EXPECT_NEAR(Kiln::InterfaceRef<CL::ISource>(audio)->GetDuration().ToSeconds(), std::stod(probedAudio.at("duration")),
                  0.05);
    }
  }
}

// Frames asked for out of order, backwards, twice and across key frames are the frames the ffmpeg tool
// decodes: bit for bit in the decoder's own 8-bit YUV (VUYA repeats each chroma sample), within one
// level in BGRA.
TEST_F(FFmpegImporterTest, FramesInAnyOrderAreTheFramesFfmpegDecodes) {
  Generate("clip.y4m", TestPicture(10) + " -pix_fmt yuv420p");
  Generate("clip.mp4", TestPicture(30) + " -f lavfi -i sine=sample_rate=48000 -shortest -c:v libx264 -g 8 -bf 3 "
                       "-pix_fmt yuv420p -c:a aac");
  Generate("clip.mkv", TestPicture(12, "80x60") + " -c:v libx264 -g 5 -pix_fmt yuv444p");
  // The 9, 9 asks for a frame twice, 16, 15, 17 steps back and forth around a multiple of the
  // MP4's key frame interval of 8, and 29 is that clip's last frame. The list serves all three
  // clips; numbers past a clip's end are skipped below.
  const std::vector<int64_t> order = {0, 7, 3, 9, 9, 1, 8, 2, 4, 5, 6, 0, 29, 16, 15, 17, 28, 11};
  for (const char* name : {"clip.y4m", "clip.mp4", "clip.mkv"}) {
    SCOPED_TRACE(name);
    MediaInfoRef info;
    ASSERT_GE(Open(Media(name), info), 0);
    const auto video = VideoOf(info);
    ASSERT_TRUE(video);
    const HW::FrameRect rect = video->GetFrameRect();
    const int32_t width = rect.mRight - rect.mLeft, height = rect.mBottom - rect.mTop;
    const int64_t frames = Kiln::InterfaceRef<CL::ISource>(video)->GetDuration().ToFrame64(video->GetFrameRate());
    const bool chroma420 = std::string(name) != "clip.mkv";
    // Decoded in the format the file was encoded in, so no conversion touches these samples and
    // they can be compared exactly.
    const std::vector<uint8_t> yuv = ReferenceDecode(Media(name), chroma420 ? "yuv420p" : "yuv444p", Native("ref.yuv"));
    const std::vector<uint8_t> bgra = ReferenceDecode(Media(name), "bgra", Native("ref.bgra"));
    const size_t cw = chroma420 ? 2 : 1;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = lumaBytes / (cw * cw);
    // For 64 x 48 in 4:2:0 this is 3072 + 2 * 768 = 4608 bytes; for 80 x 60 in 4:4:4 it is 3 *
    // 4800 = 14400.
    const size_t yuvFrame = lumaBytes + 2 * chromaBytes;
    // Proves that the reported duration is the number of decoded pictures, and keeps every offset
    // of n frames below inside the reference.
    ASSERT_EQ(yuv.size(), yuvFrame * static_cast<size_t>(frames));
    ASSERT_EQ(bgra.size(), lumaBytes * 4 * static_cast<size_t>(frames));

    std::vector<uint32_t> formats;
    std::vector<zepmediatypes::PixelFormat> offered;
    video->GetNonCustomPixelFormats(offered);
    for (const auto& format : offered) {
      formats.push_back(PT::HWToSDKPixelFormat(format));
      // Each format in the picture's own size only.
      ASSERT_EQ(video->GetPreferredFrameRectCount(format), 1u);
      EXPECT_EQ(video->GetPreferredFrameRect(format, 0), rect);
    }
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats.front(), kKsPixelFormat_VUYA_4444_8u) << "8-bit YUV comes as it is";

    for (int64_t n : order) {
      if (n >= frames) continue;
      SCOPED_TRACE(n);
      const Picture vuya = Fetch(*video, n, kKsPixelFormat_VUYA_4444_8u);
      ASSERT_EQ(vuya.mFormat, kKsPixelFormat_VUYA_4444_8u);
      // A failed fetch gives an empty picture, so the size is asserted before the pixels are
      // indexed.
      ASSERT_EQ(vuya.mBytes.size(), lumaBytes * 4);
      EXPECT_EQ(VUYAMismatches(vuya, yuv.data() + yuvFrame * static_cast<size_t>(n), cw), 0);
      const Picture converted = Fetch(*video, n, kKsPixelFormat_BGRA_4444_8u);
      ASSERT_EQ(converted.mBytes.size(), lumaBytes * 4);
      EXPECT_LE(MaxDifference(converted.mBytes.data(), bgra.data() + lumaBytes * 4 * static_cast<size_t>(n), lumaBytes * 4), 1);
    }
  }
}

// The import-image road gives the same frames: GetVideo into the caller's frame (through the
// source-video call and a copy), and the plug-in drawing a frame into a host buffer (selector 5).
TEST_F(FFmpegImporterTest, GetVideoAndDrawingIntoAHostBufferGiveTheSameFrames) {
  Generate("clip.mp4", TestPicture(16) + " -c:v libx264 -g 5 -bf 2 -pix_fmt yuv420p");
  const std::vector<uint8_t> bgra = ReferenceDecode(Media("clip.mp4"), "bgra", Native("ref.bgra"));
  const std::vector<uint8_t> yuv = ReferenceDecode(Media("clip.mp4"), "yuv420p", Native("ref.yuv"));
  MediaInfoRef info;
  ASSERT_GE(Open(Media("clip.mp4"), info), 0);
  const auto video = VideoOf(info);
  // The concrete importer is needed to reach the plug-in instance, through which the test sends
  // the selector itself.
  const auto instance = Kiln::QueryConcrete<Ost::FileImporter>(info)->GetInstance(0);
  ASSERT_TRUE(video && instance);
  constexpr int32_t kWidth = 64, kHeight = 48;
  const size_t frameBytes = kWidth * kHeight * 4, yuvBytes = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(bgra.size(), frameBytes * 16);
  // Goes back and forth, and ends of the clip are both in it: 0 and 15.
  for (int64_t n : {5, 0, 12, 11, 15, 3}) {
    SCOPED_TRACE(n);
    // GetVideo into a frame of the caller's, of the format.
    auto getVideo = [&](uint32_t sdkFormat) {
      const zepmediatypes::TickTime time(n, video->GetFrameRate());
      FrameRef frame;
      // The frame's format is settled here by the test, so the source has to deliver into it;
      // PictureOf then drops any row padding.
      EXPECT_GE(PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(sdkFormat), kWidth, kHeight,
                                     zepmediatypes::kPixelAspectRatio_Square, true, false),
                0);
      EXPECT_GE(video->GetVideo(time, CL::BinaryData(), time, time, frame, zepmediatypes::kRenderQuality_Best, 0, false,
                                false, false, false, 0.0),
                0);
      return PictureOf(frame);
    };
    const Picture got = getVideo(kKsPixelFormat_BGRA_4444_8u);
    ASSERT_EQ(got.mBytes.size(), frameBytes);
    EXPECT_LE(MaxDifference(got.mBytes.data(), bgra.data() + frameBytes * static_cast<size_t>(n), frameBytes), 1);
    const Picture samples = getVideo(kKsPixelFormat_VUYA_4444_8u);
    ASSERT_EQ(samples.mBytes.size(), frameBytes);
    EXPECT_EQ(VUYAMismatches(samples, yuv.data() + yuvBytes * static_cast<size_t>(n), 2), 0);

    // A row takes 68 * 4 = 272 bytes, of which 256 are picture, so drawing that ignored the row
    // bytes would land in the wrong place from the second row on.
    constexpr int32_t kRowBytes = (kWidth + 4) * 4;  // rows padded by 4 pixels
    std::vector<uint8_t> buffer(static_cast<size_t>(kRowBytes) * kHeight, 0);
    ksImportImageRecord record{};
    record.mDestWidth = record.mSourceWidth = kWidth;
    record.mDestHeight = record.mSourceHeight = kHeight;
    record.mRowBytes = kRowBytes;
    record.mPixels = reinterpret_cast<char*>(buffer.data());
    record.mPixelBytes = static_cast<int32_t>(buffer.size());
    record.mPixelFormat = kKsPixelFormat_BGRA_4444_8u;
    // Scale over sample size, 25 / 1, is the clip's 25 frames a second, so the frame number counts
    // the clip's own pictures.
    record.mScale = 25;
    record.mSampleSize = 1;
    record.mFrame = static_cast<int32_t>(n);
    record.mPrivateData = instance->GetPrivateData();
    // Works on the record by reference, so each change to its byte count below takes effect at the
    // next draw.
    auto draw = [&] { return CallInstance(instance, kImpSel_GetFrame, &record); };
    // A buffer a byte short of the rows is refused, not written.
    record.mPixelBytes = kRowBytes * (kHeight - 1) + kWidth * 4 - 1;
    // The last row needs its pixels but not its padding: 272 * 47 + 256 = 13040 bytes are the
    // least that will do, and the record says 13039.
    EXPECT_LT(draw(), 0);
    // Has to run before the successful draw, while the buffer still holds only the zeros it was
    // made with.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<ptrdiff_t>(buffer.size()));
    record.mPixelBytes = static_cast<int32_t>(buffer.size());
    ASSERT_GE(draw(), 0);
    int worst = 0;
    // Compared row by row, as the buffer's rows are 272 bytes apart and the reference's 256.
    for (int32_t y = 0; y < kHeight; ++y)
      worst = std::max(worst, MaxDifference(buffer.data() + static_cast<size_t>(y) * record.mRowBytes,
                                            bgra.data() + frameBytes * static_cast<size_t>(n) + static_cast<size_t>(y) * kWidth * 4,
                                            kWidth * 4));
    EXPECT_LE(worst, 1);
    // Byte 256 is the first one after the pixels of the top row.
    EXPECT_EQ(buffer[kWidth * 4], 0) << "the padding stays the host's";
  }
}

// Deeper pictures keep their depth and alpha: a ProRes 4444 with alpha (12-bit as the decoder gives
// it) comes as its own samples in VUYA floats, each one back to its value exactly, and in 16-bit BGRA;
// a 16-bit PNG in 16-bit BGRA.
TEST_F(FFmpegImporterTest, DeepPicturesKeepTheirDepthAndAlpha) {
  Generate("deep.mov", TestPicture(4, "48x32") + " -vf format=yuva444p10le -c:v prores_ks -profile:v 4444");
  Generate("deep.png", TestPicture(1, "40x30") + " -pix_fmt rgba64be");
  auto offered = [](HW::Deprecated::IVideoSource& video) {
    std::vector<zepmediatypes::PixelFormat> formats;
    video.GetNonCustomPixelFormats(formats);
    std::vector<uint32_t> sdk;
    for (const auto& format : formats) sdk.push_back(PT::HWToSDKPixelFormat(format));
    return sdk;
  };
  // A reference shorter than the picture, such as the empty one of a failed decode, gives 65535
  // and so breaks any limit used here. A longer one is fine, its rest is ignored. An empty picture
  // gives 0, which is why the format is asserted before each use.
  auto worst16 = [](const Picture& picture, const std::vector<uint8_t>& reference) {
    const auto* ours = reinterpret_cast<const uint16_t*>(picture.mBytes.data());
    const auto* theirs = reinterpret_cast<const uint16_t*>(reference.data());
    int worst = reference.size() >= picture.mBytes.size() ? 0 : 65535;
    for (size_t i = 0; worst < 65535 && i < picture.mBytes.size() / 2; ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    return worst;
  };

  MediaInfoRef movie;
  ASSERT_GE(Open(Media("deep.mov"), movie), 0);
  const auto video = VideoOf(movie);
  ASSERT_TRUE(video);
  // The order counts: the decoder's own samples come first, then the deep BGRA, then the 8-bit
  // one.
  EXPECT_EQ(offered(*video), (std::vector<uint32_t>{kKsPixelFormat_VUYA_4444_32f, kKsPixelFormat_BGRA_4444_16u,
                                                    kKsPixelFormat_BGRA_4444_8u}));
  // Asked for at 12 bits, the depth the decoder gives, so that the reference holds unscaled
  // samples.
  const std::vector<uint8_t> planes = ReferenceDecode(Media("deep.mov"), "yuva444p12le", Native("ref.yuv"));
  const Picture samples = Fetch(*video, 2, kKsPixelFormat_VUYA_4444_32f);
  ASSERT_EQ(samples.mFormat, kKsPixelFormat_VUYA_4444_32f);
  const size_t pixels = 48 * 32;
  ASSERT_EQ(samples.mBytes.size(), pixels * 16);
  // Two bytes a sample, four planes, four frames: 1536 * 32 = 49152 bytes.
  ASSERT_EQ(planes.size(), pixels * 2 * 4 * 4);
  const auto* floats = reinterpret_cast<const float*>(samples.mBytes.data());
  // Skips frames 0 and 1, each of four planes, counted in 16-bit samples: 1536 * 4 * 2 = 12288.
  const auto* frame = reinterpret_cast<const uint16_t*>(planes.data()) + pixels * 4 * 2;
  int wrong = 0;
  for (size_t p = 0; p < pixels; ++p) {
    const float* vuya = floats + 4 * p;
    // Undoes the float scaling at 12 bits: luma 0 to 1 spans 256 to 3760, chroma is centred on
    // 2048, and alpha uses the full 0 to 4095. A luma of 0.5 gives 0.5 * 3504 + 256 = 2008.
    // Rounding absorbs the float's error, so the match can be exact.
    wrong += std::lround(vuya[2] * 3504 + 256) != frame[p] || std::lround(vuya[1] * 3584 + 2048) != frame[pixels + p] ||
             std::lround(vuya[0] * 3584 + 2048) != frame[2 * pixels + p] || std::lround(vuya[3] * 4095) != frame[3 * pixels + p];
  }
  EXPECT_EQ(wrong, 0);
  const Picture deep = Fetch(*video, 2, kKsPixelFormat_BGRA_4444_16u);
  ASSERT_EQ(deep.mFormat, kKsPixelFormat_BGRA_4444_16u);
  const std::vector<uint8_t> bgra = ReferenceDecode(Media("deep.mov"), "bgra64le", Native("ref.raw"));
  // Starts at the third frame, at 8 bytes a pixel: 1536 * 8 * 2 = 24576 bytes in. What follows
  // that frame in the reference is not looked at.
  EXPECT_LE(worst16(deep, std::vector<uint8_t>(bgra.begin() + static_cast<ptrdiff_t>(pixels * 8 * 2), bgra.end())), 256)
      << "within one 8-bit level";

  MediaInfoRef still;
  ASSERT_GE(Open(Media("deep.png"), still), 0);
  const auto picture = VideoOf(still);
  ASSERT_TRUE(picture);
  // An RGB picture is offered no YUV format.
  EXPECT_EQ(offered(*picture), (std::vector<uint32_t>{kKsPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_8u}));
  const Picture png = Fetch(*picture, 0, kKsPixelFormat_BGRA_4444_16u);
  ASSERT_EQ(png.mFormat, kKsPixelFormat_BGRA_4444_16u);
  // No difference is allowed: from RGBA to BGRA the samples only change place and byte order, with
  // no colour conversion to round them.
  EXPECT_EQ(worst16(png, ReferenceDecode(Media("deep.png"), "bgra64le", Native("ref.raw"))), 0);
}

// The audio read through the instance is the audio the ffmpeg tool decodes, from the start and after
// a jump into the middle.
TEST_F(FFmpegImporterTest, AudioIsWhatFfmpegDecodes) {
  Generate("clip.mp4", TestPicture(50) + " -f lavfi -i sine=frequency=440:sample_rate=48000 -shortest -c:v libx264 "
                       "-pix_fmt yuv420p -c:a aac -ac 2");
  // Written as interleaved stereo floats, so a sample frame takes 8 bytes and frame n has its left
  // value at 2n and its right at 2n + 1.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quoted(Media("clip.mp4")) + " -f f32le -c:a pcm_f32le " +
                  Quoted(Native("ref.f32"))));
  const std::vector<uint8_t> bytes = ReadBytes(Native("ref.f32"));
  const auto* reference = reinterpret_cast<const float*>(bytes.data());
  const size_t referenceFrames = bytes.size() / (2 * sizeof(float));
  MediaInfoRef info;
  ASSERT_GE(Open(Media("clip.mp4"), info), 0);
  const auto importer = Kiln::QueryConcrete<Ost::FileImporter>(info);
  ASSERT_TRUE(importer);
  const Kiln::InterfaceRef<Ost::IImporterInstance> instance = importer->GetInstance(0);
  ASSERT_TRUE(instance);
  // From the start, a jump ahead by a second, a jump back, and then 24096, which is where the read
  // at 20000 ended and so goes on without a jump.
  for (const int64_t position : {int64_t{0}, int64_t{48000}, int64_t{20000}, int64_t{20000 + 4096}}) {
    SCOPED_TRACE(position);
    constexpr uint32_t kCount = 4096;
    // Filled with 7, far outside the sine's range, so a sample the plug-in leaves unwritten shows
    // up as a large difference.
    std::vector<float> left(kCount, 7.0f), right(kCount, 7.0f);
    float* channels[2] = {left.data(), right.data()};
    ksAudioReadRecord record{};
    record.mPosition = position;
    record.mFrameCount = kCount;
    record.mChannels = channels;
    record.mPrivateData = instance->GetPrivateData();
    const Kiln::SInt32 result = CallInstance(instance, kImpSel_ImportAudio, &record);
    ASSERT_GE(result, 0);
    float worst = 0;
    for (uint32_t i = 0; i < kCount; ++i) {
      const size_t at = static_cast<size_t>(position) + i;
      // Beyond the end of the reference, silence is expected.
      const float l = at < referenceFrames ? reference[2 * at] : 0.0f, r = at < referenceFrames ? reference[2 * at + 1] : 0.0f;
      worst = std::max({worst, std::fabs(left[i] - l), std::fabs(right[i] - r)});
    }
    EXPECT_LT(worst, 1e-4f);
  }
}

// A numbered still sequence opens through the still-sequence road with the plug-in reading each
// still; a missing still is served from the one before it.
TEST_F(FFmpegImporterTest, AGapInAStillSequenceShowsThePreviousStill) {
  // The tool replaces the number pattern itself and writes six files. Its numbering would start at
  // 1 by default, hence the explicit 0.
  Generate("shot%04d.png", TestPicture(6, "32x24") + " -start_number 0 -pix_fmt rgb24");
  std::filesystem::remove(Media("shot0003.png"));
  std::vector<UTF16String> names;
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot%04d.png", i);
    // The list handed to the factory must match the folder, so the removed still is left out here
    // too.
    if (i != 3) names.push_back(zepcore::UTF8ToUTF16(name));
  }
  boost::shared_ptr<CL::StillSequence> sequence;
  ASSERT_EQ(Ost::StillSequenceFactory::MakeNumericStillSequence(zepcore::filesupport::Dir(mDir.UTF16("media")),
                                                                u"shot0000.png", names, sequence),
            0);
  MediaInfoRef info;
  // Passing the sequence is what makes Open take the still-sequence call of the factory and not
  // the ordinary one.
  ASSERT_GE(Open(Media("shot0000.png"), info, sequence), 0);
  const auto video = VideoOf(info);
  ASSERT_TRUE(video);
  // Six frames from five files: the length follows the numbers 0 to 5, with the gap counted.
  EXPECT_EQ(Kiln::InterfaceRef<CL::ISource>(video)->GetDuration().ToFrame64(video->GetFrameRate()), 6);
  // Only frame 3 is replaced, by still 2. Frame 4 shows still 4 again, so the gap does not shift
  // the ones after it.
  const int64_t shownFile[] = {0, 1, 2, 2, 4, 5};
  for (int64_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    char name[32];
    std::snprintf(name, sizeof name, "shot%04d.png", static_cast<int>(shownFile[n]));
    const std::vector<uint8_t> reference = ReferenceDecode(Media(name), "bgra", Native("ref.bgra"));
    const Picture picture = Fetch(*video, n, kKsPixelFormat_BGRA_4444_8u);
    ASSERT_EQ(picture.mBytes.size(), reference.size());
    // Exact, since 8-bit RGB to BGRA loses nothing.
    EXPECT_EQ(picture.mBytes, reference);
  }
}

// A quiet closes the file in the middle of playback; the frames after it are the same frames.
TEST_F(FFmpegImporterTest, PlaybackQuietedInTheMiddleGoesOnWithTheSameFrames) {
  Generate("clip.mp4", TestPicture(20) + " -c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p");
  const std::vector<uint8_t> reference = ReferenceDecode(Media("clip.mp4"), "bgra", Native("ref.bgra"));
  MediaInfoRef info;
  ASSERT_GE(Open(Media("clip.mp4"), info), 0);
  const auto video = VideoOf(info);
  const auto instance = Kiln::QueryConcrete<Ost::FileImporter>(info)->GetInstance(0);
  ASSERT_TRUE(video && instance);
  const size_t frameBytes = 64 * 48 * 4;
  for (int64_t n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    // Frame 9 is not at a multiple of the key frame interval of 6, so after the quiet the reader
    // may have to start from an earlier key frame to reach it. Frames 0 to 8 are fetched before
    // the file closes, 9 to 19 after.
    if (n == 9) {
      // The exact code is asserted, since any other success code would not show that the quiet
      // ended as expected.
      ASSERT_EQ(instance->QuietSynchronousB(false, 1000), zepcore::kResult_SuccessNoResult);
    }
    const Picture picture = Fetch(*video, n, kKsPixelFormat_BGRA_4444_8u);
    ASSERT_EQ(picture.mBytes.size(), frameBytes);
    EXPECT_LE(MaxDifference(picture.mBytes.data(), reference.data() + frameBytes * static_cast<size_t>(n), frameBytes), 1);
  }
}

// The first open saves the importer state; a second open of the file restores it and reattaches the
// plug-in: the same content state, the same frames and the same cache keys.
TEST_F(FFmpegImporterTest, ARestoredStateGivesTheSameFramesAndCacheKeys) {
  Generate("clip.mp4", TestPicture(12) + " -c:v libx264 -g 4 -pix_fmt yuv420p");
  // What one open showed, kept as plain copies so that it outlives the importer and can be
  // compared with the second open.
  struct Seen {
    zepcore::utility::Guid mContent;
    std::vector<zepcore::utility::Guid> mKeys;
    std::vector<std::vector<uint8_t>> mFrames;
  };
  // Returns nothing, as the ASSERT macros need. A failed one leaves only this lambda, with the
  // failure recorded and the lists cut short.
  auto look = [&](Seen& seen) {
    MediaInfoRef info;
    ASSERT_GE(Open(Media("clip.mp4"), info), 0);
    const auto video = VideoOf(info);
    ASSERT_TRUE(video);
    const auto stream = Kiln::QueryConcrete<Ost::VideoImporterStream>(Kiln::InterfaceRef<CL::ISource>(video));
    ASSERT_TRUE(stream);
    seen.mContent = video->GetContentStateID();
    for (int64_t n : {0, 5, 11}) {
      const HW::FrameFormat format = FullFrame(*video, kKsPixelFormat_BGRA_4444_8u);
      // The key is built from the frame number, the format and the content state, so equal keys
      // need an equal content state first.
      seen.mKeys.push_back(stream->GetFrameCache()->GetIdentifierForFrame(static_cast<Kiln::UInt64>(n), format,
                                                                          CL::BinaryData(), zepmediatypes::ColorProfile(),
                                                                          seen.mContent));
      seen.mFrames.push_back(Fetch(*video, n, kKsPixelFormat_BGRA_4444_8u).mBytes);
    }
  };
  mFactory->StopPoolingImporters();  // the second open makes a new importer, which restores the state
  Seen first, second;
  look(first);
  // The fixture keeps a reference to each opened file; letting go of it here, and then running the
  // queued main-thread work, ends the first importer before the second open.
  mOpened.clear();
  DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
  bool saved = false;
  // The fixture points the media cache at this folder, so the state file is looked for at any
  // depth in it. Without this check the second open could pass by simply starting afresh.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Native("cache")))
    saved = saved || entry.path().extension() == ".ims";
  EXPECT_TRUE(saved) << "the first open saved the importer state";
  look(second);
  EXPECT_EQ(second.mContent, first.mContent);
  EXPECT_EQ(second.mKeys, first.mKeys);
  EXPECT_EQ(second.mFrames, first.mFrames);
}

// Damaged files: refused with a named reason, or opened and read as far as they are whole; never a
// crash (the fixture checks no crash report was made).
TEST_F(FFmpegImporterTest, DamagedFilesAreRefusedWithAReasonOrReadAsFarAsTheyAreWhole) {
  Generate("whole.mp4", TestPicture(25) + " -c:v libx264 -g 5 -pix_fmt yuv420p");
  Generate("whole.y4m", TestPicture(10) + " -pix_fmt yuv420p");
  const std::vector<uint8_t> mp4 = ReadBytes(Media("whole.mp4"));
  const std::vector<uint8_t> y4m = ReadBytes(Media("whole.y4m"));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
  // A fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(33);
  std::vector<uint8_t> garbage(20000);
  for (uint8_t& byte : garbage) byte = static_cast<uint8_t>(random());
  damaged.push_back({"garbage.mp4", garbage});
  damaged.push_back({"garbage.mov", garbage});
  damaged.push_back({"empty.mkv", {}});
  damaged.push_back({"text.avi", std::vector<uint8_t>{'R', 'I', 'F', 'F', 'n', 'o'}});
  // The same cuts hit two kinds of file: an MP4 written this way has its index at the end, so a
  // cut loses it, while Y4M has no index and its pictures before the cut stay readable.
  for (double cut : {0.05, 0.3, 0.5, 0.8, 0.97}) {
    damaged.push_back({"cut" + std::to_string(static_cast<int>(cut * 100)) + ".mp4",
                       std::vector<uint8_t>(mp4.begin(), mp4.begin() + static_cast<ptrdiff_t>(mp4.size() * cut))});
    damaged.push_back({"cut" + std::to_string(static_cast<int>(cut * 100)) + ".y4m",
                       std::vector<uint8_t>(y4m.begin(), y4m.begin() + static_cast<ptrdiff_t>(y4m.size() * cut))});
  }
  for (int i = 0; i < 4; ++i) {  // bytes overwritten at random places of the picture data
    std::vector<uint8_t> bytes = mp4;
    // Hits the middle half only: in a file of 40000 bytes, positions 10000 to 29999. The start and
    // end stay whole, so the file can still be recognised and the damage reaches the decoder.
    for (int k = 0; k < 40; ++k) bytes[bytes.size() / 4 + random() % (bytes.size() / 2)] = static_cast<uint8_t>(random());
    damaged.push_back({"noise" + std::to_string(i) + ".mp4", bytes});
  }
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before it is opened.
    std::ofstream(Media(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    Wrenfold::MediaSummary summary;
    const Wrenfold::MediaOpenResult result = Wrenfold::OpenMediaSummary(Media(name), summary);
    if (!result.Succeeded()) {
      // Searching backwards from position 0 tests the start of the text: a reason that begins with
      // the general phrase does not count as named.
      EXPECT_EQ(result.mReason.rfind("the open failed", 0), std::string::npos) << result.mReason;
      continue;
    }
    MediaInfoRef info;
    // What the summary could open, the factory has to open too; a refusal here is a failure.
    ASSERT_GE(Open(Media(name), info), 0);
    const auto video = VideoOf(info);
    if (!video) continue;
    const int64_t frames = Kiln::InterfaceRef<CL::ISource>(video)->GetDuration().ToFrame64(video->GetFrameRate());
    // Goes by the length the file claims, so frames whose data was cut off or overwritten are
    // asked for as well. A negative code is accepted for them, but a success must bring pixels.
    for (int64_t n = 0; n < frames; ++n) {
      Kiln::SInt32 code = 0;
      const Picture picture = Fetch(*video, n, kKsPixelFormat_BGRA_4444_8u, &code);
      if (code >= 0) {
        EXPECT_FALSE(picture.mBytes.empty());
      }
    }
  }
}

}  // namespace
}  // namespace wftest
