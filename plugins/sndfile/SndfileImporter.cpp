// An audio importer over libsndfile: WAV, AIFF, FLAC and Ogg files, read at any position, trimmed,
// copied and measured (SndfileEdits.cpp).
//
// All it knows of an open file lives in the file's private data: the path, the format it reported and,
// while the file is open, libsndfile's handle. Closing the file keeps the rest, so reopening it after
// a quiet is one sf_open. Calls for one file come one at a time; calls for different files may come
// at the same time and share nothing.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "SndfileEdits.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

WF_DECLARE_IMPT_DRAW_TYPE(wfplugin::FourCC("WFSN"));

namespace {

constexpr int32_t kPriority = 100;
// Frames decoded per libsndfile call; the interleaved scratch holds this many.
constexpr sf_count_t kChunkFrames = 4096;
// Lossy decoders start a little off after a seek; decoding this many frames before the wanted one
// first gives the frames a read from the start gives.
constexpr sf_count_t kPrerollFrames = 8192;
// The answer when a file no longer reads as the sound it was opened as.
constexpr int32_t kErrBadFile = kImpErr_NotMyFormat;

struct Format {
  uint32_t mType;
  const char* mName;
  // Extensions without dot, each zero-terminated, the list ended by an empty text.
  const char* mExtensions;
  size_t mExtensionBytes;
};

#define SNDFILE_EXTENSIONS(text) text, sizeof(text)
const Format kFormats[] = {
    {wfplugin::FourCC("WAV "), "WAV Audio", SNDFILE_EXTENSIONS("wav\0")},
    {wfplugin::FourCC("AIFF"), "AIFF Audio", SNDFILE_EXTENSIONS("aif\0aiff\0")},
    {wfplugin::FourCC("FLAC"), "FLAC Audio", SNDFILE_EXTENSIONS("flac\0")},
    {wfplugin::FourCC("OGG "), "Ogg Audio", SNDFILE_EXTENSIONS("ogg\0oga\0")},
};
#undef SNDFILE_EXTENSIONS

// The private data of one media file.
struct SoundFile {
  std::string mPath;
  SNDFILE* mFile = nullptr;     // null while the file is closed
  int32_t mChannels = 0;        // as reported; a reopen must find the same
  int32_t mSampleRate = 0;
  sf_count_t mFrames = 0;       // the length reported; frames from here on read as silence
  int32_t mSubFormat = 0;
  bool mSeekable = false;
  bool mLossy = false;
  sf_count_t mFilePosition = 0; // where libsndfile's next read starts
  int64_t mNextFrame = 0;       // where a read that continues starts
  std::vector<float> mScratch;  // interleaved frames of one chunk
  std::vector<std::vector<float>> mPeakScratch;
};

int32_t SampleTypeOf(int32_t subFormat) {
  switch (subFormat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return kImpSample_Int8;
    case SF_FORMAT_PCM_24:
      return kImpSample_Int24;
    case SF_FORMAT_PCM_32:
      return kImpSample_Int32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
      return kImpSample_Float32;
    case SF_FORMAT_DOUBLE:
      return kImpSample_Float64;
    default:
      // 16-bit PCM, and the compressed encodings that decode to about as much.
      return kImpSample_Int16;
  }
}

int32_t Start(ksImportInfoRecord* info) {
  if (info) {
    info->mPriority = kPriority;
    info->mKeepLoaded = 1;
    // A file it can seek in reads at any frame exactly as a read from the start gives it (lossy ones
    // decode a preroll first), so the host reads it in place rather than conforming a copy; a file it
    // cannot seek in says it reads only in order, and that one the host conforms.
    info->mAvoidAudioConform = 1;
    info->mCanSupplyPeaks = 1;
    info->mCanCalcSizes = 1;
    info->mCanTrim = 1;
    info->mCanCopy = 1;
  }
  return kImpResult_StartupCacheable;
}

int32_t ListFormat(intptr_t index, ksIndFormatRecord* record) {
  constexpr intptr_t kCount = sizeof kFormats / sizeof kFormats[0];
  if (index < 0 || index >= kCount || !record) return kImpResult_EndOfList;
  const Format& format = kFormats[index];
  record->mFileType = static_cast<int32_t>(format.mType);
  record->mFlags = kImpFormat_AudioOnly;
  std::strncpy(record->mFormatName, format.mName, sizeof record->mFormatName - 1);
  std::memcpy(record->mExtensions, format.mExtensions, format.mExtensionBytes);
  return kImpErr_None;
}

void CloseSound(SoundFile& file) {
  if (file.mFile) sf_close(file.mFile);
  file.mFile = nullptr;
}

// Opens the file's handle; on a reopen the file must still have the channels it was described with,
// since the host's buffers are made for them.
int32_t OpenSound(SoundFile& file) {
  SF_INFO info{};
  SNDFILE* handle = nullptr;
  if (const int32_t result = sndfile::OpenForReading(file.mPath, info, handle); result != kImpErr_None) return result;
  if (file.mChannels != 0 && info.channels != file.mChannels) {
    sf_close(handle);
    return kErrBadFile;
  }
  file.mFile = handle;
  file.mFilePosition = 0;
  if (file.mChannels == 0) {
    if (const int32_t result = sndfile::MeasureUnknownLength(file.mPath, info, file.mFile); result != kImpErr_None) {
      CloseSound(file);
      return result;
    }
    file.mChannels = info.channels;
    file.mSampleRate = info.samplerate;
    file.mFrames = info.frames;
    file.mSubFormat = info.format & SF_FORMAT_SUBMASK;
    file.mSeekable = info.seekable != 0;
    file.mLossy = file.mSubFormat == SF_FORMAT_VORBIS || file.mSubFormat == SF_FORMAT_OPUS ||
                  file.mSubFormat == SF_FORMAT_MPEG_LAYER_I || file.mSubFormat == SF_FORMAT_MPEG_LAYER_II ||
                  file.mSubFormat == SF_FORMAT_MPEG_LAYER_III;
  }
  return kImpErr_None;
}

// p1: where the file reference goes; p2: the open record, whose private data is ours on a reopen.
int32_t OpenFile(int64_t* fileRef, ksOpenFileRecord* record) {
  if (!fileRef || !record || !record->mPath) return kImpErr_Unsupported;
  SoundFile* file = static_cast<SoundFile*>(record->mPrivateData);
  if (file) {
    if (file->mFile) return kImpErr_None;  // open already
    const int32_t result = OpenSound(*file);
    if (result == kImpErr_None) *fileRef = reinterpret_cast<intptr_t>(file);
    return result;
  }
  file = new (std::nothrow) SoundFile();
  if (!file) return kImpErr_OutOfMemory;
  file->mPath = wfplugin::UTF16ToUTF8(record->mPath);
  const int32_t result = OpenSound(*file);
  if (result != kImpErr_None) {
    delete file;
    return result;
  }
  record->mPrivateData = file;
  *fileRef = reinterpret_cast<intptr_t>(file);
  return kImpErr_None;
}

int32_t GetInfo(const ksFileRecord* fileRecord, ksFileInfoRecord* info) {
  if (!info || !info->mPrivateData) return kImpErr_Unsupported;
  const SoundFile& file = *static_cast<const SoundFile*>(info->mPrivateData);
  info->mHasVideo = 0;
  info->mHasAudio = 1;
  info->mAudioChannels = file.mChannels;
  info->mAudioSampleRate = static_cast<float>(file.mSampleRate);
  info->mAudioSampleType = SampleTypeOf(file.mSubFormat);
  info->mAudioDuration = file.mFrames;
  // A file libsndfile cannot seek in is read from its start, in order, through the sequential calls.
  info->mAudioAccessModes = file.mSeekable ? 0u : static_cast<uint32_t>(kImpAudio_SequentialOnly | kImpAudio_SeparateSequential);
  // The media file is the path itself; one too long for the field is left out rather than cut.
  constexpr size_t kUnits = sizeof info->mMediaFileName / sizeof info->mMediaFileName[0];
  const ksUTF16Char* path = fileRecord ? fileRecord->mPath : nullptr;
  size_t length = 0;
  while (path && length < kUnits && path[length] != 0) ++length;
  if (path && length < kUnits) {
    std::memcpy(info->mMediaFileName, path, length * sizeof(ksUTF16Char));
    info->mMediaFileName[length] = 0;
  }
  return kImpErr_LastStream;
}

// Moves libsndfile's next read to the frame, decoding the preroll of a lossy file on the way. A file
// libsndfile cannot seek in starts again from the beginning by being opened again.
bool Seek(SoundFile& file, int64_t position) {
  if (!file.mSeekable) {
    if (position != 0) return false;
    CloseSound(file);
    return OpenSound(file) == kImpErr_None;
  }
  const int64_t from = file.mLossy ? std::max<int64_t>(0, position - kPrerollFrames) : position;
  if (sf_seek(file.mFile, from, SEEK_SET) != from) return false;
  file.mFilePosition = from;
  file.mScratch.resize(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(file.mChannels));
  while (file.mFilePosition < position) {
    const sf_count_t read = sf_readf_float(file.mFile, file.mScratch.data(), std::min(kChunkFrames, position - file.mFilePosition));
    if (read <= 0) return false;
    file.mFilePosition += read;
  }
  return true;
}

// Delivers frames [position, position + count) into the channels: frames before the start or from the
// reported end on are silence. A read that libsndfile fails leaves all silence and a failure.
int32_t ReadFrames(SoundFile& file, int64_t position, uint32_t count, float* const* channels) {
  const size_t channelCount = static_cast<size_t>(file.mChannels);
  auto silence = [&](uint32_t from, uint32_t to) {
    for (size_t c = 0; c < channelCount; ++c)
      if (channels[c] && to > from) std::fill(channels[c] + from, channels[c] + to, 0.0f);
  };
  if (!file.mFile) {
    silence(0, count);
    return kErrBadFile;
  }
  uint32_t done = 0;
  if (position < 0) {
    done = static_cast<uint32_t>(std::min<int64_t>(count, -position));
    silence(0, done);
    position = 0;
  }
  if (done < count && position < file.mFrames) {
    if (position != file.mFilePosition && !Seek(file, position)) {
      file.mFilePosition = -1;
      silence(0, count);
      return kErrBadFile;
    }
    const sf_count_t wanted = std::min<sf_count_t>(count - done, file.mFrames - position);
    file.mScratch.resize(static_cast<size_t>(std::min(wanted, kChunkFrames)) * channelCount);
    sf_count_t got = 0;
    while (got < wanted) {
      const sf_count_t chunk = std::min(kChunkFrames, wanted - got);
      const sf_count_t read = sf_readf_float(file.mFile, file.mScratch.data(), chunk);
      if (read <= 0) break;
      const float* in = file.mScratch.data();
      for (size_t c = 0; c < channelCount; ++c) {
        float* out = channels[c];
        if (!out) continue;
        out += done + got;
        for (sf_count_t f = 0; f < read; ++f) out[f] = in[static_cast<size_t>(f) * channelCount + c];
      }
      got += read;
      file.mFilePosition += read;
      if (read < chunk) break;
    }
    if (got < wanted && sf_error(file.mFile) != SF_ERR_NO_ERROR) {
      file.mFilePosition = -1;
      silence(0, count);
      return kErrBadFile;
    }
    done += static_cast<uint32_t>(got);
  }
  silence(done, count);
  return kImpErr_None;
}

int32_t ImportAudio(int32_t selector, ksAudioReadRecord* record) {
  if (!record || !record->mPrivateData) return kImpErr_Unsupported;
  SoundFile& file = *static_cast<SoundFile*>(record->mPrivateData);
  if (selector == kImpSel_ResetSequentialAudio) {
    file.mNextFrame = 0;
    return kImpErr_None;
  }
  if (!record->mChannels) return kImpErr_Unsupported;
  const int64_t position = record->mPosition == kImpAudioPosition_Continue ? file.mNextFrame : record->mPosition;
  const uint32_t count = record->mFrameCount;
  file.mNextFrame = position > std::numeric_limits<int64_t>::max() - count ? position : position + count;
  return ReadFrames(file, position, count, record->mChannels);
}

// Frames decoded at a time for peaks: a whole file's peaks then cost about what a plain read of it
// costs, rather than a library call per peak.
constexpr int64_t kPeakWindowFrames = 65536;

// Frames [mFirst, mFirst + mCount) of the file, decoded channel-planar into the file's peak scratch.
struct PeakWindow {
  int64_t mFirst = 0;
  int64_t mCount = 0;
};

// The extremes of frames [begin, end) of every channel into max[c] and min[c], clamped to -1 to 1;
// frames outside the audio count as silence. Frames not in the window are decoded into it, up to
// readEnd at the most, so that the next peaks find theirs there.
int32_t PeakOf(SoundFile& file, PeakWindow& window, int64_t begin, int64_t end, int64_t readEnd,
               std::vector<float>& max, std::vector<float>& min) {
  const size_t channelCount = static_cast<size_t>(file.mChannels);
  std::fill(max.begin(), max.end(), -std::numeric_limits<float>::infinity());
  std::fill(min.begin(), min.end(), std::numeric_limits<float>::infinity());
  const int64_t first = std::max<int64_t>(begin, 0);
  const int64_t last = std::min<int64_t>(end, file.mFrames);
  if (first > begin || last < end) {  // some of the frames are silence
    std::fill(max.begin(), max.end(), 0.0f);
    std::fill(min.begin(), min.end(), 0.0f);
  }
  file.mPeakScratch.resize(channelCount);
  for (int64_t at = first; at < last;) {
    if (at < window.mFirst || at >= window.mFirst + window.mCount) {
      const int64_t until = std::min<int64_t>(std::max(readEnd, last), file.mFrames);
      const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(kPeakWindowFrames, until - at));
      std::vector<float*> planes(channelCount);
      for (size_t c = 0; c < channelCount; ++c) {
        file.mPeakScratch[c].resize(static_cast<size_t>(kPeakWindowFrames));
        planes[c] = file.mPeakScratch[c].data();
      }
      window = {};
      if (const int32_t result = ReadFrames(file, at, chunk, planes.data()); result != kImpErr_None) return result;
      window = {at, chunk};
    }
    const int64_t stop = std::min(last, window.mFirst + window.mCount);
    for (size_t c = 0; c < channelCount; ++c) {
      const float* plane = file.mPeakScratch[c].data();
      float high = max[c], low = min[c];  // NaN samples are passed over
      for (int64_t f = at - window.mFirst; f < stop - window.mFirst; ++f) {
        high = std::max(high, plane[f]);
        low = std::min(low, plane[f]);
      }
      max[c] = high;
      min[c] = low;
    }
    at = stop;
  }
  for (size_t c = 0; c < channelCount; ++c) {
    if (!(max[c] >= min[c])) max[c] = min[c] = 0.0f;  // nothing but NaN
    max[c] = std::clamp(max[c], -1.0f, 1.0f);
    min[c] = std::clamp(min[c], -1.0f, 1.0f);
  }
  return kImpErr_None;
}

// Peak i covers the frames from start + i x (rate / peak rate) up to the next peak's first frame, and
// at least one frame.
int32_t GetPeakAudio(ksPeakReadRecord* record) {
  if (!record || !record->mPrivateData || !record->mMaxima || !record->mMinima) return kImpErr_Unsupported;
  SoundFile& file = *static_cast<SoundFile*>(record->mPrivateData);
  const double rate = record->mPeakRate;
  if (!(rate > 0.0) || !std::isfinite(rate)) return kImpErr_Unsupported;
  const double framesPerPeak = file.mSampleRate / rate;
  const size_t channelCount = static_cast<size_t>(file.mChannels);
  std::vector<float> max(channelCount), min(channelCount);
  constexpr double kFar = 4.0e18;  // beyond any file; keeps the frame numbers within 64 bits
  auto frameAt = [&](uint32_t peak) {
    return static_cast<int64_t>(std::clamp(std::floor(peak * framesPerPeak) + static_cast<double>(record->mStartFrame), -kFar, kFar));
  };
  const int64_t readEnd = frameAt(record->mPeakCount);
  PeakWindow window;
  for (uint32_t i = 0; i < record->mPeakCount; ++i) {
    const int64_t begin = frameAt(i);
    const int64_t end = std::max(frameAt(i + 1), begin + 1);
    if (const int32_t result = PeakOf(file, window, begin, end, readEnd, max, min); result != kImpErr_None) return result;
    for (size_t c = 0; c < channelCount; ++c) {
      if (record->mMaxima[c]) record->mMaxima[c][i] = max[c];
      if (record->mMinima[c]) record->mMinima[c][i] = min[c];
    }
  }
  return kImpErr_None;
}

const std::string* PathOf(void* privateData) {
  return privateData ? &static_cast<const SoundFile*>(privateData)->mPath : nullptr;
}

int32_t CheckTrim(ksCheckTrimRecord* record) {
  const std::string* path = record ? PathOf(record->mPrivateData) : nullptr;
  return path ? sndfile::CheckTrim(*path, *record) : kImpErr_Unsupported;
}

int32_t TrimFile(const ksTrimFileRecord* record) {
  const std::string* path = record ? PathOf(record->mPrivateData) : nullptr;
  return path ? sndfile::TrimFile(*path, *record) : kImpErr_Unsupported;
}

int32_t CalcSize(ksCalcSizeRecord* record) {
  const std::string* path = record ? PathOf(record->mPrivateData) : nullptr;
  return path ? sndfile::CalcSize(*path, *record) : kImpErr_Unsupported;
}

// The host names the source; the file's own path stands in when it does not.
int32_t CopyFile(const ksCopyFileRecord* record) {
  if (!record) return kImpErr_Unsupported;
  if (record->mSourcePath && record->mSourcePath[0] != 0)
    return sndfile::CopyFile(wfplugin::UTF16ToUTF8(record->mSourcePath), *record);
  const std::string* path = PathOf(record->mPrivateData);
  return path ? sndfile::CopyFile(*path, *record) : kImpErr_Unsupported;
}

int32_t CloseFile(void* privateData) {
  if (privateData) CloseSound(*static_cast<SoundFile*>(privateData));
  return kImpErr_None;
}

int32_t DisposeFilePrivate(void* privateData) {
  if (SoundFile* file = static_cast<SoundFile*>(privateData)) {
    CloseSound(*file);
    delete file;
  }
  return kImpErr_None;
}

}  // namespace

int32_t xImportEntry(int32_t selector, ksImportHostRecord*, intptr_t p1, intptr_t p2) {
  switch (selector) {
    case kImpSel_Startup:
      return Start(reinterpret_cast<ksImportInfoRecord*>(p1));
    case kImpSel_Shutdown:
      return kImpErr_None;
    case kImpSel_GetVersion8:
      return kImpResult_Version8;
    case kImpSel_GetVersion7:
      return kImpResult_Version7;
    case kImpSel_GetIndFormat:
      return ListFormat(p1, reinterpret_cast<ksIndFormatRecord*>(p2));
    case kImpSel_GetSubTypes:
      return kImpErr_None;  // no sub-types: the block stays null
    case kImpSel_GetPrefs:
      return kImpErr_None;  // no preferences: the length stays 0
    case kImpSel_OpenFile:
      return OpenFile(reinterpret_cast<int64_t*>(p1), reinterpret_cast<ksOpenFileRecord*>(p2));
    case kImpSel_GetInfo:
      return GetInfo(reinterpret_cast<const ksFileRecord*>(p1), reinterpret_cast<ksFileInfoRecord*>(p2));
    case kImpSel_CloseFile:
      return CloseFile(reinterpret_cast<void*>(p2));
    case kImpSel_DisposeFilePrivate:
      return DisposeFilePrivate(reinterpret_cast<void*>(p2));
    case kImpSel_ImportAudio:
    case kImpSel_ResetSequentialAudio:
    case kImpSel_GetSequentialAudio:
      return ImportAudio(selector, reinterpret_cast<ksAudioReadRecord*>(p2));
    case kImpSel_GetPeakAudio:
      return GetPeakAudio(reinterpret_cast<ksPeakReadRecord*>(p2));
    case kImpSel_CheckTrim:
      return CheckTrim(reinterpret_cast<ksCheckTrimRecord*>(p1));
    case kImpSel_TrimFile:
      return TrimFile(reinterpret_cast<const ksTrimFileRecord*>(p2));
    case kImpSel_CalcSize:
      return CalcSize(reinterpret_cast<ksCalcSizeRecord*>(p1));
    case kImpSel_CopyFile:
      return CopyFile(reinterpret_cast<const ksCopyFileRecord*>(p1));
    default:
      return kImpErr_Unsupported;
  }
}
