#pragma once
// A peak file (.pek) of one audio stream: built from the audio while it is produced, written in one
// pass, read back for waveform drawing, and checked against the stream it should belong to. The
// layout is in audio/PeakFileFormat.h.
#include <vector>

#include "audio/PeakFileFormat.h"
#include "calder/IOpenFileOwner.h"
#include "kiln/CriticalSection.h"
#include "kiln/File.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioWaveform.h"
#include "zepmediatypes/FrameRate.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class AudioPeakFile final : public CL::IOpenFileOwner {
  KILN_IMPLEMENT_UNKNOWN(CL::IOpenFileOwner, AudioPeakFile)

 public:
  KILN_INTERFACE_ID("{0A8D2EAF-37A3-4BD4-8500-9370BD0209DD}")

  static Kiln::InterfaceRef<AudioPeakFile> Create();

  // Stores the identity and empties the records. With the number of sample frames to come (0 when not
  // known), a file whose data would not fit the header's 32-bit size is refused here.
  Kiln::SInt32 Initialize(const UTF16String& inPath, Kiln::UInt32 inChannelCount, zepmediatypes::FrameRate inSampleRate,
                          Kiln::UInt64 inStreamIndex, const Kiln::Guid& inMediaGuid, const UTF16String& inInstanceString,
                          Kiln::UInt64 inSampleFrames = 0);
  // One record per 256 frames of every channel.
  void AddAudio(const SN::AudioBuffer& inBuffer);
  // Writes the header and every record, then completes the file. 0 with no records in memory (the
  // file on disk is left alone); else the first failure, after which the file does not validate.
  Kiln::SInt32 CommitAudio();
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> GetWaveform(Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& outBuffer,
                                                           Kiln::UInt32 inFirstRecord, Kiln::UInt32 inRecordCount);
  // Creates the file with an incomplete header and reserves its room on disk.
  Kiln::SInt32 Preallocate(Kiln::UInt64 inSampleFrames);
  Kiln::UInt64 EstimateFileSize(Kiln::UInt64 inSampleFrames) const;

  bool ReadPeakHeader(bool inKeepOpen, bool inRequireComplete, Kiln::UInt32& outChannelCount,
                      zepmediatypes::FrameRate& outSampleRate, Kiln::UInt64& outStreamIndex, Kiln::Guid& outMediaGuid);
  // A complete file of this stream (the instance hash is not compared).
  bool ValidateExistingPeakFile(bool inKeepOpen = false);
  // Any accepted header, complete or not, read through a file of its own.
  static bool ReadPeakFileHeader(const UTF16String& inPath, Kiln::UInt32& outChannelCount,
                                 zepmediatypes::FrameRate& outSampleRate, Kiln::UInt64& outStreamIndex,
                                 Kiln::Guid& outMediaGuid, Kiln::Guid& outInstanceHash);

  Kiln::SInt32 UpdateGuid(const Kiln::Guid& inMediaGuid);
  Kiln::SInt32 CopyTo(const UTF16String& inNewPath, const Kiln::Guid& inNewMediaGuid);
  // 0, or -1 when the file was not open.
  Kiln::SInt32 ClosePeakFile();
  Kiln::SInt32 Close() { return ClosePeakFile(); }
  // The file manager's request: closes only file number 0, and only when nobody is using the file.
  Kiln::SInt32 OnCloseRequest(Kiln::SInt32 inFileNumber);
  Kiln::SInt32 CloseOpenFile(Kiln::SInt32 inFileIndex) override { return OnCloseRequest(inFileIndex); }
  void Clear();
  void Delete();
  float GetSamplesPerPeak() const { return 256.0f; }
  Kiln::InterfaceRef<AudioPeakFile> GetSelfRef() { return Kiln::GetSelfRef(this); }

  static Kiln::Guid MakeInstanceHash(const UTF16String& inInstanceString);

  // Records per channel of the committed or validated file.
  Kiln::UInt64 GetRecordsPerChannel();
  const UTF16String& GetPath() const { return mPath; }

 private:
  friend class wftest::WrenfoldProbe;
  // For the tests' probe: called before every write of Preallocate and CommitAudio, so that a test can
  // stop a writing process at a chosen point.
  static void SetWriteStepHook(void (*inHook)());

  AudioPeakFile() = default;
  ~AudioPeakFile() override;

  Kiln::SInt32 OpenPeakFile(Kiln::UInt32 inDisposition);
  PeakFileHeader MakeHeader() const;
  void RegisterOrTouchLocked(bool inNewlyOpened) WF_REQUIRES(mLock);
  Kiln::SInt32 WriteRecordsLocked() WF_REQUIRES(mLock);
  Kiln::SInt32 ReserveLocked(Kiln::UInt64 inSize) WF_REQUIRES(mLock);

  UTF16String mPath;
  zepmediatypes::FrameRate mSampleRate;
  Kiln::UInt64 mStreamIndex = 0;
  Kiln::Guid mMediaGuid;
  UTF16String mInstanceString;
  Kiln::UInt64 mChannelCount = 0;

  Kiln::CriticalSection mLock;
  Kiln::File mFile WF_GUARDED_BY(mLock);
  Kiln::UInt64 mRecordsPerChannel WF_GUARDED_BY(mLock) = 0;
  std::vector<std::vector<Kiln::UInt32>> mRecords WF_GUARDED_BY(mLock);
  std::vector<float> mRunningMax WF_GUARDED_BY(mLock);
  std::vector<float> mRunningMin WF_GUARDED_BY(mLock);
  Kiln::UInt32 mCarriedFrames WF_GUARDED_BY(mLock) = 0;
};

}  // namespace Ost
