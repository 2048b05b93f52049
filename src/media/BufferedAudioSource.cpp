/*
 * Turns asynchronous block reads into synchronous ones. Read walks the blocks under the wanted
 * range, copies from cached ones and, when asked to, requests a missing one through
 * Blocks::RequestRange and waits on mIdle; OnBlockRead stores what arrives and sets that event
 * once mPending is empty. Initialize has to run first: until it sets mBlockCount nothing is
 * requested and reads give silence. A completion still held by the source keeps the shared Blocks
 * object alive after its owner is gone, and Close makes such late completions store nothing.
 */
#include "media/BufferedAudioSource.h"

#include <boost/bind/bind.hpp>

#include <algorithm>
#include <vector>

namespace Wrenfold {

namespace {
constexpr Kiln::UInt32 kSampleFormat_Int32 = 2;
constexpr Kiln::SInt32 kResult_CannotBuffer = static_cast<Kiln::SInt32>(0xA00F0001u);
}  // namespace

class BufferedAudioSource::Blocks : public std::enable_shared_from_this<Blocks> {
 public:
  struct Pending {
    Kiln::UInt64 mFirstFrame = 0;
    Kiln::SInt64 mOperationID = 0;  // 0 until the read was started
  };

  // Starts set, as nothing is pending: a read whose request starts nothing must not sit out the
  // full wait.
  Blocks() : mCache(CL::MediaVector<BufferEntry>::Create()) { mIdle.Set(); }
  ~Blocks() { mCache->Clear(); }

  void RequestRange(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount) WF_EXCLUDES(mLock);
  void OnBlockRead(Kiln::SInt64 inOperationID, IAudioMediaSource::AudioArrayPtr inSamples,
                   const zepcore::utility::Guid& inRequestID, int inResult) WF_EXCLUDES(mLock);
  // No further block is stored; the reads still outstanding are cancelled.
  void Close() WF_EXCLUDES(mLock);
  // The frame a time starts at, never before the first.
  Kiln::UInt64 FrameOf(const zepmediatypes::TickTime& inTime) const {
    // Clamped while still signed: a negative frame cast to unsigned would become a huge block
    // index.
    return static_cast<Kiln::UInt64>(std::max<Kiln::SInt64>(inTime.ToFrame64(mRate), 0));
  }

  const Kiln::InterfaceRef<CL::MediaVector<BufferEntry>> mCache;
  // Initialize fills the fields from here to mInt32Samples without mLock, and readers use them
  // outside it, so it must finish before another thread uses the object.
  Kiln::InterfaceRef<IAudioMediaSource> mSource;
  Kiln::UInt32 mBlockCount = 0;
  zepmediatypes::FrameRate mRate;
  Kiln::UInt64 mChannelCount = 0;
  bool mInt32Samples = false;
  ManualResetEvent mIdle;  // set exactly while no request is pending

 private:
  Kiln::CriticalSection mLock;
  std::map<zepcore::utility::Guid, Pending> mPending WF_GUARDED_BY(mLock);
  bool mClosed WF_GUARDED_BY(mLock) = false;
};

// Works on mSamples, since inSamples has been moved from by then. Channels beyond kMaxChannels are
// left out, and the first channel gives the frame count.
BufferedAudioSource::BufferEntry::BufferEntry(IAudioMediaSource::AudioArrayPtr inSamples)
    : mSamples(std::move(inSamples)), mShell(new SN::AudioBufferShell()) {
  const auto channels = static_cast<Kiln::UInt32>(std::min<size_t>(mSamples->mChannels.size(), SN::AudioBuffer::kMaxChannels));
  mShell->Init(channels);
  mShell->Assign(mSamples->mChannelPointers.data(),
                 mSamples->mChannels.empty() ? 0 : static_cast<int64_t>(mSamples->mChannels.front().size()));
}

// Widened first, so the product is formed in 64 bits: 65536 frames of 2 channels give 65536 * 2 *
// 4 = 524288 bytes.
Kiln::UInt64 BufferedAudioSource::BufferEntry::GetMediaBytes() const {
  if (!mShell) return 0;
  return static_cast<Kiln::UInt64>(mShell->GetNumFrames()) * mShell->GetNumChannels() * sizeof(float);
}

// Asks for the blocks the range touches, except those past the end, cached or already pending. For
// 65536 frames from frame 70000 the start rounds down to 65536 and the end, 135536, rounds up to
// 196608, so blocks 1 and 2 are asked for.
void BufferedAudioSource::Blocks::RequestRange(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount) {
  const Kiln::UInt64 first = FrameOf(inStart);
  const Kiln::UInt64 end = (first + inFrameCount + kBlockFrames - 1) & ~Kiln::UInt64(kBlockFrames - 1);
  for (Kiln::UInt64 blockStart = first & ~Kiln::UInt64(kBlockFrames - 1); blockStart < end; blockStart += kBlockFrames) {
    const Kiln::UInt64 block = blockStart >> kBlockShift;
    BufferEntry held;
    if (block >= mBlockCount || mCache->Get(block, held)) continue;
    // Held through ReadAudioAsync, so a completion on another thread waits until the operation id
    // is noted. One that comes inside the call takes the lock again on this thread, which needs it
    // to be recursive.
    Kiln::CriticalSectionLock lock(mLock, "BufferedAudioSource::RequestRange");
    if (mClosed) return;
    const zepmediatypes::TickTime at(static_cast<Kiln::SInt64>(blockStart), mRate);
    zepcore::utility::Guid requestID;
    if (mSource->GetAudioRequestID(at, kBlockFrames, requestID) < 0) continue;
    if (mPending.count(requestID) != 0) continue;
    // Reset and listed before the read starts, because a completion inside the call already looks
    // for the entry.
    mIdle.Reset();
    mPending[requestID] = Pending{blockStart, 0};
    Kiln::SInt64 operationID = 0;
    const IAudioMediaSource::AudioCompletion completion =
        boost::bind(&Blocks::OnBlockRead, shared_from_this(), boost::placeholders::_1, boost::placeholders::_2,
                    boost::placeholders::_3, boost::placeholders::_4);
    const Kiln::SInt32 started = mSource->ReadAudioAsync(at, kBlockFrames, completion, requestID, operationID);
    // A read that completed inside the call is gone from the list already.
    const auto pending = mPending.find(requestID);
    // A read that failed to start must leave the list, or its entry would keep mIdle reset and
    // make readers wait in vain.
    if (started < 0) {
      if (pending != mPending.end()) mPending.erase(pending);
    } else if (pending != mPending.end()) {
      pending->second.mOperationID = operationID;
    }
    if (mPending.empty()) mIdle.Set();
  }
}

// Finds the block by request id, as the operation id is not noted yet when a read completes inside
// ReadAudioAsync. A failed, empty or late answer stores nothing but still leaves the list, so a
// waiting reader wakes.
void BufferedAudioSource::Blocks::OnBlockRead(Kiln::SInt64, IAudioMediaSource::AudioArrayPtr inSamples,
                                              const zepcore::utility::Guid& inRequestID, int inResult) {
  Kiln::CriticalSectionLock lock(mLock, "BufferedAudioSource::OnBlockRead");
  const auto pending = mPending.find(inRequestID);
  if (pending != mPending.end()) {
    const Kiln::UInt64 block = pending->second.mFirstFrame >> kBlockShift;
    BufferEntry held;
    if (inResult >= 0 && inSamples && !mClosed && !mCache->Get(block, held)) {
      // The array may be shared with other readers of the same request: it is converted only once.
      if (mInt32Samples) inSamples->ConvertFromInt32Once(mChannelCount);
      mCache->Set(block, BufferEntry(std::move(inSamples)));
    }
    mPending.erase(pending);
  }
  // Comes after the store, so that a reader woken by the event can find the block in the cache.
  if (mPending.empty()) mIdle.Set();
}

void BufferedAudioSource::Blocks::Close() {
  std::vector<Kiln::SInt64> outstanding;
  {
    Kiln::CriticalSectionLock lock(mLock, "BufferedAudioSource::Close");
    // From here on RequestRange starts nothing, so no read can slip in after the ids are gathered.
    mClosed = true;
    for (const auto& [id, pending] : mPending)
      if (pending.mOperationID != 0) outstanding.push_back(pending.mOperationID);
  }
  // Outside the lock: a cancel completes the reads, and their completions take it.
  if (mSource)
    for (const Kiln::SInt64 operationID : outstanding) (void)mSource->CancelAudioRequest(operationID);
  mCache->Clear();
}

BufferedAudioSource::BufferedAudioSource() : mBlocks(std::make_shared<Blocks>()) {}

BufferedAudioSource::~BufferedAudioSource() { mBlocks->Close(); }

CL::MediaVector<BufferedAudioSource::BufferEntry>& BufferedAudioSource::Cache() const { return *mBlocks->mCache; }

Kiln::SInt32 BufferedAudioSource::Initialize(const Kiln::InterfaceRef<IAudioMediaSource>& inSource) {
  const Kiln::InterfaceRef<IMediaSource> source(inSource);
  if (!source) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IMediaSourceProperties> properties = source->GetSourceProperties();
  const Kiln::InterfaceRef<IAudioMediaSourceProperties> audio(properties);
  if (!properties || !audio) throw Kiln::NullInterfaceException();
  const auto length = properties->GetLengthInFrames();
  const auto rate = properties->GetFrameRate();
  const auto channels = audio->GetChannelCount();
  // Without these every block position and buffer size would be made up.
  if (!length.mValid || length.mValue < 0 || !rate.mValid || rate.mValue.IsZero() || !channels.mValid ||
      channels.mValue == 0 || channels.mValue > SN::AudioBuffer::kMaxChannels)
    return kResult_CannotBuffer;
  Blocks& blocks = *mBlocks;
  blocks.mSource = inSource;
  // One block is added for the remainder: 100000 frames give 1 + 1 = 2 blocks. The check below
  // keeps the cast to 32 bits from cutting the count off.
  const Kiln::UInt64 blockCount = (static_cast<Kiln::UInt64>(length.mValue) >> kBlockShift) + 1;
  if (blockCount > std::numeric_limits<Kiln::UInt32>::max()) return kResult_CannotBuffer;
  blocks.mBlockCount = static_cast<Kiln::UInt32>(blockCount);
  blocks.mCache->Resize(blocks.mBlockCount);
  blocks.mRate = rate.mValue;
  blocks.mChannelCount = channels.mValue;
  blocks.mInt32Samples = audio->GetSampleFormat().mValue == kSampleFormat_Int32;
  return 0;
}

Kiln::SInt32 BufferedAudioSource::RequestRange(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount) {
  mBlocks->RequestRange(inStart, inFrameCount);
  return 0;
}

namespace {
// Copies inFrames frames of the block from inOffset to the destination from inAt; what the block does
// not hold (channels or frames) stays silent.
void CopyBlock(const SN::AudioBuffer& inBlock, int64_t inOffset, SN::AudioBuffer& ioDestination, int64_t inAt,
               int64_t inFrames) {
  // With a block of 34464 frames, offset 30000 and 10000 frames wanted, 4464 are copied and 5536
  // zeroed. The lower bound covers an offset past what the block holds.
  const int64_t held = std::clamp<int64_t>(inBlock.GetNumFrames() - inOffset, 0, inFrames);
  for (Kiln::UInt32 c = 0; c < ioDestination.GetNumChannels(); ++c) {
    float* to = ioDestination.GetChannel(c) + inAt;
    const int64_t copied = c < inBlock.GetNumChannels() ? held : 0;
    if (copied > 0) std::copy_n(inBlock.GetChannel(c) + inOffset, copied, to);
    std::fill(to + copied, to + inFrames, 0.0f);
  }
}

void ZeroFrom(SN::AudioBuffer& ioBuffer, int64_t inAt) {
  for (Kiln::UInt32 c = 0; c < ioBuffer.GetNumChannels(); ++c)
    std::fill(ioBuffer.GetChannel(c) + inAt, ioBuffer.GetChannel(c) + ioBuffer.GetNumFrames(), 0.0f);
}
}  // namespace

// A 50000-frame buffer from frame 100000 starts in block 1 at offset 34464: the first pass takes
// 31072 frames, the second 18928 from the start of block 2. A span whose block stays missing is
// passed over, its frames in ioBuffer left as they were.
Kiln::SInt32 BufferedAudioSource::Read(const zepmediatypes::TickTime& inStart, SN::AudioBuffer& ioBuffer,
                                       bool inRequestMissing) {
  Blocks& blocks = *mBlocks;
  const Kiln::UInt64 frame = blocks.FrameOf(inStart);
  Kiln::UInt64 block = frame >> kBlockShift;
  int64_t offset = static_cast<int64_t>(frame & (kBlockFrames - 1));
  int64_t at = 0;
  int64_t left = ioBuffer.GetNumFrames();
  Kiln::SInt32 result = 0;
  while (left > 0) {
    if (block >= blocks.mBlockCount) {
      ZeroFrom(ioBuffer, at);
      break;
    }
    const int64_t n = std::min<int64_t>(kBlockFrames - offset, left);
    BufferEntry entry;
    bool found = blocks.mCache->Get(block, entry);
    if (!found && inRequestMissing) {
      blocks.RequestRange(zepmediatypes::TickTime(static_cast<Kiln::SInt64>(block << kBlockShift), blocks.mRate),
                          kBlockFrames);
      // The event covers all pending requests, not just this block's, so the block may be there
      // although the wait ran out. The wait starts anew for each missing block: a read over three
      // can take up to 30 seconds.
      const bool idle = blocks.mIdle.IsSet() || blocks.mIdle.Wait(kBlockWaitMs);
      found = blocks.mCache->Get(block, entry);
      const Kiln::SInt32 status = !found ? kResult_BlockMissing : idle ? 0 : kResult_WaitTimedOut;
      // The first block that went wrong says what the read reports.
      if (result == 0) result = status;
    }
    if (found && entry.mShell) CopyBlock(*entry.mShell, offset, ioBuffer, at, n);
    left -= n;
    at += n;
    ++block;
    offset = 0;
  }
  ioBuffer.ContentChanged();
  return result;
}

}  // namespace Wrenfold
