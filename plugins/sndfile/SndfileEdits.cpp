// Trimmed copies, whole copies and sizes of sound files.
//
// Output goes to a temporary file beside the destination, renamed over it only when it is whole: a
// cancel or a failure removes the temporary file, so no partial file ever stands at the destination.
#include "SndfileEdits.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

namespace sndfile {
namespace {

constexpr sf_count_t kChunkFrames = 16384;
constexpr size_t kCopyBlock = 1 << 20;
// The source no longer reads as the sound it was opened as.
constexpr int32_t kErrBadFile = kImpErr_NotMyFormat;
// A failure the protocol has no number for (the destination cannot be written); the host reports an
// importer error.
constexpr int32_t kErrCannotWrite = -1;

// Frames per unit of a record's time base: sample size / scale seconds at the file's rate.
struct TimeBase {
  uint32_t mScale;
  uint32_t mSampleSize;
  int32_t mRate;

  bool IsValid() const { return mScale > 0 && mSampleSize > 0 && mRate > 0; }
  // Nearest frame of a count of units.
  int64_t ToFrames(int64_t units) const {
    const __int128 numerator = static_cast<__int128>(units) * mSampleSize * mRate;
    const __int128 half = mScale / 2;
    return static_cast<int64_t>(numerator >= 0 ? (numerator + half) / mScale : -((-numerator + half) / mScale));
  }
  // Nearest count of units of a frame; false when it does not fit a record field.
  bool ToUnits(int64_t frames, int32_t& units) const {
    const __int128 denominator = static_cast<__int128>(mSampleSize) * mRate;
    const __int128 value = (static_cast<__int128>(frames) * mScale + denominator / 2) / denominator;
    if (value > std::numeric_limits<int32_t>::max()) return false;
    units = static_cast<int32_t>(value);
    return true;
  }
};

// Bytes of one sample of a PCM encoding; 0 for a compressed one.
int BytesPerSample(int subFormat) {
  switch (subFormat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Encodings whose samples come back the same when decoded and written again: PCM of every width
// (FLAC's included) and the two companded ones. Ogg's and the ADPCM encodings would lose quality.
bool CanRewrite(const SF_INFO& info) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) return false;
  return BytesPerSample(info.format & SF_FORMAT_SUBMASK) > 0;
}

class Sound {
 public:
  explicit Sound(const std::string& path) : mResult(OpenForReading(path, mInfo, mFile)) {
    if (mResult == kImpErr_None) mResult = MeasureUnknownLength(path, mInfo, mFile);
  }
  ~Sound() {
    if (mFile) sf_close(mFile);
  }
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;
  SNDFILE* Get() const { return mFile; }
  const SF_INFO& Info() const { return mInfo; }
  // Why the file did not open.
  int32_t Result() const { return mResult; }

 private:
  SF_INFO mInfo{};
  SNDFILE* mFile = nullptr;
  int32_t mResult;
};

// libsndfile keeps the reason of a failed open in one variable of the process.
std::mutex sOpenLock;

// An empty temporary file beside the destination; removed unless it was moved to the destination.
class PendingFile {
 public:
  explicit PendingFile(const std::string& destination) : mDestination(destination), mPath(destination + ".XXXXXX") {
    const int descriptor = ::mkstemp(mPath.data());
    if (descriptor < 0 || ::close(descriptor) != 0) mPath.clear();
  }
  ~PendingFile() {
    if (!mPath.empty()) ::unlink(mPath.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool IsMade() const { return !mPath.empty(); }
  const std::string& Path() const { return mPath; }
  // Moves the finished file to the destination.
  bool Commit() {
    if (mPath.empty() || ::rename(mPath.c_str(), mDestination.c_str()) != 0) return false;
    mPath.clear();
    return true;
  }

 private:
  std::string mDestination;
  std::string mPath;
};

// Tells the host how far the work is; false when the user cancelled. Counts beyond 32 bits are
// halved together until they fit.
bool KeepGoing(ksImportProgressFunc progress, void* data, int64_t done, int64_t total) {
  if (!progress) return true;
  while (total > std::numeric_limits<int32_t>::max()) {
    total >>= 1;
    done >>= 1;
  }
  return progress(static_cast<int32_t>(done), static_cast<int32_t>(total), data) != kImpProgress_Cancel;
}

sf_count_t ReadFrames(SNDFILE* file, int* frames, sf_count_t count) { return sf_readf_int(file, frames, count); }
sf_count_t ReadFrames(SNDFILE* file, float* frames, sf_count_t count) { return sf_readf_float(file, frames, count); }
sf_count_t ReadFrames(SNDFILE* file, double* frames, sf_count_t count) { return sf_readf_double(file, frames, count); }
sf_count_t WriteFrames(SNDFILE* file, const int* frames, sf_count_t count) { return sf_writef_int(file, frames, count); }
sf_count_t WriteFrames(SNDFILE* file, const float* frames, sf_count_t count) {
  return sf_writef_float(file, frames, count);
}
sf_count_t WriteFrames(SNDFILE* file, const double* frames, sf_count_t count) {
  return sf_writef_double(file, frames, count);
}

// Copies the frames from the source's position on, in a sample type that carries them unchanged.
template <class Sample>
int32_t CopyFrames(SNDFILE* in, SNDFILE* out, int channels, sf_count_t count, const ksTrimFileRecord& record) {
  std::vector<Sample> chunk(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels));
  for (sf_count_t done = 0; done < count;) {
    const sf_count_t wanted = std::min(kChunkFrames, count - done);
    if (ReadFrames(in, chunk.data(), wanted) != wanted) return kErrBadFile;
    if (WriteFrames(out, chunk.data(), wanted) != wanted) return kErrCannotWrite;
    done += wanted;
    if (!KeepGoing(record.mProgress, record.mProgressData, done, count)) return kImpErr_Cancelled;
  }
  return kImpErr_None;
}

bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int32_t OpenForReading(const std::string& path, SF_INFO& info, SNDFILE*& handle) {
  handle = nullptr;
  info = SF_INFO{};
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return kImpErr_FileOpenFailed;
  struct stat st {};
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(descriptor);
    return kImpErr_FileOpenFailed;
  }
  std::lock_guard<std::mutex> lock(sOpenLock);
  handle = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
  if (handle) return kImpErr_None;
  const int error = sf_error(nullptr);
  ::close(descriptor);  // libsndfile closes it only when the open succeeds
  switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
      return kImpErr_NotMyFormat;
    case SF_ERR_SYSTEM:
      return kImpErr_FileReadFailed;
    case SF_ERR_UNSUPPORTED_ENCODING:
      return kImpErr_UnsupportedEncoding;
    default:
      return kImpErr_BadMediaFile;  // a header libsndfile cannot make sense of
  }
}

int32_t MeasureUnknownLength(const std::string& path, SF_INFO& info, SNDFILE*& handle) {
  if (info.frames != SF_COUNT_MAX && info.frames >= 0) return kImpErr_None;
  std::vector<float> scratch(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(std::max(info.channels, 1)));
  sf_count_t frames = 0;
  for (sf_count_t read; (read = sf_readf_float(handle, scratch.data(), kChunkFrames)) > 0;) frames += read;
  const bool decoded = sf_error(handle) == SF_ERR_NO_ERROR;
  sf_close(handle);
  handle = nullptr;
  if (!decoded) return kImpErr_BadMediaFile;
  // From the start again: not every such file can seek back.
  if (const int32_t result = OpenForReading(path, info, handle); result != kImpErr_None) return result;
  info.frames = frames;
  return kImpErr_None;
}

int32_t CheckTrim(const std::string& source, ksCheckTrimRecord& record) {
  const Sound sound(source);
  if (!sound.Get()) return sound.Result();
  if (!CanRewrite(sound.Info())) return kImpErr_CannotTrim;
  const TimeBase base{record.mScale, record.mSampleSize, sound.Info().samplerate};
  if (!base.IsValid()) return kImpErr_CannotTrim;
  const int64_t frames = sound.Info().frames;
  const int64_t start = base.ToFrames(record.mTrimmedStart);
  if (start < 0 || start >= frames) return kImpErr_CannotTrim;
  if (start + base.ToFrames(record.mTrimmedDuration) > frames) {
    int32_t duration = 0;
    if (!base.ToUnits(frames - start, duration) || duration <= 0) return kImpErr_CannotTrim;
    record.mTrimmedDuration = duration;
  }
  if (record.mTrimmedDuration <= 0) return kImpErr_CannotTrim;
  return kImpErr_None;
}

int32_t TrimFile(const std::string& source, const ksTrimFileRecord& record) {
  if (!record.mDestinationPath || record.mDestinationPath[0] == 0) return kImpErr_Unsupported;
  const std::string destination = wfplugin::UTF16ToUTF8(record.mDestinationPath);
  const Sound sound(source);
  if (!sound.Get()) return sound.Result();
  const SF_INFO& info = sound.Info();
  if (!CanRewrite(info)) return kImpErr_TrimRefused;
  const TimeBase base{record.mScale, record.mSampleSize, info.samplerate};
  if (!base.IsValid()) return kImpErr_TrimRangeInvalid;
  const int64_t start = base.ToFrames(record.mStart);
  const int64_t count = base.ToFrames(record.mDuration);
  if (start < 0 || count <= 0 || start > info.frames - count) return kImpErr_TrimRangeInvalid;

  // Trimming a file onto itself would lose the rest of it.
  struct stat sourceStat {};
  if (::stat(source.c_str(), &sourceStat) != 0) return kErrBadFile;
  if (SameFile(sourceStat, destination)) return kImpErr_TrimRefused;

  PendingFile pending(destination);
  if (!pending.IsMade()) return kErrCannotWrite;
  ::chmod(pending.Path().c_str(), (sourceStat.st_mode & 0777) | S_IRUSR | S_IWUSR);
  SF_INFO outInfo{};
  outInfo.samplerate = info.samplerate;
  outInfo.channels = info.channels;
  outInfo.format = info.format;
  SNDFILE* out = sf_open(pending.Path().c_str(), SFM_WRITE, &outInfo);
  if (!out) return kErrCannotWrite;

  int32_t result = sf_seek(sound.Get(), start, SEEK_SET) == start ? kImpErr_None : kErrBadFile;
  if (result == kImpErr_None) {
    switch (info.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_FLOAT:
        result = CopyFrames<float>(sound.Get(), out, info.channels, count, record);
        break;
      case SF_FORMAT_DOUBLE:
        result = CopyFrames<double>(sound.Get(), out, info.channels, count, record);
        break;
      default:
        result = CopyFrames<int>(sound.Get(), out, info.channels, count, record);
        break;
    }
  }
  // Closing writes the header and, for FLAC, the last frames.
  if (sf_close(out) != 0 && result == kImpErr_None) result = kErrCannotWrite;
  if (result == kImpErr_None && !pending.Commit()) result = kErrCannotWrite;
  return result;
}

int32_t CalcSize(const std::string& source, ksCalcSizeRecord& record) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return kErrBadFile;
  const int64_t fileSize = st.st_size;
  if (record.mStart == 0 && record.mDuration == 0) {
    record.mSize = fileSize;
    return kImpErr_None;
  }
  const Sound sound(source);
  if (!sound.Get()) return sound.Result();
  const SF_INFO& info = sound.Info();
  const TimeBase base{record.mScale, record.mSampleSize, info.samplerate};
  if (!base.IsValid() || info.frames <= 0) return kImpErr_Unsupported;
  const int64_t start = std::clamp<int64_t>(base.ToFrames(record.mStart), 0, info.frames);
  const int64_t count = std::clamp<int64_t>(base.ToFrames(record.mDuration), 0, info.frames - start);
  const int bytes = BytesPerSample(info.format & SF_FORMAT_SUBMASK);
  const bool pcm = bytes > 0 && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
  if (pcm) {
    // The header and other chunks stay; the audio is the range's frames, padded to an even size as
    // chunks are.
    const int64_t frameBytes = static_cast<int64_t>(bytes) * info.channels;
    const auto padded = [](int64_t size) { return size + (size & 1); };
    const int64_t header = std::max<int64_t>(fileSize - padded(info.frames * frameBytes), 0);
    record.mSize = header + padded(count * frameBytes);
  } else {
    // Compressed: the range's share of the file.
    record.mSize = static_cast<int64_t>(static_cast<__int128>(fileSize) * count / info.frames);
  }
  return kImpErr_None;
}

int32_t CopyFile(const std::string& source, const ksCopyFileRecord& record) {
  if (!record.mDestinationPath || record.mDestinationPath[0] == 0) return kImpErr_Unsupported;
  const std::string destination = wfplugin::UTF16ToUTF8(record.mDestinationPath);
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return kErrBadFile;
  struct stat st {};
  if (::fstat(fileno(in), &st) != 0) {
    std::fclose(in);
    return kErrBadFile;
  }
  if (SameFile(st, destination)) {  // the copy is there already
    std::fclose(in);
    return kImpErr_None;
  }
  PendingFile pending(destination);
  FILE* out = pending.IsMade() ? std::fopen(pending.Path().c_str(), "wb") : nullptr;
  if (!out) {
    std::fclose(in);
    return kErrCannotWrite;
  }
  ::fchmod(fileno(out), st.st_mode & 07777);

  std::vector<char> block(kCopyBlock);
  const int64_t total = st.st_size;
  int64_t done = 0;
  int32_t result = kImpErr_None;
  while (result == kImpErr_None) {
    const size_t read = std::fread(block.data(), 1, block.size(), in);
    if (read == 0) {
      if (std::ferror(in) || done != total) result = kErrBadFile;
      break;
    }
    if (std::fwrite(block.data(), 1, read, out) != read) result = kErrCannotWrite;
    done += static_cast<int64_t>(read);
    if (result == kImpErr_None && !KeepGoing(record.mProgress, record.mProgressData, std::min(done, total), total))
      result = kImpErr_Cancelled;
  }
  std::fclose(in);
  if (std::fclose(out) != 0 && result == kImpErr_None) result = kErrCannotWrite;
  if (result == kImpErr_None && !pending.Commit()) result = kErrCannotWrite;
  return result;
}

}  // namespace sndfile
