/*
 * Plays a source by pulling consecutive blocks from it, each starting where the previous one
 * ended. The factory hands out a renderer only if the source already runs at the requested rate
 * and the speed is 1.0, because the renderer converts neither.
 */
#include "sonnet/AudioRenderer.h"

#include <atomic>

namespace SN {
namespace {

class StreamRenderer final : public IAudioGenerator {
  KILN_IMPLEMENT_UNKNOWN(IAudioGenerator)

 public:
  StreamRenderer(const Kiln::InterfaceRef<IAudioSource>& inSource, const zepmediatypes::FrameRate& inRate,
                 const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner)
      : mSource(inSource), mRate(inRate), mOwner(inOwner) {}

  Kiln::SInt32 GenerateAudio(AudioBuffer& ioBuffer) override {
    // Claims the block and gets its start in one step: at position 960, a buffer of 480 frames
    // reads from 960 and leaves 1440. The position moves on even if GetAudio then reports an
    // error.
    const Kiln::SInt64 at = mPosition.fetch_add(ioBuffer.GetNumFrames());
    return mSource->GetAudio(mMediaData, ioBuffer, zepmediatypes::TickTime(at, mRate), false);
  }
  Kiln::SInt64 GetPosition() override { return mPosition.load(); }
  void SetPosition(Kiln::SInt64 inFrame) override { mPosition.store(inFrame); }

 private:
  Kiln::InterfaceRef<IAudioSource> mSource;
  zepmediatypes::FrameRate mRate;
  Kiln::InterfaceRef<Kiln::KilnUnknown> mOwner;  // kept alive while the renderer plays
  CL::BinaryData mMediaData;
  // Atomic, so that the position can be read or set while another thread generates.
  std::atomic<Kiln::SInt64> mPosition{0};
};

}  // namespace

Kiln::SInt32 AudioRendererFactory::CreateAudioStreamRenderer(const Kiln::InterfaceRef<IAudioRenderContext>&,
                                                             const zepmediatypes::FrameRate& inRate,
                                                             const Kiln::InterfaceRef<IAudioSource>& inSource,
                                                             Kiln::SInt32, double inSpeed,
                                                             const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner,
                                                             Kiln::InterfaceRef<IAudioGenerator>& outGenerator) {
  // Cleared first, so a refused request does not leave the caller with an earlier generator.
  outGenerator.Reset();
  if (!inSource || inRate.IsZero() || inSource->GetFrameRate() != inRate || inSpeed != 1.0)
    return zepcore::kResult_Failure;
  outGenerator = Kiln::MakeRef<IAudioGenerator, StreamRenderer>(inSource, inRate, inOwner);
  return 0;
}

}  // namespace SN
