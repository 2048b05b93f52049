#pragma once
// Audio streams of sound files the test writes with libsndfile, opened through the importer factory
// over the real sndfile importer, with libsndfile itself as the reader to compare with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"
#include "plugins/sndfile/SndfileImporterFixture.h"
#include "trellis/ModuleStressTester.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace wftest {

class SndfileStreamFixture : public SndfileImporterFixture {
 protected:
  // The factory's open reads the file's XMP and looks for a saved state in the media cache.
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mDir.Native("cache"));
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    SndfileImporterFixture::SetUp();
  }
  void TearDown() override {
    Ost::ModuleStressTester::SetHook({});
    mInfos.clear();
    SndfileImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
  }

  // Writes the sound and opens it through the factory; its audio stream.
  Kiln::InterfaceRef<Ost::AudioImporterStream> WriteAndOpenStream(const std::string& name, int format, int channels,
                                                                  int rate, sf_count_t frames) {
    if (!WriteSound(Native(name), format, channels, rate, frames)) {
      ADD_FAILURE() << "cannot write " << name;
      return {};
    }
    Kiln::SInt32 result = 0;
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info = CreateMediaInfo(name, &result);
    if (result < 0 || !info) {
      ADD_FAILURE() << name << ": open answered " << std::hex << result;
      return {};
    }
    mInfos.push_back(info);
    Kiln::InterfaceRef<CL::ISource> source;
    info->GetStreams(source, CL::kMediaType_Audio, 0);
    return Kiln::QueryConcrete<Ost::AudioImporterStream>(source);
  }

  // The planes of a buffer, whole.
  static Planes PlanesOf(const SN::AudioBuffer& buffer) {
    Planes planes(buffer.GetNumChannels());
    for (uint32_t c = 0; c < planes.size(); ++c)
      planes[c].assign(buffer.GetChannel(c), buffer.GetChannel(c) + buffer.GetNumFrames());
    return planes;
  }

  static Planes Span(const Planes& whole, size_t first, size_t count) {
    Planes span;
    for (const std::vector<float>& plane : whole) span.emplace_back(plane.begin() + first, plane.begin() + first + count);
    return span;
  }

  std::vector<Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>> mInfos;
};

}  // namespace wftest
