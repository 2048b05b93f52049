/*
 * The first call to Instance() writes the noise file into a temporary folder, puts the media cache
 * and plug-in registry beside it, loads the plug-ins and opens the file; later calls hand back the
 * same object. If the write or the open fails, the constructor returns early with no stream, which
 * is what Ready() reports, so callers test it before Stream().
 */
#pragma once
// What the audio benchmarks read: a WAV written with libsndfile and opened through the factory.
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterFactory.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace wfbench {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
// 600 s at 48,000 frames a second is 28,800,000 frames, a whole multiple of kRate, so the
// one-second blocks of WriteWAV end exactly on it.
constexpr sf_count_t kFrames = 600LL * kRate;

// Ten minutes of stereo 48 kHz 16-bit noise in a WAV, the library's open of it through the sndfile
// importer and its audio stream, made once for all benchmarks of a program.
class SndfileStreamSetup {
 public:
  static SndfileStreamSetup& Instance() {
    static SndfileStreamSetup sSetup;
    return sSetup;
  }
  ~SndfileStreamSetup() {
    // Released by hand, the stream first and the factory last: left to the members' own
    // destruction, these references would outlive the removal of the folder that holds their file
    // and cache.
    mStream = nullptr;
    mInfo = nullptr;
    Ost::UnregisterAllPluginModuleFactories();
    mFactory = nullptr;
    fs::remove_all(mRoot);
  }

  bool Ready() const { return static_cast<bool>(mStream); }
  const std::string& Path() const { return mPath; }
  const fs::path& Root() const { return mRoot; }
  Ost::AudioImporterStream& Stream() { return *mStream; }

 private:
  SndfileStreamSetup() {
    char pattern[] = "/tmp/wf-bench-audio-XXXXXX";
    mRoot = mkdtemp(pattern);
    mPath = (mRoot / "ten-minutes.wav").string();
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mRoot / "cache").string());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    TXMPMeta<std::string>::Initialize();
    if (!WriteWAV()) return;
    Wrenfold::GetImporterFactory(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {WRENFOLD_SNDFILE_PLUGIN_DIR};
    options.mRegistryPath = (mRoot / "registry.sqlite3").string();
    Ost::PluginLoader::LoadPlugins(options);
    bool poolFlag = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    // A result that is not negative is not enough: mInfo must also be set, because it is
    // dereferenced below.
    if (mFactory->CreateMediaInfo(zepcore::UTF8ToUTF16(mPath), zepmediatypes::kFrameRate_VideoPAL,
                                  zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                                  zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, mInfo, prefs, metadata,
                                  false, false) < 0 ||
        !mInfo)
      return;
    Kiln::InterfaceRef<CL::ISource> source;
    mInfo->GetStreams(source, CL::kMediaType_Audio, 0);
    mStream = Kiln::QueryConcrete<Ost::AudioImporterStream>(source);
  }

  bool WriteWAV() const {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(mPath.c_str(), SFM_WRITE, &info);
    if (!sound) return false;
    // One second of interleaved stereo, 96,000 samples; sf_writef_short counts frames, so it is
    // passed kRate and not the size of the block.
    std::vector<short> block(static_cast<size_t>(kRate) * 2);
    uint32_t noise = 1;
    bool written = true;
    for (sf_count_t at = 0; at < kFrames && written; at += kRate) {
      // The unsigned product wraps modulo 2^32, and the fixed seed gives the same noise in every
      // run. The upper 16 bits are kept, since the low bits of such a generator repeat soon: the
      // first state, 1103527590, gives 16838.
      for (short& sample : block) sample = static_cast<short>((noise = noise * 1103515245u + 12345u) >> 16);
      written = sf_writef_short(sound, block.data(), kRate) == kRate;
    }
    // The close comes first in the condition, so that the handle is freed even after a short
    // write.
    return sf_close(sound) == 0 && written;
  }

  fs::path mRoot;
  std::string mPath;
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> mInfo;
  Kiln::InterfaceRef<Ost::AudioImporterStream> mStream;
};

}  // namespace wfbench
