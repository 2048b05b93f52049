/*
 * Turns audio into high/low points for drawing, from peak records when zoomed out and from samples
 * when zoomed in. RequestWaveform serves the caller from cached blocks and queues a request when
 * points are left over; GenerateWaveform walks the range block by block and has ComputeBlock make
 * each one the cache lacks. Finished blocks are cached by block number and points rate. Initialize
 * must come before any request, since it sets the channel count that sizes the buffers. After
 * ReleaseSources, a block still to be computed ends with kWaveform_NoSource.
 */
#include "audio/AudioWaveform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/AudioPeakFile.h"
#include "audio/AudioSourceImpl.h"
#include "audio/SyntheticAudioSource.h"
#include "audio/WaveformPoint.h"
#include "kiln/StationUtils.h"
#include "kiln/ThreadedWorkQueue.h"
#include "sonnet/AudioSource.h"
#include "sonnet/AudioWaveformQueue.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

// A rate of the given number of units per second; the zero rate for none.
FrameRate RateOf(double inPerSecond) { return FrameRate::CreateFromValue(inPerSecond); }

}  // namespace

// The lows start at 1 and the highs at -1, the wrong way round, so that the first sample taken in
// replaces both. mShell owns no samples: it is pointed at the channels of mSamples, and
// ReadSamples points it there again with the length of each read.
AudioWaveform::Samples::Samples(Kiln::UInt32 inChannels)
    : mSamples(16, true), mMinValues(inChannels, 1.0f), mMaxValues(inChannels, -1.0f) {
  mSamples.Init(inChannels, kChunkFrames);
  mShell.Init(inChannels);
  mShell.Assign(mSamples.GetChannels(), kChunkFrames);
}

AudioWaveform::AudioWaveform() : mWaveformCache(BlockCache::Create()) {
  Kiln::CriticalSectionLock lock(mStateLock, "AudioWaveform::AudioWaveform");
  mSampleRate = zepmediatypes::kFrameRate_Audio44100;
}

AudioWaveform::~AudioWaveform() = default;

Kiln::InterfaceRef<AudioWaveform> AudioWaveform::Create() { return Kiln::InterfaceRef<AudioWaveform>(new AudioWaveform()); }

// Belongs before the waveform is shared between threads: the channel count is set and later read
// without a lock, while the sample rate has mStateLock.
void AudioWaveform::InitializeFormat(Kiln::UInt32 inChannelType, const FrameRate& inSampleRate) {
  mNumChannels = GetChannelCountForChannelType(static_cast<Kiln::SInt32>(inChannelType));
  Kiln::CriticalSectionLock lock(mStateLock, "AudioWaveform::Initialize");
  mSampleRate = inSampleRate;
}

// The two source references change only with both locks held, so a reader needs just one of them:
// GenerateWaveform looks under mStateLock, the block methods under mSourceLock. Code that takes
// both must take mSourceLock first, as here and in ReleaseSources, or two threads could deadlock.
void AudioWaveform::SetSources(const Kiln::InterfaceRef<AudioSourceImpl>& inSource,
                               const Kiln::InterfaceRef<SyntheticAudioSource>& inSynthetic) {
  Kiln::CriticalSectionLock sourceLock(mSourceLock, "AudioWaveform::Initialize");
  Kiln::CriticalSectionLock stateLock(mStateLock, "AudioWaveform::Initialize");
  mSource = inSource;
  mSyntheticSource = inSynthetic;
}

void AudioWaveform::Initialize(const Kiln::InterfaceRef<AudioSourceImpl>& inSource) {
  if (!inSource) throw Kiln::NullInterfaceException();
  SetSources(inSource, {});
  InitializeFormat(inSource->GetChannelType(), inSource->GetFrameRate());
  // Taken once: a peak file the source creates later is not picked up here. Without one, the peak
  // route needs a source that offers IPeakAudioSource.
  mPeakFile = inSource->GetPeakFile();
}

void AudioWaveform::Initialize(const Kiln::InterfaceRef<SyntheticAudioSource>& inSource) {
  if (!inSource) throw Kiln::NullInterfaceException();
  SetSources({}, inSource);
  InitializeFormat(inSource->GetChannelType(), inSource->GetFrameRate());
}

void AudioWaveform::SetSpeed(double inSpeed) {
  // Zero would make the span in GenerateWaveform zero seconds long, and the points rate divides by
  // it. A new speed needs no clearing of the cache, because it changes the points rate, which is
  // part of the cache key.
  if (!ZEP_INPUT_CONTRACT(inSpeed != 0) || !std::isfinite(inSpeed)) return;
  mSpeed = inSpeed;
}

void AudioWaveform::SetSingleChannel(Kiln::SInt32 inSingleChannel) {
  if (!ZEP_INPUT_CONTRACT(inSingleChannel < static_cast<Kiln::SInt32>(mNumChannels)) ||
      !ZEP_INPUT_CONTRACT(inSingleChannel >= -1))
    return;
  if (inSingleChannel == mSingleChannel) return;
  mSingleChannel = inSingleChannel;
  // The cache key holds no channel, so blocks made for the former choice would otherwise be served
  // for the new one.
  mWaveformCache->Clear();
}

void AudioWaveform::ReleaseSources() {
  // Declared ahead of the locks so that they are destroyed after them: if these are the last
  // references, the sources go away with neither lock held.
  Kiln::InterfaceRef<AudioSourceImpl> source;
  Kiln::InterfaceRef<SyntheticAudioSource> synthetic;
  Kiln::CriticalSectionLock sourceLock(mSourceLock, "AudioWaveform::ReleaseSources");
  Kiln::CriticalSectionLock stateLock(mStateLock, "AudioWaveform::ReleaseSources");
  source.Swap(mSource);
  synthetic.Swap(mSyntheticSource);
}

void AudioWaveform::ResizeBuffer(const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBuffer, Kiln::UInt64 inCount) {
  auto& points = ioBuffer->GetChannelPoints();
  points.clear();
  // One row for each channel, or a single row when one channel is chosen. The zeros matter:
  // ComputeBlockFromPeaks leaves a row untouched when the peaks lack its channel, and it then
  // draws flat.
  points.resize(mSingleChannel == -1 ? mNumChannels : 1, std::vector<Kiln::UInt32>(static_cast<size_t>(inCount), 0u));
  ioBuffer->SetFilledCount(0);
}

Kiln::InterfaceRef<SN::IAudioWaveformBuffer> AudioWaveform::CreateWaveformBuffer(Kiln::UInt64 inPointCount,
                                                                                Kiln::UInt64 inSetting) {
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffer = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
  buffer->SetGeneratorSetting(inSetting);
  ResizeBuffer(buffer, inPointCount);
  return buffer;
}

void AudioWaveform::RequestWaveform(TickTime inStart, TickTime inEnd,
                                    const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer) {
  RequestWaveform(inStart, inEnd, inBuffer, {});
}

void AudioWaveform::RequestWaveform(TickTime inStart, TickTime inEnd,
                                    const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer,
                                    const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder>& inGate) {
  if (!ZEP_INPUT_CONTRACT(inEnd > inStart)) return;
  if (!inBuffer) throw Kiln::NullInterfaceException();
  TickTime retry;
  // A first pass on the calling thread that copies cached blocks only and stops at the first one
  // missing. Its answer is ignored; the filled count tells whether anything is left to queue. A
  // waveform without a source reports all points filled, so nothing is queued for it.
  GenerateWaveform(inStart, inEnd, inBuffer->GetPointCount(), inBuffer, true, inGate, retry);
  if (inBuffer->IsEarlyOut() || inBuffer->GetFilledCount() == inBuffer->GetPointCount()) return;
  Kiln::InterfaceRef<Kiln::IThreadedQueueRequest> request(SN::AudioWaveformRequest::CreateAudioWaveformRequest(
      Kiln::InterfaceRef<SN::IAudioWaveformGenerator>(static_cast<SN::IAudioWaveformGenerator*>(this)), inStart, inEnd,
      inBuffer->GetPointCount(), inBuffer, inGate));
  Kiln::InterfaceRef<Kiln::ThreadedWorkQueue> queue = SN::AudioWaveformQueue::GetQueue();
  if (!queue || !request) throw Kiln::NullInterfaceException();
  queue->QueueRequest(request);
}

void AudioWaveform::PostUpdate(const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer) {
  const Kiln::ImmutableString station = inBuffer->GetStationName();
  if (!station.IsEmpty())
    Kiln::StationUtils::PostMessageToUIThread(station, SN::AudioWaveformUpdate(inBuffer->GetIdentifier()));
}

// Fills the buffer from the start and raises its filled count after each block, so a return midway
// leaves the points before that count usable. outRetryTime is set only when samples are pending.
// With inCacheOnly nothing is computed, and the first block missing from the cache ends the call.
Kiln::SInt32 AudioWaveform::GenerateWaveform(TickTime inStart, TickTime inEnd, Kiln::UInt64 inPointCount,
                                             const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBuffer, bool inCacheOnly,
                                             const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder>&,
                                             TickTime& outRetryTime) {
  if (!ZEP_INPUT_CONTRACT(inEnd > inStart) || !ZEP_INPUT_CONTRACT(inStart >= zepmediatypes::kTime_Zero))
    return zepcore::kResult_Failure;
  if (!ioBuffer) throw Kiln::NullInterfaceException();
  if (SN::AudioWaveformQueue::IsAborted()) return SN::kWaveform_Aborted;

  Scratch scratch;
  bool synthetic = false;
  bool peakSource = false;
  {
    Kiln::CriticalSectionLock lock(mStateLock, "AudioWaveform::GenerateWaveform");
    if (!mSource && !mSyntheticSource) {
      ioBuffer->SetFilledCount(static_cast<Kiln::UInt32>(inPointCount));
      PostUpdate(ioBuffer);
      return SN::kWaveform_NoSource;
    }
    // The source's rate is taken anew on each call. The scratch copy keeps it fixed for the blocks
    // of this call, while PrefetchSamples reads the member.
    mSampleRate = mSource ? mSource->GetFrameRate() : mSyntheticSource->GetFrameRate();
    scratch.mSampleRate = mSampleRate;
    synthetic = !mSource;
    peakSource = mSource && Kiln::InterfaceRef<SN::IPeakAudioSource>(mSource);
  }

  auto& out = ioBuffer->GetChannelPoints();
  if (!synthetic && !mPeakFile && !peakSource) {
    // Nothing to draw from: a flat line.
    for (auto& channel : out) std::fill(channel.begin(), channel.end(), 0u);
    PostUpdate(ioBuffer);
    return zepcore::kResult_Success;
  }
  if (inPointCount == 0) {
    PostUpdate(ioBuffer);
    return zepcore::kResult_Success;
  }

  // Two rates, because the caller's times are not scaled by the speed. For 1000 points from 2 s to
  // 4 s at speed 2, the caller's rate is 500 points a second and the source's is 250. The start is
  // point 1000 by the caller's rate, and by the source's rate that point lies at 4 s, which is the
  // start times the speed.
  const double seconds = (inEnd - inStart).ToSeconds() * mSpeed;
  const FrameRate pointsRate = RateOf(static_cast<double>(inPointCount) / seconds);
  const FrameRate callerPointsRate = RateOf(static_cast<double>(inPointCount) / (inEnd - inStart).ToSeconds());
  if (pointsRate.IsZero() || callerPointsRate.IsZero()) return zepcore::kResult_Failure;
  const Kiln::SInt64 firstPoint = inStart.ToFrame64(callerPointsRate);
  if (firstPoint < 0 || firstPoint / kBlockPoints > std::numeric_limits<Kiln::UInt32>::max()) return zepcore::kResult_Failure;
  // Blocks lie on a fixed grid from time zero, so overlapping requests at the same rate share
  // them. If a block held 100 points, a first point of 250 would mean block 2 at offset 50; 120
  // wanted points would then take 50 from block 2 and 70 from block 3.
  Kiln::UInt32 block = static_cast<Kiln::UInt32>(firstPoint / kBlockPoints);
  Kiln::UInt32 offset = static_cast<Kiln::UInt32>(firstPoint % kBlockPoints);
  Kiln::UInt64 done = 0;
  Kiln::SInt32 result = zepcore::kResult_Success;

  while (done < inPointCount) {
    if (!ioBuffer->IsStillWanted()) return SN::kWaveform_Aborted;
    AudioWaveformData data;
    if (!mWaveformCache->Find({block, 0, pointsRate}, data)) {
      if (inCacheOnly) return SN::kWaveform_NotCached;
      result = ComputeBlock(pointsRate, scratch, block, data);
      if (result == SN::kWaveform_SamplesPending) {
        // The division gives the block in which the range ends; adding 2 reaches one block beyond
        // that block's end. With 100-point blocks and a range ending at point 370, that is 3 + 2 =
        // 5, or point 500. The extra chunk covers the sample route, which reads whole chunks and
        // so runs past the end of a block.
        const Kiln::SInt64 lastBlock = (firstPoint + static_cast<Kiln::SInt64>(inPointCount)) / kBlockPoints + 2;
        outRetryTime = TickTime(lastBlock * kBlockPoints, pointsRate) + TickTime(kChunkFrames, scratch.mSampleRate);
        // The retry reads only what the source has cached: have it load the rest of the range.
        PrefetchSamples(TickTime(Kiln::SInt64(block) * kBlockPoints, pointsRate), outRetryTime);
      }
      if (result < 0) return result;
    }
    if (SN::AudioWaveformQueue::IsAborted()) return SN::kWaveform_Aborted;
    const auto& from = data.mBuffer->GetChannelPoints();
    const Kiln::UInt64 first = done;
    for (size_t c = 0; c < out.size() && c < from.size(); ++c) {
      Kiln::UInt64 at = first;
      for (Kiln::UInt32 o = offset; o < kBlockPoints && at < inPointCount; ++o, ++at)
        if (at < out[c].size()) out[c][at] = from[c][o];
    }
    // Just the first block can start at an offset; later ones are copied from their beginning, and
    // the last is cut at the wanted count.
    done = std::min<Kiln::UInt64>(inPointCount, first + (kBlockPoints - offset));
    if (data.mBuffer->GetSummaryMark()) ioBuffer->SetSummaryMark(true);
    offset = 0;
    ++block;
    ioBuffer->SetFilledCount(static_cast<Kiln::UInt32>(done));
  }
  PostUpdate(ioBuffer);
  return result;
}

// Makes one whole block, whatever part of it the caller wants, and chooses its route. Below the
// threshold the samples are read. From the threshold on, a peak file comes first, then a source
// that offers peaks; a synthetic source uses peaks only when it is longer than
// kSyntheticPeakSeconds. At 48000 samples and 100 points a second, a point stands for 480 samples.
Kiln::SInt32 AudioWaveform::ComputeBlock(const FrameRate& inPointsRate, Scratch& ioScratch, Kiln::UInt32 inBlock,
                                         AudioWaveformData& outBlock) {
  if (SN::AudioWaveformQueue::IsAborted()) return SN::kWaveform_Aborted;
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> block = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
  ResizeBuffer(block, kBlockPoints);
  bool audioSourceCase = false;
  Kiln::InterfaceRef<SyntheticAudioSource> synthetic;
  {
    Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::ComputeBlock");
    if (!mSource && !mSyntheticSource) return SN::kWaveform_NoSource;
    audioSourceCase = static_cast<bool>(mSource);
    synthetic = mSyntheticSource;
  }
  // Samples per point: the two rates' ticks per unit, so that block times and sample positions agree.
  const double samplesPerPoint =
      static_cast<double>(inPointsRate.GetTicksPerFrame()) / static_cast<double>(ioScratch.mSampleRate.GetTicksPerFrame());
  if (samplesPerPoint >= 1.0) block->SetSummaryMark(true);

  bool peaks = false;
  if (samplesPerPoint >= kPeakRouteSamplesPerPoint) {
    if (mPeakFile) {
      peaks = true;
    } else if (audioSourceCase) {
      Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::ComputeBlock");
      // The source is looked at again because it may have been released since audioSourceCase was
      // set.
      peaks = mSource && Kiln::InterfaceRef<SN::IPeakAudioSource>(mSource);
    } else {
      peaks = synthetic && synthetic->GetDuration().ToSeconds() > kSyntheticPeakSeconds;
    }
  }
  const Kiln::SInt32 result =
      peaks ? ComputeBlockFromPeaks(inPointsRate, samplesPerPoint, inBlock, audioSourceCase, ioScratch, block)
            : ComputeBlockFromSamples(inPointsRate, samplesPerPoint, inBlock, audioSourceCase, ioScratch, block);
  if (result < 0) return result;
  // A negative size factor counts as zero; cast to unsigned it would become a huge size. Failed
  // and pending blocks have returned by now, so they are not cached and a later call computes them
  // again.
  const Kiln::UInt64 bytes = static_cast<Kiln::UInt64>(std::max(0, block->GetSizeFactor())) * block->GetPointCount() * 2;
  mWaveformCache->Insert({inBlock, 0, inPointsRate}, AudioWaveformData{block}, bytes, 0, 0);
  outBlock.mBuffer = block;
  return zepcore::kResult_Success;
}

bool AudioWaveform::PastConformed(TickTime inTime) {
  Kiln::InterfaceRef<AudioSourceImpl> source;
  {
    Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::PastConformed");
    source = mSource;
  }
  // A time exactly at the conformed end counts as past it. A synthetic waveform has no mSource and
  // so is never past.
  return source && !source->IsComplete(false) && inTime >= source->GetLockedConformedDuration();
}

Kiln::SInt32 AudioWaveform::ComputeBlockFromPeaks(const FrameRate& inPointsRate, double inSamplesPerPoint,
                                                  Kiln::UInt32 inBlock, bool inAudioSourceCase, const Scratch& inScratch,
                                                  const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBlock) {
  // At least 1 on this route, because ComputeBlock comes here only from the threshold on; each
  // point therefore spans one or more records. With 2.5 records a point and 100-point blocks,
  // block 1 starts at record 250 and asks for 251, one more than the 250 its points use.
  const double recordsPerPoint = inSamplesPerPoint / kPeakRouteSamplesPerPoint;
  const double blockStart = static_cast<double>(inBlock) * kBlockPoints;
  const double firstRecord = std::trunc(blockStart * recordsPerPoint);
  const double recordCount = 1.0 + std::floor(kBlockPoints * recordsPerPoint);
  if (firstRecord > std::numeric_limits<Kiln::UInt32>::max() || recordCount > std::numeric_limits<Kiln::UInt32>::max())
    return zepcore::kResult_Failure;
  const Kiln::UInt32 first = static_cast<Kiln::UInt32>(firstRecord);
  const Kiln::UInt32 count = static_cast<Kiln::UInt32>(recordCount);
  // One record stands for 256 samples: at 48000 samples a second that is 187.5 records a second.
  const FrameRate peakRate = FrameRate::Create(inScratch.mSampleRate.GetTicksPerFrame() * 256);
  const TickTime blockTime(Kiln::SInt64(inBlock) * kBlockPoints, inPointsRate);

  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> answer;
  if (inAudioSourceCase) {
    {
      Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::ComputeBlockFromPeaks");
      if (!mSource) return SN::kWaveform_NoSource;
    }
    // Checked at the end of the records wanted, not at their start, so a block that is only partly
    // conformed is not built and cached with a missing tail.
    if (PastConformed(blockTime + TickTime(count, peakRate))) return SN::kWaveform_PeaksPending;
  }
  if (mPeakFile) {
    // The peak file is addressed by record number, the other two sources by time and rate.
    mPeakFile->GetWaveform(answer, first, count);
  } else if (inAudioSourceCase) {
    Kiln::InterfaceRef<SN::IPeakAudioSource> peaks;
    {
      Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::ComputeBlockFromPeaks");
      peaks = Kiln::InterfaceRef<SN::IPeakAudioSource>(mSource);
    }
    if (peaks) answer = peaks->GetPeakAudio(CL::BinaryData(), blockTime, peakRate, count);
  } else {
    Kiln::InterfaceRef<SyntheticAudioSource> synthetic;
    {
      Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::ComputeBlockFromPeaks");
      synthetic = mSyntheticSource;
    }
    if (!synthetic) return SN::kWaveform_NoSource;
    answer = synthetic->GetPeakAudio(CL::BinaryData(), blockTime, peakRate, count);
  }
  if (!answer) throw Kiln::NullInterfaceException();

  const auto& records = answer->GetChannelPoints();
  auto& points = ioBlock->GetChannelPoints();
  for (size_t v = 0; v < points.size(); ++v) {
    const size_t channel = mSingleChannel == -1 ? v : static_cast<size_t>(mSingleChannel);
    if (channel >= records.size()) continue;
    const std::vector<Kiln::UInt32>& from = records[channel];
    for (Kiln::UInt32 i = 1; i <= kBlockPoints; ++i) {
      // Both ends are cut down the same way, so neighbouring points neither skip nor share a
      // record. At 2.5 records a point, the first four points take records 0-1, 2-4, 5-6 and 7-9.
      const size_t lo = static_cast<size_t>(std::trunc((i - 1) * recordsPerPoint));
      const size_t hi = std::min(from.size(), static_cast<size_t>(std::trunc(i * recordsPerPoint)));
      int16_t high = std::numeric_limits<int16_t>::min();
      int16_t low = std::numeric_limits<int16_t>::max();
      for (size_t r = lo; r < hi; ++r) {
        high = std::max(high, WaveformPointMax(from[r]));
        low = std::min(low, WaveformPointMin(from[r]));
      }
      // Past the last record the range is empty, and the starting extremes would be packed the
      // wrong way round; such a point is flat instead.
      points[v][i - 1] = lo < hi ? PackWaveformPoint(high, low) : 0u;
    }
  }
  ioBlock->SetFilledCount(kBlockPoints);
  return zepcore::kResult_Success;
}

// outGone tells a released source from one that lacks the interface. Both give an empty reference,
// but ReadSamples reports the first and throws on the second, while PrefetchSamples just returns.
Kiln::InterfaceRef<SN::IAsyncAudioSource> AudioWaveform::AsyncSource(bool& outGone) {
  Kiln::CriticalSectionLock lock(mSourceLock, "AudioWaveform::AsyncSource");
  outGone = !mSource && !mSyntheticSource;
  if (mSource) return Kiln::InterfaceRef<SN::IAsyncAudioSource>(mSource);
  return Kiln::InterfaceRef<SN::IAsyncAudioSource>(mSyntheticSource);
}

// inFrames must not exceed kChunkFrames, the room in mSamples, since the shell only points into
// it. False with outGone unset means that the cached read failed, which the block methods report
// as samples pending.
bool AudioWaveform::ReadSamples(TickTime inStart, Kiln::SInt64 inFrames, Samples& ioSamples, bool& outGone) {
  const Kiln::InterfaceRef<SN::IAsyncAudioSource> async = AsyncSource(outGone);
  if (outGone) return false;
  if (!async) throw Kiln::NullInterfaceException();
  ioSamples.mShell.Assign(ioSamples.mSamples.GetChannels(), inFrames);
  return zepcore::ResultSucceeded(async->ReadCachedAudioReentrant(inStart, ioSamples.mShell));
}

void AudioWaveform::PrefetchSamples(TickTime inFrom, TickTime inTo) {
  bool gone = false;
  const Kiln::InterfaceRef<SN::IAsyncAudioSource> async = AsyncSource(gone);
  if (!async) return;
  FrameRate rate;
  {
    Kiln::CriticalSectionLock lock(mStateLock, "AudioWaveform::PrefetchSamples");
    rate = mSampleRate;
  }
  // From the pre-roll of the block on.
  const Kiln::SInt64 from = std::max<Kiln::SInt64>(0, inFrom.ToFrame64(rate) - kChunkFrames);
  const Kiln::SInt64 to = inTo.ToFrame64(rate);
  if (to > from) async->Prefetch(TickTime(from, rate), to - from);
}

Kiln::SInt32 AudioWaveform::ComputeBlockFromSamples(const FrameRate& inPointsRate, double inSamplesPerPoint,
                                                    Kiln::UInt32 inBlock, bool inAudioSourceCase, Scratch& ioScratch,
                                                    const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBlock) {
  const FrameRate& sampleRate = ioScratch.mSampleRate;
  const TickTime blockTime(Kiln::SInt64(inBlock) * kBlockPoints, inPointsRate);
  const double blockSamples = static_cast<double>(inBlock) * inSamplesPerPoint * kBlockPoints;
  // A point ends once counted reaches boundary, and counted starts one short of it, so the block's
  // first sample completes its first point. At 2.5 samples a point, block 0 starts with x 2.5,
  // counted 2 and boundary 3: points end at samples 0, 3, 5 and 8. Keeping the fraction of the
  // block's start stops rounding from building up from block to block.
  double x = (blockSamples - std::trunc(blockSamples)) + inSamplesPerPoint;
  const double w = std::floor(x);
  double boundary = w + 1;
  double counted = w;
  if (!ioScratch.mSamples) ioScratch.mSamples = std::make_unique<Samples>(mNumChannels);
  Samples& samples = *ioScratch.mSamples;
  std::vector<float>& lows = samples.mMinValues;
  std::vector<float>& highs = samples.mMaxValues;
  // The scratch is shared by the blocks of one GenerateWaveform call, so the extremes left by the
  // block before must go.
  std::fill(lows.begin(), lows.end(), 1.0f);
  std::fill(highs.begin(), highs.end(), -1.0f);
  const Kiln::UInt32 channels = mNumChannels;
  const auto takeIn = [&](Kiln::SInt64 inFrame) {
    for (Kiln::UInt32 c = 0; c < channels; ++c) {
      const float v = samples.mSamples.GetChannel(c)[inFrame];
      lows[c] = std::min(lows[c], v);
      highs[c] = std::max(highs[c], v);
    }
  };
  bool gone = false;

  if (blockTime > zepmediatypes::kTime_Zero) {
    // The first point also covers the samples just before the block, at most one chunk of them. At
    // least one is read even when a point spans less than a sample, so that the first point joins
    // the block before. Block 0 has nothing before it.
    const Kiln::SInt64 preroll = std::max<Kiln::SInt64>(1, std::min<Kiln::SInt64>(static_cast<Kiln::SInt64>(w), kChunkFrames));
    const TickTime prerollStart = blockTime - TickTime(preroll, sampleRate);
    if (!ReadSamples(prerollStart, preroll, samples, gone)) return gone ? SN::kWaveform_NoSource : SN::kWaveform_SamplesPending;
    for (Kiln::SInt64 j = 0; j < preroll; ++j) takeIn(j);
  }

  auto& points = ioBlock->GetChannelPoints();
  Kiln::UInt32 made = 0;
  TickTime readTime = blockTime;
  while (made < kBlockPoints) {
    if (SN::AudioWaveformQueue::IsAborted()) return SN::kWaveform_Aborted;
    const TickTime chunkEnd = readTime + TickTime(kChunkFrames, sampleRate);
    if (inAudioSourceCase && PastConformed(chunkEnd)) return SN::kWaveform_NoSource;
    if (!ReadSamples(readTime, kChunkFrames, samples, gone)) return gone ? SN::kWaveform_NoSource : SN::kWaveform_SamplesPending;
    readTime = chunkEnd;
    for (Kiln::SInt64 j = 0; j < kChunkFrames && made < kBlockPoints; ++j) {
      takeIn(j);
      counted += 1;
      if (counted < boundary) continue;
      // One sample can complete several points when zoomed in. At 0.25 samples a point, sample 0
      // of block 0 gives three points and sample 1 the next four, each group with the same high
      // and low.
      while (counted >= boundary && made < kBlockPoints) {
        for (size_t v = 0; v < points.size(); ++v) {
          const Kiln::UInt32 c = mSingleChannel == -1 ? static_cast<Kiln::UInt32>(v) : static_cast<Kiln::UInt32>(mSingleChannel);
          if (c < channels) points[v][made] = MakeWaveformPoint(highs[c], lows[c]);
        }
        ioBlock->SetFilledCount(made + 1);
        x += inSamplesPerPoint;
        boundary = std::floor(x) + 1;
        ++made;
      }
      // The next point starts from the sample that ended this one, not from empty extremes, so
      // neighbouring points share a value and the drawn line has no gaps.
      for (Kiln::UInt32 c = 0; c < channels; ++c) lows[c] = highs[c] = samples.mSamples.GetChannel(c)[j];
    }
  }
  return zepcore::kResult_Success;
}

Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveformForFileSource(const Kiln::InterfaceRef<AudioSourceImpl>& inSource) {
  Kiln::InterfaceRef<AudioWaveform> waveform = AudioWaveform::Create();
  waveform->Initialize(inSource);
  return Kiln::InterfaceRef<SN::IAudioWaveform>(waveform);
}

Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveformForSyntheticSource(
    const Kiln::InterfaceRef<SyntheticAudioSource>& inSource) {
  Kiln::InterfaceRef<AudioWaveform> waveform = AudioWaveform::Create();
  waveform->Initialize(inSource);
  return Kiln::InterfaceRef<SN::IAudioWaveform>(waveform);
}

// AudioSourceQueue::StopAndWait calls this when shutting down and ClearAudioWaveformQueue for a
// plain stop, in both cases before it waits for its own worker.
void ShutdownAudioWaveformQueue() { SN::AudioWaveformQueue::Shutdown(); }

void ClearAudioWaveformQueue() { SN::AudioWaveformQueue::Clear(); }

}  // namespace Ost
