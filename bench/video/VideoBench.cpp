// Frames of 1080p files the ffmpeg tool writes (H.264 4:2:0 8-bit and ProRes 4:2:2 10-bit): played from
// start to end through the library (the factory's open, the video stream's GetSourceVideo, the ffmpeg
// importer; the shared cache holds none of them at the start), without and with reads started ahead;
// decoded by the same libraries directly with a memcpy of each picture's planes, the limit of what the
// library can do, and with the importer's conversion into the pixel format the library serves instead
// of the memcpy; asked for in a scattered order; and served from the shared cache at 1, 4 and 16
// threads, on one frame and on a frame each. Items are frames.
//
// WRENFOLD_BENCH_VIDEO_FRAMES sets the frames per file (default 24); the files live in a scratch
// folder under /tmp for the run.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FFmpegPixels.h"
#include "calder/MediaTypes.h"
#include "harrow/MediaInfo.h"
#include "harrow/VideoSource.h"
#include "hosting/ImporterFactory.h"
#include "hosting/KPixCacheSuite.h"
#include "hosting/PluginSuites.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "video/VideoImporterStream.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace {

namespace fs = std::filesystem;
using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

const char* const kFiles[] = {"h264.mp4", "prores.mov"};

int FramesPerFile() {
  const char* text = std::getenv("WRENFOLD_BENCH_VIDEO_FRAMES");
  const int frames = text ? std::atoi(text) : 0;
  return frames > 0 ? frames : 24;
}

// The files, the library's open of each and its video stream, made once for all benchmarks.
class VideoSetup {
 public:
  static VideoSetup& Instance() {
    static VideoSetup sSetup;
    return sSetup;
  }
  ~VideoSetup() {
    mStreams.clear();
    mInfos.clear();
    Ost::UnregisterAllPluginModuleFactories();
    mFactory = nullptr;
    fs::remove_all(mRoot);
  }

  bool Ready() const { return mStreams.size() == std::size(kFiles); }
  std::string Path(int inFile) const { return (mRoot / kFiles[inFile]).string(); }
  HW::Deprecated::IVideoSource& Stream(int inFile) { return *mStreams[static_cast<size_t>(inFile)]; }
  const Kiln::InterfaceRef<HW::Deprecated::IVideoSource>& StreamRef(int inFile) {
    return mStreams[static_cast<size_t>(inFile)];
  }
  int Frames() const { return mFrames; }

  // The full frame in the stream's first pixel format, as a player asks for it.
  HW::FrameFormat Format(int inFile) {
    HW::Deprecated::IVideoSource& video = Stream(inFile);
    std::vector<zepmediatypes::PixelFormat> formats;
    video.GetNonCustomPixelFormats(formats);
    HW::FrameFormat format;
    format.mPixelFormat = formats.empty() ? zepmediatypes::kPixelFormat_BGRA_4444_8u : formats.front();
    format.mFrameRect = video.GetFrameRect();
    video.SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData());
    return format;
  }

  zepmediatypes::TickTime Time(int inFile, int64_t inFrame) {
    return zepmediatypes::TickTime(inFrame, Stream(inFile).GetFrameRate());
  }

 private:
  VideoSetup() : mFrames(FramesPerFile()) {
    char pattern[] = "/tmp/wf-bench-video-XXXXXX";
    mRoot = mkdtemp(pattern);
    const std::string duration = std::to_string(mFrames / 25.0);
    const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + duration;
    if (std::system((source + " -c:v libx264 -preset veryfast -g 12 -pix_fmt yuv420p '" + Path(0) + "'").c_str()) != 0 ||
        std::system((source + " -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le '" + Path(1) + "'").c_str()) != 0)
      return;
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mRoot / "cache").string());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    // The importer's reader hands frames decoded ahead to the cache through the host's suite.
    Ost::InstallBasicSuite();
    Ost::RegisterKPixCacheSuite();
    TXMPMeta<std::string>::Initialize();
    Wrenfold::GetImporterFactory(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {WRENFOLD_FFMPEG_PLUGIN_DIR};
    options.mRegistryPath = (mRoot / "registry.sqlite3").string();
    Ost::PluginLoader::LoadPlugins(options);
    for (int file = 0; file < static_cast<int>(std::size(kFiles)); ++file) {
      bool poolFlag = false;
      CL::BinaryData prefs;
      Ost::MetadataMap metadata;
      Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
      if (mFactory->CreateMediaInfo(zepcore::UTF8ToUTF16(Path(file)), zepmediatypes::kFrameRate_VideoPAL,
                                    zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                                    zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, info, prefs, metadata,
                                    true, false) < 0 ||
          !info)
        return;
      Kiln::InterfaceRef<CL::ISource> source;
      info->GetStreams(source, CL::kMediaType_Video, 0);
      Kiln::InterfaceRef<HW::Deprecated::IVideoSource> video(source);
      if (!video) return;
      mInfos.push_back(info);
      mStreams.push_back(video);
    }
  }

  fs::path mRoot;
  int mFrames;
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  std::vector<Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>> mInfos;
  std::vector<Kiln::InterfaceRef<HW::Deprecated::IVideoSource>> mStreams;
};

// Every frame through the library, in order; with a second argument k > 0 the reads of the next k
// frames are started before each request, as a player keeps its read-ahead full, and the importer's
// reader decodes them on its own thread into the cache.
void BM_LibraryPlayback(benchmark::State& state) {
  VideoSetup& setup = VideoSetup::Instance();
  if (!setup.Ready()) return state.SkipWithError("the files or their open failed");
  const int file = static_cast<int>(state.range(0));
  const int64_t ahead = state.range(1);
  const HW::FrameFormat format = setup.Format(file);
  const auto stream =
      Kiln::QueryConcrete<Ost::VideoImporterStream>(Kiln::InterfaceRef<CL::ISource>(setup.StreamRef(file)));
  if (!stream) return state.SkipWithError("no stream");
  for (auto _ : state) {
    state.PauseTiming();
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();  // every frame cold
    state.ResumeTiming();
    for (int64_t n = 0; n < std::min<int64_t>(ahead, setup.Frames()); ++n)
      stream->InitiateAsyncRead(setup.Time(file, n), format, CL::BinaryData());
    for (int64_t n = 0; n < setup.Frames(); ++n) {
      if (ahead > 0 && n + ahead < setup.Frames())
        stream->InitiateAsyncRead(setup.Time(file, n + ahead), format, CL::BinaryData());
      FrameRef frame;
      if (setup.Stream(file).GetSourceVideo(setup.Time(file, n), format, CL::BinaryData(), false, frame) < 0 || !frame)
        return state.SkipWithError("a frame did not come");
      benchmark::DoNotOptimize(frame.Get());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * setup.Frames());
  state.SetLabel(std::string(kFiles[file]) + (ahead > 0 ? " prefetch " + std::to_string(ahead) : ""));
}
BENCHMARK(BM_LibraryPlayback)->ArgsProduct({{0, 1}, {0, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames decoded by libavformat and libavcodec directly, each picture's planes copied out
// (second argument 0), or turned into the pixel format the library serves by the importer's own
// conversion (1): what the library cannot do without, since it serves no decoder's planar format.
void BM_DirectDecodePlusCopy(benchmark::State& state) {
  VideoSetup& setup = VideoSetup::Instance();
  if (!setup.Ready()) return state.SkipWithError("the files failed");
  const int file = static_cast<int>(state.range(0));
  const bool convert = state.range(1) != 0;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, setup.Path(file).c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0)
    return state.SkipWithError("no open");
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
  decoder->thread_count = 0;  // as the importer decodes
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  std::vector<uint8_t> copy;
  ffimport::Description description;
  ffimport::Scaler scaler;
  int64_t frames = 0;
  for (auto _ : state) {
    av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder);
    bool end = false;
    for (;;) {
      const int received = avcodec_receive_frame(decoder, picture);
      if (received == 0) {
        if (convert) {
          KPix* pix = nullptr;
          description.mPixelFormat = static_cast<AVPixelFormat>(picture->format);
          const uint32_t served =
              ffimport::PixelFormatsFor(description, picture->color_range, picture->colorspace).front();
          if (ffimport::MakeKPix(description, picture, served, 0, 0, scaler, &pix) != kImpErr_None)
            return state.SkipWithError("no conversion");
          benchmark::DoNotOptimize(kpixGetPixels(pix));
          kpixDispose(pix);
        } else {
          const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width,
                                                     picture->height, 1);
          copy.resize(static_cast<size_t>(bytes));
          av_image_copy_to_buffer(copy.data(), bytes, picture->data, picture->linesize,
                                  static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, 1);
          benchmark::DoNotOptimize(copy.data());
        }
        ++frames;
        continue;
      }
      if (received != AVERROR(EAGAIN) || end) break;
      int read = 0;
      while ((read = av_read_frame(format, packet)) >= 0 && packet->stream_index != stream) av_packet_unref(packet);
      if (read < 0) {
        end = true;
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
    }
  }
  state.SetItemsProcessed(frames);
  state.SetLabel(std::string(kFiles[file]) + (convert ? " converted" : " memcpy"));
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
}
BENCHMARK(BM_DirectDecodePlusCopy)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames asked for in a scattered order, each one a seek and a decode from its key frame.
void BM_LibraryScattered(benchmark::State& state) {
  VideoSetup& setup = VideoSetup::Instance();
  if (!setup.Ready()) return state.SkipWithError("the files or their open failed");
  const int file = static_cast<int>(state.range(0));
  const HW::FrameFormat format = setup.Format(file);
  int64_t n = 0, count = 0;
  for (auto _ : state) {
    n = (n + 7) % setup.Frames();
    FrameRef frame;
    if (setup.Stream(file).GetSourceVideo(setup.Time(file, n), format, CL::BinaryData(), false, frame) < 0)
      return state.SkipWithError("a frame did not come");
    ++count;
  }
  state.SetItemsProcessed(count);
  state.SetLabel(kFiles[file]);
}
BENCHMARK(BM_LibraryScattered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame the shared cache holds, asked for by every thread at once (second argument 0), or frames
// the shared cache holds, one for each thread (1): the first shares the frame's reference count and
// its shard's lock among all threads, the second only what every hit shares.
void BM_CacheHit(benchmark::State& state) {
  VideoSetup& setup = VideoSetup::Instance();
  if (!setup.Ready()) return state.SkipWithError("the files or their open failed");
  HW::Deprecated::IVideoSource& video = setup.Stream(0);
  const HW::FrameFormat format = setup.Format(0);
  const auto stream =
      Kiln::QueryConcrete<Ost::VideoImporterStream>(Kiln::InterfaceRef<CL::ISource>(setup.StreamRef(0)));
  const bool ownFrame = state.range(0) != 0;
  const int64_t number = ownFrame ? state.thread_index() % setup.Frames() : 3;
  if (state.thread_index() == 0) {
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    for (int64_t n = 0; n < (ownFrame ? std::min<int64_t>(state.threads(), setup.Frames()) : 1); ++n) {
      const int64_t cached = ownFrame ? n : number;
      FrameRef frame;
      video.GetSourceVideo(setup.Time(0, cached), format, CL::BinaryData(), false, frame);
      if (!stream || !frame) return state.SkipWithError("no frame to cache");
      stream->AddFrameToCache(frame, static_cast<Kiln::SInt32>(cached), CL::BinaryData(), zepmediatypes::ColorProfile());
      FrameRef found;
      if (stream->GetFrameFromCache(found, static_cast<Kiln::SInt32>(cached), format, CL::BinaryData(),
                                    zepmediatypes::ColorProfile()) < 0)
        return state.SkipWithError("the frame is not found in the cache under the request's format");
    }
  }
  for (auto _ : state) {
    FrameRef frame;
    video.GetSourceVideo(setup.Time(0, number), format, CL::BinaryData(), false, frame);
    benchmark::DoNotOptimize(frame.Get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(ownFrame ? "a frame each" : "one frame");
}
BENCHMARK(BM_CacheHit)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
