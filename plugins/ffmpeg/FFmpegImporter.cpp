// An importer over FFmpeg's libraries: QuickTime, MP4, Matroska, AVI, MXF and Y4M movies and PNG,
// JPEG and TIFF stills; video frames at any frame and audio at any sample.
//
// All it knows of an open file lives in the file's private data. Closing the file (a quiet) frees the
// demuxers and decoders and keeps the description and the frame index, so a reopen opens the file
// and nothing more. The host calls the instance one call at a time, but the asynchronous reader at
// the same time as those calls, so every call takes the file's lock.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FFmpegMedia.h"
#include "FFmpegPixels.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

WF_DECLARE_IMPT_DRAW_TYPE(wfplugin::FourCC("WFFM"));

namespace {

using ffimport::Description;
using ffimport::MediaFile;

constexpr int32_t kPriority = 50;
constexpr int32_t kKPixCacheSuiteVersion = 5;

struct Format {
  uint32_t mType;
  int32_t mFlags;
  const char* mName;
  // Extensions without dot, each zero-terminated, the list ended by an empty text.
  const char* mExtensions;
  size_t mExtensionBytes;
};

#define FFMPEG_EXTENSIONS(text) text, sizeof(text)
const Format kFormats[] = {
    {wfplugin::FourCC("MOOV"), kImpFormat_AudioVideo, "QuickTime Movie", FFMPEG_EXTENSIONS("mov\0")},
    {wfplugin::FourCC("MPG4"), kImpFormat_AudioVideo, "MPEG-4 Movie", FFMPEG_EXTENSIONS("mp4\0m4v\0")},
    {wfplugin::FourCC("MKV "), kImpFormat_AudioVideo, "Matroska Video", FFMPEG_EXTENSIONS("mkv\0")},
    {wfplugin::FourCC("AVI "), kImpFormat_AudioVideo, "AVI Movie", FFMPEG_EXTENSIONS("avi\0")},
    {wfplugin::FourCC("MXF "), kImpFormat_AudioVideo, "MXF Movie", FFMPEG_EXTENSIONS("mxf\0")},
    {wfplugin::FourCC("Y4M "), kImpFormat_AudioVideo, "YUV4MPEG2 Video", FFMPEG_EXTENSIONS("y4m\0")},
    {wfplugin::FourCC("PNG "), kImpFormat_Still, "PNG Image", FFMPEG_EXTENSIONS("png\0")},
    {wfplugin::FourCC("JPEG"), kImpFormat_Still, "JPEG Image", FFMPEG_EXTENSIONS("jpg\0jpeg\0")},
    {wfplugin::FourCC("TIFF"), kImpFormat_Still, "TIFF Image", FFMPEG_EXTENSIONS("tif\0tiff\0")},
};
#undef FFMPEG_EXTENSIONS

// The private data of one media file.
struct FileData {
  explicit FileData(std::string inPath) : mMedia(std::move(inPath)) {}
  MediaFile mMedia;
  ffimport::Scaler mScaler;     // under the media's lock
  int32_t mImporterID = 0;      // the host's importer, for the frame cache
  int64_t mNextAudio = 0;       // where a read that continues starts
};

int32_t Start(ksImportInfoRecord* info) {
  // A damaged file is answered with a reason; the libraries' own complaints would only fill the log.
  av_log_set_level(AV_LOG_FATAL);
  if (info) {
    info->mPriority = kPriority;
    info->mKeepLoaded = 1;
    info->mCanAsync = 1;
  }
  return kImpResult_StartupCacheable;
}

int32_t ListFormat(intptr_t index, ksIndFormatRecord* record) {
  constexpr intptr_t kCount = sizeof kFormats / sizeof kFormats[0];
  if (index < 0 || index >= kCount || !record) return kImpResult_EndOfList;
  const Format& format = kFormats[index];
  record->mFileType = static_cast<int32_t>(format.mType);
  record->mFlags = format.mFlags;
  std::strncpy(record->mFormatName, format.mName, sizeof record->mFormatName - 1);
  std::memcpy(record->mExtensions, format.mExtensions, format.mExtensionBytes);
  return kImpErr_None;
}

int32_t OpenFile(int64_t* fileRef, ksOpenFileRecord* record) {
  if (!fileRef || !record || !record->mPath) return kImpErr_Unsupported;
  FileData* file = static_cast<FileData*>(record->mPrivateData);
  if (file) {
    std::lock_guard<std::mutex> lock(file->mMedia.Lock());
    const int32_t result = file->mMedia.Open();
    if (result == kImpErr_None) *fileRef = reinterpret_cast<intptr_t>(file);
    return result;
  }
  file = new (std::nothrow) FileData(wfplugin::UTF16ToUTF8(record->mPath));
  if (!file) return kImpErr_OutOfMemory;
  file->mImporterID = record->mImporterID;
  int32_t result = kImpErr_None;
  {
    std::lock_guard<std::mutex> lock(file->mMedia.Lock());
    result = file->mMedia.Open();
  }
  if (result != kImpErr_None) {
    delete file;
    return result;
  }
  record->mPrivateData = file;
  *fileRef = reinterpret_cast<intptr_t>(file);
  return kImpErr_None;
}

int8_t FieldTypeOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return kImpField_Progressive;
    case AV_FIELD_TT:
    case AV_FIELD_BT: return kImpField_UpperFirst;  // the field shown first is what counts
    case AV_FIELD_BB:
    case AV_FIELD_TB: return kImpField_LowerFirst;
    default: return kImpField_Progressive;
  }
}

int32_t SampleTypeOf(AVSampleFormat format) {
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return kImpSample_Int8;
    case AV_SAMPLE_FMT_S16: return kImpSample_Int16;
    case AV_SAMPLE_FMT_S32: return kImpSample_Int32;
    case AV_SAMPLE_FMT_DBL: return kImpSample_Float64;
    default: return kImpSample_Float32;
  }
}

int32_t GetInfo(const ksFileRecord* fileRecord, ksFileInfoRecord* info) {
  if (!info || !info->mPrivateData) return kImpErr_Unsupported;
  FileData& file = *static_cast<FileData*>(info->mPrivateData);
  std::lock_guard<std::mutex> lock(file.mMedia.Lock());
  const Description& d = file.mMedia.Describe();
  info->mHasVideo = d.mHasVideo ? 1 : 0;
  if (d.mHasVideo) {
    info->mFrameWidth = d.mWidth;
    info->mFrameHeight = d.mHeight;
    info->mPixelDepth = d.mAlpha ? 32 : 24;
    info->mFieldType = FieldTypeOf(d.mFieldOrder);
    if (d.mFieldOrder == AV_FIELD_UNKNOWN && !d.mStill) info->mUncertainty |= kImpUncertain_FieldType;
    info->mAlphaType = d.mAlpha ? kImpAlpha_Straight : kImpAlpha_None;
    info->mIsStill = d.mStill ? 1 : 0;
    if (d.mPixelAspect.num > 0) {
      info->mPixelAspectNum = static_cast<uint32_t>(d.mPixelAspect.num);
      info->mPixelAspectDen = static_cast<uint32_t>(d.mPixelAspect.den);
    } else {
      info->mPixelAspectNum = info->mPixelAspectDen = 1;
      info->mUncertainty |= kImpUncertain_PixelAspectRatio;
    }
    info->mCanAsync = 1;
    info->mCanSourceVideo = 1;
    info->mVideoTimeScale = d.mFrameRate.num;
    info->mVideoSampleSize = d.mFrameRate.den;
    info->mVideoDuration = static_cast<int32_t>(std::min<int64_t>(d.mFrameCount * d.mFrameRate.den, INT32_MAX));
  }
  info->mHasAudio = d.mHasAudio ? 1 : 0;
  if (d.mHasAudio) {
    info->mAudioChannels = d.mChannels;
    info->mAudioSampleRate = static_cast<float>(d.mSampleRate);
    info->mAudioSampleType = SampleTypeOf(d.mSampleFormat);
    info->mAudioDuration = d.mAudioSamples;
  }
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

std::vector<uint32_t> FormatsOf(FileData& file) {
  return ffimport::PixelFormatsFor(file.mMedia.Describe(), file.mMedia.Describe().mColorRange,
                                   file.mMedia.Describe().mColorSpace);
}

int32_t PixelFormat(intptr_t index, ksPixelFormatRecord* record) {
  if (!record || !record->mPrivateData || index < 0) return kImpErr_Unsupported;
  FileData& file = *static_cast<FileData*>(record->mPrivateData);
  std::lock_guard<std::mutex> lock(file.mMedia.Lock());
  if (!file.mMedia.Describe().mHasVideo) return kImpErr_Unsupported;
  const std::vector<uint32_t> formats = FormatsOf(file);
  if (static_cast<size_t>(index) >= formats.size()) return kImpErr_Unsupported;
  record->mPixelFormat = formats[static_cast<size_t>(index)];
  return kImpErr_None;
}

// Pictures come in their own size only: a smaller one is the host's to scale.
int32_t FrameSize(ksFrameSizeRecord* record) {
  if (!record || !record->mPrivateData || record->mSizesSoFar != 0) return kImpErr_Unsupported;
  FileData& file = *static_cast<FileData*>(record->mPrivateData);
  std::lock_guard<std::mutex> lock(file.mMedia.Lock());
  const Description& description = file.mMedia.Describe();
  if (!description.mHasVideo) return kImpErr_Unsupported;
  record->mWidth = description.mWidth;
  record->mHeight = description.mHeight;
  return kImpErr_None;
}

// The picture at the time in the format asked for (0: the best the file has), as a new KPix.
int32_t DecodeInto(FileData& file, int64_t time, const ksSourceVideoFormatRecord* format, KPix** outPix) {
  std::lock_guard<std::mutex> lock(file.mMedia.Lock());
  if (!file.mMedia.Describe().mHasVideo) return kImpErr_Unsupported;
  const AVFrame* picture = file.mMedia.DecodeFrame(file.mMedia.FrameAt(time));
  if (!picture) return kImpErr_FrameNotFound;
  uint32_t pixelFormat = format ? format->mPixelFormat : 0;
  if (pixelFormat == 0 || pixelFormat == kKsPixelFormat_None) pixelFormat = FormatsOf(file).front();
  return ffimport::MakeKPix(file.mMedia.Describe(), picture, pixelFormat, format ? format->mWidth : 0, format ? format->mHeight : 0,
                            file.mScaler, outPix);
}

int32_t BytesPerPixel(uint32_t pixelFormat) {
  if (pixelFormat == kKsPixelFormat_BGRA_4444_16u) return 8;
  if (pixelFormat == kKsPixelFormat_BGRA_4444_32f || pixelFormat == kKsPixelFormat_VUYA_4444_32f ||
      pixelFormat == kKsPixelFormat_VUYA_4444_32f_709)
    return 16;
  return 4;
}

// Draws the frame into the host's buffer: the frame number counts sample sizes (doubled in field
// mode, where the host asks for each field and keeps its rows).
int32_t DrawFrame(ksImportImageRecord* record) {
  if (!record || !record->mPrivateData || record->mSampleSize <= 0 || record->mFrame < 0) return kImpErr_Unsupported;
  // The host's pixels as it names them; its buffer's own layout when it names no row bytes.
  const bool named = record->mPixels && record->mRowBytes > 0;
  char* pixels = named ? record->mPixels : kpixGetPixels(record->mPix);
  const int32_t rowBytes = named ? record->mRowBytes : kpixGetRowbytes(record->mPix);
  const int32_t rowLength = record->mDestWidth * BytesPerPixel(record->mPixelFormat);
  if (!pixels || record->mDestWidth <= 0 || record->mDestHeight <= 0 || rowBytes < rowLength) return kImpErr_Unsupported;
  // A buffer the host sized is not written past.
  if (named && record->mPixelBytes > 0 &&
      static_cast<int64_t>(rowBytes) * (record->mDestHeight - 1) + rowLength > record->mPixelBytes)
    return kImpErr_Unsupported;
  FileData& file = *static_cast<FileData*>(record->mPrivateData);
  int64_t frame = record->mFrame / record->mSampleSize;
  if ((record->mFlags & kImpImageFlag_FieldMode) != 0) frame /= 2;
  KPix* pix = nullptr;
  {
    std::lock_guard<std::mutex> lock(file.mMedia.Lock());
    if (!file.mMedia.Describe().mHasVideo) return kImpErr_Unsupported;
    const AVFrame* picture = file.mMedia.DecodeFrame(frame);
    if (!picture) return kImpErr_FrameNotFound;
    const int32_t made = ffimport::MakeKPix(file.mMedia.Describe(), picture, record->mPixelFormat, record->mDestWidth,
                                            record->mDestHeight, file.mScaler, &pix);
    if (made != kImpErr_None) return made;
  }
  const char* from = kpixGetPixels(pix);
  const int32_t fromRowBytes = kpixGetRowbytes(pix);
  for (int32_t y = 0; y < record->mDestHeight; ++y)
    std::memcpy(pixels + static_cast<ptrdiff_t>(y) * rowBytes, from + static_cast<ptrdiff_t>(y) * fromRowBytes,
                static_cast<size_t>(rowLength));
  kpixDispose(pix);
  return kImpErr_None;
}

int32_t SourceVideo(ksSourceVideoRecord* record) {
  if (!record || !record->mPrivateData || !record->mPixels) return kImpErr_Unsupported;
  KPix* pix = nullptr;
  const int32_t result = DecodeInto(*static_cast<FileData*>(record->mPrivateData), record->mTime, record->mFormat, &pix);
  if (result == kImpErr_None) *record->mPixels = pix;
  return result;
}

// A read the host started, as the worker decodes it: copies of what the host's record names only for
// the call.
struct StartedRead {
  int64_t mTime = 0;
  ksSourceVideoFormatRecord mFormat{};
  bool mHasFormat = false;
  std::vector<uint8_t> mInstanceData;
  std::string mProfileName;

  // A synchronous read of the same frame can take this read's picture.
  bool Serves(const ksAsyncFrameRecord& inRecord) const {
    const auto* data = static_cast<const uint8_t*>(inRecord.mInstanceData);
    const size_t size = data ? inRecord.mInstanceDataSize : 0;
    return mTime == inRecord.mTime && mHasFormat == (inRecord.mFormat != nullptr) &&
           (!mHasFormat || std::memcmp(&mFormat, inRecord.mFormat, sizeof mFormat) == 0) &&
           mInstanceData.size() == size && (size == 0 || std::memcmp(mInstanceData.data(), data, size) == 0) &&
           mProfileName == ProfileText(&inRecord.mColorProfileName);
  }

  static std::string ProfileText(const ksSDKString* inName) {
    const int32_t length = KsSDKStringGetText(inName, nullptr, 0);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    KsSDKStringGetText(inName, text.data(), static_cast<uint32_t>(length));
    return text;
  }
};

// The asynchronous reader of one file. Started reads are decoded ahead by a worker thread, in the
// order they came, and handed to the stream's frame cache, where the host's request for the frame
// finds them; a synchronous read of the frame the worker is decoding waits for that picture and takes
// it. The host ends the reader before the file closes, and may hold the lock its frame cache takes
// while it does, or while it reads synchronously: nobody here waits for a worker inside a host call.
// A reader closed then leaves its worker to finish that call alone, on the state they share.
class Reader {
 public:
  explicit Reader(FileData& inFile) : mShared(std::make_shared<Shared>(inFile)) {}
  ~Reader() {
    std::unique_lock<std::mutex> lock(mShared->mMutex);
    mShared->mStop = true;
    mShared->mPending.clear();
    mShared->mChanged.notify_all();
    if (!mWorker.joinable()) return;
    if (mShared->mInHost) {
      mWorker.detach();  // it touches nothing of the file after the call, and stops when it returns
      return;
    }
    lock.unlock();
    mWorker.join();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  int32_t Start(const ksAsyncReadRecord& inRecord) {
    StartedRead read;
    read.mTime = inRecord.mTime;
    read.mHasFormat = inRecord.mFormat != nullptr;
    if (read.mHasFormat) read.mFormat = *inRecord.mFormat;
    const auto* data = static_cast<const uint8_t*>(inRecord.mInstanceData);
    if (data) read.mInstanceData.assign(data, data + inRecord.mInstanceDataSize);
    read.mProfileName = StartedRead::ProfileText(&inRecord.mColorProfileName);
    std::lock_guard<std::mutex> lock(mShared->mMutex);
    try {
      if (!mWorker.joinable()) mWorker = std::thread(&Run, mShared);
      mShared->mPending.push_back(std::move(read));
    } catch (...) {
      return kImpAsyncErr_Failed;
    }
    mShared->mChanged.notify_all();
    return kImpAsyncErr_None;
  }

  void Cancel(int64_t inTime) {
    std::lock_guard<std::mutex> lock(mShared->mMutex);
    std::deque<StartedRead>& pending = mShared->mPending;
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const StartedRead& read) { return read.mTime == inTime; }),
                  pending.end());
  }

  // What has not started is dropped; the read under way ends on its own.
  void Flush() {
    std::lock_guard<std::mutex> lock(mShared->mMutex);
    mShared->mPending.clear();
  }

  int32_t ReadFrame(ksAsyncFrameRecord& ioRecord) {
    Shared& shared = *mShared;
    {
      std::unique_lock<std::mutex> lock(shared.mMutex);
      // Read now, it needs no read ahead.
      shared.mPending.erase(std::remove_if(shared.mPending.begin(), shared.mPending.end(),
                                           [&](const StartedRead& read) { return read.Serves(ioRecord); }),
                            shared.mPending.end());
      if (shared.mRunning && !shared.mInHost && shared.mCurrent.Serves(ioRecord)) {
        const uint64_t serial = shared.mSerial;
        shared.mWantedSerial = serial;
        shared.mChanged.wait(lock, [&] {
          return (shared.mHanded && shared.mHandedSerial == serial) || shared.mSerial != serial || !shared.mRunning ||
                 shared.mInHost;
        });
        if (shared.mWantedSerial == serial) shared.mWantedSerial = 0;
        if (shared.mHanded && shared.mHandedSerial == serial) {
          *ioRecord.mPixels = std::exchange(shared.mHanded, nullptr);
          return kImpAsyncErr_None;
        }
      }
    }
    KPix* pix = nullptr;
    const int32_t result = DecodeInto(shared.mFile, ioRecord.mTime, ioRecord.mFormat, &pix);
    if (result == kImpErr_FrameNotFound) return kImpAsyncErr_FrameNotFound;
    if (result != kImpErr_None) return result;
    *ioRecord.mPixels = pix;
    return kImpAsyncErr_None;
  }

 private:
  struct Shared {
    explicit Shared(FileData& inFile) : mFile(inFile) {}
    ~Shared() {
      if (mHanded) kpixDispose(mHanded);
    }
    FileData& mFile;  // not touched once mStop is set
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<StartedRead> mPending;  // guarded by mMutex
    StartedRead mCurrent;              // the worker's read; written under mMutex
    bool mRunning = false;             // guarded by mMutex; the worker is on mCurrent
    bool mInHost = false;              // guarded by mMutex; ... inside the host's frame cache
    uint64_t mSerial = 0;              // guarded by mMutex; of mCurrent, one more for every read
    uint64_t mWantedSerial = 0;        // guarded by mMutex; the read a synchronous read waits for, or 0
    KPix* mHanded = nullptr;           // guarded by mMutex; that read's picture, for the waiting read
    uint64_t mHandedSerial = 0;        // guarded by mMutex; the read mHanded is of
    bool mStop = false;                // guarded by mMutex
  };

  static void Run(std::shared_ptr<Shared> inShared) {
    Shared& shared = *inShared;
    std::unique_lock<std::mutex> lock(shared.mMutex);
    for (;;) {
      shared.mChanged.wait(lock, [&] { return shared.mStop || !shared.mPending.empty(); });
      if (shared.mStop) return;
      shared.mCurrent = std::move(shared.mPending.front());
      shared.mPending.pop_front();
      ++shared.mSerial;
      shared.mRunning = true;
      const StartedRead& read = shared.mCurrent;
      lock.unlock();
      KPix* pix = nullptr;
      const bool decoded =
          DecodeInto(shared.mFile, read.mTime, read.mHasFormat ? &read.mFormat : nullptr, &pix) == kImpErr_None;
      int64_t frame = 0;
      if (decoded) {
        std::lock_guard<std::mutex> media(shared.mFile.mMedia.Lock());
        frame = shared.mFile.mMedia.FrameAt(read.mTime);
      }
      const int32_t importerID = shared.mFile.mImporterID;
      lock.lock();
      if (decoded && shared.mWantedSerial == shared.mSerial && !shared.mHanded) {
        shared.mHanded = std::exchange(pix, nullptr);
        shared.mHandedSerial = shared.mSerial;
        shared.mWantedSerial = 0;
      } else if (decoded && !shared.mStop) {
        shared.mInHost = true;
        lock.unlock();
        Keep(read, importerID, frame, pix);
        lock.lock();
        shared.mInHost = false;
      }
      if (pix) kpixDispose(pix);
      shared.mRunning = false;
      shared.mChanged.notify_all();
    }
  }

  // Into the stream's frame cache, which keeps its own reference.
  static void Keep(const StartedRead& inRead, int32_t inImporterID, int64_t inFrame, KPix*& ioPix) {
    const ksBasicSuite* basic = KsGetBasicSuite();
    const void* table = nullptr;
    if (!basic || basic->AcquireSuite(kKsKPixCacheSuiteName, kKPixCacheSuiteVersion, &table) != kKsSuiteErr_None || !table)
      return;
    ksSDKString name{};
    if (!inRead.mProfileName.empty())
      KsSDKStringNew(inRead.mProfileName.data(), static_cast<uint32_t>(inRead.mProfileName.size()), &name);
    const auto* suite = static_cast<const ksKPixCacheSuite2*>(table);
    suite->AddFrameToCacheWithColorProfile(inImporterID, 0, &ioPix, static_cast<uint32_t>(inFrame),
                                           inRead.mInstanceData.empty() ? nullptr : inRead.mInstanceData.data(),
                                           static_cast<int32_t>(inRead.mInstanceData.size()), &name, nullptr, 0);
    KsSDKStringDispose(&name);
    basic->ReleaseSuite(kKsKPixCacheSuiteName, kKPixCacheSuiteVersion);
  }

  std::shared_ptr<Shared> mShared;
  std::thread mWorker;
};

Reader* ReaderOf(intptr_t inHandle) { return reinterpret_cast<Reader*>(inHandle); }

int32_t ReaderEntry(int32_t mode, void* request) {
  switch (mode) {
    case kImpAsyncMode_StartRead: {
      const auto* record = static_cast<const ksAsyncReadRecord*>(request);
      Reader* reader = record ? ReaderOf(record->mReader) : nullptr;
      return reader ? reader->Start(*record) : kImpAsyncErr_Unsupported;
    }
    case kImpAsyncMode_CancelRead: {
      const auto* record = static_cast<const ksAsyncReadRecord*>(request);
      Reader* reader = record ? ReaderOf(record->mReader) : nullptr;
      if (!reader) return kImpAsyncErr_Unsupported;
      reader->Cancel(record->mTime);
      return kImpAsyncErr_None;
    }
    case kImpAsyncMode_Flush:
      if (request) static_cast<Reader*>(request)->Flush();
      return kImpAsyncErr_None;
    case kImpAsyncMode_ReadFrame: {
      auto* record = static_cast<ksAsyncFrameRecord*>(request);
      Reader* reader = record ? ReaderOf(record->mReader) : nullptr;
      if (!reader || !record->mPixels) return kImpAsyncErr_Unsupported;
      return reader->ReadFrame(*record);
    }
    case kImpAsyncMode_Close:
      delete static_cast<Reader*>(request);
      return kImpAsyncErr_None;
    default:
      return kImpAsyncErr_Unsupported;
  }
}

int32_t CreateReader(ksAsyncCreateRecord* record) {
  if (!record || !record->mPrivateData) return kImpErr_Unsupported;
  Reader* reader = new (std::nothrow) Reader(*static_cast<FileData*>(record->mPrivateData));
  if (!reader) return kImpErr_OutOfMemory;
  record->mEntry = &ReaderEntry;
  record->mReader = reinterpret_cast<intptr_t>(reader);
  return kImpErr_None;
}

int32_t ImportAudio(int32_t selector, ksAudioReadRecord* record) {
  if (!record || !record->mPrivateData) return kImpErr_Unsupported;
  FileData& file = *static_cast<FileData*>(record->mPrivateData);
  std::lock_guard<std::mutex> lock(file.mMedia.Lock());
  if (selector == kImpSel_ResetSequentialAudio) {
    file.mNextAudio = 0;
    return kImpErr_None;
  }
  if (!record->mChannels) return kImpErr_Unsupported;
  const int64_t position = record->mPosition == kImpAudioPosition_Continue ? file.mNextAudio : record->mPosition;
  file.mNextAudio = position + record->mFrameCount;
  return file.mMedia.ReadAudio(position, record->mFrameCount, record->mChannels);
}

int32_t CloseFile(void* privateData) {
  if (auto* file = static_cast<FileData*>(privateData)) {
    std::lock_guard<std::mutex> lock(file->mMedia.Lock());
    file->mMedia.Close();
  }
  return kImpErr_None;
}

int32_t DisposeFilePrivate(void* privateData) {
  delete static_cast<FileData*>(privateData);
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
    case kImpSel_GetPrefs:
      return kImpErr_None;  // no sub-types, no preferences
    case kImpSel_OpenFile:
      return OpenFile(reinterpret_cast<int64_t*>(p1), reinterpret_cast<ksOpenFileRecord*>(p2));
    case kImpSel_GetInfo:
      return GetInfo(reinterpret_cast<const ksFileRecord*>(p1), reinterpret_cast<ksFileInfoRecord*>(p2));
    case kImpSel_GetIndPixelFormat:
      return PixelFormat(p1, reinterpret_cast<ksPixelFormatRecord*>(p2));
    case kImpSel_GetFrame:
      return DrawFrame(reinterpret_cast<ksImportImageRecord*>(p2));
    case kImpSel_GetPreferredFrameSize:
      return FrameSize(reinterpret_cast<ksFrameSizeRecord*>(p1));
    case kImpSel_GetSourceVideo:
      return SourceVideo(reinterpret_cast<ksSourceVideoRecord*>(p2));
    case kImpSel_CreateAsyncReader:
      return CreateReader(reinterpret_cast<ksAsyncCreateRecord*>(p1));
    case kImpSel_ImportAudio:
    case kImpSel_ResetSequentialAudio:
    case kImpSel_GetSequentialAudio:
      return ImportAudio(selector, reinterpret_cast<ksAudioReadRecord*>(p2));
    case kImpSel_CloseFile:
      return CloseFile(reinterpret_cast<void*>(p2));
    case kImpSel_DisposeFilePrivate:
      return DisposeFilePrivate(reinterpret_cast<void*>(p2));
    default:
      return kImpErr_Unsupported;
  }
}
