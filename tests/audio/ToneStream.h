#pragma once
// An importer's audio stream of known samples whose reads and failures a test fixes, and what a
// conform of it to another rate holds.
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "calder/ISource.h"
#include "sonnet/AudioResampler.h"
#include "sonnet/AudioSource.h"
#include "zepcore/ResultCodes.h"

namespace wftest {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

// Channel-planar audio: one vector of frames per channel.
using Planes = std::vector<std::vector<float>>;

inline constexpr Kiln::SInt64 kBlock = 65536;
inline constexpr Kiln::UInt32 kStereo = 1;
inline const FrameRate k44 = zepmediatypes::kFrameRate_Audio44100;
inline const FrameRate k48 = zepmediatypes::kFrameRate_Audio48000;

// The frames of the rate that a time covers, a begun frame counting whole.
inline Kiln::SInt64 FramesOf(TickTime inTime, const FrameRate& inRate) {
  const Kiln::SInt64 per = inRate.GetTicksPerFrame();
  return inTime.GetTicks() / per + (inTime.GetTicks() % per != 0 ? 1 : 0);
}

// Sample f of channel c of the stream below: a tone per channel and a little noise.
inline float ToneSample(Kiln::UInt32 c, Kiln::SInt64 f) {
  const Kiln::UInt32 noise = static_cast<Kiln::UInt32>(f * 2654435761u + c * 40503u);
  return static_cast<float>(0.8 * std::sin(0.0313 * (c + 1) * static_cast<double>(f)) +
                            0.1 * ((noise >> 8) / 8388608.0 - 1.0));
}

// An importer's audio stream whose samples, reads and failures the test fixes.
class ToneStream final : public CL::ISource, public SN::IAudioSource, public SN::ISequentialAudioSource {
  KILN_IMPLEMENT_UNKNOWN(CL::ISource, SN::IAudioSource, SN::ISequentialAudioSource)

 public:
  struct Setup {
    FrameRate mRate = k44;
    Kiln::SInt64 mFrames = 3 * kBlock;
    bool mSequentialOnly = false;
    bool mSeparateSequential = false;
    Kiln::SInt64 mFailFrom = -1;  // a read that reaches this frame fails
  };
  explicit ToneStream(Setup inSetup) : mSetup(inSetup) {}

  TickTime GetDuration() override { return TickTime(mSetup.mFrames, mSetup.mRate); }
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override { return Kiln::InterfaceRef<CL::ISource>(this); }
  FrameRate GetFrameRate() override { return mSetup.mRate; }
  Kiln::UInt32 GetChannelType() override { return kStereo; }
  Kiln::UInt32 GetSampleType() override { return 6; }
  Kiln::SInt32 GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer, TickTime inStart, bool) override {
    ++mRandomReads;
    return Fill(ioBuffer, inStart.ToFrame64(mSetup.mRate));
  }
  bool RequiresSequentialReads() override { return mSetup.mSequentialOnly; }
  bool HasSeparateSequentialAudio() override { return mSetup.mSeparateSequential; }
  Kiln::SInt32 GetNextAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer, bool inRestart) override {
    if (inRestart) mNext = 0, ++mRestarts;
    ++mSequentialReads;
    const Kiln::SInt32 result = Fill(ioBuffer, mNext);
    mNext += ioBuffer.GetNumFrames();
    return result;
  }

  // The whole stream, and silence after it up to inFrames.
  Planes Samples(Kiln::SInt64 inFrames) const {
    Planes planes(2, std::vector<float>(static_cast<size_t>(inFrames), 0.0f));
    for (Kiln::UInt32 c = 0; c < 2; ++c)
      for (Kiln::SInt64 f = 0; f < std::min(inFrames, mSetup.mFrames); ++f) planes[c][f] = ToneSample(c, f);
    return planes;
  }

  // Runs at every read, on the reading thread, with the read's first frame.
  std::function<void(Kiln::SInt64)> mOnRead;
  std::atomic<int> mRandomReads{0};
  std::atomic<int> mSequentialReads{0};
  std::atomic<int> mRestarts{0};

 private:
  // An importer that is strict about its end: a read across it fails, as does one that reaches the
  // failing frame.
  Kiln::SInt32 Fill(SN::AudioBuffer& ioBuffer, Kiln::SInt64 inFirst) {
    if (mOnRead) mOnRead(inFirst);
    const Kiln::SInt64 end = inFirst + ioBuffer.GetNumFrames();
    const bool fails = end > mSetup.mFrames || (mSetup.mFailFrom >= 0 && end > mSetup.mFailFrom);
    for (Kiln::UInt32 c = 0; c < ioBuffer.GetNumChannels(); ++c)
      for (Kiln::SInt64 f = 0; f < ioBuffer.GetNumFrames(); ++f)
        ioBuffer.GetChannel(c)[f] = fails || inFirst + f >= mSetup.mFrames ? 0.0f : ToneSample(c, inFirst + f);
    ioBuffer.ContentChanged();
    return fails ? zepcore::kResult_FileReadFailed : zepcore::kResult_SuccessNoResult;
  }

  Setup mSetup;
  Kiln::SInt64 mNext = 0;
};

// What a conform of inSource (frames at inRate, silence after them) to inTarget holds: the samples
// themselves at the same rate, else one run of the streaming converter over the whole of them.
inline Planes ExpectedConform(const std::function<Planes(Kiln::SInt64)>& inSource, const FrameRate& inRate,
                       Kiln::SInt64 inFrames, const FrameRate& inTarget) {
  const Kiln::SInt64 frames = FramesOf(TickTime(inFrames, inRate), inTarget);
  if (inRate == inTarget) return inSource(frames);
  auto resampler = SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
  const Planes input = inSource(resampler->Initialize(inRate, inTarget, 2, false) == 0 ? resampler->GetInputFramesNeeded(frames) : 0);
  const Kiln::SInt64 needed = input.empty() ? 0 : static_cast<Kiln::SInt64>(input[0].size());
  SN::AudioBuffer in(16, true), out(16, true);
  in.Init(static_cast<Kiln::UInt32>(input.size()), needed);
  out.Init(static_cast<Kiln::UInt32>(input.size()), frames);
  for (Kiln::UInt32 c = 0; c < input.size(); ++c) std::copy(input[c].begin(), input[c].end(), in.GetChannel(c));
  resampler->Process(in, out, needed, frames);
  Planes planes(input.size());
  for (Kiln::UInt32 c = 0; c < input.size(); ++c) planes[c].assign(out.GetChannel(c), out.GetChannel(c) + frames);
  return planes;
}

inline Planes ExpectedConform(const ToneStream& inStream, ToneStream::Setup inSetup, const FrameRate& inTarget) {
  return ExpectedConform([&](Kiln::SInt64 frames) { return inStream.Samples(frames); }, inSetup.mRate, inSetup.mFrames,
                         inTarget);
}

}  // namespace wftest
