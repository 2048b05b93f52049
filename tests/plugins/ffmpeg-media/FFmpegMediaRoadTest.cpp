// The media road end to end: after the library's start, the real loader takes a plug-in folder with
// the real ffmpeg media-importer module and the test module, which claims WAV files too and, by its
// smaller priority, is offered them first. The importer factory opens generated files as a host does;
// what the media information reads, and what the clip's video source fetches, is compared with the
// ffmpeg tool's own decodes of the same files.
#include <filesystem>
#include <future>
#include <memory>

#include "FFmpegAudioReference.h"
#include "TestMediaLibrary.h"
#include "media/MediaClip.h"
#include "media/MediaImporterMediaInfoShim.h"
#include "media/MediaSource.h"
#include "media/MediaStream.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioSource.h"
#include "support/TestMediaClipControls.h"
#include "support/WrenfoldProbeMedia.h"
#include "wrenfold/Wrenfold.h"

namespace wftest {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 25;
constexpr size_t kFrameBytes = kWidth * kHeight * 4;
constexpr Kiln::SInt32 kSourceMade = 0x20070000;

// The plug-in folder, the library started over it, and the generated files; once per process.
struct Road {
  TempDir mDir{"wf-mroad"};
  std::unique_ptr<TestMediaLibrary> mTestMedia;  // keeps the test module's copy loaded, its controls bound
  std::unique_ptr<TestMediaClipControls> mClips;
  bool mReady = false;

  std::string Path(const std::string& inName) const { return mDir.Native("media/" + inName); }
  bool Make(const std::string& inName, const std::string& inArguments) const {
    return RunCommand("ffmpeg -nostdin -v error -y " + inArguments + " " + Quoted(Path(inName)));
  }
};

Road& TheRoad() {
  static Road sRoad;
  static const bool sStarted = [] {
    Road& road = sRoad;
    const std::string plugins = road.mDir.Native("plugins");
    std::filesystem::create_directories(plugins);
    std::filesystem::create_directories(road.mDir.Native("media"));
    std::filesystem::copy_file(std::string(WRENFOLD_FFMPEG_MEDIA_PLUGIN_DIR) + "/ffmpeg_media.so",
                               plugins + "/ffmpeg_media.so");
    std::filesystem::copy_file(TestPluginPath("testmedia"), plugins + "/testmedia.so");
    if (Wrenfold::Initialize() != 0) return false;
    // Loaded before the scan, so that its start hands the loader the text set here.
    road.mTestMedia = std::make_unique<TestMediaLibrary>("testmedia", plugins + "/testmedia.so");
    road.mTestMedia->Control().SetModuleText("wav;Test Wave");
    Ost::PluginLoader::Options options;
    options.mFolders = {plugins};
    options.mRegistryPath = road.mDir.Native("registry.sqlite3");
    const std::vector<Ost::PluginLoader::Entry> entries = Ost::PluginLoader::LoadPlugins(options);
    EXPECT_EQ(entries.size(), 2u);
    for (const Ost::PluginLoader::Entry& entry : entries)
      EXPECT_EQ(entry.mOutcome, Ost::PluginLoader::Outcome::kLoaded) << entry.mPath << ": " << entry.mMessage;
    road.mClips = std::make_unique<TestMediaClipControls>(plugins + "/testmedia.so");
    const std::string picture =
        "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1";
    return road.mClips->IsAttached() &&
           road.Make("movie.mp4", picture + " -ac 2 -c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -c:a aac -shortest") &&
           road.Make("sound.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=0.5 -ac 2 -c:a pcm_s16le");
  }();
  sRoad.mReady = sStarted;
  return sRoad;
}

class FFmpegMediaRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheRoad().mReady);
    // The test module turns every file down at its probe unless a test says otherwise.
    Control().Reset();
    Control().SetAnswer(kMISel_ProbeDocument, kMIResult_Unsupported);
  }

  static TestMediaControls& Control() { return TheRoad().mTestMedia->Control(); }
  static TestMediaClipControls& Clips() { return *TheRoad().mClips; }
  static std::string Path(const std::string& inName) { return TheRoad().Path(inName); }

  // Through the importer factory, as the host opens a file.
  static Kiln::SInt32 Open(const std::string& inPath, MediaInfoRef& outInfo) {
    Kiln::InterfaceRef<Ost::ImporterFactory> factory;
    Wrenfold::GetImporterFactory(factory);
    bool poolFlag = false;
    CL::BinaryData prefs;
    HW::Deprecated::MetadataMap metadata;
    return factory->CreateMediaInfo(zepcore::UTF8ToUTF16(inPath), zepmediatypes::kFrameRate_VideoPAL,
                                    zepmediatypes::kFrameRate_Audio48000, {0, 0, 1920, 1080},
                                    zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, outInfo, prefs, metadata,
                                    true, false);
  }

  static Kiln::InterfaceRef<Ost::MediaImporterMediaInfoShim> Shim(const MediaInfoRef& inInfo) {
    return Kiln::QueryConcrete<Ost::MediaImporterMediaInfoShim>(inInfo);
  }

  // The clip's index of the first stream of the kind, from the stream groups; -1 without one.
  static Kiln::SInt64 FirstStream(HW::Deprecated::IMediaInfo& inInfo, bool inAudio) {
    for (Kiln::UInt64 g = 0; g < inInfo.GetStreamGroupCount(); ++g) {
      Kiln::SInt64 audio = -1, video = -1;
      inInfo.GetStreamGroupIndices(g, audio, video);
      if ((inAudio ? audio : video) >= 0) return inAudio ? audio : video;
    }
    return -1;
  }

  static UTF16String ModuleTitle(const MediaInfoRef& inInfo) {
    UTF16String title;
    if (const auto shim = Shim(inInfo); shim && shim->GetModule()) shim->GetModule()->GetTitle(title);
    return title;
  }
};

TEST_F(FFmpegMediaRoadTest, AModuleThatRejectsTheFileLetsTheNextModuleOpenIt) {
  struct Case {
    const char* mWhere;
    int32_t mProbe;  // the test module's answers
    int32_t mOpenCompletion;
  };
  for (const Case& c : {Case{"probe", kMIResult_Unsupported, kMIResult_None},
                        Case{"open completion", kMIResult_None, kMIResult_Unsupported}}) {
    SCOPED_TRACE(c.mWhere);
    Control().Reset();
    Control().SetAnswer(kMISel_ProbeDocument, c.mProbe);
    Control().SetOpenMode(kTestMediaOpen_AtOnce, c.mOpenCompletion);
    // A file of its own for each case: the importer pool would serve an earlier open of one path.
    const std::string path = Path(std::string("rejected-at-") + (c.mProbe != 0 ? "probe" : "open") + ".wav");
    std::filesystem::copy_file(Path("sound.wav"), path, std::filesystem::copy_options::overwrite_existing);

    MediaInfoRef info;
    ASSERT_EQ(Open(path, info), 0);
    ASSERT_TRUE(Shim(info));
    EXPECT_EQ(ModuleTitle(info), u"ffmpeg_media");
    EXPECT_EQ(info->GetStreamCount(CL::kMediaType_Audio), 1u);
    EXPECT_EQ(info->GetStreamCount(CL::kMediaType_Video), 0u);
    // The test module was offered the file first and holds nothing of it.
    EXPECT_GE(Control().GetCallCount(kMISel_ProbeDocument), 1u);
    EXPECT_EQ(Control().GetCallCount(kMISel_OpenDocument) > 0, c.mProbe == 0);
    EXPECT_EQ(Control().GetCallCount(kMISel_CloseDocument), 0u);
    EXPECT_EQ(Control().GetCallCount(kMISel_OpenClip), 0u);
    Clips().JoinThreads();
    for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
      EXPECT_EQ(Clips().GetOpenHandles(kind), 0u) << kind;
    EXPECT_EQ(Clips().GetHandleViolations(), 0u);
  }
}

// Blocks in order, then out of order (each a seek), and one running past the end into silence, read
// through the audio stream shim the media information makes. In order they are ffmpeg's to the bit;
// after a seek AAC's noise substitution draws from a generator that a decode from the start has run
// on longer, so those samples differ in the last bits, as they do for ffmpeg itself; PCM is exact.
TEST_F(FFmpegMediaRoadTest, AudioReadThroughTheMediaInformationIsFFmpegsOwnDecode) {
  for (const char* name : {"movie.mp4", "sound.wav"}) {
    SCOPED_TRACE(name);
    MediaInfoRef info;
    ASSERT_EQ(Open(Path(name), info), 0);
    ASSERT_TRUE(Shim(info));
    EXPECT_EQ(info->GetStreamCount(CL::kMediaType_Audio), 1u);
    const Kiln::SInt64 index = FirstStream(*info, true);
    ASSERT_GE(index, 0);
    Kiln::InterfaceRef<CL::ISource> created;
    ASSERT_EQ(info->CreateSourceForStream(CL::kMediaType_Audio, static_cast<Kiln::UInt64>(index), CL::BinaryData(),
                                          zepmediatypes::kFrameRate_Audio48000, UTF16String(), created),
              kSourceMade);
    const Kiln::InterfaceRef<SN::IAudioSource> audio(created);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->GetChannelType(), 1u);  // stereo
    const int64_t ticksPerFrame = audio->GetFrameRate().GetTicksPerFrame();
    ASSERT_GT(ticksPerFrame, 0);
    const int64_t length = created->GetDuration().GetTicks() / ticksPerFrame;
    constexpr uint32_t kChannels = 2;
    const std::vector<float> reference = ReferenceAudio(Path(name));
    ASSERT_GT(length, 0);
    ASSERT_GE(static_cast<int64_t>(reference.size()), length * kChannels);

    constexpr uint32_t kBlock = 4096;
    std::vector<std::pair<int64_t, float>> starts;
    for (int64_t start = 0; start < length; start += kBlock) starts.emplace_back(start, 0.0f);
    const float seekTolerance = audio->GetSampleType() == CL::kAudioSampleType_Float32 ? 1e-4f : 0.0f;
    for (int64_t start : {length / 2 + 77, int64_t{5}, length - 1000, length / 3}) starts.emplace_back(start, seekTolerance);
    SN::AudioBuffer buffer(16, false);
    for (const auto& [start, tolerance] : starts) {
      SCOPED_TRACE(start);
      buffer.Init(kChannels, kBlock);
      for (uint32_t c = 0; c < kChannels; ++c) std::fill_n(buffer.GetChannel(c), kBlock, 7.0f);  // shows frames not written
      EXPECT_EQ(audio->GetAudio(CL::BinaryData(), buffer, zepmediatypes::TickTime::TicksToTime(start * ticksPerFrame), false), 0);
      for (uint32_t c = 0; c < kChannels; ++c)
        EXPECT_EQ(SamplesDiffering(buffer.GetChannel(c), reference, start, kBlock, length, kChannels, c, tolerance), 0)
            << "channel " << c;
    }
  }
}

// The video stream shim delivers no pixels; the media road's frames come from the public video
// source of the clip's stream, in order and back and forth across key frames.
TEST_F(FFmpegMediaRoadTest, FramesOfTheClipsVideoSourceAreFFmpegsConversionWithinALevel) {
  MediaInfoRef info;
  ASSERT_EQ(Open(Path("movie.mp4"), info), 0);
  const auto shim = Shim(info);
  ASSERT_TRUE(shim);
  const Kiln::SInt64 index = FirstStream(*info, false);
  ASSERT_GE(index, 0);
  Wrenfold::IMediaClip* clip = WrenfoldProbe::MediaInfoClip(*shim);
  ASSERT_TRUE(clip);
  const Kiln::InterfaceRef<Wrenfold::IMediaStream> stream = clip->GetStream(static_cast<Kiln::UInt64>(index));
  ASSERT_TRUE(stream);
  const Kiln::InterfaceRef<Wrenfold::IVideoMediaSource> video(stream->GetSource(0));
  ASSERT_TRUE(video);
  const std::vector<uint8_t> reference = ReferenceDecode(Path("movie.mp4"), "bgra", Path("movie.bgra"));
  ASSERT_EQ(reference.size(), kFrameBytes * kFrames);

  std::vector<int> order;
  for (int n = 0; n < kFrames; ++n) order.push_back(n);
  for (int n : {20, 3, 11, 24, 0, 13}) order.push_back(n);
  for (int n : order) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    const boost::rational<Kiln::SInt64> middle(2 * n + 1, 2 * kFrames);
    zepcore::utility::Guid id;
    ASSERT_EQ(video->GetVideoRequestID(middle, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square, id), 0);
    std::promise<std::pair<int, FrameRef>> answer;
    Kiln::SInt64 operation = 0;
    ASSERT_EQ(video->RequestVideoFrame(
                  middle, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                  [&answer](Kiln::SInt64, FrameRef inFrame, const zepcore::utility::Guid&, int inResult) {
                    answer.set_value({inResult, std::move(inFrame)});
                  },
                  id, operation),
              0);
    const auto [result, frame] = answer.get_future().get();
    ASSERT_EQ(result, 0);
    const Picture picture = PictureOf(frame);
    ASSERT_EQ(picture.mFormat, static_cast<uint32_t>(kKsPixelFormat_BGRA_4444_8u));
    ASSERT_EQ(picture.mBytes.size(), kFrameBytes);
    EXPECT_LE(MaxDifference(picture.mBytes.data(), reference.data() + kFrameBytes * static_cast<size_t>(n), kFrameBytes), 1);
  }
}

}  // namespace
}  // namespace wftest
