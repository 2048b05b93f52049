// The audio stream's reads through the real test importer plug-in, opened as a host opens a file:
// the selectors and records the plug-in gets, silence on failure, samples that are not numbers, and
// the plug-in's own peaks as waveform points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "audio/WaveformPoint.h"
#include "calder/MediaTypes.h"
#include "importers/ImporterTestFixture.h"
#include "support/OpenedFileImporter.h"
#include "support/TestImporterAudioControls.h"
#include "zepcore/ResultCodes.h"
#include "xmp/TXMPMeta.h"
#include "zepmarshal/Marshal.h"

namespace {

using zepmediatypes::TickTime;
// Matches the 48000.0f sample rate in AudioOnly, so TickTime(n, k48k) is the start of sample frame
// n of the test media.
const zepmediatypes::FrameRate k48k = zepmediatypes::kFrameRate_Audio48000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Describes a file with one float audio stream of 480000 frames, which is ten seconds at 48 kHz.
// The answer kImpErr_LastStream goes with the record because no second stream follows.
TestImporterInfoStream AudioOnly(int32_t channels, uint32_t accessModes = 0) {
  TestImporterInfoStream stream{};
  stream.mAnswer = kImpErr_LastStream;
  ksFileInfoRecord& r = stream.mRecord;
  r.mHasAudio = 1;
  r.mAudioChannels = channels;
  r.mAudioSampleRate = 48000.0f;
  r.mAudioSampleType = kImpSample_Float32;
  r.mAudioDuration = 480000;
  r.mAudioAccessModes = accessModes;
  const char16_t name[] = u"clip.tmv";
  // The loop stops before the terminator; the zero after the name comes from the value-initialised
  // record.
  for (size_t i = 0; name[i] != 0; ++i) r.mMediaFileName[i] = name[i];
  return stream;
}

// One scripted answer for one plug-in call. The value is used for the sample as well as for the
// peak maximum and minimum, and matters only with the value fill.
TestImporterAudioStep Step(int32_t answer, int32_t fill = kTestImporterAudioFill_Ramp, float value = 0.0f) {
  return TestImporterAudioStep{answer, fill, value, value, value};
}

// A successful peak answer whose maximum and minimum are set apart, for cases Step can't express
// because it gives both the same value.
TestImporterAudioStep PeakStep(float max, float min) {
  return TestImporterAudioStep{kImpErr_None, kTestImporterAudioFill_Value, 0.0f, max, min};
}

// Opens a scripted media file through the real importer path and keeps the resulting stream. The
// tests steer the plug-in and read back its call log through mAudio, so they can check both what
// the stream delivered and what it asked for.
class AudioImporterStreamReadTest : public wftest::ImporterFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());  // an open reads the file's XMP
    ImporterFixture::SetUp();
    mAudio = std::make_unique<wftest::TestImporterAudioSymbols>(mPath);
    ASSERT_TRUE(mAudio->IsAttached());
    // The call log and scripts live in the plug-in, not in the fixture, so they are cleared before
    // each test as well as after it.
    mAudio->Reset();
    mFileModule = wftest::LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType);
  }
  // Runs against the order of SetUp: the stream and its importer are released while the plug-in
  // and its control symbols are still there, and XMP is shut down last, after the base fixture.
  void TearDown() override {
    mStream = nullptr;
    mFileImporter = nullptr;
    mAudio->Reset();
    mAudio.reset();
    ImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
  }

  // Opens the media with the one audio stream and keeps its stream; the plug-in fills `channels`.
  void OpenAudio(const TestImporterInfoStream& stream, int32_t channels) {
    // The streams must be set before the open, because that is when the plug-in is asked to
    // describe them.
    Info().SetStreams({stream});
    ASSERT_GE(wftest::OpenFileImporter(mFileModule, kFileType, mMedia, zepmediatypes::kFrameRate_Zero,
                                       Ost::FrameRect{0, 0, 640, 480}, CL::StillSequence::MakeDefaultStillSequencePtr(),
                                       mFileImporter),
              0);
    Kiln::InterfaceRef<CL::ISource> source;
    mFileImporter->GetStreams(source, CL::kMediaType_Audio, 0);
    // The tests call the concrete class directly; a source of another type leaves mStream empty
    // and stops here.
    mStream = Kiln::QueryConcrete<Ost::AudioImporterStream>(source);
    ASSERT_TRUE(mStream);
    // The number of channels the plug-in writes is a setting of its own, apart from the count in
    // the record, so it has to be set too.
    mAudio->SetChannels(channels);
  }
  // Keeps the reported and the written channel count equal, which is what the tests want.
  void OpenAudio(int32_t channels, uint32_t accessModes = 0) { OpenAudio(AudioOnly(channels, accessModes), channels); }

  // The samples start at 7.0 rather than 0.0, so ExpectSilence passes only if the stream really
  // wrote zeros and did not just leave the buffer alone.
  static std::unique_ptr<SN::AudioBuffer> Buffer(uint32_t channels, int64_t frames, float fill = 7.0f) {
    auto buffer = std::make_unique<SN::AudioBuffer>(16, true);
    buffer->Init(channels, frames);
    for (uint32_t c = 0; c < channels; ++c) std::fill(buffer->GetChannel(c), buffer->GetChannel(c) + frames, fill);
    return buffer;
  }
  // Frames [first, first + frames) of the plug-in's ramp in every channel.
  static void ExpectRamp(const SN::AudioBuffer& buffer, int64_t first, uint32_t channels) {
    // The channel count is a parameter because a buffer may be wider than the plug-in's output. A
    // failed ASSERT leaves this helper but not the test that called it.
    for (uint32_t c = 0; c < channels; ++c)
      for (int64_t f = 0; f < buffer.GetNumFrames(); ++f)
        ASSERT_EQ(buffer.GetChannel(c)[f], TestImporterAudioSample(c, first + f)) << "channel " << c << " frame " << f;
  }
  static void ExpectSilence(const SN::AudioBuffer& buffer) {
    for (uint32_t c = 0; c < buffer.GetNumChannels(); ++c)
      for (int64_t f = 0; f < buffer.GetNumFrames(); ++f) ASSERT_EQ(buffer.GetChannel(c)[f], 0.0f) << c << "/" << f;
  }

  std::unique_ptr<wftest::TestImporterAudioSymbols> mAudio;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mFileModule;
  Kiln::InterfaceRef<Ost::FileImporter> mFileImporter;
  Kiln::InterfaceRef<Ost::AudioImporterStream> mStream;
};

TEST_F(AudioImporterStreamReadTest, GetAudioReadsTheStartsFrameWithTheRecordFilledIn) {
  OpenAudio(2);
  auto buffer = Buffer(2, 100);
  // One read must raise the change count by exactly one, however many channels it fills.
  const uint64_t changes = buffer->GetChangeCount();
  const unsigned char mediaByte = 0x5A;
  // A time inside frame 1000 reads from frame 1000.
  TickTime start(1000, k48k);
  // Half a frame is added, so the start lies at frame 1000.5 and the expected position 1000 shows
  // that the stream rounds down.
  start += TickTime::TicksToTime(k48k.GetTicksPerFrame() / 2);
  EXPECT_EQ(mStream->GetAudio(CL::BinaryData(&mediaByte, 1), *buffer, start, false), 0);
  ExpectRamp(*buffer, 1000, 2);
  EXPECT_EQ(buffer->GetChangeCount(), changes + 1);
  EXPECT_EQ(mStream->GetAudio(CL::BinaryData(), *buffer, TickTime(), true), 0);

  const std::vector<TestImporterAudioCall> calls = mAudio->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mSelector, kImpSel_ImportAudio);
  EXPECT_EQ(calls[0].mRecordPosition, 1000);
  EXPECT_EQ(calls[0].mCount, 100u);
  EXPECT_EQ(calls[0].mHasPrivateData, 1);
  EXPECT_EQ(calls[0].mMediaDataByte, 0x5A);
  EXPECT_EQ(calls[1].mRecordPosition, 0);
  // The plug-in logs -1 when it gets no media data, which shows that the second read did not pass
  // on the byte of the first.
  EXPECT_EQ(calls[1].mMediaDataByte, -1);
}

// GetNextAudio's selectors and positions by access mode and restart, then a read that continues.
TEST_F(AudioImporterStreamReadTest, InOrderReadsUseTheSequentialSelectorsOnlyWhenOffered) {
  struct Case {
    uint32_t mModes;
    bool mRestart;
    std::vector<std::pair<int32_t, int64_t>> mCalls;  // selector, record position
  };
  const uint32_t kInOrder = kImpAudio_SequentialOnly | kImpAudio_SeparateSequential;
  // The sequential selectors need both mode bits. With kImpAudio_SequentialOnly alone the stream
  // stays with kImpSel_ImportAudio and tells restart from continue by the position: 0 starts over,
  // -1 carries on.
  const Case cases[] = {
      {kInOrder, true, {{kImpSel_ResetSequentialAudio, 0}, {kImpSel_GetSequentialAudio, 0}}},
      {kInOrder, false, {{kImpSel_GetSequentialAudio, -1}}},
      {kImpAudio_SequentialOnly, true, {{kImpSel_ImportAudio, 0}}},
      {kImpAudio_SequentialOnly, false, {{kImpSel_ImportAudio, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modes " << c.mModes << " restart " << c.mRestart);
    // The old stream and importer are released before the reset, so that no call made while they
    // close ends up in the next case's log.
    mStream = nullptr;
    mFileImporter = nullptr;
    mAudio->Reset();
    OpenAudio(2, c.mModes);
    auto buffer = Buffer(2, 64);
    EXPECT_EQ(mStream->GetNextAudio(CL::BinaryData(), *buffer, c.mRestart), 0);
    std::vector<std::pair<int32_t, int64_t>> seen;
    for (const TestImporterAudioCall& call : mAudio->Calls()) seen.emplace_back(call.mSelector, call.mRecordPosition);
    EXPECT_EQ(seen, c.mCalls);
  }

  // Restart, then continue: the second read follows the first.
  auto buffer = Buffer(2, 64);
  // This uses the stream of the last case, which has already read 64 frames. The restart must
  // therefore bring it back to frame 0, and the next 64 frames begin at 64.
  ASSERT_EQ(mStream->GetNextAudio(CL::BinaryData(), *buffer, true), 0);
  ExpectRamp(*buffer, 0, 2);
  ASSERT_EQ(mStream->GetNextAudio(CL::BinaryData(), *buffer, false), 0);
  ExpectRamp(*buffer, 64, 2);
}

// Whatever the plug-in wrote before it failed, the caller gets silence and the mapped failure; a
// failed reset before a sequential read does not count, the read's own position 0 restarts it.
TEST_F(AudioImporterStreamReadTest, AFailedReadLeavesSilenceAndAnswersTheFailure) {
  const uint32_t kInOrder = kImpAudio_SequentialOnly | kImpAudio_SeparateSequential;
  struct Case {
    const char* mName;
    uint32_t mModes;
    int32_t mSelector;
    int32_t mAnswer;
    bool mSequential;
    bool mRestart;
    Kiln::SInt32 mExpected;
  };
  // The expected value is the result the caller sees. The last case fails only the reset selector,
  // so the read after it still succeeds and the call answers 0.
  const Case cases[] = {
      {"random access", 0, kImpSel_ImportAudio, 1, false, false, static_cast<Kiln::SInt32>(0xA0070065u)},
      {"-1 from the plug-in", 0, kImpSel_ImportAudio, -1, false, false, zepcore::kResult_UnknownImporterError},
      {"sequential read", kInOrder, kImpSel_GetSequentialAudio, kImpErr_OutOfMemory, true, false,
       static_cast<Kiln::SInt32>(0xA00F0006u)},
      {"reset", kInOrder, kImpSel_ResetSequentialAudio, kImpErr_Unsupported, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    mStream = nullptr;
    mFileImporter = nullptr;
    mAudio->Reset();
    OpenAudio(2, c.mModes);
    // The script holds a single step, so only the first call of that selector fails and later ones
    // fall back to the normal ramp.
    mAudio->SetScript(c.mSelector, {Step(c.mAnswer)});
    auto buffer = Buffer(2, 32);
    const Kiln::SInt32 result = c.mSequential ? mStream->GetNextAudio(CL::BinaryData(), *buffer, c.mRestart)
                                              : mStream->GetAudio(CL::BinaryData(), *buffer, TickTime(), false);
    EXPECT_EQ(result, c.mExpected);
    if (c.mExpected < 0) {
      ExpectSilence(*buffer);
      // The next call continues as usual.
      if (c.mSequential) {
        // The failed read still moved the plug-in on by its 32 frames, so the next sequential read
        // starts at frame 32. A random-access read names its own time and gets frame 0 again.
        EXPECT_EQ(mStream->GetNextAudio(CL::BinaryData(), *buffer, false), 0);
        ExpectRamp(*buffer, 32, 2);
      } else {
        EXPECT_EQ(mStream->GetAudio(CL::BinaryData(), *buffer, TickTime(), false), 0);
        ExpectRamp(*buffer, 0, 2);
      }
    } else {
      ExpectRamp(*buffer, 0, 2);
    }
  }
}

TEST_F(AudioImporterStreamReadTest, WithoutAUsableInstanceNothingIsCalledAndTheBufferIsSilent) {
  auto buffer = Buffer(2, 16);
  // A stream straight from Create has no importer instance, and both kinds of read answer -1.
  Kiln::InterfaceRef<Ost::AudioImporterStream> empty = Ost::AudioImporterStream::Create();
  EXPECT_EQ(empty->GetAudio(CL::BinaryData(), *buffer, TickTime(), false), -1);
  ExpectSilence(*buffer);
  // A new buffer is needed for each check, since the last one is already silent and would pass
  // without being written.
  buffer = Buffer(2, 16);
  EXPECT_EQ(empty->GetNextAudio(CL::BinaryData(), *buffer, true), -1);
  ExpectSilence(*buffer);

  // An instance that can no longer open its file fails the begin of the call.
  OpenAudio(2);
  // The instance is quieted first and then invalidated, so the next read would have to reopen the
  // file and can't.
  mFileImporter->GetInstance(0)->QuietIfPossible(true);
  mFileImporter->GetInstance(0)->Invalidate();
  buffer = Buffer(2, 16);
  EXPECT_LT(mStream->GetAudio(CL::BinaryData(), *buffer, TickTime(), false), 0);
  ExpectSilence(*buffer);
  // Covers all three reads above: none of them got as far as an audio selector.
  EXPECT_TRUE(mAudio->Calls().empty());
}

TEST_F(AudioImporterStreamReadTest, SamplesThatAreNotNumbersNeverLeaveTheStream) {
  OpenAudio(2);
  struct Case {
    float mWritten, mDelivered;
  };
  // NaN becomes 0 and the infinities become full scale with their sign kept. A finite 1.5 passes
  // unchanged, so this is not a clamp to full scale.
  for (const Case& c : {Case{kNaN, 0.0f}, Case{kInf, 1.0f}, Case{-kInf, -1.0f}, Case{1.5f, 1.5f}}) {
    mAudio->SetScript(kImpSel_ImportAudio, {Step(kImpErr_None, kTestImporterAudioFill_Value, c.mWritten)});
    auto buffer = Buffer(2, 40);  // whole blocks of the scan and a rest
    ASSERT_EQ(mStream->GetAudio(CL::BinaryData(), *buffer, TickTime(), false), 0);
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (int64_t f = 0; f < 40; ++f) EXPECT_EQ(buffer->GetChannel(ch)[f], c.mDelivered) << c.mWritten;
  }
}

// The plug-in writes every channel it reported, whatever the caller's buffer holds.
TEST_F(AudioImporterStreamReadTest, ABufferOfOtherChannelsGetsTheChannelsItHas) {
  // The plug-in writes six channels while the buffer has two, so the other four must not land in
  // the caller's memory. Starting at frame 10 shows that the position is kept as well.
  OpenAudio(6);
  auto narrow = Buffer(2, 40);
  ASSERT_EQ(mStream->GetAudio(CL::BinaryData(), *narrow, TickTime(10, k48k), false), 0);
  ExpectRamp(*narrow, 10, 2);

  mStream = nullptr;
  mFileImporter = nullptr;
  mAudio->Reset();
  OpenAudio(1);
  auto wide = Buffer(2, 40);
  ASSERT_EQ(mStream->GetAudio(CL::BinaryData(), *wide, TickTime(), false), 0);
  ExpectRamp(*wide, 0, 1);
  // The channel the plug-in does not have is cleared from 7.0 to silence; the mono channel is not
  // copied into it.
  for (int64_t f = 0; f < 40; ++f) EXPECT_EQ(wide->GetChannel(1)[f], 0.0f);
}

TEST_F(AudioImporterStreamReadTest, PluginPeaksBecomeWaveformPoints) {
  OpenAudio(2);
  // At 48 kHz this is one peak for every 256 samples, and 187.5 has an exact float value, so it
  // reaches the plug-in's record without rounding.
  const zepmediatypes::FrameRate peakRate = zepmediatypes::FrameRate::CreateFromValue(187.5);
  const Kiln::InterfaceRef<SN::IPeakAudioSource> peaks(mStream);
  ASSERT_TRUE(peaks);
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> points = peaks->GetPeakAudio(CL::BinaryData(), TickTime(4800, k48k), peakRate, 5);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->GetChannelPoints().size(), 2u);
  for (uint32_t c = 0; c < 2; ++c) {
    ASSERT_EQ(points->GetChannelPoints()[c].size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
      // The plug-in's peak ramp counts from 0 for each call, so the index is i and not an offset
      // from the start at 4800.
      const float max = TestImporterAudioSample(c, i);
      const uint32_t point = points->GetChannelPoints()[c][i];
      // A point packs two signed 16-bit values: the maximum in the low half and the minimum in the
      // high half. Maximum 1.0 and minimum -1.0 give 0x7FFF and 0x8001, packed as 0x80017FFF. The
      // ramp's minimum is the negated maximum.
      EXPECT_EQ(static_cast<int16_t>(point & 0xFFFF), static_cast<int16_t>(std::lround(max * 32767.0)));
      EXPECT_EQ(static_cast<int16_t>(point >> 16), static_cast<int16_t>(-std::lround(max * 32767.0)));
    }
  }
  const std::vector<TestImporterAudioCall> calls = mAudio->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mSelector, kImpSel_GetPeakAudio);
  EXPECT_EQ(calls[0].mPosition, 4800);
  EXPECT_FLOAT_EQ(calls[0].mPeakRate, 187.5f);
  EXPECT_EQ(calls[0].mCount, 5u);
  EXPECT_EQ(calls[0].mHasPrivateData, 1);

  // No peaks asked: empty lists, one per channel.
  points = peaks->GetPeakAudio(CL::BinaryData(), TickTime(), peakRate, 0);
  // A request for no peaks still returns a buffer, so callers can index the channels without a
  // null check.
  ASSERT_EQ(points->GetChannelPoints().size(), 2u);
  EXPECT_TRUE(points->GetChannelPoints()[0].empty());

  // A failed call: zero points, the buffer still handed back.
  mAudio->SetScript(kImpSel_GetPeakAudio, {Step(kImpErr_Unsupported)});
  points = peaks->GetPeakAudio(CL::BinaryData(), TickTime(), peakRate, 3);
  for (const std::vector<Kiln::UInt32>& channel : points->GetChannelPoints())
    EXPECT_EQ(channel, std::vector<Kiln::UInt32>(3, 0u));
}

// Peaks beyond full scale are clamped both ways before they become 16-bit; a peak that is not a
// number counts as 0; halves round away from zero.
TEST_F(AudioImporterStreamReadTest, PeakPointsAreClampedAndRounded) {
  OpenAudio(1);
  struct Case {
    float mMax, mMin;
    // Named after the halves of the packed point and not after size: mLow is the low half, made
    // from mMax, and mHigh is the high half, made from mMin.
    int16_t mLow, mHigh;
  };
  // For 0.5 the product is 16383.5, which rounds to 16384, and -0.5 gives -16384. The scale is
  // 32767 on both sides, so -2.0 clamps to -1.0 and ends at -32767, not -32768.
  const Case cases[] = {
      {1.5f, -1.5f, 32767, -32767},   {-1.5f, -2.0f, -32767, -32767}, {2.0f, 1.25f, 32767, 32767},
      {kInf, -kInf, 32767, -32767},   {kNaN, kNaN, 0, 0},             {0.5f, -0.5f, 16384, -16384},
      {1.0f, -1.0f, 32767, -32767},   {0.0f, -0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    mAudio->SetScript(kImpSel_GetPeakAudio, {PeakStep(c.mMax, c.mMin)});
    Kiln::InterfaceRef<SN::IAudioWaveformBuffer> points =
        mStream->GetPeakAudio(CL::BinaryData(), TickTime(), zepmediatypes::FrameRate::CreateFromValue(100.0), 2);
    ASSERT_EQ(points->GetChannelPoints().size(), 1u);
    for (const Kiln::UInt32 point : points->GetChannelPoints()[0]) {
      EXPECT_EQ(static_cast<int16_t>(point & 0xFFFF), c.mLow) << c.mMax << " " << c.mMin;
      EXPECT_EQ(static_cast<int16_t>(point >> 16), c.mHigh) << c.mMax << " " << c.mMin;
    }
  }
}

// A stream restored from its saved state reads through the instance handed to it afterwards, and
// through the renderer's interfaces alone.
TEST_F(AudioImporterStreamReadTest, ARestoredStreamReadsThroughTheInterfaces) {
  OpenAudio(2, kImpAudio_SequentialOnly | kImpAudio_SeparateSequential);
  zepmarshal::Variant state;
  mStream->Marshal(state);
  Kiln::InterfaceRef<Ost::AudioImporterStream> restored = Ost::AudioImporterStream::Create();
  // The state goes through JSON text and not just the Variant, so values that would not survive as
  // text are caught.
  restored->Unmarshal(zepmarshal::JSONParse(zepmarshal::GetJSONString(state)));
  // The saved state holds only the format, so the instance has to be supplied before the first
  // read.
  restored->SetImporterInstance(mFileImporter->GetInstance(0));

  const Kiln::InterfaceRef<CL::ISource> source(restored->GetSelfRef());
  const Kiln::InterfaceRef<SN::ISequentialAudioSource> sequential(source);
  const Kiln::InterfaceRef<SN::IAudioSource> audio(source);
  ASSERT_TRUE(sequential && audio);
  EXPECT_EQ(source->GetDuration(), mStream->GetDuration());
  EXPECT_EQ(audio->GetFrameRate(), k48k);
  // Follows from the access modes, so it also shows that they came back from the saved state.
  EXPECT_TRUE(sequential->RequiresSequentialReads());
  EXPECT_FALSE(audio->CreateAudioWaveform());
  auto buffer = Buffer(2, 50);
  ASSERT_EQ(sequential->GetNextAudio(CL::BinaryData(), *buffer, true), 0);
  ASSERT_EQ(sequential->GetNextAudio(CL::BinaryData(), *buffer, false), 0);
  ExpectRamp(*buffer, 50, 2);
  std::vector<int32_t> selectors;
  for (const TestImporterAudioCall& call : mAudio->Calls()) selectors.push_back(call.mSelector);
  // One reset for the restart and none for the read that continues, just as with a stream that was
  // opened normally.
  EXPECT_EQ(selectors, (std::vector<int32_t>{kImpSel_ResetSequentialAudio, kImpSel_GetSequentialAudio,
                                             kImpSel_GetSequentialAudio}));
}

}  // namespace
