// The audio source base through a scripted source: format and blocks, the block reads and their
// cache, the step protocol, synchronous conforming and failures.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/AudioMessages.h"
#include "audio/AudioSourceQueue.h"
#include "audio/ScriptedAudioSource.h"
#include "kiln/Listener.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "support/MainThreadDrain.h"

namespace {

using Ost::AudioSourceImpl;
using wftest::ScriptedAudioSource;
using BlockState = ScriptedAudioSource::BlockState;
using BlockRead = ScriptedAudioSource::BlockRead;
constexpr Kiln::SInt64 kBlock = AudioSourceImpl::kBlockFrames;
const zepmediatypes::FrameRate kRate = zepmediatypes::kFrameRate_Audio48000;

struct FormatCase {
  Kiln::UInt32 mChannelType;
  Kiln::SInt64 mFrames;
  Kiln::UInt32 mChannels;
  Kiln::UInt32 mBlocks;
};

TEST(AudioSourceImplTest, ChannelTypeAndDurationGiveChannelsAndBlocks) {
  // Whole blocks plus one: an exact multiple still gets another block.
  const FormatCase cases[] = {{1, 2 * kBlock, 2, 3}, {1, 0, 2, 1}, {0, kBlock - 1, 1, 1}, {3, kBlock, 16, 2},
                              {2, 5 * kBlock + 1, 6, 6}, {5, 1, 8, 1}, {4, 1, 4, 1}, {7, kBlock, 0, 2}};
  for (const FormatCase& c : cases) {
    auto source = ScriptedAudioSource::Create(c.mChannelType, kRate, c.mFrames);
    EXPECT_EQ(source->GetChannelCount(), c.mChannels) << "channel type " << c.mChannelType;
    EXPECT_EQ(source->GetBlockCount(), c.mBlocks) << c.mFrames << " frames";
    EXPECT_EQ(source->GetChannelType(), c.mChannelType);
  }
  auto source = ScriptedAudioSource::Create();
  EXPECT_EQ(source->GetFrameRate(), kRate);
  EXPECT_EQ(source->GetSampleType(), 6u);
  EXPECT_EQ(source->GetDurationType(), 0u);
  EXPECT_EQ(source->GetDuration(), zepmediatypes::TickTime(3 * kBlock, kRate));
  EXPECT_EQ(source->GetStatus(), zepcore::kResult_SuccessNoResult);

  zepcore::contract::ScopedRecordingSink contracts;
  source->Initialize(1, kRate, zepmediatypes::TickTime::TicksToTime(-1));
  ASSERT_EQ(contracts.Count(), 1u);
  EXPECT_EQ(contracts.Reports()[0].mCondition, "inDuration >= zepmediatypes::kTime_Zero");
}

TEST(AudioSourceImplTest, AnswersItsInterfacesAsOneObject) {
  Kiln::InterfaceRef<CL::ISource> source(ScriptedAudioSource::Create());
  Kiln::InterfaceRef<AudioSourceImpl> impl = Kiln::QueryConcrete<AudioSourceImpl>(source);
  ASSERT_TRUE(impl);
  EXPECT_TRUE(Kiln::InterfaceRef<SN::IAsyncAudioSource>(source) == source);
  EXPECT_TRUE(Kiln::InterfaceRef<SN::IAudioSource>(source) == source);
  EXPECT_TRUE(Kiln::InterfaceRef<SN::IAudioSourceFile>(source) == source);
  EXPECT_TRUE(Kiln::InterfaceRef<Kiln::IWeakReferenceCapable>(source) == source);
  EXPECT_FALSE(Kiln::InterfaceRef<SN::IPeakAudioSource>(source));
  Kiln::WeakReference<> weak = Kiln::MakeWeakReference(source);
  source.Reset();
  EXPECT_TRUE(weak.GetStrongRef());
  impl.Reset();
  EXPECT_FALSE(weak.GetStrongRef()) << "the last reference destroys the source";
}

// A buffer of inChannels by inFrames, filled with a value no read leaves.
std::unique_ptr<SN::AudioBuffer> Dirty(Kiln::UInt32 inChannels, Kiln::SInt64 inFrames) {
  auto buffer = std::make_unique<SN::AudioBuffer>(16, true);
  buffer->Init(inChannels, inFrames);
  for (Kiln::UInt32 c = 0; c < inChannels; ++c) std::fill_n(buffer->GetChannel(c), inFrames, -7.0f);
  return buffer;
}

// The value at inFrame of every channel, or NAN when the channels differ.
float At(const SN::AudioBuffer& inBuffer, Kiln::SInt64 inFrame) {
  const float value = inBuffer.GetChannel(0)[inFrame];
  for (Kiln::UInt32 c = 1; c < inBuffer.GetNumChannels(); ++c)
    if (inBuffer.GetChannel(c)[inFrame] != value) return NAN;
  return value;
}

TEST(AudioSourceImplTest, GetAudioReadsWrittenAndGeneratedBlocksOnceAndStopsAtAMissingOne) {
  auto source = ScriptedAudioSource::Create(1, kRate, 3 * kBlock);
  source->SetBlock(0, BlockState::kWritten);
  source->SetBlock(1, BlockState::kOnDemand);  // block 2 is not conformed yet

  // From before time zero, across all three blocks.
  auto buffer = Dirty(2, 3 * kBlock);
  EXPECT_EQ(source->GetAudio({}, *buffer, zepmediatypes::TickTime(-100, kRate), false),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(At(*buffer, 0), ScriptedAudioSource::SampleOfBlock(0));
  EXPECT_EQ(At(*buffer, kBlock - 1), ScriptedAudioSource::SampleOfBlock(0));
  EXPECT_EQ(At(*buffer, kBlock), ScriptedAudioSource::SampleOfBlock(1));
  EXPECT_EQ(At(*buffer, 2 * kBlock), 0.0f) << "a missing block ends the copy with silence";
  EXPECT_EQ(At(*buffer, 3 * kBlock - 1), 0.0f);
  EXPECT_EQ(buffer->GetChangeCount(), 1u);
  EXPECT_EQ(source->GetFileReads(), 1);

  // Again from the middle of block 0: the cache serves both blocks, and more channels than the source
  // has are silence.
  auto wide = Dirty(3, kBlock);
  EXPECT_EQ(source->GetAudio({}, *wide, zepmediatypes::TickTime(kBlock / 2, kRate), false),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(source->GetFileReads(), 1);
  EXPECT_EQ(wide->GetChannel(0)[kBlock / 2 - 1], ScriptedAudioSource::SampleOfBlock(0));
  EXPECT_EQ(wide->GetChannel(1)[kBlock / 2], ScriptedAudioSource::SampleOfBlock(1));
  EXPECT_EQ(wide->GetChannel(2)[0], 0.0f);

  // Past the last block: silence, and no failure.
  auto beyond = Dirty(2, 16);
  EXPECT_EQ(source->GetAudio({}, *beyond, zepmediatypes::TickTime(10 * kBlock, kRate), false),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(At(*beyond, 0), 0.0f);
  EXPECT_EQ(beyond->GetChangeCount(), 1u);
}

// A block whose read fails or comes up short is silence, makes the read fail, and is not cached: a
// later read goes to the file again.
TEST(AudioSourceImplTest, AFailedOrShortBlockReadIsSilenceReportedAndNeverCached) {
  for (BlockRead read : {BlockRead::kFails, BlockRead::kShort}) {
    auto source = ScriptedAudioSource::Create(1, kRate, 2 * kBlock);
    source->SetBlock(0, BlockState::kWritten, read);
    source->SetBlock(1, BlockState::kWritten);
    auto buffer = Dirty(2, 2 * kBlock);
    EXPECT_EQ(source->GetAudio({}, *buffer, {}, false), zepcore::kResult_FileReadFailed);
    EXPECT_EQ(At(*buffer, 0), 0.0f);
    EXPECT_EQ(At(*buffer, kBlock - 1), 0.0f);
    EXPECT_EQ(At(*buffer, kBlock), ScriptedAudioSource::SampleOfBlock(1)) << "the good block after it is read";

    auto cached = Dirty(2, 2 * kBlock);
    EXPECT_EQ(source->ReadCachedAudio({}, *cached), zepcore::kResult_AudioNotCached);
    EXPECT_EQ(At(*cached, 0), 0.0f);
    EXPECT_EQ(At(*cached, kBlock), ScriptedAudioSource::SampleOfBlock(1));
    source->Prefetch({}, kBlock);
    EXPECT_EQ(source->ReadCachedAudioReentrant({}, *cached), zepcore::kResult_AudioNotCached);
    EXPECT_EQ(source->GetFileReads(), 3);
  }
}

TEST(AudioSourceImplTest, CachedReadsCopyOnlyWhatPrefetchLoaded) {
  auto source = ScriptedAudioSource::Create(0, kRate, 4 * kBlock);
  for (Kiln::UInt32 block : {0u, 1u, 3u}) source->SetBlock(block, BlockState::kWritten);

  // Nothing cached yet: silence, and the answer says so.
  auto buffer = Dirty(1, 2 * kBlock);
  EXPECT_EQ(source->ReadCachedAudio({}, *buffer), zepcore::kResult_AudioNotCached);
  EXPECT_EQ(At(*buffer, 0), 0.0f);
  EXPECT_EQ(source->GetFileReads(), 0) << "cached reads never touch the file";

  // Prefetch of blocks 1 to 3 stops at block 2, which is not written.
  source->Prefetch(zepmediatypes::TickTime(kBlock + 5, kRate), 3 * kBlock);
  EXPECT_EQ(source->GetFileReads(), 1);
  buffer = Dirty(1, 2 * kBlock);
  EXPECT_EQ(source->ReadCachedAudio(zepmediatypes::TickTime(kBlock, kRate), *buffer), zepcore::kResult_Success);
  EXPECT_EQ(At(*buffer, 0), ScriptedAudioSource::SampleOfBlock(1));
  EXPECT_EQ(At(*buffer, kBlock), 0.0f) << "block 2 is not written: silence, and the answer stays";
  EXPECT_EQ(buffer->GetChangeCount(), 1u);
  source->Prefetch(zepmediatypes::TickTime(kBlock, kRate), kBlock);
  EXPECT_EQ(source->GetFileReads(), 1) << "a cached block is not loaded again";

  // The first block not written: silence, and no failure.
  auto incomplete = ScriptedAudioSource::Create(0, kRate, 4 * kBlock);
  buffer = Dirty(1, 16);
  EXPECT_EQ(incomplete->ReadCachedAudio({}, *buffer), zepcore::kResult_Success);
  EXPECT_EQ(At(*buffer, 0), 0.0f);
}

// One thread steps, a second meanwhile backs off without working; cancelling frees the step's
// resources only when no step runs.
TEST(AudioSourceImplTest, OnlyOneThreadStepsASourceAtATime) {
  auto source = ScriptedAudioSource::Create();
  source->ScriptSteps({AudioSourceImpl::kStepMore});
  std::promise<void> inside, go;
  std::shared_future<void> goFuture = go.get_future().share();
  source->OnStep([&](int number) {
    if (number != 0) return;
    inside.set_value();
    goFuture.wait();
  });
  auto first = std::async(std::launch::async, [&] { return source->Step(false, {}); });
  inside.get_future().wait();

  EXPECT_EQ(source->Step(false, {}), AudioSourceImpl::kStepMore);
  EXPECT_EQ(source->GetStepCount(), 1) << "the second stepper did no work";
  source->CancelStep();
  EXPECT_EQ(source->GetReleaseCount(), 0) << "a running step keeps its resources";
  go.set_value();
  EXPECT_EQ(first.get(), AudioSourceImpl::kStepMore);
  source->CancelStep();
  EXPECT_EQ(source->GetReleaseCount(), 1);
}

class AbortAfter final : public CL::IAbort {
  KILN_IMPLEMENT_UNKNOWN(CL::IAbort)

 public:
  explicit AbortAfter(int inCalls) : mCalls(inCalls) {}
  bool IsAborted() override { return mCalls-- <= 0; }

 private:
  int mCalls;
};

struct ConformCase {
  const char* mName;
  std::vector<Kiln::SInt32> mSteps;
  bool mAbortAll;
  int mAbortAfter;  // asks of the abort checker before it answers true; -1 none given
  Kiln::SInt32 mResult;
  int mStepCalls;
  bool mAbortSeen;  // a step was called with the abort flag
};

TEST(AudioSourceImplTest, ConformSynchronouslyStepsUntilTheWorkEnds) {
  const Kiln::SInt32 more = AudioSourceImpl::kStepMore;
  const ConformCase cases[] = {
      {"done", {more, more, AudioSourceImpl::kStepDone}, false, -1, zepcore::kResult_Success, 3, false},
      {"failed", {more, AudioSourceImpl::kStepFailed}, false, -1, zepcore::kResult_FileReadFailed, 2, false},
      {"aborted by the step", {more, AudioSourceImpl::kStepAborted}, false, -1, zepcore::kResult_Cancelled, 2, false},
      {"abort-all", {more}, true, -1, zepcore::kResult_Cancelled, 0, true},
      {"abort checker", {more}, false, 2, zepcore::kResult_Cancelled, 2, true},
  };
  for (const ConformCase& c : cases) {
    SCOPED_TRACE(c.mName);
    auto source = ScriptedAudioSource::Create();
    source->ScriptSteps(c.mSteps);
    Kiln::InterfaceRef<CL::IAbort> abort;
    if (c.mAbortAfter >= 0) abort = Kiln::MakeRef<CL::IAbort, AbortAfter>(c.mAbortAfter);
    Wrenfold::GetAudioSourceQueue()->SetAbortAll(c.mAbortAll);
    EXPECT_EQ(source->ConformSynchronously(abort, {}), c.mResult);
    Wrenfold::GetAudioSourceQueue()->SetAbortAll(false);
    EXPECT_EQ(source->GetStepCount(), c.mStepCalls) << "steps that did work";
    EXPECT_EQ(source->WasAbortSeen(), c.mAbortSeen);
    // A failed conform is not complete: readers must not take what it left for finished audio.
    EXPECT_FALSE(source->IsComplete(false));
  }
}

struct ErrorRecorder : Kiln::Listener {
  std::vector<std::pair<Kiln::SInt32, UTF16String>> mErrors;
  void ReceiveMessage(const Kiln::Message& inMessage) override {
    if (const auto* error = Ost::AudioSourceError::FromMessage(inMessage))
      mErrors.emplace_back(error->GetResult(), error->GetText());
  }
};

// A failure becomes the status and drops the cached blocks; with a station it is posted with the
// file's path; the work is not marked complete.
TEST(AudioSourceImplTest, PostErrorRecordsPostsAndLeavesTheWorkIncomplete) {
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.AudioSourceErrors");
  ErrorRecorder recorder;
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &recorder), 0);

  auto source = ScriptedAudioSource::Create();
  source->SetBlock(0, BlockState::kWritten);
  source->Prefetch({}, 1);
  source->PostError(zepcore::kResult_OutOfMemory, {});
  EXPECT_EQ(source->GetStatus(), zepcore::kResult_OutOfMemory);
  auto buffer = Dirty(2, 8);
  EXPECT_EQ(source->ReadCachedAudio({}, *buffer), zepcore::kResult_AudioNotCached) << "the cached blocks went";
  EXPECT_FALSE(source->IsComplete(false));

  // The station of the step, else the source's own.
  source->ScriptSteps({AudioSourceImpl::kStepFailed});
  source->FailWith(zepcore::kResult_FileReadFailed);
  source->SetOwnStation(station);
  EXPECT_EQ(source->ConformSynchronously({}, {}), zepcore::kResult_FileReadFailed);
  EXPECT_FALSE(source->IsComplete(true));

  zepcore::contract::ScopedRecordingSink contracts;
  source->PostError(zepcore::kResult_Success, station);
  EXPECT_EQ(contracts.Count(), 1u);
  EXPECT_EQ(source->GetStatus(), zepcore::kResult_FileReadFailed) << "a success is no failure to record";

  ASSERT_TRUE(wftest::DrainUntil([&] { return !recorder.mErrors.empty(); }));
  wftest::DrainUntil([] { return true; });
  EXPECT_EQ(recorder.mErrors, (std::vector<std::pair<Kiln::SInt32, UTF16String>>{
                                  {zepcore::kResult_FileReadFailed, u"/media-cache/Scripted 48000.cfa"}}));
  Kiln::StationUtils::RemoveListener(station, &recorder);
  Kiln::StationRegistry::DisposeStation(station);
}

}  // namespace
