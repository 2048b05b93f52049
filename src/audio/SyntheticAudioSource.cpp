/*
 * Serves reads of a generated audio stream from a cache of fixed-size blocks. GetAudio and
 * Prefetch fill missing blocks through GetBlock, while the cached reads never call the stream and
 * give silence for what is missing. GetAudio and the cached reads share CopyBlocks, which splits a
 * request at block borders, and Position turns a start time into a block number and an offset.
 * Create must run Initialize before any read, since the stream, rate and channel count are set
 * there.
 */
#include "audio/SyntheticAudioSource.h"

#include <algorithm>

#include "audio/AudioWaveform.h"
#include "calder/MediaTypes.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// inFrames frames of the block from inOffset into the destination from inAt, over the channels both
// have.
void CopyFromBlock(const SN::AudioBuffer& inBlock, Kiln::SInt64 inOffset, SN::AudioBuffer& ioDestination,
                   Kiln::SInt64 inAt, Kiln::SInt64 inFrames) {
  const Kiln::UInt32 channels = std::min(inBlock.GetNumChannels(), ioDestination.GetNumChannels());
  SN::AudioSubBuffer from;
  SN::AudioSubBuffer to;
  from.Init(channels);
  to.Init(channels);
  from.Assign(inBlock, inOffset);
  to.Assign(ioDestination, inAt);
  if (inFrames > 0) to.CopyFrom(from, inFrames);
}

// Silence in the destination from inAt to its end.
void ZeroFrom(SN::AudioBuffer& ioDestination, Kiln::SInt64 inAt) {
  SN::AudioSubBuffer to;
  to.Init(ioDestination.GetNumChannels());
  // The silence reaches the end of the buffer, not just the end of one block, so blocks copied
  // later must be written after it.
  to.Assign(ioDestination, inAt);
  to.Zero();
}

}  // namespace

Kiln::UInt32 GetChannelCountForChannelType(Kiln::SInt32 inChannelType) {
  return CL::GetChannelCountForChannelType(inChannelType);
}

SyntheticAudioSource::SyntheticAudioSource() : mBlockCache(BlockCache::Create()) {}

// GetBlockCache hands out counted references, so the cache can outlive this object; clearing it
// lets go of the blocks now.
SyntheticAudioSource::~SyntheticAudioSource() { mBlockCache->Clear(); }

Kiln::InterfaceRef<SN::IAudioSource> SyntheticAudioSource::Create(const Kiln::InterfaceRef<SN::IAudioSource>& inStream,
                                                                  const CL::BinaryData& inMediaData,
                                                                  const zepmediatypes::FrameRate& inSampleRate) {
  Kiln::InterfaceRef<SyntheticAudioSource> source(new SyntheticAudioSource());
  source->Initialize(inStream, inMediaData, inSampleRate);
  return Kiln::InterfaceRef<SN::IAudioSource>(source);
}

Kiln::SInt32 SyntheticAudioSource::Initialize(const Kiln::InterfaceRef<SN::IAudioSource>& inStream,
                                              const CL::BinaryData& inMediaData,
                                              const zepmediatypes::FrameRate& inSampleRate) {
  mStream = inStream;
  mMediaData = inMediaData;
  mSampleRate = inSampleRate;
  // The stream is dereferenced here, so an empty one fails during Create and not at the first
  // read.
  mChannelType = static_cast<Kiln::SInt32>(mStream->GetChannelType());
  mNumChannels = GetChannelCountForChannelType(mChannelType);
  return zepcore::kResult_SuccessNoResult;
}

zepmediatypes::TickTime SyntheticAudioSource::GetDuration() {
  // The duration comes from another interface of the stream, which has to be queried for.
  const Kiln::InterfaceRef<CL::ISource> stream(mStream);
  if (!stream) throw Kiln::NullInterfaceException();
  return stream->GetDuration();
}

Kiln::InterfaceRef<SN::IAudioWaveform> SyntheticAudioSource::CreateAudioWaveform() {
  return CreateAudioWaveformForSyntheticSource(Kiln::InterfaceRef<SyntheticAudioSource>(this));
}

void SyntheticAudioSource::Position(zepmediatypes::TickTime inStart, Kiln::UInt32& outBlock, Kiln::SInt64& outOffset) const {
  // At 65536 frames a block, frame 100000 is block 1, offset 34464. The block number is capped at
  // the largest 32-bit value so that the cast cannot wrap.
  const Kiln::SInt64 frame = std::max<Kiln::SInt64>(0, inStart.ToFrame64(mSampleRate));
  outBlock = static_cast<Kiln::UInt32>(std::min<Kiln::SInt64>(frame / kBlockFrames, 0xFFFFFFFFll));
  outOffset = frame % kBlockFrames;
}

void SyntheticAudioSource::AddBlock(Kiln::UInt32 inBlock, const std::shared_ptr<SN::AudioBuffer>& inBuffer) {
  // Size charged to the cache at 4 bytes a sample: a stereo block is 2 x 65536 x 4 = 524288 bytes.
  const Kiln::UInt64 bytes =
      static_cast<Kiln::UInt64>(inBuffer->GetNumChannels() * static_cast<Kiln::UInt32>(inBuffer->GetNumFrames())) * 4;
  mBlockCache->Insert({inBlock, 0}, SyntheticData{inBuffer}, bytes, kBlockPriority, 0);
}

std::shared_ptr<SN::AudioBuffer> SyntheticAudioSource::GetBlock(Kiln::UInt32 inBlock, Kiln::SInt32& outResult) {
  SyntheticData cached;
  // The shared pointer keeps the samples alive for this reader even if the cache drops the block
  // meanwhile.
  if (mBlockCache->Find({inBlock, 0}, cached)) return cached.mBuffer;
  auto buffer = std::make_shared<SN::AudioBuffer>(kBlockFrames, true);
  buffer->Init(mNumChannels, kBlockFrames);
  // The block number is widened before multiplying: block 65536 starts at frame 4294967296, which
  // would wrap to 0 in 32 bits.
  const Kiln::SInt32 result =
      mStream->GetAudio(mMediaData, *buffer, zepmediatypes::TickTime(Kiln::SInt64(inBlock) * kBlockFrames, mSampleRate), false);
  // What a failed read left is no audio: used for this read only, asked for again by the next.
  if (zepcore::ResultFailed(result))
    outResult = result;
  else
    AddBlock(inBlock, buffer);
  // outResult is written only on failure, so a good block does not hide the failure of an earlier
  // one in the same read.
  return buffer;
}

Kiln::SInt32 SyntheticAudioSource::CopyBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer, bool inGenerate) {
  Kiln::SInt32 result = inGenerate ? zepcore::kResult_SuccessNoResult : zepcore::kResult_Success;
  Kiln::UInt32 block;
  Kiln::SInt64 offset;
  Position(inStart, block, offset);
  // Only the first block can start at an offset. 100000 frames from frame 50000 take 15536 from
  // block 0, 65536 from block 1 and 18928 from block 2.
  for (Kiln::SInt64 at = 0, remaining = ioBuffer.GetNumFrames(); remaining > 0; ++block, offset = 0) {
    const Kiln::SInt64 frames = std::min<Kiln::SInt64>(kBlockFrames - offset, remaining);
    SyntheticData data;
    // GetBlock returns a buffer even when the stream fails, so the silent branch below serves only
    // cached reads. One missing block makes the whole read answer kResult_AudioNotCached, though
    // the blocks found are still copied.
    if (inGenerate)
      data.mBuffer = GetBlock(block, result);
    else if (!mBlockCache->Find({block, 0}, data))
      result = zepcore::kResult_AudioNotCached;
    // Silence written for a missing block also covers the ranges after it; since blocks are
    // handled in ascending order, later cached ones overwrite their part.
    if (data.mBuffer)
      CopyFromBlock(*data.mBuffer, offset, ioBuffer, at, frames);
    else
      ZeroFrom(ioBuffer, at);
    remaining -= frames;
    at += frames;
  }
  ioBuffer.ContentChanged();
  return result;
}

Kiln::SInt32 SyntheticAudioSource::GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer,
                                            zepmediatypes::TickTime inStart, bool) {
  return CopyBlocks(inStart, ioBuffer, true);
}

void SyntheticAudioSource::Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) {
  // Failures end here, as the method returns nothing; a failed block is not cached, so a later
  // GetAudio asks the stream again and reports it.
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
  Kiln::UInt32 block;
  Kiln::SInt64 offset;
  Position(inStart, block, offset);
  Kiln::SInt64 remaining = inFrames;
  // The test comes last so that a count of 0 still loads one block. 10000 frames from frame 60000
  // use 5536 of block 0, leaving 4464, so block 1 is loaded too.
  do {
    GetBlock(block, result);
    remaining -= kBlockFrames - offset;
    offset = 0;
    ++block;
  } while (remaining > 0);
}

Kiln::SInt32 SyntheticAudioSource::ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  if (!mBlockCache) throw Kiln::NullInterfaceException();
  return CopyBlocks(inStart, ioBuffer, false);
}

Kiln::SInt32 SyntheticAudioSource::ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  return ReadCachedAudioReentrant(inStart, ioBuffer);
}

Kiln::InterfaceRef<SN::IAudioWaveformBuffer> SyntheticAudioSource::GetPeakAudio(const CL::BinaryData&,
                                                                              zepmediatypes::TickTime inStart,
                                                                              const zepmediatypes::FrameRate& inPeakRate,
                                                                              Kiln::UInt32 inCount) {
  // Peaks bypass the block cache and need a stream that offers the peak interface.
  const Kiln::InterfaceRef<SN::IPeakAudioSource> peaks(mStream);
  if (!peaks) throw Kiln::NullInterfaceException();
  return peaks->GetPeakAudio(mMediaData, inStart, inPeakRate, inCount);
}

}  // namespace Ost
