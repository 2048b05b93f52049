/*
 * Carries a source's audio through a cache of fixed-length blocks and runs the conform that fills
 * it. Reads split a span of time at block boundaries, ask the subclass for each block's state, and
 * take the block from the cache, the file or a generator. Conforming runs in steps, driven by the
 * queue or by a blocking loop, and one busy count keeps steps, cancels and exclusive work apart.
 * The cache and peak file references are guarded by one lock, the locked duration by another, and
 * a second copy of the duration is atomic. Initialize must come first, since the reads depend on
 * its cache, rate and block count.
 */
#include "audio/AudioSourceImpl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/AudioMessages.h"
#include "audio/AudioSourceQueue.h"
#include "audio/AudioStations.h"
#include "audio/AudioWaveform.h"
#include "audio/SyntheticAudioSource.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

constexpr std::chrono::milliseconds kStepBackoff{50};

// The first frame at inStart, never before the first.
Kiln::SInt64 StartFrame(zepmediatypes::TickTime inStart, const zepmediatypes::FrameRate& inRate) {
  return std::max<Kiln::SInt64>(0, inStart.ToFrame64(inRate));
}

// Silence in every channel of the buffer, inFrames frames from inAt.
void ZeroSpan(SN::AudioBuffer& ioBuffer, Kiln::SInt64 inAt, Kiln::SInt64 inFrames) {
  // The read loop passes its remainder here even when the buffer is already full, so zero frames
  // must be a no-op.
  if (inFrames <= 0) return;
  for (Kiln::UInt32 c = 0; c < ioBuffer.GetNumChannels(); ++c) std::fill_n(ioBuffer.GetChannel(c) + inAt, inFrames, 0.0f);
}

// inFrames frames of the block from inOffset into the buffer at inAt; channels the block lacks are
// silence.
void CopyFromBlock(const SN::AudioBuffer& inBlock, Kiln::SInt64 inOffset, SN::AudioBuffer& ioBuffer, Kiln::SInt64 inAt,
                   Kiln::SInt64 inFrames) {
  for (Kiln::UInt32 c = 0; c < ioBuffer.GetNumChannels(); ++c) {
    float* to = ioBuffer.GetChannel(c) + inAt;
    if (c < inBlock.GetNumChannels())
      std::memcpy(to, inBlock.GetChannel(c) + inOffset, size_t(inFrames) * sizeof(float));
    else
      std::fill_n(to, inFrames, 0.0f);
  }
}

// Calls the buffer's change notice on every way out of a read.
struct ContentChangedOnExit {
  SN::AudioBuffer& mBuffer;
  ~ContentChangedOnExit() { mBuffer.ContentChanged(); }
};

}  // namespace

AudioSourceImpl::AudioSourceImpl()
    : mStatus(zepcore::kResult_SuccessNoResult), mQueue(Wrenfold::GetAudioSourceQueue()) {}

// Clears and closes explicitly, because another holder of a reference could keep the cache or the
// peak file alive after the source is gone.
AudioSourceImpl::~AudioSourceImpl() {
  Kiln::InterfaceRef<BlockCache> cache = GetBlockCache();
  if (cache) cache->Clear();
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (peakFile) peakFile->ClosePeakFile();
}

Kiln::SInt32 AudioSourceImpl::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  return Kiln::QueryInterfaceHelper<AudioSourceImpl, CL::ISource, AudioSourceImpl, SN::IAsyncAudioSource,
                                    SN::IAudioSource, SN::IAudioSourceFile, Kiln::IWeakReferenceCapable>(
      this, inID, outInterface);
}

Kiln::SInt32 AudioSourceImpl::Initialize(Kiln::UInt32 inChannelType, zepmediatypes::FrameRate inSampleRate,
                                         zepmediatypes::TickTime inDuration) {
  ZEP_INPUT_CONTRACT(inSampleRate >= zepmediatypes::kFrameRate_Zero);
  ZEP_INPUT_CONTRACT(inDuration >= zepmediatypes::kTime_Zero);
  Kiln::InterfaceRef<BlockCache> old;
  {
    Kiln::CriticalSectionLock lock(mMemberLock, "AudioSourceImpl::Initialize");
    // The new cache has no entries until it is sized, and block reads stop at its size, so until
    // then they give silence.
    old = std::exchange(mBlockCache, BlockCache::Create());
  }
  // Cleared outside the member lock, so threads asking for the new cache don't wait while the old
  // blocks are dropped.
  if (old) old->Clear();
  mChannelType = inChannelType;
  mSampleRate = inSampleRate;
  mDuration = inDuration;
  mChannelCount = GetChannelCountForChannelType(static_cast<Kiln::SInt32>(inChannelType));
  // Whole blocks plus one: an exact multiple of the block length still gets one more.
  const zepmediatypes::FrameRate blockRate =
      zepmediatypes::FrameRate::Create(inSampleRate.GetTicksPerFrame() * Kiln::SInt64(kBlockFrames));
  // With blocks of 65536 frames, 100000 frames give 1 + 1 = 2 blocks and 131072 frames give 2 + 1
  // = 3. A zero duration still gives one block.
  mBlockCount = static_cast<Kiln::UInt32>(std::max<Kiln::SInt64>(0, inDuration.ToFrame64(blockRate)) + 1);
  return zepcore::kResult_SuccessNoResult;
}

zepmediatypes::TickTime AudioSourceImpl::GetConformedDuration() {
  // Lock-free, and pairs with the release store in SetPublishedConformedDuration: whoever sees the
  // new duration also sees what was written before it was published.
  return zepmediatypes::TickTime::TicksToTime(mPublishedConformedTicks.load(std::memory_order_acquire));
}

void AudioSourceImpl::SetPublishedConformedDuration(zepmediatypes::TickTime inDuration) {
  mPublishedConformedTicks.store(inDuration.GetTicks(), std::memory_order_release);
}

void AudioSourceImpl::SetConformedDuration(zepmediatypes::TickTime inDuration) {
  Kiln::CriticalSectionLock lock(mSourceLock, "AudioSourceImpl::SetConformedDuration");
  mLockedConformedDuration = inDuration;
}

zepmediatypes::TickTime AudioSourceImpl::GetLockedConformedDuration() {
  Kiln::CriticalSectionLock lock(mSourceLock, "AudioSourceImpl::GetLockedConformedDuration");
  return mLockedConformedDuration;
}

// Hands out a counted reference, so a caller can go on using the cache without the lock even if
// Initialize replaces it meanwhile.
Kiln::InterfaceRef<AudioSourceImpl::BlockCache> AudioSourceImpl::GetBlockCache() {
  Kiln::CriticalSectionLock lock(mMemberLock, "AudioSourceImpl::GetBlockCache");
  return mBlockCache;
}

Kiln::InterfaceRef<SN::IAudioWaveform> AudioSourceImpl::CreateAudioWaveform() {
  return CreateAudioWaveformForFileSource(Kiln::InterfaceRef<AudioSourceImpl>(this));
}

Kiln::InterfaceRef<AudioPeakFile> AudioSourceImpl::GetPeakFile() {
  Kiln::CriticalSectionLock lock(mMemberLock, "AudioSourceImpl::GetPeakFile");
  return mPeakFile;
}

void AudioSourceImpl::DropPeakFile() {
  Kiln::InterfaceRef<AudioPeakFile> old;
  {
    Kiln::CriticalSectionLock lock(mMemberLock, "AudioSourceImpl::DropPeakFile");
    old = std::move(mPeakFile);
  }
  // The file is detached under the lock but closed after it, so closing never holds up the other
  // users of the member lock.
  if (old) old->ClosePeakFile();
}

Kiln::SInt32 AudioSourceImpl::CreatePeakFile(const UTF16String& inPeakPath, const UTF16String& inInstanceString,
                                             const Kiln::Guid& inMediaGuid) {
  Kiln::InterfaceRef<AudioPeakFile> peakFile = AudioPeakFile::Create();
  {
    Kiln::CriticalSectionLock lock(mMemberLock, "AudioSourceImpl::CreatePeakFile");
    // Stored before it is initialized, and it stays stored if Initialize fails; the caller learns
    // of that only from the returned result.
    mPeakFile = peakFile;
  }
  return peakFile->Initialize(inPeakPath, mChannelCount, mSampleRate, GetStreamIndex(), inMediaGuid, inInstanceString);
}

// Clears the dequeued mark even when the content has not changed and nothing is queued. Only the
// locked duration is reset here; the published one keeps its value.
bool AudioSourceImpl::Enqueue() {
  Kiln::CriticalSectionLock lock(mSourceLock, "AudioSourceImpl::Enqueue");
  mDequeued.store(false, std::memory_order_release);
  if (!ContentStateChanged()) return false;
  // The queue is called with the source lock held, while it asks for a source's group under its
  // own lock. That is why GetGroupGuid may take no source lock: the two locks would be taken in
  // opposite orders and could deadlock.
  const bool taken = mQueue->Add(Kiln::InterfaceRef<AudioSourceImpl>(this), false);
  if (taken) mLockedConformedDuration = zepmediatypes::kTime_Zero;
  return taken;
}

void AudioSourceImpl::Dequeue() {
  mQueue->Remove(Kiln::InterfaceRef<AudioSourceImpl>(this));
  mDequeued.store(true, std::memory_order_release);
}

// Goes straight to the front of the queue: unlike Enqueue it neither checks for changed content,
// nor clears the dequeued mark, nor resets a duration.
bool AudioSourceImpl::EnqueueFront() { return mQueue->Add(Kiln::InterfaceRef<AudioSourceImpl>(this), true); }

void AudioSourceImpl::Prioritize() {
  // Once some audio has been published the source keeps its place in the queue.
  if (GetConformedDuration() == zepmediatypes::kTime_Zero) mQueue->Prioritize(Kiln::InterfaceRef<AudioSourceImpl>(this));
}

Kiln::SInt32 AudioSourceImpl::ConformSynchronously(const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                                                   const Kiln::ImmutableString& inStation) {
  Kiln::InterfaceRef<CL::IAbort> abort = inAbort;
  Kiln::SInt32 step;
  do {
    // An abort does not leave the loop here. It is passed into the step, which must end the work
    // itself and return something other than kStepMore.
    const bool aborted = AudioSourceQueue::IsAbortAll() || (abort && abort->IsAborted());
    step = Step(aborted, inStation);
  } while (step == kStepMore);
  if (step == kStepDone) return zepcore::kResult_Success;
  if (step == kStepAborted) return zepcore::kResult_Cancelled;
  // A step that failed without posting its failure still failed.
  const Kiln::SInt32 status = GetStatus();
  // If the status still holds its initial success value, the caller gets kResult_Failure instead
  // of a false success.
  return zepcore::ResultFailed(status) ? status : zepcore::kResult_Failure;
}

void AudioSourceImpl::PostError(Kiln::SInt32 inError, const Kiln::ImmutableString& inStation) {
  // A success code is rejected before it can overwrite the status.
  if (!ZEP_INPUT_CONTRACT(Kiln::ResultFailed(inError) == true)) return;
  mStatus.store(inError, std::memory_order_release);
  // Only the cached blocks go: PurgeBlockCache would mark a file-backed source complete, and a failed
  // work must not pass for finished audio.
  if (Kiln::InterfaceRef<BlockCache> cache = GetBlockCache()) cache->Clear();
  // An empty station means no message; the failure is then visible only through the status, which
  // is already stored.
  if (!inStation.IsEmpty()) PostAudioMessage(inStation, AudioSourceError(inError, GetFilePath()));
}

void AudioSourceImpl::CancelStep() {
  // Resources are released only if no step is running, and the raised count keeps new steps out
  // meanwhile. If one is running, nothing is released and nothing waits.
  if (mBusyCount.fetch_add(1, std::memory_order_acq_rel) == 0) ReleaseStepResources();
  mBusyCount.fetch_sub(1, std::memory_order_acq_rel);
}

// Tries once to enter. The first caller raises the count from 0 to 1 and is in; a second finds 1,
// takes its own increment back and sleeps 50 ms, so a caller that retries at once does not spin.
AudioSourceImpl::StepScope::StepScope(AudioSourceImpl& inSource) : mSource(inSource) {
  mEntered = mSource.mBusyCount.fetch_add(1, std::memory_order_acq_rel) == 0;
  if (!mEntered) {
    mSource.mBusyCount.fetch_sub(1, std::memory_order_acq_rel);
    std::this_thread::sleep_for(kStepBackoff);
  }
}

AudioSourceImpl::StepScope::~StepScope() {
  // A scope that did not enter has already given its count back, so lowering it again would let a
  // second step in beside the running one.
  if (mEntered) mSource.mBusyCount.fetch_sub(1, std::memory_order_acq_rel);
}

AudioSourceImpl::StepExclusion::StepExclusion(AudioSourceImpl& inSource) : mSource(inSource) {
  // Unlike StepScope this waits until the count was zero. Called from inside a step on the same
  // thread it would never return, as that step holds the count.
  while (mSource.mBusyCount.fetch_add(1, std::memory_order_acq_rel) != 0) {
    mSource.mBusyCount.fetch_sub(1, std::memory_order_acq_rel);
    std::this_thread::sleep_for(kStepBackoff);
  }
}

AudioSourceImpl::StepExclusion::~StepExclusion() { mSource.mBusyCount.fetch_sub(1, std::memory_order_acq_rel); }

// With no block available, reads end before they try a file or a generator.
AudioSourceImpl::BlockState AudioSourceImpl::GetBlockState(Kiln::UInt32) { return BlockState::kMissing; }

Kiln::SInt32 AudioSourceImpl::ReadBlockFromFile(ReadHandle, Kiln::UInt32, SN::AudioBuffer&, Kiln::UInt64& outBytesRead) {
  outBytesRead = 0;
  return zepcore::kResult_FileReadFailed;
}

Kiln::SInt32 AudioSourceImpl::GenerateBlock(Kiln::SInt64, SN::AudioBuffer&) { return zepcore::kResult_Failure; }

AudioSourceImpl::AudioSourceImplData AudioSourceImpl::LoadBlock(Kiln::UInt32 inBlock, BlockState inState,
                                                                ReadHandle inHandle, bool inStore) {
  AudioSourceImplData block;
  block.mBuffer = std::make_shared<SN::AudioBuffer>(GetBlockBufferAlignment(), true);
  block.mBuffer->Init(mChannelCount, kBlockFrames);
  bool good;
  if (inState == BlockState::kWritten) {
    Kiln::UInt64 bytes = 0;
    const Kiln::SInt32 result = ReadBlockFromFile(inHandle, inBlock, *block.mBuffer, bytes);
    // A short read counts as a failure even when the call succeeds: a stereo block must bring 2 x
    // 65536 x 4 = 524288 bytes.
    good = zepcore::ResultSucceeded(result) && bytes == Kiln::UInt64(mChannelCount) * kBlockFrames * sizeof(float);
    block.mPriority = kFileBlockPriority;
  } else {
    good = zepcore::ResultSucceeded(GenerateBlock(Kiln::SInt64(inBlock) * kBlockFrames, *block.mBuffer));
    block.mPriority = kGeneratedBlockPriority;
  }
  // Callers recognise the failure by the empty mBuffer.
  if (!good) return {};  // what a failed read left is not audio, and is never cached
  if (!inStore) return block;
  if (Kiln::InterfaceRef<BlockCache> cache = GetBlockCache()) cache->Set(inBlock, block);
  return block;
}

void AudioSourceImpl::PrefetchBlocks(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames, ReadHandle inHandle) {
  Kiln::InterfaceRef<BlockCache> cache = GetBlockCache();
  if (!cache) return;
  Kiln::SInt64 frame = StartFrame(inStart, mSampleRate);
  Kiln::SInt64 left = inFrames;
  for (Kiln::UInt64 block = Kiln::UInt64(frame) / kBlockFrames;
       left > 0 && block < mBlockCount && block < cache->GetSize(); ++block) {
    const BlockState state = GetBlockState(Kiln::UInt32(block));
    if (state == BlockState::kMissing) return;
    // Only the first block can be partial: from frame 70000 the offset is 4464, so 61072 frames
    // are counted and the next round starts at frame 131072.
    const Kiln::SInt64 inBlock = kBlockFrames - frame % kBlockFrames;
    AudioSourceImplData cached;
    // A block already cached is not loaded again, and the first failed load ends the prefetch.
    if (!cache->Get(block, cached) && !LoadBlock(Kiln::UInt32(block), state, inHandle).mBuffer) return;
    left -= inBlock;
    frame += inBlock;
  }
}

Kiln::SInt32 AudioSourceImpl::ReadBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer, bool inStore) {
  return CopyBlocks(inStart, ioBuffer, true, inStore);
}

// Never loads or generates, so a block that is available but not cached gives silence and
// kResult_AudioNotCached.
Kiln::SInt32 AudioSourceImpl::ReadCachedBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  return CopyBlocks(inStart, ioBuffer, false, false);
}

Kiln::SInt32 AudioSourceImpl::CopyBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer, bool inLoad,
                                         bool inStore) {
  // Declared first so that it is destroyed last, after the tail has been silenced.
  ContentChangedOnExit notice{ioBuffer};
  Kiln::SInt32 result = inLoad ? zepcore::kResult_SuccessNoResult : zepcore::kResult_Success;
  Kiln::InterfaceRef<BlockCache> cache = GetBlockCache();
  Kiln::SInt64 frame = StartFrame(inStart, mSampleRate);
  Kiln::SInt64 at = 0;
  while (at < ioBuffer.GetNumFrames()) {
    const Kiln::UInt64 block = Kiln::UInt64(frame) / kBlockFrames;
    if (block >= mBlockCount || !cache || block >= cache->GetSize()) break;
    const BlockState state = GetBlockState(Kiln::UInt32(block));
    // The state is asked before the cache, so a missing block ends the copy even if later blocks
    // are available. The rest becomes silence, and the result does not change.
    if (state == BlockState::kMissing) break;
    const Kiln::SInt64 offset = frame % kBlockFrames;
    // A read of 1000 frames from frame 65000 takes 536 frames from block 0, then 464 from the
    // start of block 1.
    const Kiln::SInt64 frames = std::min<Kiln::SInt64>(kBlockFrames - offset, ioBuffer.GetNumFrames() - at);
    AudioSourceImplData data;
    if (!cache->Get(block, data) && inLoad) data = LoadBlock(Kiln::UInt32(block), state, ReadHandle::kRead, inStore);
    if (data.mBuffer) {
      CopyFromBlock(*data.mBuffer, offset, ioBuffer, at, frames);
    } else {
      ZeroSpan(ioBuffer, at, frames);
      // The loop goes on, so later blocks are still copied, but nothing resets the result: one
      // failed block marks the whole read.
      result = inLoad ? zepcore::kResult_FileReadFailed : zepcore::kResult_AudioNotCached;
    }
    at += frames;
    frame += frames;
  }
  ZeroSpan(ioBuffer, at, ioBuffer.GetNumFrames() - at);
  return result;
}

}  // namespace Ost
