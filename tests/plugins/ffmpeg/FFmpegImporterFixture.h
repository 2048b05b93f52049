#pragma once
// The ffmpeg importer copied into a temporary plug-in folder, scanned by the real loader into a fresh
// importer factory and opened on media the ffmpeg tool writes; the tool's own raw decodes of the same
// files are what frames are compared with.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calder/FileManager.h"
#include "calder/MediaTypes.h"
#include "harrow/MediaInfo.h"
#include "harrow/VideoSource.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterInstance.h"
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "keel/Keel.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/ThreadManager.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "pictor/VideoFrame.h"
#include "support/MainThreadDrain.h"
#include "support/TempDir.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"
#include "support/WrenfoldProbeCalder.h"
#include "support/WrenfoldProbeHosting.h"
#include "support/WrenfoldProbeKeel.h"

namespace wftest {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;
using MediaInfoRef = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>;

// Runs a command line through the shell; true when it exits 0.
inline bool RunCommand(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The pictures as the ffmpeg tool decodes them, one after another in the pixel format.
inline std::vector<uint8_t> ReferenceDecode(const std::string& input, const std::string& pixelFormat,
                                            const std::string& scratch) {
  // The flags the plug-in converts with, so the two conversions meet within a level.
  const std::string command = "ffmpeg -nostdin -v error -y -i " + Quoted(input) +
                              " -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt " + pixelFormat +
                              " " + Quoted(scratch);
  if (!RunCommand(command)) return {};
  return ReadBytes(scratch);
}

// One frame's pixels, tightly packed, top row first.
struct Picture {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  uint32_t mFormat = 0;  // SDK pixel format
  std::vector<uint8_t> mBytes;
};

inline Picture PictureOf(const FrameRef& frame) {
  Picture picture;
  if (!frame) return picture;
  Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(frame);
  Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(frame);
  if (!access || !layout) return picture;
  const PT::FrameRect bounds = frame->GetBounds();
  picture.mWidth = bounds.Width();
  picture.mHeight = bounds.Height();
  picture.mFormat = PT::HWToSDKPixelFormat(frame->GetPixelFormat());
  const size_t rowBytes = static_cast<size_t>(picture.mWidth) * layout->GetBytesPerPixel();
  for (int32_t y = 0; y < picture.mHeight; ++y) {
    const char* row = access->GetPixels() + static_cast<ptrdiff_t>(y) * layout->GetRowBytes();
    picture.mBytes.insert(picture.mBytes.end(), row, row + rowBytes);
  }
  return picture;
}

// The largest difference of any byte; -1 when the sizes differ.
inline int MaxDifference(const uint8_t* a, const uint8_t* b, size_t count) {
  int worst = 0;
  for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
  return worst;
}

class FFmpegImporterFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    ASSERT_TRUE(TXMPFiles<std::string>::Initialize(0));
    Ost::FileImporter::InitializeMetadataTables();
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", Native("cache"));
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    Ost::ClearPluginCrashReports();
    wftest::WrenfoldProbe::ResetFileManager();
    wftest::WrenfoldProbe::ResetQuieting();
    wftest::WrenfoldProbe::ResetApplicationInfo();
    Kiln::ThreadManager::SetMainThread();
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    Ost::UnregisterAllPluginModuleFactories();
    Wrenfold::GetImporterFactory(mFactory);
    ASSERT_TRUE(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    // The plug-in from a folder of its own, as a user installs it.
    std::filesystem::create_directories(Native("plugins"));
    std::filesystem::copy_file(std::string(WRENFOLD_FFMPEG_PLUGIN_DIR) + "/ffmpeg.so", Native("plugins/ffmpeg.so"));
    std::filesystem::create_directories(Native("media"));
    Ost::PluginLoader::Options options;
    options.mFolders = {Native("plugins")};
    options.mRegistryPath = Native("registry.sqlite3");
    ASSERT_EQ(Ost::PluginLoader::LoadPlugins(options).size(), 1u);
  }

  void TearDown() override {
    mOpened.clear();
    Ost::MetadataService::Shutdown();
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    Ost::UnregisterAllPluginModuleFactories();
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    if (mFactory) mFactory->ReleaseModules();
    mFactory = nullptr;
    wftest::WrenfoldProbe::ResetFileManager();
    wftest::WrenfoldProbe::ResetQuieting();
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    EXPECT_EQ(Ost::GetPluginCrashReports().size(), 0u);
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
    Ost::FileImporter::ShutdownMetadataTables();
    TXMPFiles<std::string>::Terminate();
    TXMPMeta<std::string>::Terminate();
  }

  std::string Native(const std::string& name) const { return mDir.Native(name); }
  std::string Media(const std::string& name) const { return Native("media/" + name); }

  // Writes media with the ffmpeg tool: its arguments between the input and the output file.
  void Generate(const std::string& name, const std::string& arguments) {
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y " + arguments + " " + Quoted(Media(name)))) << name;
  }
  // Frames of a moving test picture, 64 x 48 at 25 frames a second.
  static std::string TestPicture(int frames = 10, const std::string& size = "64x48") {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(frames / 25.0);
  }

  // The media information the factory opens on the file, as a host opens it; the code on failure.
  Kiln::SInt32 Open(const std::string& path, MediaInfoRef& outInfo,
                    boost::shared_ptr<CL::StillSequence> stills = nullptr) {
    bool pooled = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    const Kiln::SInt32 result =
        stills ? mFactory->CreateMediaInfoWithStillSequence(zepcore::UTF8ToUTF16(path), zepmediatypes::kFrameRate_VideoPAL,
                                                            zepmediatypes::kFrameRate_Audio48000,
                                                            Ost::FrameRect{0, 0, 1920, 1080},
                                                            zepmediatypes::kPixelAspectRatio_Square, stills, pooled,
                                                            outInfo, prefs, metadata, true)
               : mFactory->CreateMediaInfo(zepcore::UTF8ToUTF16(path), zepmediatypes::kFrameRate_VideoPAL,
                                           zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                                           zepmediatypes::kPixelAspectRatio_Square, false, pooled, outInfo, prefs,
                                           metadata, true, false);
    if (outInfo) mOpened.push_back(outInfo);
    return result;
  }

  static Kiln::InterfaceRef<HW::Deprecated::IVideoSource> VideoOf(const MediaInfoRef& info) {
    Kiln::InterfaceRef<CL::ISource> source;
    info->GetStreams(source, CL::kMediaType_Video, 0);
    return Kiln::InterfaceRef<HW::Deprecated::IVideoSource>(source);
  }

  // The full frame in the SDK format, as the stream makes the request.
  static HW::FrameFormat FullFrame(HW::Deprecated::IVideoSource& video, uint32_t sdkFormat) {
    HW::FrameFormat format;
    format.mPixelFormat = PT::SDKToHWPixelFormat(sdkFormat);
    format.mFrameRect = video.GetFrameRect();
    EXPECT_GE(video.SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData()), 0);
    return format;
  }

  static Picture Fetch(HW::Deprecated::IVideoSource& video, int64_t frame, uint32_t sdkFormat, Kiln::SInt32* outResult = nullptr) {
    FrameRef picture;
    const zepmediatypes::FrameRate rate =
        video.GetFrameRate() == zepmediatypes::kFrameRate_Zero ? zepmediatypes::kFrameRate_VideoPAL : video.GetFrameRate();
    const Kiln::SInt32 result = video.GetSourceVideo(zepmediatypes::TickTime(frame, rate), FullFrame(video, sdkFormat),
                                                     CL::BinaryData(), false, picture);
    if (outResult) *outResult = result;
    return PictureOf(picture);
  }

  // A plug-in call through the instance as the streams make it: in an unquiet period, under the
  // instance's lock, the record as the second parameter.
  static Kiln::SInt32 CallInstance(const Kiln::InterfaceRef<Ost::IImporterInstance>& instance, int32_t selector,
                                   void* record) {
    const Kiln::SInt32 period = instance->UnquietPeriodBegin(false, false, false);
    if (period < 0) return period;
    Kiln::SInt32 result = 0;
    {
      Kiln::CriticalSectionLock lock(*instance->GetCriticalSection(), "FFmpegImporterFixture::CallInstance");
      result = instance->CallImportModule(CL::BinaryData(), selector, reinterpret_cast<intptr_t>(record),
                                          zepcore::utility::kNullGuid, 0);
    }
    instance->UnquietPeriodEnd();
    return result;
  }

  TempDir mDir{"wf-ffmpeg"};
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  std::vector<MediaInfoRef> mOpened;
};

}  // namespace wftest
