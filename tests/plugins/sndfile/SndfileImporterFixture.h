#pragma once
// The sndfile importer scanned by the real plug-in loader into a fresh importer factory, opened on
// sound files the test writes with libsndfile, and libsndfile itself as the reader to compare with.
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calder/FileManager.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterInstance.h"
#include "hosting/LocalImporterModule.h"
#include "importers/ImporterTestFixture.h"
#include "keel/Keel.h"
#include "kiln/ThreadManager.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/SoundFiles.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeCalder.h"
#include "support/WrenfoldProbeHosting.h"
#include "support/WrenfoldProbeKeel.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"

namespace wftest {

constexpr Kiln::SInt32 FileType(const char (&code)[5]) {
  return static_cast<Kiln::SInt32>(static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
                                   static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
                                   static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
                                   static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

// Channel-planar audio: one vector of frames per channel.
using Planes = std::vector<std::vector<float>>;

// Frames [position, position + count) as libsndfile decodes them reading from the start (a lossy
// decoder starts a little off after a seek); silence outside the sound.
inline Planes ReadWithLibsndfile(const std::string& path, int64_t position, uint32_t count) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  if (!sound) return {};
  Planes planes(static_cast<size_t>(info.channels), std::vector<float>(count, 0.0f));
  const int64_t first = std::max<int64_t>(position, 0);
  const int64_t last = std::min<int64_t>(position + count, info.frames);
  if (first < last) {
    std::vector<float> interleaved(static_cast<size_t>(last) * info.channels);
    const sf_count_t got = sf_readf_float(sound, interleaved.data(), last);
    for (sf_count_t f = first; f < got; ++f)
      for (int c = 0; c < info.channels; ++c)
        planes[c][static_cast<size_t>(f - position)] = interleaved[static_cast<size_t>(f) * info.channels + c];
  }
  sf_close(sound);
  return planes;
}

// A read through the instance as the audio stream makes it: inside an unquiet period, under the
// instance's lock, the record as the second parameter.
struct AudioRead {
  Kiln::SInt32 mResult = 0;
  Planes mPlanes;
};

inline AudioRead ReadThroughInstance(const Kiln::InterfaceRef<Ost::IImporterInstance>& instance, int32_t selector,
                                     int64_t position, uint32_t count, size_t channels, float fill = 7.0f) {
  AudioRead read;
  read.mPlanes.assign(channels, std::vector<float>(count, fill));  // what the plug-in leaves shows
  std::vector<float*> pointers;
  for (std::vector<float>& plane : read.mPlanes) pointers.push_back(plane.data());
  read.mResult = instance->UnquietPeriodBegin(false, false, false);
  if (read.mResult < 0) return read;
  ksAudioReadRecord record{};
  record.mPosition = position;
  record.mFrameCount = count;
  record.mChannels = pointers.data();
  record.mPrivateData = instance->GetPrivateData();
  {
    Kiln::CriticalSectionLock lock(*instance->GetCriticalSection(), "SndfileImporterTest::Read");
    read.mResult = instance->CallImportModule(CL::BinaryData(), selector, reinterpret_cast<intptr_t>(&record),
                                              zepcore::utility::kNullGuid, 0);
  }
  instance->UnquietPeriodEnd();
  return read;
}

class SndfileImporterFixture : public testing::Test {
 protected:
  void SetUp() override {
    Ost::ClearPluginCrashReports();
    WrenfoldProbe::ResetFileManager();
    WrenfoldProbe::ResetQuieting();
    WrenfoldProbe::ResetApplicationInfo();
    Kiln::ThreadManager::SetMainThread();
    Ost::UnregisterAllPluginModuleFactories();
    Wrenfold::GetImporterFactory(mFactory);  // a fresh factory: the last test released its own
    ASSERT_TRUE(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {WRENFOLD_SNDFILE_PLUGIN_DIR};
    options.mRegistryPath = mDir.Native("registry.sqlite3");
    ASSERT_EQ(Ost::PluginLoader::LoadPlugins(options).size(), 1u);
    Ost::MediaModuleList modules;
    mFactory->GetImporterModules(modules);
    for (const Kiln::InterfaceRef<Ost::IMediaModule>& module : modules)
      if (module && module->GetTitle() == u"sndfile") mMediaModule = module;
    ASSERT_TRUE(mMediaModule);
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(mMediaModule);
    ASSERT_TRUE(mModule);
  }

  void TearDown() override {
    mImporters.clear();
    mModule = nullptr;
    mMediaModule = nullptr;
    Ost::UnregisterAllPluginModuleFactories();
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    mFactory = nullptr;
    WrenfoldProbe::ResetFileManager();
    WrenfoldProbe::ResetQuieting();
    EXPECT_EQ(Ost::GetPluginCrashReports().size(), 0u);
  }

  // An importer (kept until the test ends) opened on the file as the host opens media.
  struct Opened {
    Kiln::SInt32 mResult;
    TestMediaImporter* mImporter;
  };
  Opened Open(const std::string& name, Kiln::SInt32 fileType) {
    mImporters.push_back(TestMediaImporter::Make());
    TestMediaImporter* importer = mImporters.back().Get();
    const Kiln::SInt32 result = importer->Open(mModule, mDir.UTF16(name), fileType, zepmediatypes::kFrameRate_VideoPAL,
                                               zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080});
    return {result, importer};
  }

  // Writes the sound and opens it; the instance of its file, empty when either failed.
  Kiln::InterfaceRef<Ost::IImporterInstance> WriteAndOpen(const std::string& name, Kiln::SInt32 fileType, int format,
                                                          int channels, int rate, sf_count_t frames,
                                                          double amplitude = 0.9) {
    if (!WriteSound(Native(name), format, channels, rate, frames, amplitude)) {
      ADD_FAILURE() << "cannot write " << name;
      return {};
    }
    const Opened opened = Open(name, fileType);
    EXPECT_GE(opened.mResult, 0) << name;
    return opened.mResult < 0 ? Kiln::InterfaceRef<Ost::IImporterInstance>() : opened.mImporter->GetInstance(0);
  }

  std::string Native(const std::string& name) const { return mDir.Native(name); }

  // The file opened through the factory as a host opens media, for a 48 kHz project; empty (and the
  // factory's answer in outResult) when that failed.
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> CreateMediaInfo(const std::string& name,
                                                                 Kiln::SInt32* outResult = nullptr) {
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
    bool poolFlag = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    const Kiln::SInt32 result = mFactory->CreateMediaInfo(
        mDir.UTF16(name), zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
        Ost::FrameRect{0, 0, 1920, 1080}, zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, info, prefs,
        metadata, false, false);
    if (outResult) *outResult = result;
    return result < 0 ? Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>() : info;
  }

  TempDir mDir{"wf-sndfile"};
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<Ost::IMediaModule> mMediaModule;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
  std::vector<Kiln::InterfaceRef<TestMediaImporter>> mImporters;
};

}  // namespace wftest
