#pragma once
// What the waveform tests share: a scripted source on the real source base holding a tone per
// channel, with a real peak file, and the points a view must show, worked out from the samples alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ScriptedAudioSource.h"
#include "audio/AudioPeakFile.h"
#include "audio/AudioWaveform.h"
#include "audio/WaveformPoint.h"
#include "sonnet/AudioWaveformQueue.h"
#include "support/TempDir.h"
#include "support/TimeScale.h"

namespace wftest::waveform {

using wftest::ScriptedAudioSource;
using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;


inline constexpr Kiln::SInt64 kFrames = 3 * Ost::AudioSourceImpl::kBlockFrames;
inline const FrameRate kRate = zepmediatypes::kFrameRate_Audio48000;

// A tone per channel: its own amplitude and phase, so that channels mixed up show.
inline float Tone(Kiln::UInt32 inChannel, Kiln::SInt64 inFrame, float inScale = 1.0f) {
  const double amplitude = (0.95 - 0.05 * inChannel) * inScale;
  return static_cast<float>(amplitude * std::sin(2 * M_PI * 440.0 * double(inFrame) / 48000.0 + 0.3 * inChannel));
}

using Ost::WaveformPointMax;
using Ost::WaveformPointMin;

// Samples per point of a view of inCount points over inSeconds: the points rate in whole ticks.
inline double SamplesPerPoint(Kiln::UInt64 inCount, double inSeconds) {
  return double(FrameRate::CreateFromValue(double(inCount) / inSeconds).GetTicksPerFrame()) /
         double(kRate.GetTicksPerFrame());
}

// The point a view at inSamplesPerPoint shows at global point inPoint, from the samples alone. From
// samples (below 256 per point) a point spans from the sample where the one before it was made to
// the sample where it is made, both included; from peak records it spans whole records of 256.
inline Kiln::UInt32 Expected(const std::function<float(Kiln::UInt32, Kiln::SInt64)>& inSignal, Kiln::UInt32 inChannel,
                      Kiln::SInt64 inPoint, double inSamplesPerPoint) {
  const Kiln::SInt64 block = inPoint / 128;
  Kiln::SInt64 lo, hi;  // inclusive
  if (inSamplesPerPoint >= 256) {
    const double perRecord = inSamplesPerPoint / 256;
    const Kiln::SInt64 first = Kiln::SInt64(std::trunc(double(block * 128) * perRecord));
    const Kiln::SInt64 i = inPoint % 128 + 1;
    lo = 256 * (first + Kiln::SInt64(std::trunc(double(i - 1) * perRecord)));
    hi = 256 * (first + Kiln::SInt64(std::trunc(double(i) * perRecord))) - 1;
  } else {
    const double x = double(block * 128) * inSamplesPerPoint;
    const Kiln::SInt64 w = Kiln::SInt64(std::floor(x - std::trunc(x) + inSamplesPerPoint));
    const auto made = [&](Kiln::SInt64 q) { return Kiln::SInt64(std::floor(double(q + 1) * inSamplesPerPoint)) - w; };
    hi = made(inPoint);
    lo = inPoint % 128 == 0 ? made(inPoint - 1) - (w == 0 ? 1 : 0) : made(inPoint - 1);
    lo = std::max<Kiln::SInt64>(0, lo);
  }
  float high = -1, low = 1;
  for (Kiln::SInt64 f = lo; f <= hi; ++f) {
    const float v = f < kFrames ? inSignal(inChannel, f) : 0.0f;
    high = std::max(high, v);
    low = std::min(low, v);
  }
  return Ost::MakeWaveformPoint(high, low);
}

inline bool Near(Kiln::UInt32 inGot, Kiln::UInt32 inWant) {
  return std::abs(WaveformPointMax(inGot) - WaveformPointMax(inWant)) <= 1 && std::abs(WaveformPointMin(inGot) - WaveformPointMin(inWant)) <= 1;
}

// A source of kFrames frames whose blocks are all written, complete, with a committed peak file.
struct TestSource {
  TestSource(const wftest::TempDir& inDir, Kiln::UInt32 inChannelType,
             std::function<float(Kiln::UInt32, Kiln::SInt64)> inSignal, bool inComplete = true, bool inPeaks = true)
      : mSignal(std::move(inSignal)) {
    mSource = ScriptedAudioSource::Create(inChannelType, kRate, kFrames);
    mSource->SetSignal(mSignal);
    for (Kiln::UInt32 b = 0; b < mSource->GetBlockCount(); ++b)
      mSource->SetBlock(b, ScriptedAudioSource::BlockState::kWritten);
    if (inPeaks) WritePeaks(inDir);
    if (inComplete) mSource->PurgeBlockCache();  // the scripted source's way to say complete
    mWaveform = Kiln::InterfaceRef<SN::IAudioWaveformGenerator>(mSource->CreateAudioWaveform());
  }

  void WritePeaks(const wftest::TempDir& inDir) {
    static int sCount = 0;
    ASSERT_GE(mSource->CreatePeakFile(inDir.UTF16("peaks" + std::to_string(++sCount) + ".pek"), u"instance",
                                      Kiln::Guid{std::string_view("{6B1C2B1E-0F5D-4B8A-9B7E-3C2D1A0F9E8D}")}),
              0);
    Kiln::InterfaceRef<Ost::AudioPeakFile> peaks = mSource->GetPeakFile();
    SN::AudioBuffer buffer(16, true);
    const Kiln::UInt32 channels = mSource->GetChannelCount();
    buffer.Init(channels, Ost::AudioSourceImpl::kBlockFrames);
    for (Kiln::SInt64 at = 0; at < kFrames; at += buffer.GetNumFrames()) {
      for (Kiln::UInt32 c = 0; c < channels; ++c)
        for (Kiln::SInt64 f = 0; f < buffer.GetNumFrames(); ++f) buffer.GetChannel(c)[f] = mSignal(c, at + f);
      peaks->AddAudio(buffer);
    }
    ASSERT_EQ(peaks->CommitAudio(), 0);
  }

  // Requests the view and waits until the queue is finished with it.
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> Draw(Kiln::UInt64 inCount, TickTime inStart, TickTime inEnd) {
    auto buffer = mWaveform->CreateWaveformBuffer(inCount, 0);
    auto gate = SN::CreateAudioWaveformWaitableGateHolder();
    mWaveform->RequestWaveform(inStart, inEnd, buffer, gate);
    if (buffer->GetFilledCount() < inCount) {
      EXPECT_TRUE(gate->Wait(wftest::ScaledMs(60000)));
    }
    return buffer;
  }

  std::function<float(Kiln::UInt32, Kiln::SInt64)> mSignal;
  Kiln::InterfaceRef<ScriptedAudioSource> mSource;
  Kiln::InterfaceRef<SN::IAudioWaveformGenerator> mWaveform;
};

// Every point of every vector of the buffer against the samples; inChannel -1 for all channels.
inline void ExpectPoints(const TestSource& inSource, const Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& inBuffer,
                  Kiln::SInt64 inFirstPoint, double inSamplesPerPoint, Kiln::SInt32 inChannel = -1) {
  const auto& vectors = inBuffer->GetChannelPoints();
  ASSERT_EQ(vectors.size(), inChannel == -1 ? inSource.mSource->GetChannelCount() : 1u);
  ASSERT_EQ(inBuffer->GetFilledCount(), inBuffer->GetPointCount());
  int wrong = 0;
  for (size_t v = 0; v < vectors.size(); ++v) {
    const Kiln::UInt32 channel = inChannel == -1 ? Kiln::UInt32(v) : Kiln::UInt32(inChannel);
    for (size_t p = 0; p < vectors[v].size(); ++p) {
      const Kiln::UInt32 want = Expected(inSource.mSignal, channel, inFirstPoint + Kiln::SInt64(p), inSamplesPerPoint);
      if (Near(vectors[v][p], want) || ++wrong > 5) continue;
      ADD_FAILURE() << "channel " << channel << " point " << inFirstPoint + Kiln::SInt64(p) << ": got "
                      << WaveformPointMax(vectors[v][p]) << "/" << WaveformPointMin(vectors[v][p]) << ", want " << WaveformPointMax(want) << "/"
                      << WaveformPointMin(want);
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace wftest::waveform
