// The FFmpeg media-importer module from a temporary plug-in folder through the real loader: documents
// open through the host's media documents; clips, streams and sources through the module's entry and
// the host's suites. ffprobe and the ffmpeg tool's own decodes of the same generated files are what
// the answers are compared with.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "FFmpegAudioReference.h"
#include "FFmpegImporterFixture.h"
#include "MediaModuleCaller.h"
#include "media/AsyncOperationManager.h"
#include "media/MediaDocument.h"
#include "media/MediaImporterFactory.h"
#include "media/MediaImporterSuites.h"
#include "support/FreshProcess.h"
#include "trellis/PluginLoader.h"
#include "wrenfold/Wrenfold.h"

namespace wftest {
namespace {

using Wrenfold::IMediaDocument;
using DocumentRef = Kiln::InterfaceRef<IMediaDocument>;

constexpr Kiln::SInt32 kNoModule = static_cast<Kiln::SInt32>(0xA0070077u);
constexpr Kiln::SInt32 kModuleError = static_cast<Kiln::SInt32>(0xA00704B0u);
constexpr Kiln::SInt32 kUnknownRequest = static_cast<Kiln::SInt32>(0xA00704B1u);
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 25;
constexpr size_t kFrameBytes = kWidth * kHeight * 4;

// The generated files, made once per process.
struct Files {
  TempDir mDir{"wf-ffmedia"};
  std::string Path(const std::string& inName) const { return mDir.Native("media/" + inName); }
  bool mMade = false;
};

bool Make(const Files& inFiles, const std::string& inName, const std::string& inArguments) {
  return RunCommand("ffmpeg -nostdin -v error -y " + inArguments + " " + Quoted(inFiles.Path(inName)));
}

void Cut(const Files& inFiles, const std::string& inFrom, const std::string& inTo, double inShare) {
  const std::vector<uint8_t> bytes = ReadBytes(inFiles.Path(inFrom));
  std::ofstream(inFiles.Path(inTo), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() * inShare));
}

const Files& TheFiles() {
  static Files sFiles;
  if (sFiles.mMade) return sFiles;
  std::filesystem::create_directories(sFiles.mDir.Native("media"));
  const std::string picture =
      "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1";
  EXPECT_TRUE(Make(sFiles, "movie.mp4", picture + " -ac 2 -c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -c:a aac -shortest"));
  // Two sound streams of their own rates and channels.
  EXPECT_TRUE(Make(sFiles, "dual.mp4",
                   picture + " -f lavfi -i sine=frequency=300:sample_rate=22050:duration=1 -map 0:v -map 1:a -map 2:a"
                             " -ac:a:0 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"));
  EXPECT_TRUE(Make(sFiles, "sound.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=0.5 -ac 2 -c:a pcm_s16le"));
  // The index at the end of the movie: the first half has none.
  Cut(sFiles, "movie.mp4", "cut.mp4", 0.5);
  Cut(sFiles, "sound.wav", "cut.wav", 0.6);
  std::ofstream(sFiles.Path("garbage.mp4"), std::ios::binary) << std::string(4096, '\x5a');
  std::ofstream(sFiles.Path("list.mp4"), std::ios::binary) << "#EXTM3U\n#EXTINF:1,\n" << sFiles.Path("movie.mp4") << "\n";
  std::ofstream(sFiles.Path("empty.wav"), std::ios::binary);
  sFiles.mMade = true;
  return sFiles;
}

// What ffprobe says of each stream, by the stream's index: "codec_type" -> "video" and so on.
using ProbeStreams = std::map<int, std::map<std::string, std::string>>;
ProbeStreams Probe(const std::string& inPath) {
  const std::string out = inPath + ".probe";
  EXPECT_TRUE(RunCommand("ffprobe -v error -show_streams -of flat -o " + Quoted(out) + " " + Quoted(inPath)));
  ProbeStreams streams;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    int index = 0;
    char key[64] = {};
    if (std::sscanf(line.c_str(), "streams.stream.%d.%63[^=]", &index, key) != 2) continue;
    std::string value = line.substr(line.find('=') + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    streams[index][key] = value;
  }
  return streams;
}

// An open document; its completion comes from a module thread.
class OpenedDocument {
 public:
  explicit OpenedDocument(const std::string& inPath) : mDocument(Wrenfold::CreateMediaDocumentFromFile(inPath, 0)) {
    Kiln::SInt64 id = -1;
    mAnswer = mDocument->Open(
        [this](int inResult) {
          std::lock_guard<std::mutex> lock(mMutex);
          mResults.push_back(inResult);
          mDone.notify_all();
        },
        id);
  }
  // The open's answer, or the completion's result when it started.
  Kiln::SInt32 Result() {
    if (mAnswer != 0) return mAnswer;
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait(lock, [&] { return !mResults.empty(); });
    EXPECT_EQ(mResults.size(), 1u);
    return mResults.front();
  }
  const DocumentRef& Get() const { return mDocument; }
  MediaModuleCaller Caller() const {
    Kiln::InterfaceRef<Wrenfold::MediaDocument> document = Kiln::QueryConcrete<Wrenfold::MediaDocument>(mDocument);
    ksMediaImporterDocumentRecord record{};
    document->GetDocumentRecord(record);
    return MediaModuleCaller(document->GetModule(), record);
  }
  void Release() { mDocument = nullptr; }

 private:
  DocumentRef mDocument;
  Kiln::SInt32 mAnswer = 0;
  std::mutex mMutex;
  std::condition_variable mDone;
  std::vector<int> mResults;
};

// The module copied into a plug-in folder of its own and taken by the real loader into the media
// factory. Without the library's start, the factory and the operation registry are held for the rest
// of the process here, as the start holds them.
void LoadModule(const std::string& inFolder, bool inHoldSingletons = true) {
  Ost::UnregisterAllPluginModuleFactories();
  static Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> sHeldFactory;
  static Kiln::InterfaceRef<Wrenfold::AsyncOperationManager> sHeldRegistry;
  if (inHoldSingletons) {
    Wrenfold::GetMediaImporterFactory(sHeldFactory);
    Wrenfold::GetAsyncOperationManager(sHeldRegistry);
  }
  Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> factory;
  Wrenfold::GetMediaImporterFactory(factory);
  Ost::RegisterPluginModuleFactory(Wrenfold::MediaImporterFactory::GetInterfaceID(),
                                   Kiln::InterfaceRef<Ost::IPluginModuleFactory>(factory));
  std::filesystem::create_directories(inFolder + "/plugins");
  std::filesystem::copy_file(std::string(WRENFOLD_FFMPEG_MEDIA_PLUGIN_DIR) + "/ffmpeg_media.so",
                             inFolder + "/plugins/ffmpeg_media.so", std::filesystem::copy_options::skip_existing);
  Ost::PluginLoader::Options options;
  options.mFolders = {inFolder + "/plugins"};
  options.mRegistryPath = inFolder + "/registry.sqlite3";
  const std::vector<Ost::PluginLoader::Entry> entries = Ost::PluginLoader::LoadPlugins(options);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mOutcome, Ost::PluginLoader::Outcome::kLoaded);
}

class FFmpegMediaModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Wrenfold::RegisterMediaImporterSuites(), 0);
    ASSERT_TRUE(TheFiles().mMade);
    static const bool sLoaded = [] {
      LoadModule(TheFiles().mDir.Native());
      return !testing::Test::HasFatalFailure();
    }();
    ASSERT_TRUE(sLoaded);
  }

  static std::string Path(const std::string& inName) { return TheFiles().Path(inName); }

  // The clip of an open document, opened through the module.
  struct OpenedClip {
    ksMediaImporterClipRecord mClip{};
    std::vector<StreamEntry> mStreams;
  };
  static OpenedClip OpenClip(MediaModuleCaller& ioCaller, const std::string& inName) {
    OpenedClip clip;
    EXPECT_EQ(ioCaller.OpenClip(inName, clip.mClip), kMIResult_None);
    clip.mStreams = ioCaller.Streams(clip.mClip);
    return clip;
  }

  // The source of the clip's first stream of the kind.
  struct OpenedSource {
    ksMediaImporterStreamRecord mStream{};
    ksMediaImporterSourceRecord mSource{};
    std::string mName;
  };
  static OpenedSource OpenSource(MediaModuleCaller& ioCaller, OpenedClip& ioClip, bool inAudio) {
    OpenedSource source;
    for (const StreamEntry& stream : ioClip.mStreams) {
      if ((stream.mKind == kMIStreamKind_Audio) != inAudio) continue;
      EXPECT_EQ(ioCaller.OpenStream(ioClip.mClip, stream.mName, source.mStream), kMIResult_None);
      EXPECT_EQ(ioCaller.OpenSource(source.mStream, source.mSource, &source.mName), kMIResult_None);
      EXPECT_EQ(source.mName, stream.mName);
      break;
    }
    return source;
  }

  // The movie open down to its two sources.
  struct OpenedMovie {
    OpenedMovie()
        : mDocument(std::make_unique<OpenedDocument>(Path("movie.mp4"))),
          mResult(mDocument->Result()),
          mCaller(mDocument->Caller()) {
      if (mResult != 0) return;
      mClip = OpenClip(mCaller, "movie.mp4");
      mAudio = OpenSource(mCaller, mClip, true);
      mVideo = OpenSource(mCaller, mClip, false);
      mChannels = mAudio.mSource.mAudio.mChannelCount;
    }
    std::unique_ptr<OpenedDocument> mDocument;
    Kiln::SInt32 mResult;
    MediaModuleCaller mCaller;
    OpenedClip mClip;
    OpenedSource mAudio;
    OpenedSource mVideo;
    uint32_t mChannels = 0;
  };
};

TEST_F(FFmpegMediaModuleTest, AFileIsADocumentOfOneClipWhoseStreamsAndSourcesAreFFprobes) {
  for (const char* name : {"movie.mp4", "dual.mp4", "sound.wav"}) {
    SCOPED_TRACE(name);
    OpenedDocument document(Path(name));
    ASSERT_EQ(document.Result(), 0);
    EXPECT_EQ(document.Get()->GetClipCount().mValue, 1u);
    EXPECT_EQ(document.Get()->GetClipName(0).ToUTF8String(), name);
    Kiln::InterfaceRef<Wrenfold::IMediaFileOwner> files(document.Get());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->GetFileCount().mValue, 1u);
    ASSERT_TRUE(files->GetFile(0));
    EXPECT_EQ(files->GetFile(0)->GetPath(), Path(name));

    MediaModuleCaller caller = document.Caller();
    OpenedClip clip = OpenClip(caller, name);
    EXPECT_EQ(caller.ClipFiles(clip.mClip), std::vector<std::string>{Path(name)});
    const ProbeStreams probe = Probe(Path(name));
    ASSERT_EQ(clip.mStreams.size(), probe.size());
    for (const StreamEntry& stream : clip.mStreams) {
      SCOPED_TRACE(stream.mName);
      const std::map<std::string, std::string>& expected = probe.at(std::stoi(stream.mName));
      const bool audio = stream.mKind == kMIStreamKind_Audio;
      EXPECT_EQ(audio ? "audio" : "video", expected.at("codec_type"));
      EXPECT_EQ(stream.mExtra, expected.at("codec_name"));

      ksMediaImporterStreamRecord record{};
      ASSERT_EQ(caller.OpenStream(clip.mClip, stream.mName, record), kMIResult_None);
      EXPECT_NE(+record.mInfoMask, 0u);
      EXPECT_EQ(+record.mSourceCount, 1u);
      ksMediaImporterSourceRecord source{};
      ASSERT_EQ(caller.OpenSource(record, source), kMIResult_None);
      // The stream's and its source's records say the same, and that is what ffprobe says.
      EXPECT_EQ(std::memcmp(&record.mTime, &source.mTime, sizeof record.mTime), 0);
      EXPECT_EQ(std::memcmp(&record.mAudio, &source.mAudio, sizeof record.mAudio), 0);
      EXPECT_EQ(std::memcmp(&record.mVideo, &source.mVideo, sizeof record.mVideo), 0);
      const ksMediaImporterTimeInfo& time = source.mTime;
      ASSERT_TRUE(time.mHasRate && time.mHasDuration && time.mHasLength);
      EXPECT_NEAR(static_cast<double>(time.mDuration) / 254016000000.0, std::stod(expected.at("duration")), 1e-6);
      if (audio) {
        EXPECT_EQ(+time.mTimeScale, std::stoll(expected.at("sample_rate")));
        EXPECT_EQ(+time.mFrameDuration, 1);
        EXPECT_EQ(+time.mLength, std::stoll(expected.at("duration_ts")));  // in samples: the time base is the rate's
        EXPECT_EQ(expected.at("time_base"), "1/" + expected.at("sample_rate"));
        EXPECT_EQ(+source.mAudio.mChannelCount, std::stoul(expected.at("channels")));
        const std::map<std::string, uint32_t> types{{"s16", kImpSample_Int16}, {"fltp", kImpSample_Float32}};
        EXPECT_EQ(+source.mAudio.mSampleType, types.at(expected.at("sample_fmt")));
        EXPECT_EQ(+source.mAudio.mSampleFormat, 1u);
      } else {
        EXPECT_EQ(std::to_string(time.mTimeScale) + "/" + std::to_string(time.mFrameDuration), expected.at("avg_frame_rate"));
        EXPECT_EQ(+time.mLength, std::stoll(expected.at("nb_frames")));
        const ksMediaImporterVideoInfo& video = source.mVideo;
        EXPECT_NE(+video.mHasSize, 0u);
        EXPECT_EQ(+video.mWidth, std::stoul(expected.at("width")));
        EXPECT_EQ(+video.mHeight, std::stoul(expected.at("height")));
        ASSERT_NE(+video.mHasPixelAspect, 0u);
        EXPECT_EQ(std::to_string(video.mPixelAspectNum) + ":" + std::to_string(video.mPixelAspectDen),
                  expected.at("sample_aspect_ratio"));
        EXPECT_NE(+video.mHasField, 0u);
        EXPECT_EQ(+video.mFieldCode, static_cast<uint32_t>(kImpField_Progressive));
        EXPECT_EQ(expected.at("field_order"), "progressive");
        EXPECT_EQ(+video.mAlphaCode, static_cast<uint32_t>(kImpAlpha_None));
      }
      // A refresh finds the stream as it was.
      ksMediaImporterStreamRecord refreshed{};
      ASSERT_EQ(caller.RefreshStream(record, stream.mName, refreshed), kMIResult_None);
      EXPECT_EQ(std::memcmp(&refreshed, &record, sizeof record), 0);
      EXPECT_EQ(caller.Call(kMISel_CloseSource, &source, nullptr), 0);
      EXPECT_EQ(caller.Call(kMISel_CloseStream, &record, nullptr), 0);
    }
    EXPECT_EQ(caller.Call(kMISel_CloseClip, &clip.mClip, nullptr), 0);
    // A closed clip names nothing any more.
    ksMediaImporterStreamInfoRecord info{};
    EXPECT_EQ(caller.Call(kMISel_GetStreamInfo, &clip.mClip, &info), kModuleError);
  }
}

TEST_F(FFmpegMediaModuleTest, AudioReadsAreFFmpegsOwnDecodeInAnyOrder) {
  for (const char* name : {"movie.mp4", "sound.wav"}) {
    SCOPED_TRACE(name);
    OpenedDocument document(Path(name));
    ASSERT_EQ(document.Result(), 0);
    MediaModuleCaller caller = document.Caller();
    OpenedClip clip = OpenClip(caller, name);
    OpenedSource source = OpenSource(caller, clip, true);
    const uint32_t channels = source.mSource.mAudio.mChannelCount;
    const int64_t length = source.mSource.mTime.mLength;
    ASSERT_GT(channels, 0u);
    const std::vector<float> reference = ReferenceAudio(Path(name));
    ASSERT_GE(static_cast<int64_t>(reference.size()), length * channels);

    // Blocks in order, then out of order (each a seek), and one running past the end into silence.
    // In order they are ffmpeg's to the bit. After a seek AAC's noise substitution draws from a
    // generator that a decode from the start has run on longer, so those samples differ in the
    // last bits there, as they do for ffmpeg itself after a seek; PCM is exact either way.
    constexpr uint32_t kBlock = 4096;
    std::vector<std::pair<int64_t, float>> starts;
    for (int64_t start = 0; start < length; start += kBlock) starts.emplace_back(start, 0.0f);
    const float seekTolerance = source.mSource.mAudio.mSampleType == kImpSample_Float32 ? 1e-4f : 0.0f;
    for (int64_t start : {length / 2 + 77, int64_t{5}, length - 1000, length / 3}) starts.emplace_back(start, seekTolerance);
    for (const auto& [start, tolerance] : starts) {
      SCOPED_TRACE(start);
      AudioRead read(channels, start, kBlock);
      ASSERT_EQ(caller.StartAudio(source.mSource, read), 0);
      ASSERT_EQ(read.mDone.Wait(), kMIResult_None);
      EXPECT_EQ(read.mDone.Count(), 1);
      for (uint32_t c = 0; c < channels; ++c)
        EXPECT_EQ(SamplesDiffering(read.mSamples[c].data(), reference, start, kBlock, length, channels, c, tolerance), 0)
            << "channel " << c;
    }
  }
}

TEST_F(FFmpegMediaModuleTest, FramesAreFFmpegsConversionWithinALevel) {
  OpenedMovie movie;
  ASSERT_EQ(movie.mResult, 0);
  MediaModuleCaller& caller = movie.mCaller;
  OpenedSource& source = movie.mVideo;
  const std::vector<uint8_t> reference = ReferenceDecode(Path("movie.mp4"), "bgra", Path("movie.bgra"));
  ASSERT_EQ(reference.size(), kFrameBytes * kFrames);
  const ksKPixSuite1* pixels = PixelSuite();
  ASSERT_TRUE(pixels);

  // In order, then back and forth across key frames; the module's own frame, and the host's buffer.
  std::vector<int> order;
  for (int n = 0; n < kFrames; ++n) order.push_back(n);
  for (int n : {20, 3, 11, 24, 0, 13}) order.push_back(n);
  for (bool hostBuffer : {false, true}) {
    for (int n : order) {
      SCOPED_TRACE(testing::Message() << "frame " << n << (hostBuffer ? ", host buffer" : ""));
      // The middle of the frame, as a host asks in its own time scale.
      FrameRead read(static_cast<int64_t>(n) * 254016000000 / 25 + 254016000000 / 50, 254016000000);
      KPix* buffer = nullptr;
      if (hostBuffer) {
        ASSERT_EQ(pixels->New(kWidth, kHeight, kKsPixelFormat_BGRA_4444_8u, &buffer), 0);
        read.mRecord.mWidth = kWidth;
        read.mRecord.mHeight = kHeight;
      }
      ASSERT_EQ(caller.Call(kMISel_GetVideoRequestID, &source.mSource, &read.mRecord), 0);
      EXPECT_EQ(+read.mRecord.mPixelFormat, static_cast<uint32_t>(kKsPixelFormat_BGRA_4444_8u));
      EXPECT_EQ(+read.mRecord.mModuleSuppliesFrame, 1u);
      read.mRecord.mFrame = buffer;
      ASSERT_EQ(caller.Call(kMISel_FetchVideoFrame, &source.mSource, &read.mRecord), 0);
      ASSERT_EQ(read.mDone.Wait(), kMIResult_None);
      ASSERT_TRUE(read.mDone.Pix());
      if (hostBuffer) {
        EXPECT_EQ(read.mDone.Pix(), buffer);
      }
      const std::vector<uint8_t> frame = TakePixels(read.mDone.Pix(), kWidth, kHeight);
      ASSERT_EQ(frame.size(), kFrameBytes);
      EXPECT_LE(MaxDifference(frame.data(), reference.data() + kFrameBytes * static_cast<size_t>(n), kFrameBytes), 1);
    }
  }

  // Another size is ffmpeg's scale to it; equal requests share an id, other ones do not.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quoted(Path("movie.mp4")) +
                         " -sws_flags bicubic+accurate_rnd+full_chroma_int -s 32x24 -f rawvideo -pix_fmt bgra " +
                         Quoted(Path("small.bgra"))));
  const std::vector<uint8_t> small = ReadBytes(Path("small.bgra"));
  ASSERT_EQ(small.size(), kFrameBytes / 4 * kFrames);
  FrameRead half(7, 25, 32, 24), again(7, 25, 32, 24), full(7, 25);
  for (FrameRead* read : {&half, &again, &full}) ASSERT_EQ(caller.Call(kMISel_GetVideoRequestID, &source.mSource, &read->mRecord), 0);
  EXPECT_STREQ(half.mRecord.mRequestID, again.mRecord.mRequestID);
  EXPECT_STRNE(half.mRecord.mRequestID, full.mRecord.mRequestID);
  ASSERT_EQ(caller.Call(kMISel_FetchVideoFrame, &source.mSource, &half.mRecord), 0);
  ASSERT_EQ(half.mDone.Wait(), kMIResult_None);
  const std::vector<uint8_t> frame = TakePixels(half.mDone.Pix(), 32, 24);
  ASSERT_EQ(frame.size(), kFrameBytes / 4);
  EXPECT_LE(MaxDifference(frame.data(), small.data() + kFrameBytes / 4 * 7, kFrameBytes / 4), 1);
}

TEST_F(FFmpegMediaModuleTest, ACancelledReadCompletesOnceAsCancelledAndLeavesTheBuffersAlone) {
  OpenedMovie movie;
  ASSERT_EQ(movie.mResult, 0);
  MediaModuleCaller& caller = movie.mCaller;
  OpenedSource& audio = movie.mAudio;
  OpenedSource& video = movie.mVideo;
  const uint32_t channels = movie.mChannels;

  // A source reads one request at a time: while the first one's completion is held on the module's
  // thread, the next ones wait, and a cancel reaches them before they start.
  AudioRead first(channels, 0, 1024), audioCancelled(channels, 4096, 1024), audioAfter(channels, 8192, 1024);
  FrameRead held(0, 25), frameCancelled(12, 25), frameAfter(13, 25);
  first.mDone.Hold();
  held.mDone.Hold();
  ASSERT_EQ(caller.StartAudio(audio.mSource, first), 0);
  ASSERT_EQ(caller.StartFrame(video.mSource, held), 0);
  first.mDone.WaitEntered();
  held.mDone.WaitEntered();
  for (AudioRead* read : {&audioCancelled, &audioAfter}) ASSERT_EQ(caller.StartAudio(audio.mSource, *read), 0);
  for (FrameRead* read : {&frameCancelled, &frameAfter}) ASSERT_EQ(caller.StartFrame(video.mSource, *read), 0);
  EXPECT_EQ(caller.CancelAudio(audio.mSource, audioCancelled), 0);
  EXPECT_EQ(caller.CancelFrame(video.mSource, frameCancelled), 0);
  // Cancels name their own source's requests only.
  EXPECT_EQ(caller.CancelAudio(video.mSource, audioAfter), kUnknownRequest);
  first.mDone.Release();
  held.mDone.Release();

  EXPECT_EQ(first.mDone.Wait(), kMIResult_None);
  EXPECT_EQ(audioCancelled.mDone.Wait(), kMIResult_Cancelled);
  EXPECT_EQ(audioAfter.mDone.Wait(), kMIResult_None);
  EXPECT_EQ(held.mDone.Wait(), kMIResult_None);
  EXPECT_EQ(frameCancelled.mDone.Wait(), kMIResult_Cancelled);
  EXPECT_EQ(frameAfter.mDone.Wait(), kMIResult_None);
  EXPECT_FALSE(frameCancelled.mDone.Pix());
  for (const std::vector<float>& samples : audioCancelled.mSamples)
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
  EXPECT_TRUE(std::any_of(audioAfter.mSamples[0].begin(), audioAfter.mSamples[0].end(), [](float s) { return s != 0.0f; }));
  for (FrameRead* read : {&held, &frameAfter}) TakePixels(read->mDone.Pix(), kWidth, kHeight);

  // A cancel meets a read waiting, under way or done, whichever it is: its answer and the read's
  // completion agree.
  for (int64_t start : {0, 20000, 7}) {
    AudioRead whole(channels, start, 48000);
    ASSERT_EQ(caller.StartAudio(audio.mSource, whole), 0);
    const Kiln::SInt32 cancelled = caller.CancelAudio(audio.mSource, whole);
    EXPECT_EQ(whole.mDone.Wait(), cancelled == 0 ? kMIResult_Cancelled : kMIResult_None) << start;
    EXPECT_EQ(cancelled == 0 || cancelled == kUnknownRequest, true) << cancelled;
  }

  // A request that completed, or never was, is unknown to a cancel.
  EXPECT_EQ(caller.CancelAudio(audio.mSource, first), kUnknownRequest);
  EXPECT_EQ(caller.CancelFrame(video.mSource, held), kUnknownRequest);
  for (AudioRead* read : {&first, &audioCancelled, &audioAfter}) EXPECT_EQ(read->mDone.Count(), 1);
  for (FrameRead* read : {&held, &frameCancelled, &frameAfter}) EXPECT_EQ(read->mDone.Count(), 1);
}

TEST_F(FFmpegMediaModuleTest, ClosingWithReadsOutstandingCompletesEachReadOnce) {
  OpenedMovie movie;
  ASSERT_EQ(movie.mResult, 0);
  MediaModuleCaller& caller = movie.mCaller;
  ksMediaImporterSourceRecord& audio = movie.mAudio.mSource;
  ksMediaImporterSourceRecord& video = movie.mVideo.mSource;

  std::vector<std::unique_ptr<AudioRead>> reads;
  std::vector<std::unique_ptr<FrameRead>> frames;
  for (int i = 0; i < 6; ++i) {
    reads.push_back(std::make_unique<AudioRead>(movie.mChannels, i * 4096, 4096));
    frames.push_back(std::make_unique<FrameRead>(i * 4, 25));
  }
  reads[0]->mDone.Hold();
  frames[0]->mDone.Hold();
  ASSERT_EQ(caller.StartAudio(audio, *reads[0]), 0);
  ASSERT_EQ(caller.StartFrame(video, *frames[0]), 0);
  reads[0]->mDone.WaitEntered();
  frames[0]->mDone.WaitEntered();
  for (size_t i = 1; i < reads.size(); ++i) {
    ASSERT_EQ(caller.StartAudio(audio, *reads[i]), 0);
    ASSERT_EQ(caller.StartFrame(video, *frames[i]), 0);
  }
  // Everything closes, the document last, while the reads wait behind the held completions.
  for (OpenedSource* source : {&movie.mAudio, &movie.mVideo}) {
    EXPECT_EQ(caller.Call(kMISel_CloseSource, &source->mSource, nullptr), 0);
    EXPECT_EQ(caller.Call(kMISel_CloseStream, &source->mStream, nullptr), 0);
  }
  EXPECT_EQ(caller.Call(kMISel_CloseClip, &movie.mClip.mClip, nullptr), 0);
  movie.mDocument->Release();
  AudioRead late(movie.mChannels, 0, 16);
  EXPECT_EQ(caller.StartAudio(audio, late), kModuleError);  // a closed source takes nothing
  reads[0]->mDone.Release();
  frames[0]->mDone.Release();

  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i]->mDone.Wait(), i == 0 ? kMIResult_None : kMIResult_Cancelled) << i;
    EXPECT_EQ(frames[i]->mDone.Wait(), i == 0 ? kMIResult_None : kMIResult_Cancelled) << i;
  }
  TakePixels(frames[0]->mDone.Pix(), kWidth, kHeight);
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i]->mDone.Count(), 1);
    EXPECT_EQ(frames[i]->mDone.Count(), 1);
  }
  EXPECT_EQ(late.mDone.Count(), 0);
}

TEST_F(FFmpegMediaModuleTest, GarbageAndCutFilesGiveANamedFailure) {
  // Not a media file, or a list of other files: no module takes it.
  for (const char* name : {"garbage.mp4", "list.mp4", "empty.wav", "missing.mp4"}) {
    OpenedDocument document(Path(name));
    EXPECT_EQ(document.Result(), kNoModule) << name;
  }
  // A movie cut before its index is the module's format, and damaged.
  OpenedDocument cut(Path("cut.mp4"));
  EXPECT_EQ(cut.Result(), kModuleError);

  // Sound cut short opens with the samples it holds, which are the whole file's.
  OpenedDocument sound(Path("cut.wav"));
  ASSERT_EQ(sound.Result(), 0);
  MediaModuleCaller caller = sound.Caller();
  OpenedClip clip = OpenClip(caller, "cut.wav");
  OpenedSource source = OpenSource(caller, clip, true);
  const int64_t length = source.mSource.mTime.mLength;
  const std::vector<float> reference = ReferenceAudio(Path("sound.wav"));
  EXPECT_GT(length, 0);
  EXPECT_LT(length * 2, static_cast<int64_t>(reference.size()));
  AudioRead tail(2, length - 1000, 1000);
  ASSERT_EQ(caller.StartAudio(source.mSource, tail), 0);
  EXPECT_EQ(tail.mDone.Wait(), kMIResult_None);
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(tail.mSamples[1][i], reference[2 * (static_cast<size_t>(length) - 1000 + i) + 1]) << i;
}

// The host's shut-down lets the module go with reads outstanding: each of them completes once, done
// or cancelled. (The module goes with the last reference, which a module thread may still hold for a
// moment after a completion, so the reads are waited for rather than counted at once.)
TEST(FFmpegMediaModuleShutdownTest, AShutDownWithReadsOutstandingCompletesEachOnce) {
  ASSERT_TRUE(TheFiles().mMade);
  InFreshProcess([] {
    TempDir folder("wf-ffmedia-stop");
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    LoadModule(folder.Native(), false);
    std::vector<std::unique_ptr<FrameRead>> frames;
    {
      OpenedDocument document(TheFiles().Path("movie.mp4"));
      ASSERT_EQ(document.Result(), 0);
      MediaModuleCaller caller = document.Caller();
      ksMediaImporterClipRecord clip{};
      ASSERT_EQ(caller.OpenClip("movie.mp4", clip), 0);
      ksMediaImporterStreamRecord stream{};
      ASSERT_EQ(caller.OpenStream(clip, "0", stream), 0);
      ksMediaImporterSourceRecord source{};
      ASSERT_EQ(caller.OpenSource(stream, source), 0);
      for (int i = 0; i < 24; ++i) {
        frames.push_back(std::make_unique<FrameRead>(24 - i, 25));
        ASSERT_EQ(caller.StartFrame(source, *frames.back()), 0);
      }
    }
    ASSERT_EQ(Wrenfold::Shutdown(), 0);
    for (const std::unique_ptr<FrameRead>& frame : frames) {
      const int32_t result = frame->mDone.Wait();
      EXPECT_TRUE(result == kMIResult_None || result == kMIResult_Cancelled) << result;
    }
    for (const std::unique_ptr<FrameRead>& frame : frames) EXPECT_EQ(frame->mDone.Count(), 1);
  });
}

// Opened by the first exit handler; a completion waits for it.
std::mutex sExitGateMutex;
std::condition_variable sExitGateOpened;
bool sExitGateOpen = false;

void OpenExitGate() {
  std::lock_guard<std::mutex> lock(sExitGateMutex);
  sExitGateOpen = true;
  sExitGateOpened.notify_all();
}

// The process ends, after the library's shut-down, while a module thread is still inside the
// completion of a document's open, and that completion holds the document's last reference: the
// document's close reaches the module while the process exits.
[[noreturn]] void ExitWhileAModuleThreadIsInsideACompletion() {
  const std::string folder = TheFiles().mDir.Native("exit");
  if (Wrenfold::Initialize() != 0) std::_Exit(2);
  LoadModule(folder, false);
  if (testing::Test::HasFailure()) std::_Exit(3);
  std::promise<void> inside;
  {
    DocumentRef document = Wrenfold::CreateMediaDocumentFromFile(TheFiles().Path("sound.wav"), 0);
    Kiln::SInt64 id = -1;
    const Kiln::SInt32 started = document->Open(
        [&inside](int) {
          inside.set_value();
          std::unique_lock<std::mutex> lock(sExitGateMutex);
          sExitGateOpened.wait(lock, [] { return sExitGateOpen; });
        },
        id);
    if (started != 0) std::_Exit(4);
    inside.get_future().wait();
  }
  if (Wrenfold::Shutdown() != 0) std::_Exit(5);
  // Registered after the module's start, so it runs before the module library's own state goes.
  std::atexit(&OpenExitGate);
  std::exit(0);
}

TEST(FFmpegMediaModuleShutdownTest, AnExitWhileAModuleThreadIsInsideACompletionEndsCleanly) {
  ASSERT_TRUE(TheFiles().mMade);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileAModuleThreadIsInsideACompletion(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace wftest
