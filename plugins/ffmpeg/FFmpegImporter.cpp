// An importer over FFmpeg's libraries: QuickTime, MP4, Matroska, AVI, MXF and Y4M movies and PNG,
// JPEG and TIFF stills; video frames at any frame and audio at any sample.
//
// All it knows of an open file lives in the file's private data. Closing the file (a quiet) frees the
// demuxers and decoders and keeps the description and the frame index, so a reopen opens the file
// and nothing more. The host calls the instance one call at a time, but the asynchronous reader at
// the same time as those calls, so every call takes the file's lock.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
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

// The asynchronous reader of one file; the host ends it before the file closes.
struct Reader {
  FileData* mFile;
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

// A started read is decoded at once and handed to the stream's frame cache, where the host's next
// request for the frame finds it.
int32_t StartRead(const ksAsyncReadRecord* record) {
  const Reader* reader = record ? reinterpret_cast<const Reader*>(record->mReader) : nullptr;
  if (!reader) return kImpAsyncErr_Unsupported;
  FileData& file = *reader->mFile;
  KPix* pix = nullptr;
  const int32_t result = DecodeInto(file, record->mTime, record->mFormat, &pix);
  if (result != kImpErr_None) return result == kImpErr_FrameNotFound ? kImpAsyncErr_FrameNotFound : result;
  const ksBasicSuite* basic = KsGetBasicSuite();
  const void* table = nullptr;
  int32_t answer = kImpAsyncErr_Failed;
  if (basic && basic->AcquireSuite(kKsKPixCacheSuiteName, kKPixCacheSuiteVersion, &table) == kKsSuiteErr_None && table) {
    const auto* suite = static_cast<const ksKPixCacheSuite2*>(table);
    int64_t frame = 0;
    {
      std::lock_guard<std::mutex> lock(file.mMedia.Lock());
      frame = file.mMedia.FrameAt(record->mTime);
    }
    if (suite->AddFrameToCacheWithColorProfile(file.mImporterID, 0, &pix, static_cast<uint32_t>(frame),
                                               record->mInstanceData, static_cast<int32_t>(record->mInstanceDataSize),
                                               &record->mColorProfileName, nullptr, 0) == kKsSuiteErr_None)
      answer = kImpAsyncErr_None;
    basic->ReleaseSuite(kKsKPixCacheSuiteName, kKPixCacheSuiteVersion);
  }
  kpixDispose(pix);
  return answer;
}

int32_t ReaderEntry(int32_t mode, void* request) {
  switch (mode) {
    case kImpAsyncMode_StartRead:
      return StartRead(static_cast<const ksAsyncReadRecord*>(request));
    case kImpAsyncMode_CancelRead:
    case kImpAsyncMode_Flush:
      return kImpAsyncErr_None;  // reads are done when they start: nothing is pending
    case kImpAsyncMode_ReadFrame: {
      auto* record = static_cast<ksAsyncFrameRecord*>(request);
      const Reader* reader = record ? reinterpret_cast<const Reader*>(record->mReader) : nullptr;
      if (!reader || !record->mPixels) return kImpAsyncErr_Unsupported;
      KPix* pix = nullptr;
      const int32_t result = DecodeInto(*reader->mFile, record->mTime, record->mFormat, &pix);
      if (result == kImpErr_FrameNotFound) return kImpAsyncErr_FrameNotFound;
      if (result != kImpErr_None) return result;
      *record->mPixels = pix;
      return kImpAsyncErr_None;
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
  Reader* reader = new (std::nothrow) Reader{static_cast<FileData*>(record->mPrivateData)};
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
