#pragma once
// The display waveform of one audio source: per point and channel the pair {maximum, minimum} over
// the audio the point covers. Points are computed in blocks of 128, from the source's peak records
// when at least 256 samples fall on a point and from its samples otherwise, and blocks are kept per
// points rate in a cache the media manager may purge, so a redraw at the same zoom costs lookups.
// A request is answered from that cache at once as far as it goes; the rest is computed on the
// waveform queue, one request at a time.
#include <memory>
#include <vector>

#include "calder/MediaMap.h"
#include "kiln/CriticalSection.h"
#include "kiln/WeakReference.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioSource.h"
#include "sonnet/AudioWaveform.h"
#include "zepmediatypes/FrameRate.h"

namespace Ost {

class AudioPeakFile;
class AudioSourceImpl;
class SyntheticAudioSource;

class AudioWaveform final : public SN::IAudioWaveform,
                            public SN::IAudioWaveformGenerator,
                            public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(SN::IAudioWaveform, SN::IAudioWaveformGenerator, Kiln::IWeakReferenceCapable)

 public:
  static constexpr Kiln::UInt32 kBlockPoints = 128;
  // Samples are read in chunks of this many frames.
  static constexpr Kiln::UInt32 kChunkFrames = 16384;
  // At this many samples per point and more, points come from peak records.
  static constexpr double kPeakRouteSamplesPerPoint = 256.0;
  // A synthetic source longer than this (seconds) is drawn from its stream's peaks at such zooms.
  static constexpr double kSyntheticPeakSeconds = 300.0;

  // Blocks are found by points rate, then block index; the serial is the cache's.
  struct AudioWaveformDataKey {
    Kiln::UInt32 mBlockIndex = 0;
    Kiln::UInt64 mSerial = 0;
    zepmediatypes::FrameRate mPointsRate;
    bool operator<(const AudioWaveformDataKey& inOther) const {
      if (mPointsRate != inOther.mPointsRate) return mPointsRate < inOther.mPointsRate;
      return mBlockIndex < inOther.mBlockIndex;
    }
  };
  struct AudioWaveformData {
    Kiln::InterfaceRef<SN::IAudioWaveformBuffer> mBuffer;
  };
  struct AudioWaveformDataSearcher {};
  using BlockCache = CL::MediaMap<AudioWaveformDataKey, AudioWaveformData, AudioWaveformDataSearcher>;

  static Kiln::InterfaceRef<AudioWaveform> Create();
  void Initialize(const Kiln::InterfaceRef<AudioSourceImpl>& inSource);
  void Initialize(const Kiln::InterfaceRef<SyntheticAudioSource>& inSource);

  // SN::IAudioWaveform
  void SetSpeed(double inSpeed) override;
  // -1 draws every channel; a change empties the block cache, whose blocks hold the old selection.
  void SetSingleChannel(Kiln::SInt32 inSingleChannel) override;
  Kiln::InterfaceRef<SN::IAudioWaveform> GetSelfRef() override {
    return Kiln::InterfaceRef<SN::IAudioWaveform>(static_cast<SN::IAudioWaveform*>(this));
  }

  // SN::IAudioWaveformGenerator
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> CreateWaveformBuffer(Kiln::UInt64 inPointCount,
                                                                    Kiln::UInt64 inSetting) override;
  void RequestWaveform(zepmediatypes::TickTime inStart, zepmediatypes::TickTime inEnd,
                       const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer) override;
  // Fills what the cache holds now and queues the rest, unless the buffer is full or asks for no
  // more; the gate (may be empty) opens when the queued request is finished with.
  void RequestWaveform(zepmediatypes::TickTime inStart, zepmediatypes::TickTime inEnd,
                       const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer,
                       const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder>& inGate) override;
  // Fills the buffer's points over [inStart, inEnd) and posts an update to its station; answers 0
  // or one of the SN::kWaveform_ results. A cache-only pass computes nothing.
  Kiln::SInt32 GenerateWaveform(zepmediatypes::TickTime inStart, zepmediatypes::TickTime inEnd,
                                Kiln::UInt64 inPointCount, const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBuffer,
                                bool inCacheOnly, const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder>& inGate,
                                zepmediatypes::TickTime& outRetryTime) override;
  // From now on generation answers SN::kWaveform_NoSource.
  void ReleaseSources() override;

  // The buffer gets one vector of inCount empty points per channel drawn, and nothing filled.
  void ResizeBuffer(const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBuffer, Kiln::UInt64 inCount);

  Kiln::InterfaceRef<BlockCache> GetBlockCache() const { return mWaveformCache; }
  Kiln::UInt32 GetNumChannels() const { return mNumChannels; }

 private:
  // What the block computations of one generation work in: the sample rate it started with and,
  // made on the first block drawn from samples, the reads (one array per channel of the source) and
  // the running extremes. Each generation has its own, so computations of any waveforms may run at
  // once.
  struct Samples {
    explicit Samples(Kiln::UInt32 inChannels);
    SN::AudioBuffer mSamples;
    SN::AudioBufferShell mShell;
    std::vector<float> mMinValues;
    std::vector<float> mMaxValues;
  };
  struct Scratch {
    zepmediatypes::FrameRate mSampleRate;
    std::unique_ptr<Samples> mSamples;
  };

  AudioWaveform();
  ~AudioWaveform() override;

  void SetSources(const Kiln::InterfaceRef<AudioSourceImpl>& inSource,
                  const Kiln::InterfaceRef<SyntheticAudioSource>& inSynthetic);
  void InitializeFormat(Kiln::UInt32 inChannelType, const zepmediatypes::FrameRate& inSampleRate);
  Kiln::SInt32 ComputeBlock(const zepmediatypes::FrameRate& inPointsRate, Scratch& ioScratch, Kiln::UInt32 inBlock,
                            AudioWaveformData& outBlock);
  Kiln::SInt32 ComputeBlockFromPeaks(const zepmediatypes::FrameRate& inPointsRate, double inSamplesPerPoint,
                                     Kiln::UInt32 inBlock, bool inAudioSourceCase, const Scratch& inScratch,
                                     const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBlock);
  Kiln::SInt32 ComputeBlockFromSamples(const zepmediatypes::FrameRate& inPointsRate, double inSamplesPerPoint,
                                       Kiln::UInt32 inBlock, bool inAudioSourceCase, Scratch& ioScratch,
                                       const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& ioBlock);
  // The source's cached reads; empty with outGone when no source is left.
  Kiln::InterfaceRef<SN::IAsyncAudioSource> AsyncSource(bool& outGone);
  // One cached read of inFrames frames at inStart into the scratch; false when it failed or no
  // source is left (outGone).
  bool ReadSamples(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames, Samples& ioSamples, bool& outGone);
  // Loads the source's audio from inFrom to inTo into its cache, so that a later pass finds it.
  void PrefetchSamples(zepmediatypes::TickTime inFrom, zepmediatypes::TickTime inTo);
  // The audio source's own incomplete state reaches inTime: its audio or peaks are not there yet.
  bool PastConformed(zepmediatypes::TickTime inTime);
  void PostUpdate(const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer);

  Kiln::CriticalSection mSourceLock;
  Kiln::CriticalSection mStateLock;
  Kiln::InterfaceRef<AudioSourceImpl> mSource;           // guarded by both locks
  Kiln::InterfaceRef<SyntheticAudioSource> mSyntheticSource;  // guarded by both locks
  Kiln::UInt32 mNumChannels = 0;
  zepmediatypes::FrameRate mSampleRate WF_GUARDED_BY(mStateLock);
  double mSpeed = 1.0;
  Kiln::SInt32 mSingleChannel = -1;
  Kiln::InterfaceRef<AudioPeakFile> mPeakFile;
  const Kiln::InterfaceRef<BlockCache> mWaveformCache;
};

Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveformForFileSource(const Kiln::InterfaceRef<AudioSourceImpl>& inSource);
Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveformForSyntheticSource(
    const Kiln::InterfaceRef<SyntheticAudioSource>& inSource);

// Stop the waveform queue for good, or drop what it has pending.
void ShutdownAudioWaveformQueue();
void ClearAudioWaveformQueue();

}  // namespace Ost
