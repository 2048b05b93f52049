#pragma once
// Synchronous reads over a public audio source: the audio is asked for in blocks of 65536 frames,
// each with the module's request id and an asynchronous read, and kept in a purgeable block cache
// under the media manager's budget until a reader copies from it.
#include <map>
#include <memory>

#include "calder/MediaVector.h"
#include "hosting/ManualResetEvent.h"
#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ObjectPtr.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaSource.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioSource.h"
#include "zepcore/Guid.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Wrenfold {

class BufferedAudioSource final : public SN::IBufferedAudioSource {
  KILN_IMPLEMENT_UNKNOWN(SN::IBufferedAudioSource)

 public:
  static constexpr Kiln::UInt32 kBlockShift = 16;
  static constexpr Kiln::UInt32 kBlockFrames = 1u << kBlockShift;
  // How long a read waits for the blocks it asked for.
  static constexpr Kiln::SInt32 kBlockWaitMs = 10000;
  // A read waited for a block without every request ending in time.
  static constexpr Kiln::SInt32 kResult_WaitTimedOut = static_cast<Kiln::SInt32>(0x200F0002u);
  // A block was still missing after its request.
  static constexpr Kiln::SInt32 kResult_BlockMissing = static_cast<Kiln::SInt32>(0xA00704B4u);

  // One block of the cache: the samples as the source delivered them and a buffer over them.
  struct BufferEntry {
    BufferEntry() = default;
    explicit BufferEntry(IAudioMediaSource::AudioArrayPtr inSamples);

    Kiln::UInt64 GetMediaBytes() const;
    Kiln::UInt32 GetMediaPriority() const { return mPriority; }

    IAudioMediaSource::AudioArrayPtr mSamples;
    Kiln::ObjectPtr<SN::AudioBufferShell> mShell;
    Kiln::UInt32 mPriority = 3;
  };

  BufferedAudioSource();

  // Takes the source and its length, rate, channel count and sample format. Fails (0xA00F0001) when
  // the properties give no valid length, rate or channel count to read by.
  Kiln::SInt32 Initialize(const Kiln::InterfaceRef<IAudioMediaSource>& inSource);

  // SN::IBufferedAudioSource
  Kiln::SInt32 RequestRange(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount) override;
  // 0, or the first failure of the blocks read: kResult_BlockMissing for a block that was asked for
  // and did not come, kResult_WaitTimedOut when the wait ran out. Past the end the buffer is silent.
  Kiln::SInt32 Read(const zepmediatypes::TickTime& inStart, SN::AudioBuffer& ioBuffer, bool inRequestMissing) override;
  Kiln::InterfaceRef<SN::IBufferedAudioSource> GetSelfRef() override {
    return Kiln::InterfaceRef<SN::IBufferedAudioSource>(this);
  }

 private:
  friend class wftest::WrenfoldProbe;
  class Blocks;

  // Cancels the reads still outstanding, so that the module lets the samples go.
  ~BufferedAudioSource() override;

  CL::MediaVector<BufferEntry>& Cache() const;

  // Held by this object and by each read's completion: a completion that comes after this object
  // went finds the blocks still there and stores nothing.
  const std::shared_ptr<Blocks> mBlocks;
};

}  // namespace Wrenfold
