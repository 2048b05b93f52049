#pragma once
// The audio source of one audio stream of a synthetic importer: media a plug-in generates without a
// file. It reads the stream in blocks of 65536 frames at the rate it was made for, keeps them in a
// cache the media manager may purge and answers reads from there; peaks come from the stream.
#include <memory>

#include "calder/BinaryData.h"
#include "calder/ISource.h"
#include "calder/MediaMap.h"
#include "kiln/WeakReference.h"
#include "sonnet/AudioSource.h"

namespace Ost {

class SyntheticAudioSource final : public CL::ISource,
                                   public SN::IAudioSource,
                                   public SN::IAsyncAudioSource,
                                   public SN::IPeakAudioSource,
                                   public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(SN::IAudioSource, CL::ISource, SyntheticAudioSource, SN::IAsyncAudioSource,
                              SN::IPeakAudioSource, Kiln::IWeakReferenceCapable)

 public:
  KILN_INTERFACE_ID("{317604DE-5273-44CF-9F1E-583225E1ECB4}")

  static constexpr Kiln::UInt32 kBlockFrames = 65536;
  // The media manager's priority of a block.
  static constexpr Kiln::SInt32 kBlockPriority = 3;

  // Blocks are found by number alone; the serial is the cache's.
  struct SyntheticDataKey {
    Kiln::UInt32 mBlock = 0;
    Kiln::UInt64 mSerial = 0;
    bool operator<(const SyntheticDataKey& inOther) const { return mBlock < inOther.mBlock; }
  };
  struct SyntheticData {
    std::shared_ptr<SN::AudioBuffer> mBuffer;
  };
  struct SyntheticDataSearcher {};
  using BlockCache = CL::MediaMap<SyntheticDataKey, SyntheticData, SyntheticDataSearcher>;

  // An empty stream throws Kiln::NullInterfaceException.
  static Kiln::InterfaceRef<SN::IAudioSource> Create(const Kiln::InterfaceRef<SN::IAudioSource>& inStream,
                                                     const CL::BinaryData& inMediaData,
                                                     const zepmediatypes::FrameRate& inSampleRate);

  // CL::ISource: the stream's duration (a stream that is no source throws Kiln::NullInterfaceException).
  zepmediatypes::TickTime GetDuration() override;
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override {
    return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(this));
  }

  // SN::IAudioSource: blocks are generated as 32-bit float.
  zepmediatypes::FrameRate GetFrameRate() override { return mSampleRate; }
  Kiln::UInt32 GetChannelType() override { return static_cast<Kiln::UInt32>(mChannelType); }
  Kiln::UInt32 GetSampleType() override { return 6; }
  // Generates the blocks the read touches that are not cached, and copies. The media data and the
  // flag are not used. A block the stream failed to fill is copied but not kept, and the read then
  // answers the stream's failure.
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override;
  Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveform() override;

  // SN::IAsyncAudioSource: Prefetch generates the blocks of the range (at least the one holding the
  // start); the cached reads copy what the cache holds, silence and kResult_AudioNotCached for the
  // rest. Every read keeps its state on its own stack, so all may run on several threads at once.
  void Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) override;
  Kiln::SInt32 ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::SInt32 ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;

  // SN::IPeakAudioSource: the stream's peaks, asked with the source's own media data.
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> GetPeakAudio(const CL::BinaryData& inMediaData,
                                                            zepmediatypes::TickTime inStart,
                                                            const zepmediatypes::FrameRate& inPeakRate,
                                                            Kiln::UInt32 inCount) override;

  Kiln::UInt32 GetNumChannels() const { return mNumChannels; }
  Kiln::InterfaceRef<BlockCache> GetBlockCache() const { return mBlockCache; }

 private:
  SyntheticAudioSource();
  ~SyntheticAudioSource() override;
  Kiln::SInt32 Initialize(const Kiln::InterfaceRef<SN::IAudioSource>& inStream, const CL::BinaryData& inMediaData,
                          const zepmediatypes::FrameRate& inSampleRate);

  // The block and offset of a start time; a time before 0 counts as frame 0.
  void Position(zepmediatypes::TickTime inStart, Kiln::UInt32& outBlock, Kiln::SInt64& outOffset) const;
  // Block inBlock from the cache, or read from the stream and cached; outResult is the stream's
  // failure when it could not fill the block (which is then not cached).
  std::shared_ptr<SN::AudioBuffer> GetBlock(Kiln::UInt32 inBlock, Kiln::SInt32& outResult);
  void AddBlock(Kiln::UInt32 inBlock, const std::shared_ptr<SN::AudioBuffer>& inBuffer);
  // The reads: generating what is not cached (inGenerate), or copying only what is, silence from a
  // block that is not.
  Kiln::SInt32 CopyBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer, bool inGenerate);

  Kiln::InterfaceRef<SN::IAudioSource> mStream;
  CL::BinaryData mMediaData;
  zepmediatypes::FrameRate mSampleRate;
  Kiln::SInt32 mChannelType = -1;
  Kiln::UInt32 mNumChannels = 0;
  const Kiln::InterfaceRef<BlockCache> mBlockCache;
};

// Channels of a channel type: 0 mono 1, 1 stereo 2, 2 5.1 6, 3 16, 4 4, 5 8; any other 0.
Kiln::UInt32 GetChannelCountForChannelType(Kiln::SInt32 inChannelType);

}  // namespace Ost
