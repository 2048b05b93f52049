#pragma once
// The base of the audio sources whose samples live in a conformed-audio file (.cfa) with a peak file
// (.pek) beside it: naming the pair, finding and checking an existing one, creating a new one, the two
// read handles on the .cfa, how many blocks are written, and what the back end and the file manager
// may ask of the files.
//
// A .cfa has no header: block b (65536 frames of every channel, channel after channel, 32-bit floats)
// starts at b x channels x 65536 x 4. A pair is whole when the .cfa has exactly the size of every block
// and the .pek beside it is complete and belongs to the source.
#include <atomic>

#include "audio/AudioSourceImpl.h"
#include "audio/CacheFileServices.h"

#include "calder/IOpenFileOwner.h"
#include "harrow/IFileOwner.h"
#include "kiln/File.h"
#include "sonnet/AudioBuffer.h"

namespace HW {
class IFileRegistry;
}

namespace Ost {

// The .cfa cannot be created, sized or reserved, or its volume cannot be asked for its buffer size.
inline constexpr Kiln::SInt32 kResult_ConformedFileError = static_cast<Kiln::SInt32>(0xA00700C8u);
// No copy of the files without a peak file.
inline constexpr Kiln::SInt32 kResult_NoPeakFile = static_cast<Kiln::SInt32>(0xA00C00CBu);
// A safe name keeps at most this many characters, and at most this many UTF-8 bytes, so that with its
// rate, a uniquifier and the extension it stays within the 255 bytes of a file name.
inline constexpr size_t kSafeFileNameCharacters = 200;
inline constexpr size_t kSafeFileNameBytes = 200;

// The .pek of a .cfa and back: the last three characters replaced.
UTF16String MakePeakFilePath(const UTF16String& inConformedPath);
UTF16String MakeConformedFilePath(const UTF16String& inPeakPath);
// The name without characters a file name may not hold, cut on a whole character to the limits above.
UTF16String MakeSafeFileName(const UTF16String& inName);

class AudioSourceFileImpl : public AudioSourceImpl, public HW::IFileOwner, public CL::IOpenFileOwner {
 public:
  KILN_INTERFACE_ID("{2B3E8874-FB0A-4C40-B874-1109724620A0}")

  // Counted by the concrete class, one count for all the interfaces.
  Kiln::UInt32 AddRef() override = 0;
  Kiln::UInt32 Release() override = 0;
  // Answers the class identity, HW::IFileOwner and CL::IOpenFileOwner, and all the base answers.
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // File indices of the two read handles with the file manager.
  static constexpr Kiln::SInt32 kPrefetchFileIndex = 0;
  static constexpr Kiln::SInt32 kReadFileIndex = 1;

  // --- what the concrete sources give ---
  // The identity of the content, written into the peak file (base: the null Guid).
  virtual Kiln::Guid GetGuid() { return {}; }
  // A new pair is written out to full size at once.
  virtual bool PreallocatePeakFile() { return true; }
  // The media's path, also the peak file's instance string (base: empty).
  virtual UTF16String GetMediaPath() { return {}; }
  // Candidate folders for new files, index 0 first, each with a trailing '/'; a failure means no more
  // (base: the media cache folder, then nothing).
  virtual Kiln::SInt32 GetConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder);
  // A pair recorded elsewhere (base: none, -1).
  virtual Kiln::SInt32 FindCacheFiles(UTF16String& outConformedPath, UTF16String& outPeakPath);
  // Records the whole pair elsewhere (base: nothing).
  virtual void RegisterCacheFiles() {}

  // The queue steps sources of one content together. Asked under the queue's lock, so it takes no
  // lock of the source's.
  Kiln::Guid GetGroupGuid() override { return GetGuid(); }
  // The file-backed form: drops generated blocks of an on-demand source, then marks the file complete.
  void PurgeBlockCache() override;

  // --- the block reads: written blocks come from the .cfa, each kind of read through its own handle ---
  void Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) override;
  Kiln::SInt32 ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::SInt32 ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override;

  // --- SN::IAudioSourceFile ---
  bool IsComplete(bool inAllowPartial) override;
  // When the queue takes the source, its conform starts again from the first block.
  bool Enqueue() override;
  void RegisterWithBackend(Kiln::UInt64 inKey) override;
  void UpdateInBackend(Kiln::UInt64 inKey, Kiln::UInt32 inValue) override;
  UTF16String GetFilePath() override;
  UTF16String GetPeakFilePath() override;
  Kiln::SInt32 GetDiskSpaceEstimate(Kiln::UInt64& outBytes) override;
  Kiln::SInt32 CopyFilesTo(const UTF16String& inUnused, const UTF16String& inDestination) override;
  void UpdatePeakGuid() override;

  // --- HW::IFileOwner ---
  void ReleaseFiles() override;
  Kiln::SInt32 RevalidateFiles() override;
  // Waits for a running step to end, so a step must not call it.
  Kiln::SInt32 DeleteFiles() override;

  // --- CL::IOpenFileOwner ---
  // 0 closed, -1 not: another index, or the handle is in use (nothing waits).
  Kiln::SInt32 OnCloseRequest(Kiln::SInt32 inFileIndex);
  Kiln::SInt32 CloseOpenFile(Kiln::SInt32 inFileIndex) override { return OnCloseRequest(inFileIndex); }

  // --- the pair ---
  // Opens a valid existing pair (complete) or creates a new one (empty, reserved on disk).
  Kiln::SInt32 OpenOrCreateConformedFile(Kiln::UInt32 inChannelType, zepmediatypes::FrameRate inSampleRate,
                                         zepmediatypes::TickTime inDuration, const UTF16String& inPathHint,
                                         const UTF16String& inDisplayName);
  Kiln::SInt32 OpenExistingConformedFile(const UTF16String& inPathHint, const UTF16String& inDisplayName,
                                         UTF16String& outConformedPath, UTF16String& outPeakPath);
  Kiln::SInt32 FindExistingConformedFile(const UTF16String& inFolder, UTF16String& outConformedPath,
                                         UTF16String& outPeakPath);
  // 0 with the .pek path when the pair is whole and the source's, else -1.
  Kiln::SInt32 ValidateConformedFile(const UTF16String& inConformedPath, Kiln::UInt64 inSizeOnDisk,
                                     UTF16String& outPeakPath);
  Kiln::SInt32 CreateConformedFile(const UTF16String& inPathHint, const UTF16String& inDisplayName);
  Kiln::SInt32 PrepareNewConformedFile(const UTF16String& inConformedPath);
  void OpenFiles();
  void ResetConformedState();
  // After a block is written: one more block, and the durations that follow from it.
  void AdvanceConformedDuration();
  // Every block counts as written, with the durations that follow (a whole pair).
  void MarkAllBlocksWritten();
  Kiln::SInt32 OpenPrefetchFile();
  Kiln::SInt32 ClosePrefetchFile();
  Kiln::SInt32 OpenReadFile();
  Kiln::SInt32 CloseReadFile();
  bool ReadPeakHeaderForConformedFile(const UTF16String& inConformedPath, Kiln::Guid& outMediaGuid);

  Kiln::UInt32 GetBlocksWritten() const { return mBlocksWritten.load(std::memory_order_acquire); }
  // The first argument of the block buffers: 16, then the volume's efficient buffer size.
  Kiln::UInt32 GetBufferParameter() const { return mBufferParameter.load(std::memory_order_relaxed); }
  // channels x 65536 x blocks x 4.
  Kiln::UInt64 GetExpectedFileSize() const;

 protected:
  AudioSourceFileImpl() = default;
  ~AudioSourceFileImpl() override;

  // One block produced on demand (base: silence).
  Kiln::SInt32 GenerateBlock(Kiln::SInt64 inFirstFrame, SN::AudioBuffer& ioBlock) override;
  // Written below the blocks-written count; above it, on demand or missing.
  BlockState GetBlockState(Kiln::UInt32 inBlock) override;
  // Under the handle's lock, reopening a handle the file manager closed.
  Kiln::SInt32 ReadBlockFromFile(ReadHandle inHandle, Kiln::UInt32 inBlock, SN::AudioBuffer& ioBlock,
                                 Kiln::UInt64& outBytesRead) override;
  size_t GetBlockBufferAlignment() override { return GetBufferParameter(); }
  void SetOnDemand(bool inOnDemand) { mOnDemand.store(inOnDemand, std::memory_order_relaxed); }

  // The folder rule of sources that may keep their files beside the media: with the back end's
  // side-by-side preference on and the media on disk, index 0 is the media's folder and index 1 the
  // media cache folder; otherwise index 0 is the media cache folder.
  Kiln::SInt32 GetSideBySideConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder);
  // The pair in the media accelerator database under (media Guid, GetGuid, stream index, "cfa<rate>" /
  // "pek<rate>"); the database must exist.
  Kiln::SInt32 FindCacheFilesInDatabase(const Kiln::Guid& inMediaGuid, UTF16String& outConformedPath,
                                        UTF16String& outPeakPath);
  void RegisterCacheFilesInDatabase(const Kiln::Guid& inMediaGuid);
  // The back end's file registry; either missing throws Kiln::NullInterfaceException.
  static Kiln::InterfaceRef<HW::IFileRegistry> BackendFileRegistry();

 private:
  // A read handle on the .cfa with its own lock, taken by open, close, read and (trying only) the
  // file manager's close request.
  struct FileHandle {
    Kiln::CriticalSection mLock;
    Kiln::File mFile WF_GUARDED_BY(mLock);
  };
  Kiln::SInt32 OpenHandle(FileHandle& ioHandle, Kiln::SInt32 inIndex, const char* inLabel);
  Kiln::SInt32 CloseHandle(FileHandle& ioHandle, Kiln::SInt32 inIndex, const char* inLabel);
  Kiln::SInt32 ReadBufferParameter();
  // Reserves a free name in the folder by creating its .pek; the .cfa path on success.
  Kiln::SInt32 ReserveNewName(const UTF16String& inFolder, UTF16String& outConformedPath);
  // No block written, nothing available; StartOver also makes the file incomplete.
  void ForgetWrittenBlocks();
  void StartOver();
  void SetConformedPath(const UTF16String& inPath);
  // Both copies of the available audio, the locked one under the source lock.
  void SetConformedDurations(zepmediatypes::TickTime inDuration);
  // An empty block cache (a new one after Initialize) gets one entry per block.
  void SizeBlockCache();

  std::atomic<bool> mOnDemand{false};
  std::atomic<Kiln::UInt32> mBlocksWritten{0};
  std::atomic<bool> mComplete{false};
  Kiln::CriticalSection mNameLock;  // the two names below; taken with no other lock of the source's inside
  UTF16String mConformedFilePath WF_GUARDED_BY(mNameLock);
  UTF16String mDisplayName WF_GUARDED_BY(mNameLock);
  FileHandle mPrefetch;
  FileHandle mRead;
  std::atomic<Kiln::UInt32> mBufferParameter{16};
};

}  // namespace Ost
