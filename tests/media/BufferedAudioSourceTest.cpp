// Buffered audio over a real test module's stream: blocks asked for, cached under the media manager
// and copied out, with failures, purges, shared requests and readers that go early.
#include <gtest/gtest.h>

#include <thread>

#include "OpenedStreams.h"
#include "media/BufferedAudioSource.h"
#include "media/MediaImporterAudioStreamShim.h"
#include "support/WrenfoldProbeMedia.h"

namespace wftest {
namespace {

using Wrenfold::BufferedAudioSource;
using Wrenfold::IAudioMediaSource;
using zepmediatypes::TickTime;

constexpr Kiln::SInt64 kBlock = 65536;
constexpr Kiln::UInt32 kChannels = 2;
// Four blocks: the last one partly past the length.
constexpr Kiln::SInt64 kLength = 3 * kBlock + 1000;

TickTime At(Kiln::SInt64 inFrame) { return TickTime(inFrame, zepmediatypes::kFrameRate_Audio48000); }

class BufferedAudioSourceTest : public OpenedStreamsTest {
 protected:
  // The stream's public audio source and a buffered reader over it.
  Kiln::InterfaceRef<IAudioMediaSource> SourceOf(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
    return Kiln::InterfaceRef<IAudioMediaSource>(inStream->GetSource(0));
  }
  static Kiln::InterfaceRef<SN::IBufferedAudioSource> Buffered(const Kiln::InterfaceRef<IAudioMediaSource>& inSource) {
    Kiln::InterfaceRef<SN::IBufferedAudioSource> buffered;
    inSource->CreateBufferedAudioSource(buffered);
    return buffered;
  }
  void OpenOne(Kiln::UInt32 inSampleFormat = 1) {
    mStream = Open({Audio(kLength, kChannels, inSampleFormat)})[0];
    mSeed = SeedOf(mStream);
    mSource = SourceOf(mStream);
    mBuffered = Buffered(mSource);
    ASSERT_TRUE(mBuffered);
  }
  static BufferedAudioSource& Concrete(const Kiln::InterfaceRef<SN::IBufferedAudioSource>& inSource) {
    return static_cast<BufferedAudioSource&>(*inSource);
  }

  Kiln::InterfaceRef<Wrenfold::IMediaStream> mStream;
  Kiln::UInt32 mSeed = 0;
  Kiln::InterfaceRef<IAudioMediaSource> mSource;
  Kiln::InterfaceRef<SN::IBufferedAudioSource> mBuffered;
};

TEST_F(BufferedAudioSourceTest, ReadsEqualTheModulesPatternAcrossBlocksFromZeroForNegativeStartsAndSilentPastTheEnd) {
  OpenOne();
  struct Case {
    const char* mName;
    Kiln::SInt64 mStart;
    Kiln::SInt64 mFrames;
    Kiln::SInt64 mPatternFrames;  // from the start (0 for a negative one); silence after them
  };
  const std::vector<Case> cases{
      {"three blocks", kBlock - 500, 2 * kBlock + 1000, 2 * kBlock + 1000},
      {"negative start", -700, 900, 900},
      {"past the last block", 3 * kBlock + 60000, 10000, kBlock - 60000},
      {"beyond the end", 4 * kBlock, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    SN::AudioBuffer buffer(16, false);
    Fill(buffer, kChannels, c.mFrames);
    EXPECT_EQ(mBuffered->Read(At(c.mStart), buffer, true), 0);
    const Kiln::SInt64 from = std::max<Kiln::SInt64>(c.mStart, 0);
    ExpectPattern(buffer, mSeed, 0, c.mPatternFrames, from);
    ExpectPattern(buffer, mSeed, c.mPatternFrames, c.mFrames - c.mPatternFrames, -1);
    EXPECT_EQ(buffer.GetChangeCount(), 1u);
  }
  // Every block was asked for once, all by the first read.
  EXPECT_EQ(Calls(kMISel_ReadAudio), 4u);
}

TEST_F(BufferedAudioSourceTest, APurgedBlockIsAskedForAgainAndAReadThatMayNotAskLeavesItsFramesAsTheyWere) {
  OpenOne();
  SN::AudioBuffer buffer(16, false);
  Fill(buffer, kChannels, 100);
  ASSERT_EQ(mBuffered->Read(At(10), buffer, true), 0);
  ASSERT_EQ(mBuffered->Read(At(20), buffer, true), 0);
  EXPECT_EQ(Calls(kMISel_ReadAudio), 1u);

  WrenfoldProbe::PurgeBufferedBlock(Concrete(mBuffered), 0);
  Fill(buffer, kChannels, 100);
  EXPECT_EQ(mBuffered->Read(At(10), buffer, false), 0);
  for (Kiln::UInt32 c = 0; c < kChannels; ++c) {
    EXPECT_EQ(buffer.GetChannel(c)[0], 7.0f);
    EXPECT_EQ(buffer.GetChannel(c)[99], 7.0f);
  }
  EXPECT_EQ(Calls(kMISel_ReadAudio), 1u);

  EXPECT_EQ(mBuffered->Read(At(10), buffer, true), 0);
  ExpectPattern(buffer, mSeed, 0, 100, 10);
  EXPECT_EQ(Calls(kMISel_ReadAudio), 2u);
}

TEST_F(BufferedAudioSourceTest, ARangeWhoseRequestIsPendingIsNotAskedForTwice) {
  OpenOne();
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  EXPECT_EQ(mBuffered->RequestRange(At(100), 2 * kBlock), 0);  // blocks 0, 1 and 2
  EXPECT_EQ(mBuffered->RequestRange(At(kBlock), 10), 0);
  EXPECT_EQ(Calls(kMISel_ReadAudio), 3u);
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 3u);
  SN::AudioBuffer buffer(16, false);
  Fill(buffer, kChannels, 2 * kBlock);
  EXPECT_EQ(mBuffered->Read(At(500), buffer, true), 0);
  ExpectPattern(buffer, mSeed, 0, 2 * kBlock, 500);
  EXPECT_EQ(Calls(kMISel_ReadAudio), 3u);
}

// The read of block 0 fails, the read of block 1 that follows succeeds: the read reports the first.
TEST_F(BufferedAudioSourceTest, AFailedBlockIsNotKeptAndTheReadReportsTheFirstFailureOfItsBlocks) {
  OpenOne();
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  SN::AudioBuffer buffer(16, false);
  Fill(buffer, kChannels, kBlock);
  Kiln::SInt32 result = 0;
  std::thread reader([&] { result = mBuffered->Read(At(kBlock - 50), buffer, true); });
  // Each block's request is answered once the reader waits for it.
  for (const Kiln::SInt32 answer : {kMIResult_Failed, kMIResult_None}) {
    while (Control().GetHeldRequestCount() == 0) std::this_thread::yield();
    ASSERT_EQ(Control().DeliverRequests(answer), 1u);
  }
  reader.join();
  EXPECT_EQ(result, BufferedAudioSource::kResult_BlockMissing);
  // The frames of the block that did not come are not written.
  for (Kiln::UInt32 c = 0; c < kChannels; ++c) EXPECT_EQ(buffer.GetChannel(c)[49], 7.0f);
  ExpectPattern(buffer, mSeed, 50, kBlock - 50, kBlock);

  // The failed block is asked for again, and this time it comes.
  Control().SetRequestMode(kTestMediaRequests_AtOnce, kMIResult_None);
  EXPECT_EQ(mBuffered->Read(At(kBlock - 50), buffer, true), 0);
  ExpectPattern(buffer, mSeed, 0, kBlock, kBlock - 50);
  EXPECT_EQ(Calls(kMISel_ReadAudio), 3u);
}

TEST_F(BufferedAudioSourceTest, LettingGoWithReadsOutstandingCancelsThemAndTheLateAnswersFindNothing) {
  OpenOne();
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  EXPECT_EQ(mBuffered->RequestRange(At(0), 3 * kBlock), 0);
  ASSERT_EQ(Control().GetHeldRequestCount(), 3u);
  mBuffered = nullptr;
  EXPECT_EQ(Calls(kMISel_CancelAudioRequest), 3u);
  mSource = nullptr;
  mStream = nullptr;
  mClip = nullptr;
  // The module writes into the samples it was given and answers after every host object went.
  EXPECT_EQ(Control().DeliverRequests(kMIResult_None), 3u);
}

TEST_F(BufferedAudioSourceTest, ASourceWithoutAUsableLengthRateOrChannelCountGetsNoBufferedReader) {
  ksMediaImporterStreamRecord noLength = Audio(kLength), noRate = Audio(kLength), noChannels = Audio(kLength, 0);
  noLength.mTime.mHasLength = 0;
  noRate.mTime.mHasRate = 0;
  const auto streams = Open({noLength, noRate, noChannels, Audio(kLength)});
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<bool>(Buffered(SourceOf(streams[i]))), i == 3);
  }
}

// A module that writes 32-bit integers: every reader of the shared samples sees them converted once.
TEST_F(BufferedAudioSourceTest, IntegerSamplesSharedByTwoBufferedReadersAndAShimAreConvertedOnce) {
  OpenOne(2);
  const Kiln::InterfaceRef<SN::IBufferedAudioSource> second = Buffered(mSource);
  const Kiln::InterfaceRef<Ost::MediaImporterAudioStreamShim> shim = Ost::MediaImporterAudioStreamShim::Create();
  shim->Initialize(mStream);
  // One module request answers all three: the shim's, which the two buffered readers join.
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  SN::AudioBuffer viaShim(16, false);
  Fill(viaShim, kChannels, kBlock);
  std::thread reader([&] { shim->GetAudio(CL::BinaryData(), viaShim, At(0), false); });
  while (Control().GetHeldRequestCount() == 0) std::this_thread::yield();
  EXPECT_EQ(mBuffered->RequestRange(At(0), kBlock), 0);
  EXPECT_EQ(second->RequestRange(At(0), kBlock), 0);
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
  reader.join();
  EXPECT_EQ(Calls(kMISel_ReadAudio), 1u);
  ExpectPattern(viaShim, mSeed, 0, kBlock, 0, 1.0f / 16);
  for (const auto& buffered : {mBuffered, second}) {
    SN::AudioBuffer buffer(16, false);
    Fill(buffer, kChannels, 300);
    EXPECT_EQ(buffered->Read(At(1000), buffer, false), 0);
    ExpectPattern(buffer, mSeed, 0, 300, 1000, 1.0f / 16);
  }
}

}  // namespace
}  // namespace wftest
