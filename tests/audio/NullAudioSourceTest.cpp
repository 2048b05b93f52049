// The silent source: the stream's format, silence for every read, no files, work done at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/AudioSourceQueue.h"
#include "audio/NullAudioSource.h"
#include "support/TimeScale.h"

namespace {

using Ost::NullAudioSource;
// Differs from the 44100 that Stream reports, so the rate check below can tell the rate given to
// Create from the stream's own.
const zepmediatypes::FrameRate kTargetRate = zepmediatypes::kFrameRate_Audio48000;

// An importer's audio stream as the silent source reads it: a channel type and, as CL::ISource, a
// duration; without that interface when inIsSource is false.
class Stream final : public SN::IAudioSource, public CL::ISource {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource, CL::ISource)

 public:
  Stream(Kiln::UInt32 inChannelType, zepmediatypes::TickTime inDuration) : mChannelType(inChannelType), mDuration(inDuration) {}
  zepmediatypes::FrameRate GetFrameRate() override { return zepmediatypes::kFrameRate_Audio44100; }
  Kiln::UInt32 GetChannelType() override { return mChannelType; }
  Kiln::UInt32 GetSampleType() override { return 6; }
  zepmediatypes::TickTime GetDuration() override { return mDuration; }
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override { return Kiln::InterfaceRef<CL::ISource>(this); }

 private:
  Kiln::UInt32 mChannelType;
  zepmediatypes::TickTime mDuration;
};

// Offers the audio format but not CL::ISource, so a query for that interface comes back null and
// Create has no duration to read.
class NotASource final : public SN::IAudioSource {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource)

 public:
  zepmediatypes::FrameRate GetFrameRate() override { return kTargetRate; }
  Kiln::UInt32 GetChannelType() override { return 1; }
  Kiln::UInt32 GetSampleType() override { return 6; }
};

// Create hands the source back through out and answers kResult_SuccessNoResult, not
// kResult_Success. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value, so callers must test the result for null themselves.
Kiln::InterfaceRef<SN::IAudioSource> MakeSilent(Kiln::UInt32 inChannelType, zepmediatypes::TickTime inDuration) {
  Kiln::InterfaceRef<SN::IAudioSource> out;
  EXPECT_EQ(NullAudioSource::Create(Kiln::MakeRef<SN::IAudioSource, Stream>(inChannelType, inDuration), {}, kTargetRate,
                                    out, u"Take 1", u"/media/take1.wav", 3, Kiln::ImmutableString("Test.Importer")),
            zepcore::kResult_SuccessNoResult);
  return out;
}

TEST(NullAudioSourceTest, HasTheStreamsFormatAndReadsSilenceOfTheAskedLength) {
  const zepmediatypes::TickTime duration = zepmediatypes::TickTime::SecondsToTime(3);
  Kiln::InterfaceRef<SN::IAudioSource> audio = MakeSilent(2, duration);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->GetFrameRate(), kTargetRate);
  EXPECT_EQ(audio->GetChannelType(), 2u);
  EXPECT_EQ(audio->GetSampleType(), 6u);
  EXPECT_EQ(Kiln::InterfaceRef<CL::ISource>(audio)->GetDuration(), duration);
  const Kiln::InterfaceRef<NullAudioSource> silent = Kiln::QueryConcrete<NullAudioSource>(audio);
  ASSERT_TRUE(silent);
  // Channel type 2 means six channels here, which is why the buffers below are set up with six.
  EXPECT_EQ(silent->GetChannelCount(), 6u);
  EXPECT_TRUE(Kiln::QueryConcrete<Ost::AudioSourceImpl>(audio));

  const Kiln::InterfaceRef<SN::IAsyncAudioSource> cached(audio);
  // One pass for each way of reading: GetAudio, ReadCachedAudio, then ReadCachedAudioReentrant.
  for (int read = 0; read < 3; ++read) {
    SN::AudioBuffer buffer(16, false);
    buffer.Init(6, 100000);
    // Filled with a non-zero value first, so the zeros counted below must have been written by the
    // read itself.
    for (Kiln::UInt32 c = 0; c < 6; ++c) std::fill_n(buffer.GetChannel(c), 100000, 0.25f);
    // The starts are frames -5, 69995 and 139995. The stream is 3 s, or 144000 frames at 48000, so
    // the first read begins before it and the last, ending at 239995, runs far past its end. Both
    // must still fill the whole buffer.
    const zepmediatypes::TickTime at(read * 70000 - 5, kTargetRate);
    const Kiln::SInt32 result = read == 0   ? audio->GetAudio({}, buffer, at, false)
                                : read == 1 ? cached->ReadCachedAudio(at, buffer)
                                            : cached->ReadCachedAudioReentrant(at, buffer);
    // Success is spelled differently by the two paths: GetAudio answers kResult_SuccessNoResult,
    // the cached reads kResult_Success.
    EXPECT_EQ(result, read == 0 ? zepcore::kResult_SuccessNoResult : zepcore::kResult_Success);
    EXPECT_EQ(buffer.GetNumFrames(), 100000);
    for (Kiln::UInt32 c = 0; c < 6; ++c)
      EXPECT_EQ(std::count(buffer.GetChannel(c), buffer.GetChannel(c) + 100000, 0.0f), 100000) << "read " << read;
    EXPECT_EQ(buffer.GetChangeCount(), 1u);
  }
}

TEST(NullAudioSourceTest, IsCompleteWithoutFilesAndItsWorkIsDoneAtOnce) {
  const zepmediatypes::TickTime duration = zepmediatypes::TickTime::SecondsToTime(2);
  const Kiln::InterfaceRef<SN::IAudioSourceFile> file(MakeSilent(1, duration));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsComplete(false));
  EXPECT_TRUE(file->IsComplete(true));
  EXPECT_EQ(file->GetConformedDuration(), duration) << "the whole stream counts as available";
  EXPECT_TRUE(file->GetFilePath().empty());
  EXPECT_TRUE(file->GetPeakFilePath().empty());
  // An arbitrary marker: the call must succeed and leave the caller's value untouched.
  Kiln::UInt64 estimate = 77;
  EXPECT_EQ(file->GetDiskSpaceEstimate(estimate), zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(estimate, 77u);
  EXPECT_EQ(file->CopyFilesTo(u"", u"/nowhere/x.cfa"), zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(file->ConformSynchronously({}, {}), zepcore::kResult_Success);
  EXPECT_EQ(file->GetStatus(), zepcore::kResult_SuccessNoResult);

  // Queued, the real worker steps it once and lets it go: it can be queued again.
  ASSERT_TRUE(file->Enqueue());
  // A bound on the wait, so a worker that never lets go fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + wftest::Scaled(std::chrono::seconds(10));
  // Enqueue answers false while the source is still queued or being worked on, so the loop polls
  // until it succeeds.
  bool queuedAgain = false;
  while (!(queuedAgain = file->Enqueue()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(queuedAgain);
  // The Enqueue that ended the loop put the source back in the queue, so it is taken out before
  // the test lets it go.
  file->Dequeue();
}

TEST(NullAudioSourceTest, CreateChecksItsStreamAndStation) {
  Kiln::InterfaceRef<SN::IAudioSource> out;
  EXPECT_THROW(NullAudioSource::Create(Kiln::MakeRef<SN::IAudioSource, NotASource>(), {}, kTargetRate, out, u"", u"", 0,
                                       Kiln::ImmutableString("Test.Importer")),
               Kiln::NullInterfaceException);
  EXPECT_FALSE(out);

  // Installed only after the first Create, so the count covers the second call alone.
  zepcore::contract::ScopedRecordingSink contracts;
  EXPECT_THROW(NullAudioSource::Create({}, {}, kTargetRate, out, u"", u"", 0, Kiln::ImmutableString()),
               Kiln::NullInterfaceException);
  // ASSERT, because the two lines after it index the reports.
  ASSERT_EQ(contracts.Count(), 2u);
  // Both broken conditions are reported, stream before station, so a failed contract does not end
  // Create at once; the exception follows.
  EXPECT_EQ(contracts.Reports()[0].mCondition, "inSource != nullptr");
  EXPECT_EQ(contracts.Reports()[1].mCondition, "!inSourceStation.IsEmpty()");
  EXPECT_FALSE(out);
}

}  // namespace
