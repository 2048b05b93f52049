#pragma once
// An audio source on the real source base whose step, files and block reads follow a script the test
// sets: what each step answers, what runs inside a step, which blocks are written or generated, and
// how a block read from its "file" ends. Its PurgeBlockCache marks it complete, as a file-backed
// source's does.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioSourceImpl.h"
#include "zepcore/ResultCodes.h"

namespace wftest {

class ScriptedAudioSource final : public Ost::AudioSourceImpl {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(CL::ISource)

 public:
  using BlockState = Ost::AudioSourceImpl::BlockState;
  using ReadHandle = Ost::AudioSourceImpl::ReadHandle;

  // How a read of a written block from the file ends.
  enum class BlockRead { kWhole, kFails, kShort };

  static Kiln::InterfaceRef<ScriptedAudioSource> Create(Kiln::UInt32 inChannelType = 1,
                                                        zepmediatypes::FrameRate inRate = zepmediatypes::kFrameRate_Audio48000,
                                                        Kiln::SInt64 inFrames = 3 * kBlockFrames) {
    Kiln::InterfaceRef<ScriptedAudioSource> source(new ScriptedAudioSource());
    source->Initialize(inChannelType, inRate, zepmediatypes::TickTime(inFrames, inRate));
    source->GetBlockCache()->Resize(source->GetBlockCount());
    return source;
  }

  using AudioSourceImpl::Initialize;
  using AudioSourceImpl::SetPublishedConformedDuration;

  // The answers of the steps in turn; after the last, the last again. Empty: done at once.
  void ScriptSteps(std::vector<Kiln::SInt32> inAnswers) { mAnswers = std::move(inAnswers); }
  // Runs inside every step that enters, before its answer; gets the step's number from 0.
  void OnStep(std::function<void(int)> inHook) { mOnStep = std::move(inHook); }
  // A step answering kStepFailed posts this failure first.
  void FailWith(Kiln::SInt32 inError) { mFailure = inError; }
  void SetGroupGuid(const Kiln::Guid& inGuid) { mGroupGuid = inGuid; }
  void SetContentStateChanged(bool inChanged) { mContentChanged = inChanged; }
  void SetBlock(Kiln::UInt32 inBlock, BlockState inState, BlockRead inRead = BlockRead::kWhole) {
    if (mBlocks.size() <= inBlock) mBlocks.resize(inBlock + 1, {BlockState::kMissing, BlockRead::kWhole});
    mBlocks[inBlock] = {inState, inRead};
  }

  // Blocks read whole or generated hold this signal (channel, frame of the source) instead of the
  // block's number.
  void SetSignal(std::function<float(Kiln::UInt32, Kiln::SInt64)> inSignal) { mSignal = std::move(inSignal); }
  // Runs after every cached read, on the reading thread.
  void OnCachedRead(std::function<void()> inHook) { mOnCachedRead = std::move(inHook); }
  // Runs when the source is asked whether it is complete while it is not.
  void OnIncompleteAsked(std::function<void()> inHook) { mOnIncomplete = std::move(inHook); }
  int GetCachedReads() const { return mCachedReads.load(); }

  int GetStepCount() const { return mSteps.load(); }
  int GetStepsInside() const { return mInside.load(); }
  int GetReleaseCount() const { return mReleases.load(); }
  int GetFileReads() const { return mFileReads.load(); }
  bool WasAbortSeen() const { return mAbortSeen.load(); }
  const Kiln::ImmutableString& GetLastStation() const { return mLastStation; }

  // The first sample of every channel of a block that was read or generated: 1 + block number.
  static float SampleOfBlock(Kiln::UInt32 inBlock) { return 1.0f + float(inBlock); }

  Kiln::SInt32 Step(bool inAbort, const Kiln::ImmutableString& inStation) override {
    StepScope scope(*this);
    if (!scope.Entered()) return kStepMore;
    if (inAbort) {
      mAbortSeen = true;
      return kStepAborted;
    }
    ++mInside;
    mLastStation = inStation;
    const int number = mSteps++;
    if (mOnStep) mOnStep(number);
    Kiln::SInt32 answer = mAnswers.empty() ? kStepDone : mAnswers[std::min<size_t>(number, mAnswers.size() - 1)];
    if (answer == kStepFailed) PostError(mFailure, inStation.IsEmpty() ? GetStationName() : inStation);
    --mInside;
    return answer;
  }
  Kiln::ImmutableString GetStationName() override { return mOwnStation; }
  void SetOwnStation(const Kiln::ImmutableString& inStation) { mOwnStation = inStation; }
  void PurgeBlockCache() override { mComplete = true; }
  void ReleaseStepResources() override { ++mReleases; }
  bool ContentStateChanged() override { return mContentChanged; }
  Kiln::Guid GetGroupGuid() override { return mGroupGuid; }

  void Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) override {
    PrefetchBlocks(inStart, inFrames, ReadHandle::kPrefetch);
  }
  Kiln::SInt32 ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override {
    return CountedCachedRead(inStart, ioBuffer);
  }
  Kiln::SInt32 ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override {
    return CountedCachedRead(inStart, ioBuffer);
  }
  Kiln::SInt32 GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool) override {
    return ReadBlocks(inStart, ioBuffer);
  }

  bool IsComplete(bool) override {
    const bool complete = mComplete.load();
    if (!complete && mOnIncomplete) mOnIncomplete();
    return complete;
  }
  void RegisterWithBackend(Kiln::UInt64) override {}
  void UpdateInBackend(Kiln::UInt64, Kiln::UInt32) override {}
  UTF16String GetFilePath() override { return u"/media-cache/Scripted 48000.cfa"; }
  UTF16String GetPeakFilePath() override { return u"/media-cache/Scripted 48000.pek"; }
  Kiln::SInt32 GetDiskSpaceEstimate(Kiln::UInt64&) override { return zepcore::kResult_SuccessNoResult; }
  Kiln::SInt32 CopyFilesTo(const UTF16String&, const UTF16String&) override { return zepcore::kResult_SuccessNoResult; }
  void UpdatePeakGuid() override {}

 protected:
  BlockState GetBlockState(Kiln::UInt32 inBlock) override {
    return inBlock < mBlocks.size() ? mBlocks[inBlock].first : BlockState::kMissing;
  }
  Kiln::SInt32 ReadBlockFromFile(ReadHandle, Kiln::UInt32 inBlock, SN::AudioBuffer& ioBlock,
                                 Kiln::UInt64& outBytesRead) override {
    ++mFileReads;
    const BlockRead read = mBlocks[inBlock].second;
    // A failed or short read leaves what a real one would: whatever was there, here not silence.
    if (read == BlockRead::kWhole && mSignal)
      FillSignal(ioBlock, inBlock);
    else
      FillBlock(ioBlock, read == BlockRead::kWhole ? SampleOfBlock(inBlock) : 0.5f);
    outBytesRead = Kiln::UInt64(ioBlock.GetNumChannels()) * kBlockFrames * sizeof(float);
    if (read == BlockRead::kShort) outBytesRead /= 2;
    return read == BlockRead::kFails ? zepcore::kResult_FileReadFailed : zepcore::kResult_Success;
  }
  Kiln::SInt32 GenerateBlock(Kiln::SInt64 inFirstFrame, SN::AudioBuffer& ioBlock) override {
    if (mSignal)
      FillSignal(ioBlock, Kiln::UInt32(inFirstFrame / kBlockFrames));
    else
      FillBlock(ioBlock, SampleOfBlock(Kiln::UInt32(inFirstFrame / kBlockFrames)));
    return zepcore::kResult_Success;
  }

 private:
  ScriptedAudioSource() = default;
  ~ScriptedAudioSource() override = default;

  static void FillBlock(SN::AudioBuffer& ioBlock, float inValue) {
    for (Kiln::UInt32 c = 0; c < ioBlock.GetNumChannels(); ++c)
      std::fill_n(ioBlock.GetChannel(c), ioBlock.GetNumFrames(), inValue);
  }

  Kiln::SInt32 CountedCachedRead(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
    ++mCachedReads;
    const Kiln::SInt32 result = ReadCachedBlocks(inStart, ioBuffer);
    if (mOnCachedRead) mOnCachedRead();
    return result;
  }
  void FillSignal(SN::AudioBuffer& ioBlock, Kiln::UInt32 inBlock) const {
    for (Kiln::UInt32 c = 0; c < ioBlock.GetNumChannels(); ++c)
      for (Kiln::SInt64 f = 0; f < ioBlock.GetNumFrames(); ++f)
        ioBlock.GetChannel(c)[f] = mSignal(c, Kiln::SInt64(inBlock) * kBlockFrames + f);
  }

  std::function<float(Kiln::UInt32, Kiln::SInt64)> mSignal;
  std::function<void()> mOnCachedRead;
  std::function<void()> mOnIncomplete;
  std::atomic<int> mCachedReads{0};
  std::vector<Kiln::SInt32> mAnswers;
  std::function<void(int)> mOnStep;
  Kiln::SInt32 mFailure = zepcore::kResult_FileReadFailed;
  Kiln::Guid mGroupGuid;
  bool mContentChanged = true;
  std::vector<std::pair<BlockState, BlockRead>> mBlocks;
  Kiln::ImmutableString mOwnStation;
  Kiln::ImmutableString mLastStation;
  std::atomic<int> mSteps{0};
  std::atomic<int> mInside{0};
  std::atomic<int> mReleases{0};
  std::atomic<int> mFileReads{0};
  std::atomic<bool> mAbortSeen{false};
  std::atomic<bool> mComplete{false};
};

}  // namespace wftest
