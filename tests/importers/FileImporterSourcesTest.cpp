// The sources a file importer hands out for its streams, opened as a host opens a file over the real
// test importer: the silent placeholder while pending, the pool's shared source, and the choice
// between reading the plug-in directly and a conformed copy.
#include <gtest/gtest.h>

#include "audio/AudioImporterStream.h"
#include "audio/AudioSourcePool.h"
#include "audio/ConformedAudioSourceFile.h"
#include "audio/ImportedAudioSource.h"
#include "audio/NullAudioSource.h"
#include "calder/MediaTypes.h"
#include "importers/ImporterTestFixture.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/OpenedFileImporter.h"
#include "support/TestImporterAudioControls.h"
#include "support/TestImporterStreams.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace {

using zepmediatypes::FrameRate;

// Ticks per second divided by samples per second gives the length of one sample in ticks, which is
// what Create takes.
FrameRate Hz(int rate) { return FrameRate::Create(zepmediatypes::kTicksPerSecond / rate); }

// Describes one stereo float stream. The record starts zeroed, so the name loop can stop before
// the terminator and still leave a terminated name. The kImpErr_LastStream answer marks this as
// the last stream in the list.
TestImporterInfoStream AudioStream(float rate, uint32_t accessModes) {
  TestImporterInfoStream stream{};
  stream.mAnswer = kImpErr_LastStream;
  ksFileInfoRecord& r = stream.mRecord;
  r.mHasAudio = 1;
  r.mAudioChannels = 2;
  r.mAudioSampleRate = rate;
  r.mAudioSampleType = kImpSample_Float32;
  // Counted in samples at the stream's own rate; the duration check in the direct-reading test
  // relies on this number.
  r.mAudioDuration = 100000;
  r.mAudioAccessModes = accessModes;
  const char16_t name[] = u"clip.tmv";
  for (size_t i = 0; name[i] != 0; ++i) r.mMediaFileName[i] = name[i];
  return stream;
}

class FileImporterSourcesTest : public wftest::ImporterFixture {
 protected:
  // The audio controls attach to the plug-in after the base SetUp. The plug-in is then set to two
  // channels, to agree with the channel count AudioStream announces.
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());  // an open reads the file's XMP
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mDir.Native("cache"));
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    ImporterFixture::SetUp();
    mAudio = std::make_unique<wftest::TestImporterAudioSymbols>(mPath);
    ASSERT_TRUE(mAudio->IsAttached());
    mAudio->Reset();
    mAudio->SetChannels(2);
  }
  // The importer is released while the plug-in and its audio controls are still there, and XMP is
  // terminated after the base has finished. The cache entry sits in a process-wide database and
  // must be cleared, or later tests would see this test's directory.
  void TearDown() override {
    mFileImporter = nullptr;
    mAudio->Reset();
    mAudio.reset();
    ImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
  }

  // Opens the media with one audio stream through a module with the capabilities.
  void Open(bool avoidConform, float rate, uint32_t accessModes = 0) {
    ksImportInfoRecord capabilities{};
    capabilities.mAvoidAudioConform = avoidConform ? 1 : 0;
    capabilities.mCanSupplyPeaks = 1;  // no peak file to generate
    // The counter gives each module a registry file of its own, registry-1, registry-2 and so on.
    // A test that opens several times with different capabilities therefore does not load a module
    // from an earlier one's registry.
    Kiln::InterfaceRef<Ost::IImporterModulePrivate> module = wftest::LoadModuleListingTestMedia(
        mPlugin, Control(), mDir.Native("registry-" + std::to_string(++mModules) + ".sqlite3"), kFileType,
        &capabilities);
    Info().SetStreams({AudioStream(rate, accessModes)});
    ASSERT_GE(wftest::OpenFileImporter(module, kFileType, mMedia, zepmediatypes::kFrameRate_Zero,
                                       Ost::FrameRect{0, 0, 640, 480}, CL::StillSequence::MakeDefaultStillSequencePtr(),
                                       mFileImporter),
              0);
  }

  // Asks for the first audio stream with no path. The result code is handed out separately because
  // a success code does not by itself say whether a source was given.
  Kiln::InterfaceRef<CL::ISource> AudioSource(const FrameRate& rate, Kiln::SInt32& outResult,
                                              const CL::BinaryData& mediaData = {}) {
    Kiln::InterfaceRef<CL::ISource> source;
    outResult = mFileImporter->CreateSourceForStream(CL::kMediaType_Audio, 0, mediaData, rate, {}, source);
    return source;
  }

  // The library holds the pool from its start to its end.
  Kiln::InterfaceRef<Ost::AudioSourcePool> mPool = Wrenfold::GetAudioSourcePool();
  std::unique_ptr<wftest::TestImporterAudioSymbols> mAudio;
  Kiln::InterfaceRef<Ost::FileImporter> mFileImporter;
  int mModules = 0;
};

TEST_F(FileImporterSourcesTest, TheStreamIsReadDirectlyOnlyWhenTheModuleAvoidsConformsAndTheAudioAllowsIt) {
  // The stream rate is what the plug-in announces, the target rate is what the caller asks for. A
  // direct source needs three things at once: a module that avoids conforms, audio that is not
  // sequential-only, and either equal rates or a resampler for the pair. 44100 to 48000 passes,
  // 48000 to 100 does not.
  const struct Case {
    const char* mName;
    bool mAvoidConform;
    float mStreamRate;
    int mTargetRate;
    uint32_t mAccessModes;
    bool mImported;
  } cases[] = {
      {"same rate", true, 48000.0f, 48000, 0, true},
      {"a seekable resampler for the pair", true, 44100.0f, 48000, 0, true},
      {"downsampling", true, 96000.0f, 48000, 0, true},
      {"no resampler for the pair", true, 48000.0f, 100, 0, false},
      {"the module wants conforms", false, 48000.0f, 48000, 0, false},
      {"in-order audio only", true, 48000.0f, 48000, kImpAudio_SequentialOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Open(c.mAvoidConform, c.mStreamRate, c.mAccessModes);
    // Starts negative, so a call that leaves the result unset fails the check below.
    Kiln::SInt32 result = -1;
    Kiln::InterfaceRef<CL::ISource> source = AudioSource(Hz(c.mTargetRate), result);
    EXPECT_GE(result, 0);
    // Both kinds are tested in every row, so a source of some third kind would fail one of the two
    // checks.
    EXPECT_EQ(static_cast<bool>(Kiln::QueryConcrete<Ost::ImportedAudioSource>(source)), c.mImported);
    EXPECT_EQ(static_cast<bool>(Kiln::QueryConcrete<Ost::ConformedAudioSourceFile>(source)), !c.mImported);
    if (c.mImported) {
      EXPECT_EQ(Kiln::InterfaceRef<SN::IAudioSource>(source)->GetFrameRate(), Hz(c.mTargetRate));
      // The duration stays in the stream's own rate even when the source is resampled: 100000
      // samples at 44100 are about 2.27 seconds, also when 48000 was asked for.
      EXPECT_EQ(source->GetDuration(), zepmediatypes::TickTime(100000, Hz(static_cast<int>(c.mStreamRate))));
    }
    // The importer goes before the next Open loads another module with other capabilities.
    mFileImporter = nullptr;
  }
}

TEST_F(FileImporterSourcesTest, TheSameAudioAtTheSameRateIsOneSharedSourceUntilItGoes) {
  Open(true, 48000.0f);
  Kiln::SInt32 result = 0;
  Kiln::InterfaceRef<CL::ISource> first = AudioSource(zepmediatypes::kFrameRate_Audio48000, result);
  ASSERT_TRUE(first);
  // The comparison works because the first reference is still held; the pool hands the same object
  // out again.
  EXPECT_EQ(AudioSource(zepmediatypes::kFrameRate_Audio48000, result).Get(), first.Get());
  EXPECT_EQ(result, zepcore::kResult_SuccessNoResult);
  // Another rate or other media data is other audio.
  Kiln::InterfaceRef<CL::ISource> other = AudioSource(zepmediatypes::kFrameRate_Audio44100, result);
  EXPECT_TRUE(other);
  EXPECT_NE(other.Get(), first.Get());
  const unsigned char byte = 7;
  // One byte of media data against the empty default is enough to make it different audio,
  // although stream and rate are the same.
  EXPECT_NE(AudioSource(zepmediatypes::kFrameRate_Audio48000, result, CL::BinaryData(&byte, 1)).Get(), first.Get());

  // A pending importer answers silence, though the pool holds the stream's source.
  mFileImporter->SetIsPending(true);
  // Rate and media data are those of the first source, which is still alive, so the pending state
  // must be looked at before the pool.
  Kiln::InterfaceRef<CL::ISource> pending = AudioSource(zepmediatypes::kFrameRate_Audio48000, result);
  EXPECT_TRUE(Kiln::QueryConcrete<Ost::NullAudioSource>(pending));
  EXPECT_EQ(result, zepcore::kResult_SuccessNoResult);
  mFileImporter->SetIsPending(false);

  // Once the source is gone, the pool makes room for a new one.
  first = nullptr;
  Kiln::InterfaceRef<CL::ISource> again = AudioSource(zepmediatypes::kFrameRate_Audio48000, result);
  // The new source is checked by its type and not against the old address, since a new object may
  // be placed in the memory the old one left.
  EXPECT_TRUE(Kiln::QueryConcrete<Ost::ImportedAudioSource>(again));
}

TEST_F(FileImporterSourcesTest, VideoIsItsOwnSourceAndOtherMediaTypesGetNothing) {
  // The streams are set by hand because Open describes audio. The capabilities stay all zero, as
  // conforming does not matter for video.
  Info().SetStreams({wftest::VideoStream()});
  ksImportInfoRecord capabilities{};
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> module =
      wftest::LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType, &capabilities);
  ASSERT_GE(wftest::OpenFileImporter(module, kFileType, mMedia, zepmediatypes::kFrameRate_VideoPAL,
                                     Ost::FrameRect{0, 0, 640, 480}, CL::StillSequence::MakeDefaultStillSequencePtr(),
                                     mFileImporter),
            0);
  Kiln::InterfaceRef<CL::ISource> video, expected, untouched;
  // GetStreams gives the importer's own stream object, which the created source must be identical
  // to. The zero rate and the path to nothing do not get in the way.
  mFileImporter->GetStreams(expected, CL::kMediaType_Video, 0);
  EXPECT_EQ(mFileImporter->CreateSourceForStream(CL::kMediaType_Video, 0, {}, zepmediatypes::kFrameRate_Zero,
                                                 u"/no/such/path", video),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(video.Get(), expected.Get());
  // An unknown media type is still answered with a success code, and the reference stays null. A
  // caller has to test the reference, not the result.
  EXPECT_EQ(mFileImporter->CreateSourceForStream(zepcore::utility::Guid::CreateUnique(), 0, {},
                                                 zepmediatypes::kFrameRate_Audio48000, {}, untouched),
            zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(untouched);
}

}  // namespace
