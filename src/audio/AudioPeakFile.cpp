/*
 * Reduces audio to one packed maximum/minimum point per 256 sample frames and channel, and keeps
 * the points in a peak file that can be matched to its media. A writer calls Initialize, feeds
 * AddAudio in stream order and ends with CommitAudio, which stores the points channel after
 * channel. GetWaveform serves points from memory while they are there and otherwise from the file.
 * Methods call one another while holding mLock, so the lock has to be re-entrant. mFile is opened
 * on demand and registered with the file manager, which can ask for it back through
 * OnCloseRequest.
 */
#include "audio/AudioPeakFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "audio/KnownPeakFiles.h"
#include "audio/PeakFileFormat.h"
#include "audio/WaveformPoint.h"
#include "calder/FileManager.h"
#include "importers/MixHashToGuid.h"
#include "kiln/MixHash.h"
#include "ost/PeakFileGeneration.h"
#include "sonnet/AudioWaveformQueue.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// The lowest and highest of inCount samples (at least one), with a running pair per lane so that the
// loop vectorises: a peak pass is the hot path of peak generation.
struct Extremes {
  float mLow;
  float mHigh;
};
// Every lane starts from the first sample, so no start value outside the data is needed, but
// inCount must not be 0. With 20 samples, two rounds of eight fill the lanes, the last four go to
// lane 0, and the lanes are then folded into lane 0.
Extremes FindExtremes(const float* inSamples, size_t inCount) {
  constexpr size_t kLanes = 8;
  float low[kLanes], high[kLanes];
  for (size_t l = 0; l < kLanes; ++l) low[l] = high[l] = inSamples[0];
  size_t i = 0;
  for (; i + kLanes <= inCount; i += kLanes)
    for (size_t l = 0; l < kLanes; ++l) {
      const float x = inSamples[i + l];
      low[l] = x < low[l] ? x : low[l];
      high[l] = x > high[l] ? x : high[l];
    }
  for (; i < inCount; ++i) {
    low[0] = inSamples[i] < low[0] ? inSamples[i] : low[0];
    high[0] = inSamples[i] > high[0] ? inSamples[i] : high[0];
  }
  for (size_t l = 1; l < kLanes; ++l) {
    low[0] = low[l] < low[0] ? low[l] : low[0];
    high[0] = high[l] > high[0] ? high[l] : high[0];
  }
  return {low[0], high[0]};
}

constexpr Kiln::UInt32 kAttributesNormal = 1;
constexpr Kiln::SInt32 kPeakFileNumber = 0;

bool sSuppressPeakFileGeneration = false;
std::atomic<void (*)()> sWriteStepHook{nullptr};

// Before each write of Preallocate and CommitAudio, for the test hook.
void NextWriteStep() {
  // The pointer is loaded once into a local, so a hook reset to null by another thread cannot come
  // between the test and the call.
  if (auto hook = sWriteStepHook.load(std::memory_order_relaxed)) hook();
}

// No space, quota reached and file too large all mean that the file cannot grow, so they share one
// result.
Kiln::SInt32 ResultFromErrno(int inError) {
  return inError == ENOSPC || inError == EDQUOT || inError == EFBIG ? Kiln::kFileResult_DiskFull
                                                                    : Kiln::kFileResult_IOError;
}

// Data the writer has handed over reaches the disk before anything that vouches for it.
Kiln::SInt32 SyncData(Kiln::File& ioFile) {
  // errno is read straight after the failed call, before anything else can overwrite it.
  return ::fdatasync(ioFile.GetNativeHandle()) == 0 ? 0 : ResultFromErrno(errno);
}

// True when channels * records * 4 fits the header's 32-bit size. It divides instead of
// multiplying so that the check itself does not wrap: two channels allow 4294967295 / 8 =
// 536870911 records each. Zero channels are answered first to avoid dividing by zero.
bool DataSizeFits(Kiln::UInt64 inChannels, Kiln::UInt64 inRecordsPerChannel) {
  return inChannels == 0 ||
         inRecordsPerChannel <= std::numeric_limits<Kiln::UInt32>::max() / (inChannels * sizeof(Kiln::UInt32));
}

// Whole groups of 256 plus one, which leaves room for a short last group: 1000 frames give 3 + 1 =
// 4, and 1024 give 5.
Kiln::UInt64 RecordsForFrames(Kiln::UInt64 inFrames) { return (inFrames >> 8) + 1; }

}  // namespace

// A process-wide flag. AddAudio and CommitAudio do not look at it, so code that starts peak
// generation has to ask for it.
void SuppressPeakFileGeneration(bool inSuppress) { sSuppressPeakFileGeneration = inSuppress; }
bool GetSuppressPeakFileGeneration() { return sSuppressPeakFileGeneration; }

Kiln::InterfaceRef<AudioPeakFile> AudioPeakFile::Create() { return Kiln::InterfaceRef<AudioPeakFile>(new AudioPeakFile()); }

AudioPeakFile::~AudioPeakFile() {
  // The file manager holds owners by plain pointer.
  CL::FileManager::UnregisterOpenFile(this);
}

void AudioPeakFile::SetWriteStepHook(void (*inHook)()) { sWriteStepHook.store(inHook); }

// The fixed label is mixed in first, so the same text hashed elsewhere for another purpose gives
// another value. The result is stored in file headers: a change to the label or the order stops
// existing files from matching.
Kiln::Guid AudioPeakFile::MakeInstanceHash(const UTF16String& inInstanceString) {
  Kiln::MixHash hash;
  hash.MixInText(std::string_view("PeakFile InstanceString Hash"));
  hash.MixInText(std::u16string_view(inInstanceString));
  return MixHashToGuid(hash);
}

// The size check comes before any assignment, so a refused call leaves the object as it was. A
// frame count of 0 skips the check; WriteRecordsLocked tests the real count again.
Kiln::SInt32 AudioPeakFile::Initialize(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                       zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                       const Kiln::Guid& inMediaGuid, const UTF16String& inInstanceString,
                                       Kiln::UInt64 inSampleFrames) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::Initialize");
  // The header keeps the data size in 32 bits: a longer file would wrap and never validate.
  if (inSampleFrames != 0 && !DataSizeFits(inChannelCount, RecordsForFrames(inSampleFrames)))
    return zepcore::kResult_Unsupported;
  mPath = inPath;
  mChannelCount = inChannelCount;
  mSampleRate = inSampleRate;
  mStreamIndex = inStreamIndex;
  mMediaGuid = inMediaGuid;
  mInstanceString = inInstanceString;
  // Maximum starts at the bottom of the range and minimum at the top, so the first samples replace
  // both.
  mRunningMax.assign(inChannelCount, -1.0f);
  mRunningMin.assign(inChannelCount, 1.0f);
  mCarriedFrames = 0;
  mRecords.assign(inChannelCount, {});
  return 0;
}

// Splits the buffer into the rest of the group carried over, whole groups, and a new carry. With
// 100 frames carried and 1000 arriving, first is 156, the remaining 844 make 3 whole groups, and
// 76 are carried on: four points per channel. Buffers must arrive in stream order, since nothing
// here checks their position.
void AudioPeakFile::AddAudio(const SN::AudioBuffer& inBuffer) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::AddAudio");
  const Kiln::UInt64 frames = inBuffer.GetNumFrames() > 0 ? static_cast<Kiln::UInt64>(inBuffer.GetNumFrames()) : 0;
  // The carry is at most 255, so the difference is at least 1 and cannot wrap.
  const Kiln::UInt64 first = std::min<Kiln::UInt64>(frames, kPeakFramesPerRecord - mCarriedFrames);
  const Kiln::UInt64 rest = frames - first;
  const Kiln::UInt64 wholeGroups = rest >> 8;
  const Kiln::UInt32 carried = static_cast<Kiln::UInt32>(rest & 255);
  // Extra channels on either side are ignored. A channel the buffer lacks gets no points here and
  // is filled with zeros when the file is written.
  const Kiln::UInt32 channels = std::min<Kiln::UInt32>(static_cast<Kiln::UInt32>(mRecords.size()), inBuffer.GetNumChannels());
  for (Kiln::UInt32 c = 0; c < channels; ++c) {
    const float* samples = inBuffer.GetChannel(c);
    std::vector<Kiln::UInt32>& records = mRecords[c];
    // An empty buffer makes first 0, and FindExtremes must have a sample to read.
    if (first > 0) {
      const Extremes e = FindExtremes(samples, first);
      // Joins the part carried from earlier buffers with the part found now, and limits the result
      // to full scale: a peak of 1.3 is stored as 1.
      const float max = std::min(std::max(e.mHigh, mRunningMax[c]), 1.0f);
      const float min = std::max(std::min(e.mLow, mRunningMin[c]), -1.0f);
      mRunningMax[c] = max;
      mRunningMin[c] = min;
      records.push_back(MakeWaveformPoint(max, min));
    }
    const float* group = samples + first;
    // Whole groups lie entirely in this buffer, so they bypass the running pair.
    for (Kiln::UInt64 g = 0; g < wholeGroups; ++g, group += kPeakFramesPerRecord) {
      const Extremes e = FindExtremes(group, kPeakFramesPerRecord);
      records.push_back(MakeWaveformPoint(std::min(e.mHigh, 1.0f), std::max(e.mLow, -1.0f)));
    }
    // Nothing is carried, so the pair returns to its neutral start; old extremes would otherwise
    // leak into the next group.
    if (carried == 0) {
      mRunningMax[c] = -1.0f;
      mRunningMin[c] = 1.0f;
    } else {
      // Kept without limiting; that happens when the group's point is made.
      const Extremes e = FindExtremes(group, carried);
      mRunningMax[c] = e.mHigh;
      mRunningMin[c] = e.mLow;
    }
  }
  // One count serves all channels, since they advance by the same frames.
  mCarriedFrames = carried;
}

// A file that is already open is used as it is, whatever inDisposition says. That lets CommitAudio
// write into the blocks Preallocate reserved instead of replacing the file.
Kiln::SInt32 AudioPeakFile::OpenPeakFile(Kiln::UInt32 inDisposition) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::OpenPeakFile");
  if (mFile.IsOpen()) {
    RegisterOrTouchLocked(false);
    return 0;
  }
  const Kiln::SInt32 result = mFile.Create(mPath, Kiln::File::kAccess_ReadWrite, Kiln::File::kShare_ReadWrite,
                                           inDisposition, kAttributesNormal, false);
  if (result < 0) {
    mFile.Close();
    return result;
  }
  RegisterOrTouchLocked(true);
  return result;
}

// The caller holds mLock. A new open is registered with its path; later use only touches the
// entry.
void AudioPeakFile::RegisterOrTouchLocked(bool inNewlyOpened) {
  if (inNewlyOpened)
    CL::FileManager::RegisterOpenFile(this, mPath, kPeakFileNumber, 1);
  else
    CL::FileManager::TouchOpenFile(this, kPeakFileNumber);
}

// Incomplete and empty until the data is committed.
PeakFileHeader AudioPeakFile::MakeHeader() const {
  PeakFileHeader header;
  header.mChannelCount = static_cast<Kiln::UInt32>(mChannelCount);
  header.mSampleRate = mSampleRate.GetValue();
  header.mStreamIndex = static_cast<Kiln::UInt32>(mStreamIndex);
  header.mMediaGuid = mMediaGuid;
  header.mInstanceHash = MakeInstanceHash(mInstanceString);
  return header;
}

// Writes in a fixed order: incomplete header, records, end of file, sync, complete header, sync.
// The caller holds mLock and has the file open. Channel 0 sets the record count for every channel.
Kiln::SInt32 AudioPeakFile::WriteRecordsLocked() {
  const Kiln::UInt64 recordsPerChannel = mRecords.empty() ? 0 : mRecords[0].size();
  // Checked again because AddAudio may have received more frames than Initialize was told.
  if (!DataSizeFits(mChannelCount, recordsPerChannel)) return zepcore::kResult_Unsupported;
  PeakFileHeader header = MakeHeader();
  header.mDataSize = static_cast<Kiln::UInt32>(mChannelCount * recordsPerChannel * sizeof(Kiln::UInt32));
  // Incomplete until every record is on disk: a writer stopped at any point leaves a file that does
  // not validate, never one that vouches for data it does not hold.
  header.mComplete = false;
  NextWriteStep();
  Kiln::SInt32 result = WritePeakFileHeader(mFile, header);
  for (size_t c = 0; c < mRecords.size() && result >= 0; ++c) {
    const std::vector<Kiln::UInt32>& records = mRecords[c];
    std::vector<uint8_t> bytes(recordsPerChannel * 4, 0);  // a channel short of records ends in zeros
    // Points beyond channel 0's count are left out, so each channel takes the same space. Bytes go
    // out lowest first, whatever the machine's order: 0x11223344 becomes 44 33 22 11. GetWaveform
    // reverses this.
    for (size_t r = 0; r < records.size() && r < recordsPerChannel; ++r)
      for (int b = 0; b < 4; ++b) bytes[4 * r + b] = static_cast<uint8_t>(records[r] >> (8 * b));
    NextWriteStep();
    result = mFile.Write(bytes.data(), bytes.size());
  }
  if (result < 0) return result;
  NextWriteStep();
  // The position is just behind the last channel, so this cuts off whatever Preallocate reserved
  // beyond the data.
  if ((result = mFile.SetEndOfFile()) < 0) return result;
  NextWriteStep();
  // Without this barrier the complete mark could reach the disk before the records it vouches for.
  if ((result = SyncData(mFile)) < 0) return result;
  header.mComplete = true;
  NextWriteStep();
  if ((result = WritePeakFileHeader(mFile, header)) < 0) return result;
  NextWriteStep();
  // Success is reported only once the complete mark itself is synced.
  return SyncData(mFile);
}

Kiln::SInt32 AudioPeakFile::CommitAudio() {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::CommitAudio");
  // With no points there is nothing to commit, and a file already at the path stays untouched.
  if (mRecords.empty() || mRecords[0].empty()) return 0;
  // Dropped before the file changes, so the cache does not go on describing the old content.
  KnownPeakFiles::RemovePeakFileFromCache(mPath);
  Kiln::SInt32 result = OpenPeakFile(Kiln::File::kDisposition_CreateOrReplace);
  // The points stay in memory on this path, so GetWaveform can still serve them.
  if (result < 0) {
    mRecordsPerChannel = 0;
    ClosePeakFile();
    return result;
  }
  mRecordsPerChannel = mRecords[0].size();
  result = WriteRecordsLocked();
  if (result < 0) mRecordsPerChannel = 0;
  // Cleared after a failed write too. The count is then 0 and GetWaveform returns zeros.
  for (auto& records : mRecords) records.clear();
  ClosePeakFile();
  // The file must open again as an existing one for the commit to count. An earlier write error
  // takes precedence over an error found here.
  const Kiln::SInt32 reopened = OpenPeakFile(Kiln::File::kDisposition_OpenExisting);
  if (reopened < 0) {
    mRecordsPerChannel = 0;
    if (result >= 0) result = reopened;
  }
  return result < 0 ? result : 0;
}

// Every channel gets exactly inRecordCount points; those past the end or unreadable are 0, and no
// error is reported. The same buffer comes back through outBuffer and as the result.
Kiln::InterfaceRef<SN::IAudioWaveformBuffer> AudioPeakFile::GetWaveform(
    Kiln::InterfaceRef<SN::IAudioWaveformBuffer>& outBuffer, Kiln::UInt32 inFirstRecord, Kiln::UInt32 inRecordCount) {
  outBuffer = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
  auto& points = outBuffer->GetChannelPoints();
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::GetWaveform");
  points.resize(mChannelCount);
  const bool inMemory = !mRecords.empty() && !mRecords[0].empty();
  const Kiln::UInt64 available = inMemory ? mRecords[0].size() : mRecordsPerChannel;
  Kiln::UInt32 fromSource = inRecordCount;
  // The sum is formed in 64 bits so that it cannot wrap. With 100 points available, first 90 and
  // count 20 go 10 over, so 10 are read; first 130 goes 50 over, more than was asked for, so none
  // are.
  if (static_cast<Kiln::UInt64>(inFirstRecord) + inRecordCount > available) {
    const Kiln::UInt64 over = static_cast<Kiln::UInt64>(inFirstRecord) + inRecordCount - available;
    fromSource = over <= inRecordCount ? static_cast<Kiln::UInt32>(inRecordCount - over) : 0;
  }
  for (Kiln::UInt64 c = 0; c < mChannelCount; ++c) {
    std::vector<Kiln::UInt32>& channel = points[c];
    channel.assign(inRecordCount, 0);
    if (fromSource == 0) continue;
    if (inMemory) {
      std::copy_n(mRecords[c].begin() + inFirstRecord, fromSource, channel.begin());
      continue;
    }
    // Opened on demand, since the file may have been closed on the file manager's request. A
    // failure leaves this channel at zero.
    if (OpenPeakFile(Kiln::File::kDisposition_OpenExisting) < 0) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(fromSource) * 4, 0);
    size_t read = 0;
    // Channels lie one after another in the file. For channel 1, first record 10 and 100 records
    // per channel, the offset is (100 + 10) * 4 = 440 bytes behind the header.
    if (mFile.SetPosition((c * available + inFirstRecord) * 4 + kPeakFileHeaderSize) >= 0)
      mFile.Read(bytes.data(), bytes.size(), read);
    // Only whole points that were really read are unpacked; after a short read the rest stay 0.
    for (size_t r = 0; r < read / 4; ++r)
      channel[r] = static_cast<Kiln::UInt32>(bytes[4 * r]) | static_cast<Kiln::UInt32>(bytes[4 * r + 1]) << 8 |
                   static_cast<Kiln::UInt32>(bytes[4 * r + 2]) << 16 | static_cast<Kiln::UInt32>(bytes[4 * r + 3]) << 24;
  }
  return outBuffer;
}

Kiln::UInt64 AudioPeakFile::EstimateFileSize(Kiln::UInt64 inSampleFrames) const {
  return RecordsForFrames(inSampleFrames) * mChannelCount * 4 + kPeakFileHeaderSize;
}

Kiln::SInt32 AudioPeakFile::ReserveLocked(Kiln::UInt64 inSize) {
  // Real blocks, so that a full disk shows now and not in the middle of the commit.
  return mFile.Preallocate(inSize);
}

// On success the file stays open with an incomplete header, ready for CommitAudio. The size is
// tested before the existing file is replaced, so a refusal costs nothing.
Kiln::SInt32 AudioPeakFile::Preallocate(Kiln::UInt64 inSampleFrames) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::Preallocate");
  if (!DataSizeFits(mChannelCount, RecordsForFrames(inSampleFrames))) return zepcore::kResult_Unsupported;
  KnownPeakFiles::RemovePeakFileFromCache(mPath);
  NextWriteStep();
  Kiln::SInt32 result = OpenPeakFile(Kiln::File::kDisposition_CreateOrReplace);
  if (result >= 0) {
    NextWriteStep();
    result = WritePeakFileHeader(mFile, MakeHeader());
  }
  if (result >= 0) {
    NextWriteStep();
    result = ReserveLocked(EstimateFileSize(inSampleFrames));
  }
  // A partly reserved file is of no use and holds disk space, so it is removed.
  if (result < 0) {
    ClosePeakFile();
    Kiln::File::Delete(mPath);
  }
  return result;
}

// The outputs are filled as soon as the header reads, even when the call then returns false
// because the file is incomplete.
bool AudioPeakFile::ReadPeakHeader(bool inKeepOpen, bool inRequireComplete, Kiln::UInt32& outChannelCount,
                                   zepmediatypes::FrameRate& outSampleRate, Kiln::UInt64& outStreamIndex,
                                   Kiln::Guid& outMediaGuid) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::ReadPeakHeader");
  if (OpenPeakFile(Kiln::File::kDisposition_OpenExisting) < 0) return false;
  PeakFileHeader header;
  // The Ost:: is needed: the plain name would find the member function of the same name.
  bool result = Ost::ReadPeakFileHeader(mFile, header);
  if (result) {
    outChannelCount = header.mChannelCount;
    outSampleRate = zepmediatypes::FrameRate::CreateFromValue(header.mSampleRate);
    outStreamIndex = header.mStreamIndex;
    outMediaGuid = header.mMediaGuid;
  }
  if (result && inRequireComplete) {
    result = header.mComplete;
    if (result) {
      // Derives the count from the data size: 3200 bytes with 2 channels give 400 records each.
      // Dropping the points in memory makes GetWaveform read from the file from now on.
      mRecordsPerChannel = mChannelCount == 0 ? 0 : header.mDataSize / (mChannelCount * 4);
      for (auto& records : mRecords) records.clear();
    }
  }
  // A header that fails is closed even if the caller asked to keep the file open.
  if (!inKeepOpen || !result)
    ClosePeakFile();
  else
    RegisterOrTouchLocked(false);
  return result;
}

// Compares the file with the values given to Initialize, so that has to run first. The instance
// hash is not part of the comparison.
bool AudioPeakFile::ValidateExistingPeakFile(bool inKeepOpen) {
  Kiln::UInt32 channels = 0;
  zepmediatypes::FrameRate rate;
  Kiln::UInt64 streamIndex = 0;
  Kiln::Guid mediaGuid;
  if (!ReadPeakHeader(inKeepOpen, true, channels, rate, streamIndex, mediaGuid)) return false;
  return channels == mChannelCount && rate == mSampleRate && streamIndex == mStreamIndex && mediaGuid == mMediaGuid;
}

// Works on a handle of its own, without the lock, the file manager or any member. The outputs are
// written only on success.
bool AudioPeakFile::ReadPeakFileHeader(const UTF16String& inPath, Kiln::UInt32& outChannelCount,
                                       zepmediatypes::FrameRate& outSampleRate, Kiln::UInt64& outStreamIndex,
                                       Kiln::Guid& outMediaGuid, Kiln::Guid& outInstanceHash) {
  Kiln::File file;
  if (file.Create(inPath, Kiln::File::kAccess_Read, Kiln::File::kShare_ReadWrite, Kiln::File::kDisposition_OpenExisting,
                  kAttributesNormal, false) < 0)
    return false;
  PeakFileHeader header;
  if (!Ost::ReadPeakFileHeader(file, header)) return false;
  outChannelCount = header.mChannelCount;
  outSampleRate = zepmediatypes::FrameRate::CreateFromValue(header.mSampleRate);
  outStreamIndex = header.mStreamIndex;
  outMediaGuid = header.mMediaGuid;
  outInstanceHash = header.mInstanceHash;
  return true;
}

// Overwrites just the 16 GUID bytes in place, so the records and the complete mark stay valid.
Kiln::SInt32 AudioPeakFile::UpdateGuid(const Kiln::Guid& inMediaGuid) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::UpdateGuid");
  KnownPeakFiles::RemovePeakFileFromCache(mPath);
  Kiln::SInt32 result = OpenPeakFile(Kiln::File::kDisposition_OpenExisting);
  if (result < 0) return result;
  mMediaGuid = inMediaGuid;
  result = mFile.SetPosition(kPeakFileMediaGuidOffset);
  if (result >= 0) result = mFile.Write(inMediaGuid.Bytes().data(), 16);
  RegisterOrTouchLocked(false);
  return result;
}

// Our own handle is closed before the copy and not reopened here; the next read opens it on
// demand. A null GUID leaves the copy with the GUID of the original.
Kiln::SInt32 AudioPeakFile::CopyTo(const UTF16String& inNewPath, const Kiln::Guid& inNewMediaGuid) {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::CopyTo");
  ClosePeakFile();
  KnownPeakFiles::RemovePeakFileFromCache(inNewPath);
  if (Kiln::File::Copy(mPath, inNewPath) < 0) return zepcore::kResult_Failure;
  if (inNewMediaGuid.IsNull()) return 0;
  Kiln::File copy;
  Kiln::SInt32 result = copy.Create(inNewPath, Kiln::File::kAccess_ReadWrite, Kiln::File::kShare_ReadWrite,
                                    Kiln::File::kDisposition_OpenExisting, kAttributesNormal, false);
  if (result >= 0) result = copy.SetPosition(kPeakFileMediaGuidOffset);
  if (result >= 0) result = copy.Write(inNewMediaGuid.Bytes().data(), 16);
  return result < 0 ? result : 0;
}

// -1 only means that the file was not open; the callers here ignore it.
Kiln::SInt32 AudioPeakFile::ClosePeakFile() {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::ClosePeakFile");
  if (!mFile.IsOpen()) return -1;
  mFile.Close();
  CL::FileManager::UnregisterOpenFile(this, kPeakFileNumber);
  return 0;
}

Kiln::SInt32 AudioPeakFile::OnCloseRequest(Kiln::SInt32 inFileNumber) {
  if (inFileNumber != kPeakFileNumber) return -1;
  // OpenPeakFile calls the file manager while holding mLock, so waiting here could leave both
  // sides waiting for each other. A busy file refuses the request instead.
  Kiln::CriticalSectionTryLock lock(mLock, "AudioPeakFile::OnCloseRequest");
  if (!lock) return -1;
  return ClosePeakFile();
}

// Empties the lists but keeps one per channel, so AddAudio can go on without another Initialize.
// The file is not touched.
void AudioPeakFile::Clear() {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::Clear");
  mRecordsPerChannel = 0;
  mCarriedFrames = 0;
  for (auto& records : mRecords) records.clear();
}

void AudioPeakFile::Delete() {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::Delete");
  // Closed first, so that no handle or registration outlives the file.
  ClosePeakFile();
  KnownPeakFiles::RemovePeakFileFromCache(mPath);
  Kiln::File::Delete(mPath);
  Clear();
}

// Counts the points of the file, not those still in memory: 0 until a commit or a check for a
// complete header succeeds.
Kiln::UInt64 AudioPeakFile::GetRecordsPerChannel() {
  Kiln::CriticalSectionLock lock(mLock, "AudioPeakFile::GetRecordsPerChannel");
  return mRecordsPerChannel;
}

}  // namespace Ost
