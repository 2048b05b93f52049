#pragma once
// The base of every audio source the subsystem hands out: its format and block count, the purgeable
// cache of its 65536-frame blocks, its peak file, its place on the audio source queue, and the step
// protocol of its background work. Reference counting and the weak reference belong to the concrete
// classes. The block reads of the file-backed sources are here too; such a source tells them which
// blocks exist and reads one block from its file.
#include <atomic>
#include <memory>

#include "audio/AudioPeakFile.h"
#include "calder/IAbort.h"
#include "calder/ISource.h"
#include "calder/MediaVector.h"
#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/WeakReference.h"
#include "sonnet/AudioSource.h"

namespace Ost {

class AudioSourceQueue;

class AudioSourceImpl : public CL::ISource,
                        public SN::IAsyncAudioSource,
                        public SN::IAudioSource,
                        public SN::IAudioSourceFile,
                        public Kiln::IWeakReferenceCapable {
 public:
  // The class identity: answers the implementation object itself.
  KILN_INTERFACE_ID("{CA1988F2-F106-4288-A4A8-799AE1809B0B}")

  static constexpr Kiln::UInt32 kBlockFrames = 65536;
  // What Step answers.
  static constexpr Kiln::SInt32 kStepMore = 1;
  static constexpr Kiln::SInt32 kStepDone = 0;
  static constexpr Kiln::SInt32 kStepFailed = -1;  // posted with PostError; the failure is the status
  static constexpr Kiln::SInt32 kStepAborted = -2;
  // Media-manager priorities of blocks.
  static constexpr Kiln::UInt32 kFileBlockPriority = 3;
  static constexpr Kiln::UInt32 kGeneratedBlockPriority = 100;

  // One cached block: channel-planar floats, the channel count by kBlockFrames frames.
  struct AudioSourceImplData {
    std::shared_ptr<SN::AudioBuffer> mBuffer;
    Kiln::UInt32 mPriority = kFileBlockPriority;

    Kiln::UInt64 GetMediaBytes() const {
      return mBuffer ? Kiln::UInt64(mBuffer->GetNumFrames()) * mBuffer->GetNumChannels() * 4 : 0;
    }
    Kiln::UInt32 GetMediaPriority() const { return mPriority; }
  };
  using BlockCache = CL::MediaVector<AudioSourceImplData>;

  // Counted by the concrete class, one count for all the interfaces.
  Kiln::UInt32 AddRef() override = 0;
  Kiln::UInt32 Release() override = 0;
  // Answers CL::ISource (also for KilnUnknown), the class identity, SN::IAsyncAudioSource,
  // SN::IAudioSource, SN::IAudioSourceFile and Kiln::IWeakReferenceCapable.
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // CL::ISource
  zepmediatypes::TickTime GetDuration() override { return mDuration; }
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override {
    return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(this));
  }

  // The background work: one unit per call; answers kStepMore, kStepDone, kStepFailed or kStepAborted.
  // A true inAbort ends the work with kStepAborted. An empty station means the source's own.
  virtual Kiln::SInt32 Step(bool inAbort, const Kiln::ImmutableString& inStation) = 0;
  virtual Kiln::ImmutableString GetStationName() { return {}; }
  virtual void PurgeBlockCache() = 0;
  // Frees what the step holds between calls.
  virtual void ReleaseStepResources() = 0;
  virtual Kiln::UInt64 GetStreamIndex() { return 0; }
  // Whether the content changed since the work was last done; Enqueue queues only then.
  virtual bool ContentStateChanged() { return true; }
  // The content identity that groups sources on the queue, so that one worker steps them together;
  // null (never grouped) but for file-backed sources.
  virtual Kiln::Guid GetGroupGuid() { return {}; }

  // SN::IAudioSource
  zepmediatypes::FrameRate GetFrameRate() override { return mSampleRate; }
  Kiln::UInt32 GetChannelType() override { return mChannelType; }
  Kiln::UInt32 GetSampleType() override { return 6; }  // 32-bit float
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override = 0;
  // The source's display waveform: from its peak file or importer peaks and its cached samples.
  Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveform() override;

  // SN::IAudioSourceFile (the file operations are the concrete classes')
  Kiln::SInt32 GetStatus() override { return mStatus.load(std::memory_order_acquire); }
  zepmediatypes::TickTime GetConformedDuration() override;
  bool Enqueue() override;
  void Dequeue() override;
  bool EnqueueFront() override;
  void Prioritize() override;
  // Steps until the work ends, on the calling thread. Answers 0 when done, kResult_Cancelled when
  // aborted (the queue's abort-all or inAbort), else the failure.
  Kiln::SInt32 ConformSynchronously(const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                                    const Kiln::ImmutableString& inStation) override;

  // Records the failure as the status, empties the block cache and posts AudioSourceError {result,
  // file path} to a non-empty station. It does not mark the work complete.
  void PostError(Kiln::SInt32 inError, const Kiln::ImmutableString& inStation);
  // A new peak file of the source's format; DropPeakFile leaves the source without one.
  void DropPeakFile();
  Kiln::SInt32 CreatePeakFile(const UTF16String& inPeakPath, const UTF16String& inInstanceString,
                              const Kiln::Guid& inMediaGuid);
  // Gives up the source's work. A running step frees its own resources, so they are freed here only
  // when no step runs.
  void CancelStep();
  // Dequeue was called since the last Enqueue: the queue drops the source.
  bool IsFinished() const { return mDequeued.load(std::memory_order_acquire); }

  Kiln::InterfaceRef<BlockCache> GetBlockCache();
  Kiln::InterfaceRef<AudioPeakFile> GetPeakFile();
  // The conformed duration as the source lock guards it (the caller holds the lock).
  void SetConformedDuration(zepmediatypes::TickTime inDuration);
  zepmediatypes::TickTime GetLockedConformedDuration();
  Kiln::CriticalSection& GetSourceLock() WF_RETURN_CAPABILITY(mSourceLock) { return mSourceLock; }

  Kiln::UInt32 GetChannelCount() const { return mChannelCount; }
  Kiln::UInt32 GetBlockCount() const { return mBlockCount; }

 protected:
  AudioSourceImpl();
  ~AudioSourceImpl() override;

  // Stores the format, makes a new empty block cache (sized by the caller once its files are known)
  // and answers kResult_SuccessNoResult.
  Kiln::SInt32 Initialize(Kiln::UInt32 inChannelType, zepmediatypes::FrameRate inSampleRate,
                          zepmediatypes::TickTime inDuration);
  // The published conformed duration, read without a lock.
  void SetPublishedConformedDuration(zepmediatypes::TickTime inDuration);

  // Entered at the top of every Step: false when another thread is stepping this source, after a
  // 50 ms back-off; the step then answers kStepMore.
  class StepScope {
   public:
    explicit StepScope(AudioSourceImpl& inSource);
    ~StepScope();
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;
    bool Entered() const { return mEntered; }

   private:
    AudioSourceImpl& mSource;
    bool mEntered;
  };
  // Keeps steps out while it lives, after waiting (in 50 ms back-offs) for a running one to end.
  class StepExclusion {
   public:
    explicit StepExclusion(AudioSourceImpl& inSource);
    ~StepExclusion();
    StepExclusion(const StepExclusion&) = delete;
    StepExclusion& operator=(const StepExclusion&) = delete;

   private:
    AudioSourceImpl& mSource;
  };

  // The block reads of file-backed sources. A block is written (in the file), available on demand
  // (generated when read), or missing (not yet conformed: reads end there).
  enum class BlockState { kMissing, kWritten, kOnDemand };
  // Prefetch and synchronous reads go through handles of their own, so they never share a position.
  enum class ReadHandle { kPrefetch, kRead };
  virtual BlockState GetBlockState(Kiln::UInt32 inBlock);
  // Reads written block inBlock into ioBlock (the channel count by kBlockFrames frames) through the
  // handle, and says how many bytes it read; anything short of the whole block is a failed read.
  virtual Kiln::SInt32 ReadBlockFromFile(ReadHandle inHandle, Kiln::UInt32 inBlock, SN::AudioBuffer& ioBlock,
                                         Kiln::UInt64& outBytesRead);
  // Fills ioBlock with the audio from inFirstFrame for an on-demand block.
  virtual Kiln::SInt32 GenerateBlock(Kiln::SInt64 inFirstFrame, SN::AudioBuffer& ioBlock);
  // The alignment of block buffers (a volume's disk buffer size once the file is known).
  virtual size_t GetBlockBufferAlignment() { return 16; }

  // Loads the blocks of the range into the cache; stops at the first missing block or failed read.
  void PrefetchBlocks(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames, ReadHandle inHandle);
  // Fills the caller's buffer from the cache, loading missing blocks through the read handle; silence
  // from the first missing block. A block that fails to read is silence, is not cached, and makes the
  // answer kResult_FileReadFailed; otherwise kResult_SuccessNoResult. Without inStore the blocks it
  // loads are used and not kept.
  Kiln::SInt32 ReadBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer, bool inStore = true);
  // Copies only what the cache holds: a block it lacks is silence and makes the answer
  // kResult_AudioNotCached; silence without a change of the answer from the first missing block.
  Kiln::SInt32 ReadCachedBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer);

 private:
  friend class StepScope;
  friend class StepExclusion;

  // The reads of ReadBlocks (inLoad) and ReadCachedBlocks.
  Kiln::SInt32 CopyBlocks(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer, bool inLoad, bool inStore);
  // Reads or generates the block and caches it (inStore); empty (nothing cached) when that failed.
  AudioSourceImplData LoadBlock(Kiln::UInt32 inBlock, BlockState inState, ReadHandle inHandle, bool inStore = true);

  Kiln::CriticalSection mSourceLock;
  std::atomic<Kiln::SInt32> mBusyCount{0};  // threads inside the step, CancelStep or a StepExclusion
  Kiln::UInt32 mChannelType = 0xFFFFFFFFu;
  Kiln::UInt32 mChannelCount = 0;
  zepmediatypes::FrameRate mSampleRate;
  zepmediatypes::TickTime mDuration;
  std::atomic<Kiln::SInt32> mStatus;
  std::atomic<bool> mDequeued{false};
  const Kiln::InterfaceRef<AudioSourceQueue> mQueue;
  Kiln::UInt32 mBlockCount = 0;
  std::atomic<Kiln::SInt64> mPublishedConformedTicks{0};
  zepmediatypes::TickTime mLockedConformedDuration WF_GUARDED_BY(mSourceLock);
  Kiln::CriticalSection mMemberLock;  // the two references below, replaced while others read them
  Kiln::InterfaceRef<AudioPeakFile> mPeakFile WF_GUARDED_BY(mMemberLock);
  Kiln::InterfaceRef<BlockCache> mBlockCache WF_GUARDED_BY(mMemberLock);
};

}  // namespace Ost
