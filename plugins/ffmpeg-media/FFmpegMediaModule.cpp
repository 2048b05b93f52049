// A media-importer module over FFmpeg's libraries. A media file is a document with one clip, named as
// the file; the clip's streams are the file's audio and video streams, each with one source, named by
// the stream's index in the file. Documents open, and audio and frames are read, on the module's own
// threads; everything else answers inside the call. Frames are BGRA pictures the module makes through
// the host's KPix Suite (or draws into a buffer the host hands over); audio is the file's samples as
// floats.
#include <wrenfold/plugin/WrenfoldMediaImporter.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FFmpegMediaReader.h"
#include "FFmpegMediaWorkers.h"

namespace ffmedia {
namespace {

constexpr char kModuleText[] =
    "mp4;MPEG-4 Movie;m4v;MPEG-4 Video;m4a;MPEG-4 Audio;mov;QuickTime Movie;mkv;Matroska Video;webm;WebM Video;"
    "avi;AVI Movie;wav;Waveform Audio;aif;AIFF Audio;aiff;AIFF Audio;flac;FLAC Audio";
// After the modules of a single format, which know their files better.
constexpr uint32_t kPriority = 100;
constexpr unsigned kWorkerThreads = 2;
// Every kind of information a record can carry is held from the first open.
constexpr uint32_t kInfoHeld = 0x7F;
constexpr uint32_t kSampleFormatFloat = 1;
constexpr uint32_t kRequestKindAudio = 1;
constexpr uint32_t kRequestKindVideo = 2;

// Documents, clips, streams and sources each hold the file description themselves. Closing a
// document therefore leaves its clips working, and so on down; the description goes when the last
// holder does. It is const once stored, so threads can read it without a lock.
struct Document {
  std::shared_ptr<const FileDescription> mFile;
  std::string mClipName;
};

struct Clip {
  std::shared_ptr<const FileDescription> mFile;
};

struct Stream {
  std::shared_ptr<const FileDescription> mFile;
  // The place in mStreams, not the index in the file that names the stream.
  size_t mIndex = 0;
  const StreamDescription& Description() const { return mFile->mStreams[mIndex]; }
};

// A stream's one source: its requests run in its lane, on its reader.
struct Source : Stream {
  uint64_t mHandle = 0;
  // Each opened source has its own lane and reader, so closing or cancelling in one leaves another
  // source on the same stream alone.
  std::shared_ptr<Lane> mLane = std::make_shared<Lane>();
  std::shared_ptr<StreamReader> mReader;
};

template <class T>
using Table = std::map<uint64_t, std::shared_ptr<T>>;

// State shared by all host objects that use the library. mMutex guards every other member, and no
// host call is made while it is held: a completion or suite call may come straight back into the
// module, and the mutex is not recursive.
struct Module {
  std::mutex mMutex;
  const ksSDKStringSuite1* mStrings = nullptr;
  const ksKPixSuite1* mPixels = nullptr;
  std::shared_ptr<Workers> mWorkers;
  uint32_t mStarts = 0;
  uint64_t mNextHandle = 1;  // handles are never used twice, so a stale record names nothing
  Table<Document> mDocuments;
  Table<Clip> mClips;
  Table<Stream> mStreams;
  Table<Source> mSources;

  // At the process's exit a worker may still be inside a host callback that calls back in (the host
  // letting its last reference go there), so the workers end before the tables do.
  ~Module() {
    std::shared_ptr<Workers> workers;
    {
      // Only the pointer is taken under the lock. Stop runs after it is released, because a worker
      // that is still finishing may need the mutex.
      std::lock_guard<std::mutex> lock(mMutex);
      workers = std::move(mWorkers);
    }
    if (workers) workers->Stop();
  }
};

// Goes with the library, which stays loaded once loaded (FFmpeg's libraries do not unload).
Module& TheModule() {
  static Module sModule;
  return sModule;
}

const ksSDKStringSuite1* Strings() {
  Module& module = TheModule();
  std::lock_guard<std::mutex> lock(module.mMutex);
  return module.mStrings;
}

// Asks for the length first, then for the bytes. A missing suite, a failed length call and an
// empty text all come back as an empty string, so callers cannot tell them apart.
std::string TextOf(const ksSDKString& inText) {
  const ksSDKStringSuite1* strings = Strings();
  const int32_t length = strings ? strings->GetText(&inText, nullptr, 0) : -1;
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  strings->GetText(&inText, text.data(), static_cast<uint32_t>(length));
  return text;
}

// A text the host frees; false when none could be made.
bool NewText(const std::string& inText, ksSDKString& outText) {
  const ksSDKStringSuite1* strings = Strings();
  return strings && strings->New(inText.data(), static_cast<uint32_t>(inText.size()), &outText) == kMIResult_None;
}

// Copied bytewise because the private area is a byte array with no promise of alignment. A zeroed
// record gives handle 0, which Keep never hands out, so it finds nothing in any table.
uint64_t HandleOf(const uint8_t* inPrivate) {
  uint64_t handle = 0;
  std::memcpy(&handle, inPrivate, sizeof handle);
  return handle;
}

void PutHandle(uint64_t inHandle, uint8_t* outPrivate) { std::memcpy(outPrivate, &inHandle, sizeof inHandle); }

// The returned reference keeps the object alive for the caller even if another thread closes it
// right after the lock goes. Null means the handle is unknown, closed or of another kind, since
// all tables draw their handles from one counter.
template <class T>
std::shared_ptr<T> Find(Table<T> Module::*inTable, const uint8_t* inPrivate) {
  Module& module = TheModule();
  std::lock_guard<std::mutex> lock(module.mMutex);
  const auto found = (module.*inTable).find(HandleOf(inPrivate));
  return found == (module.*inTable).end() ? nullptr : found->second;
}

template <class T>
uint64_t Keep(Table<T> Module::*inTable, std::shared_ptr<T> inObject) {
  Module& module = TheModule();
  std::lock_guard<std::mutex> lock(module.mMutex);
  const uint64_t handle = module.mNextHandle++;
  (module.*inTable)[handle] = std::move(inObject);
  return handle;
}

// Takes the object out of the table and hands it to the caller, so that if this was the last
// reference, its destructor runs after the lock is released. A second close of the same handle
// gets null.
template <class T>
std::shared_ptr<T> Drop(Table<T> Module::*inTable, const uint8_t* inPrivate) {
  Module& module = TheModule();
  std::lock_guard<std::mutex> lock(module.mMutex);
  const auto found = (module.*inTable).find(HandleOf(inPrivate));
  if (found == (module.*inTable).end()) return nullptr;
  std::shared_ptr<T> object = std::move(found->second);
  (module.*inTable).erase(found);
  return object;
}

// The name is also the key: OpenStream and OpenSource check it to find or confirm their stream. It
// can differ from the place in mStreams, as when a file's streams 0 and 2 are kept and get places
// 0 and 1.
std::string StreamName(const StreamDescription& inStream) { return std::to_string(inStream.mFileIndex); }

std::string FileNameOf(const std::string& inPath) {
  const size_t slash = inPath.find_last_of('/');
  return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// ------------------------------------------------------------------------------------------------
// What the records say of a stream.

void FillTime(const StreamDescription& inStream, ksMediaImporterTimeInfo& outTime) {
  // One frame lasts mFrameDuration / mTimeScale seconds. For audio at 48000 Hz that is 1/48000, a
  // frame being one sample on each channel; for video at 30000/1001 it is 1001/30000.
  outTime.mHasRate = 1;
  outTime.mTimeScale = inStream.mAudio ? inStream.mSampleRate : inStream.mFrameRate.num;
  outTime.mFrameDuration = inStream.mAudio ? 1 : inStream.mFrameRate.den;
  outTime.mHasDuration = inStream.mHasDuration ? 1 : 0;
  outTime.mDuration = inStream.mDurationTicks;
  outTime.mHasLength = inStream.mLength > 0 ? 1 : 0;
  outTime.mLength = inStream.mLength;
}

void FillAudio(const StreamDescription& inStream, ksMediaImporterAudioInfo& outAudio) {
  if (!inStream.mAudio) return;
  outAudio.mSampleType = inStream.mSampleType;
  outAudio.mSampleFormat = kSampleFormatFloat;
  outAudio.mChannelCount = static_cast<uint32_t>(inStream.mChannels);
}

void FillVideo(const StreamDescription& inStream, ksMediaImporterVideoInfo& outVideo) {
  if (inStream.mAudio) return;
  outVideo.mHasSize = 1;
  outVideo.mWidth = static_cast<uint32_t>(inStream.mWidth);
  outVideo.mHeight = static_cast<uint32_t>(inStream.mHeight);
  if (inStream.mPixelAspect.num > 0) {
    outVideo.mHasPixelAspect = 1;
    outVideo.mPixelAspectNum = static_cast<uint32_t>(inStream.mPixelAspect.num);
    outVideo.mPixelAspectDen = static_cast<uint32_t>(inStream.mPixelAspect.den);
  }
  // Set even when there is no alpha: it says that the answer is known, and mAlphaCode gives it.
  outVideo.mHasAlpha = 1;
  outVideo.mAlphaCode = inStream.mAlpha ? kImpAlpha_Straight : kImpAlpha_None;
  switch (inStream.mFieldOrder) {
    case AV_FIELD_PROGRESSIVE: outVideo.mHasField = 1, outVideo.mFieldCode = kImpField_Progressive; break;
    case AV_FIELD_TT:
    case AV_FIELD_TB: outVideo.mHasField = 1, outVideo.mFieldCode = kImpField_UpperFirst; break;
    case AV_FIELD_BB:
    case AV_FIELD_BT: outVideo.mHasField = 1, outVideo.mFieldCode = kImpField_LowerFirst; break;
    default: break;
  }
}

// The record starts zeroed, and the Fill functions write only what applies, so an audio stream's
// video part, or a pixel aspect or field order that is not known, reads as absent.
ksMediaImporterStreamRecord StreamRecordOf(uint64_t inHandle, const Stream& inStream) {
  ksMediaImporterStreamRecord record{};
  record.mInfoMask = kInfoHeld;
  record.mSourceCount = 1;
  PutHandle(inHandle, record.mPrivate);
  FillTime(inStream.Description(), record.mTime);
  FillAudio(inStream.Description(), record.mAudio);
  FillVideo(inStream.Description(), record.mVideo);
  return record;
}

ksMediaImporterSourceRecord SourceRecordOf(const Source& inSource) {
  ksMediaImporterSourceRecord record{};
  PutHandle(inSource.mHandle, record.mPrivate);
  FillTime(inSource.Description(), record.mTime);
  FillAudio(inSource.Description(), record.mAudio);
  FillVideo(inSource.Description(), record.mVideo);
  return record;
}

// Equal requests get equal ids, and different ones different ids: the source, the kind, two 16-bit
// words (the frame count of audio, the size of a frame) and 48 bits of the position.
void WriteRequestID(const Source& inSource, uint32_t inKind, uint32_t inWords, int64_t inPosition, char* outID) {
  char text[64];
  // Source 5, frame 30 at 1920 x 1080 gives 00000005-0002-0780-0438-00000000001e: 36 characters,
  // hence the fixed copy and the terminator at index 36, so outID needs 37 bytes. A negative
  // position goes in as the low 48 bits of its two's complement.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(inSource.mHandle & 0xFFFFFFFFu),
                inKind, inWords >> 16, inWords & 0xFFFFu,
                static_cast<unsigned long long>(static_cast<uint64_t>(inPosition) & 0xFFFFFFFFFFFFull));
  std::memcpy(outID, text, 36);
  outID[36] = '\0';
}

// ------------------------------------------------------------------------------------------------
// Requests the workers run.

class OpenDocumentRequest final : public Request {
 public:
  OpenDocumentRequest(std::string inPath, uint64_t inContext, ksMIDocumentOpenCompletion inCompletion)
      : Request(inContext), mPath(std::move(inPath)), mCompletion(inCompletion) {}

 private:
  // Describes the file, and only then stores the document, so a file that cannot be described
  // leaves nothing in the table. The cancel flag is not looked at: an open that has begun runs to
  // its end.
  int32_t Work(const std::atomic<bool>&) override {
    auto file = std::make_shared<FileDescription>();
    const int32_t described = DescribeFile(mPath, *file);
    if (described != kMIResult_None) return described;
    auto document = std::make_shared<Document>();
    document->mClipName = FileNameOf(mPath);
    document->mFile = std::move(file);
    mRecord.mClipCount = 1;
    // The document is stored before the host hears of it, so the handle works from within the
    // completion.
    PutHandle(Keep(&Module::mDocuments, std::move(document)), mRecord.mPrivate);
    return kMIResult_None;
  }
  void Complete(int32_t inResult) override {
    // Covers a failure that arrives after Work has stored the document: the open counts as failed
    // for the host, so the entry has to go here. Handle 0 means that Work never got that far.
    if (inResult != kMIResult_None && HandleOf(mRecord.mPrivate) != 0) Drop(&Module::mDocuments, mRecord.mPrivate);
    mCompletion(&mRecord, Context(), inResult);
  }

  std::string mPath;
  ksMIDocumentOpenCompletion mCompletion;
  ksMediaImporterDocumentRecord mRecord{};
};

class AudioRequest final : public Request {
 public:
  // mSource is declared before mChannels and so is initialised first; mChannels reads the channel
  // count through it because inSource has been moved from by then. Swapping the two members would
  // break this. The host's array of pointers is copied, one per channel of the stream, so only the
  // buffers themselves have to outlive the call.
  AudioRequest(std::shared_ptr<Source> inSource, const ksMediaImporterAudioRequestRecord& inRecord)
      : Request(inRecord.mContext),
        mSource(std::move(inSource)),
        mStart(inRecord.mStartFrame),
        mCount(static_cast<uint32_t>(inRecord.mFrameCount)),
        mChannels(inRecord.mChannels, inRecord.mChannels + mSource->Description().mChannels),
        mCompletion(inRecord.mCompletion) {}

 private:
  int32_t Work(const std::atomic<bool>& inCancelled) override {
    return mSource->mReader->ReadAudio(mStart, mCount, mChannels.data(), inCancelled);
  }
  void Complete(int32_t inResult) override { mCompletion(Context(), inResult); }

  std::shared_ptr<Source> mSource;
  int64_t mStart;
  uint32_t mCount;
  std::vector<float*> mChannels;  // the host's buffers, good until the completion
  ksMIAudioReadCompletion mCompletion;
};

class FrameRequest final : public Request {
 public:
  // A frame in the request means the host's own buffer, which the module draws into but never
  // disposes of; without one, Work makes a picture and mHostPix stays false.
  FrameRequest(std::shared_ptr<Source> inSource, int64_t inFrame, int32_t inWidth, int32_t inHeight,
               const ksMediaImporterVideoRequestRecord& inRecord, const ksKPixSuite1* inPixels)
      : Request(inRecord.mContext),
        mSource(std::move(inSource)),
        mFrame(inFrame),
        mWidth(inWidth),
        mHeight(inHeight),
        mPix(inRecord.mFrame),
        mHostPix(inRecord.mFrame != nullptr),
        mPixels(inPixels),
        mCompletion(inRecord.mCompletion) {}

 private:
  int32_t Work(const std::atomic<bool>& inCancelled) override {
    if (!mHostPix && mPixels->New(mWidth, mHeight, kKsPixelFormat_BGRA_4444_8u, &mPix) != kMIResult_None) {
      mPix = nullptr;
      return kMIResult_OutOfMemory;
    }
    char* pixels = mPixels->GetPixels(mPix);
    const int32_t read = pixels ? mSource->mReader->ReadFrame(mFrame, mWidth, mHeight, pixels, mPixels->GetRowbytes(mPix), inCancelled)
                                : static_cast<int32_t>(kMIResult_Error);
    if (read != kMIResult_None && !mHostPix) {
      mPixels->Dispose(mPix);
      mPix = nullptr;
    }
    return read;
  }
  // The host's own buffer goes back to it whatever the result; the module's only with the frame.
  void Complete(int32_t inResult) override { mCompletion(Context(), mHostPix || inResult == kMIResult_None ? mPix : nullptr, inResult); }

  std::shared_ptr<Source> mSource;
  int64_t mFrame;
  int32_t mWidth;
  int32_t mHeight;
  KPix* mPix;
  bool mHostPix;
  const ksKPixSuite1* mPixels;
  ksMIVideoFrameCompletion mCompletion;
};

// Takes a reference to the workers under the lock and queues outside it, so a Shutdown on another
// thread cannot free them during Add. A true result means only that the request was accepted; its
// outcome comes through the completion.
bool Schedule(const std::shared_ptr<Lane>& inLane, std::shared_ptr<Request> inRequest) {
  std::shared_ptr<Workers> workers;
  {
    Module& module = TheModule();
    std::lock_guard<std::mutex> lock(module.mMutex);
    workers = module.mWorkers;
  }
  return inLane->Add(workers, std::move(inRequest));
}

// ------------------------------------------------------------------------------------------------
// Selectors.

int32_t Start(ksMediaImporterCallRecord* inCall, ksMediaImporterStartupRecord* ioRecord) {
  if (!inCall || !inCall->mGetBasicSuite || !ioRecord) return kMIResult_Failed;
  const void* strings = nullptr;
  const void* pixels = nullptr;
  if (inCall->mGetBasicSuite(kKsSDKStringSuiteName, 1, &strings) != kKsSuiteErr_None || !strings) return kMIResult_Failed;
  // Without the KPix Suite the module still starts and can read audio; FetchFrame then answers
  // kMIResult_Unsupported. The string suite is required, because names and paths pass through it.
  if (inCall->mGetBasicSuite(kKsKPixSuiteName, 1, &pixels) != kKsSuiteErr_None) pixels = nullptr;
  Module& module = TheModule();
  {
    std::lock_guard<std::mutex> lock(module.mMutex);
    module.mStrings = static_cast<const ksSDKStringSuite1*>(strings);
    module.mPixels = static_cast<const ksKPixSuite1*>(pixels);
  }
  // Made before the start is counted, so a failure here needs no matching Shutdown. It also has to
  // follow the storing of the suites, which NewText reads.
  ksSDKString text{};
  if (!NewText(kModuleText, text)) return kMIResult_OutOfMemory;
  {
    // Two host objects over one library share its state; the last to let go stops the workers.
    std::lock_guard<std::mutex> lock(module.mMutex);
    // The first start makes the workers and later ones share them. After two starts the first
    // Shutdown only lowers the count from 2 to 1; the second brings it to 0 and stops them.
    if (module.mStarts++ == 0) {
      // What FFmpeg would print of a damaged file reaches the host as the call's result instead; set
      // before any worker of the module reads it.
      av_log_set_level(AV_LOG_FATAL);
      module.mWorkers = Workers::Start(kWorkerThreads);
    }
  }
  ioRecord->mModuleText = text;
  ioRecord->mPriority = kPriority;
  return kMIResult_None;
}

// Empties the tables, then stops the workers outside the lock, since requests still finishing may
// need it. Handles of clips, streams and sources given out before find nothing afterwards.
int32_t Shutdown() {
  Module& module = TheModule();
  std::shared_ptr<Workers> workers;
  Table<Source> sources;
  {
    std::lock_guard<std::mutex> lock(module.mMutex);
    // An unmatched Shutdown does nothing, which keeps the count from wrapping below zero.
    if (module.mStarts == 0 || --module.mStarts > 0) return kMIResult_None;
    workers = std::move(module.mWorkers);
    // Swapped into a local so that this last hold on the lanes and readers is let go only after
    // Stop, and outside the lock.
    sources.swap(module.mSources);
    module.mDocuments.clear();
    module.mClips.clear();
    module.mStreams.clear();
  }
  if (workers) workers->Stop();
  return kMIResult_None;
}

int32_t Probe(const ksSDKString* inPath, ksMediaImporterProbeTexts* outTexts) {
  if (!inPath || !outTexts) return kMIResult_Failed;
  const std::string path = TextOf(*inPath);
  if (path.empty()) return kMIResult_Unsupported;
  const int32_t probed = ProbeFile(path);
  if (probed != kMIResult_None) return probed;
  // The open record carries the probe's texts, not the path.
  return NewText(path, outTexts->mText1) ? kMIResult_None : kMIResult_OutOfMemory;
}

// Reads the path that Probe put into mText1. The file itself is opened on a worker: kMIResult_None
// says only that the open was queued, and the document or the error arrives through the
// completion.
int32_t OpenDocument(const ksMediaImporterDocumentOpenRecord* inOpen) {
  if (!inOpen || !inOpen->mCompletion) return kMIResult_Failed;
  const std::string path = TextOf(inOpen->mProbeText1);
  if (path.empty()) return kMIResult_Error;
  auto request = std::make_shared<OpenDocumentRequest>(path, inOpen->mContext, inOpen->mCompletion);
  // An open belongs to no source, so it gets a lane of its own and does not share one with another
  // open or read.
  return Schedule(std::make_shared<Lane>(), std::move(request)) ? kMIResult_None : kMIResult_Failed;
}

int32_t GetClipInfo(const ksMediaImporterDocumentRecord* inDocument, ksMediaImporterClipInfoRecord* ioInfo) {
  const std::shared_ptr<Document> document = inDocument ? Find(&Module::mDocuments, inDocument->mPrivate) : nullptr;
  if (!document || !ioInfo) return kMIResult_Error;
  if (ioInfo->mIndex != 0) return kMIResult_Error;
  return NewText(document->mClipName, ioInfo->mName) ? kMIResult_None : kMIResult_OutOfMemory;
}

// The file's one path; the module frees the text after the callback.
int32_t NameFile(const FileDescription& inFile, const ksMediaImporterFileEnumerator* inEnumerator) {
  if (!inEnumerator || !inEnumerator->mAddFile) return kMIResult_Failed;
  ksSDKString path{};
  if (!NewText(inFile.mPath, path)) return kMIResult_OutOfMemory;
  inEnumerator->mAddFile(&path, 0, 1, inEnumerator->mContext);
  if (const ksSDKStringSuite1* strings = Strings()) strings->Dispose(&path);
  return kMIResult_None;
}

// Calls back on the caller's thread before the selector returns. The record is a local or
// temporary of the calling function, so the host has to copy what it wants to keep. Used only for
// success: OpenClip, OpenStream and OpenSource report failure through the return value, without a
// completion.
template <class Completion, class Record>
void CompleteAtOnce(Completion inCompletion, uint64_t inContext, const Record& inRecord) {
  inCompletion(&inRecord, inContext, kMIResult_None);
}

// Serves both opening and refreshing; a null inHeld means open. Opening finds the document and
// accepts only the clip name that GetClipInfo gives for it.
int32_t OpenClip(const ksMediaImporterClipRecord* inHeld, const ksMediaImporterClipOpenRequest* inRequest) {
  if (!inRequest || !inRequest->mCompletion) return kMIResult_Failed;
  std::shared_ptr<Clip> clip;
  ksMediaImporterClipRecord record{};
  if (inHeld) {  // a refresh: the clip is what it was
    clip = Find(&Module::mClips, inHeld->mPrivate);
    if (!clip) return kMIResult_Error;
    // The copy keeps the same handle, so a refresh adds no table entry and the host still closes
    // the clip once.
    record = *inHeld;
  } else {
    const std::shared_ptr<Document> document = Find(&Module::mDocuments, inRequest->mDocument.mPrivate);
    if (!document || TextOf(inRequest->mClipName) != document->mClipName) return kMIResult_Error;
    clip = std::make_shared<Clip>();
    clip->mFile = document->mFile;
    PutHandle(Keep(&Module::mClips, clip), record.mPrivate);
  }
  record.mInfoMask = kInfoHeld;
  record.mStreamCount = static_cast<uint32_t>(clip->mFile->mStreams.size());
  CompleteAtOnce(inRequest->mCompletion, inRequest->mContext, record);
  return kMIResult_None;
}

int32_t GetStreamInfo(const ksMediaImporterClipRecord* inClip, ksMediaImporterStreamInfoRecord* ioInfo) {
  const std::shared_ptr<Clip> clip = inClip ? Find(&Module::mClips, inClip->mPrivate) : nullptr;
  if (!clip || !ioInfo || ioInfo->mIndex >= clip->mFile->mStreams.size()) return kMIResult_Error;
  const StreamDescription& stream = clip->mFile->mStreams[ioInfo->mIndex];
  ioInfo->mKind = stream.mAudio ? kMIStreamKind_Audio : kMIStreamKind_Audio + 1;
  if (!NewText(StreamName(stream), ioInfo->mName) || !NewText(stream.mCodec, ioInfo->mExtra)) return kMIResult_OutOfMemory;
  return kMIResult_None;
}

// inHeld is a stream record on a refresh and a clip record on an open, so inRefresh must match
// what the selector passed; nothing else tells the two apart.
int32_t OpenStream(const void* inHeld, bool inRefresh, const ksMediaImporterOpenRequest* inRequest) {
  if (!inHeld || !inRequest || !inRequest->mCompletion) return kMIResult_Failed;
  uint64_t handle = 0;
  std::shared_ptr<Stream> stream;
  if (inRefresh) {
    const auto* held = static_cast<const ksMediaImporterStreamRecord*>(inHeld);
    stream = Find(&Module::mStreams, held->mPrivate);
    handle = HandleOf(held->mPrivate);
  } else {
    const std::shared_ptr<Clip> clip = Find(&Module::mClips, static_cast<const ksMediaImporterClipRecord*>(inHeld)->mPrivate);
    const std::string name = TextOf(inRequest->mStreamName);
    // An unknown clip skips the loop and a name without a match leaves stream null, so both end in
    // the one error below. The loop stops at the first match.
    for (size_t i = 0; clip && !stream && i < clip->mFile->mStreams.size(); ++i) {
      if (StreamName(clip->mFile->mStreams[i]) != name) continue;
      stream = std::make_shared<Stream>();
      stream->mFile = clip->mFile;
      stream->mIndex = i;
      handle = Keep(&Module::mStreams, stream);
    }
  }
  if (!stream) return kMIResult_Error;
  CompleteAtOnce(inRequest->mCompletion, inRequest->mContext, StreamRecordOf(handle, *stream));
  return kMIResult_None;
}

int32_t GetSourceInfo(const ksMediaImporterStreamRecord* inStream, ksMediaImporterSourceInfoRecord* ioInfo) {
  const std::shared_ptr<Stream> stream = inStream ? Find(&Module::mStreams, inStream->mPrivate) : nullptr;
  if (!stream || !ioInfo || ioInfo->mIndex != 0) return kMIResult_Error;
  return NewText(StreamName(stream->Description()), ioInfo->mName) ? kMIResult_None : kMIResult_OutOfMemory;
}

// Each call makes a new source with its own handle, even for a stream that already has one open.
int32_t OpenSource(const ksMediaImporterSourceOpenRecord* inOpen) {
  if (!inOpen || !inOpen->mCompletion) return kMIResult_Failed;
  const std::shared_ptr<Stream> stream = Find(&Module::mStreams, inOpen->mStream.mPrivate);
  if (!stream || TextOf(inOpen->mSourceName) != StreamName(stream->Description())) return kMIResult_Error;
  auto source = std::make_shared<Source>();
  source->mFile = stream->mFile;
  source->mIndex = stream->mIndex;
  source->mReader = std::make_shared<StreamReader>(stream->mFile, stream->mIndex);
  // Has to be set before SourceRecordOf copies it into the record; request ids use it later.
  source->mHandle = Keep(&Module::mSources, source);
  CompleteAtOnce(inOpen->mCompletion, inOpen->mContext, SourceRecordOf(*source));
  return kMIResult_None;
}

// The source leaves the table first, so no later lookup can find it, and then its pending requests
// are cancelled. Closing twice is an error because the second Drop finds nothing.
int32_t CloseSource(const ksMediaImporterSourceRecord* inSource) {
  const std::shared_ptr<Source> source = inSource ? Drop(&Module::mSources, inSource->mPrivate) : nullptr;
  if (!source) return kMIResult_Error;
  // What it still reads completes as cancelled; the requests hold the source until then.
  source->mLane->CancelAll();
  return kMIResult_None;
}

// Null for an unknown source and for one of the wrong kind. The audio calls rely on the channel
// count and FrameOf on the frame rate, so this check has to come before either.
std::shared_ptr<Source> SourceOf(const ksMediaImporterSourceRecord* inSource, bool inAudio) {
  std::shared_ptr<Source> source = inSource ? Find(&Module::mSources, inSource->mPrivate) : nullptr;
  return source && source->Description().mAudio == inAudio ? source : nullptr;
}

int32_t AudioRequestID(const ksMediaImporterSourceRecord* inSource, ksMediaImporterAudioRequestRecord* ioRequest) {
  const std::shared_ptr<Source> source = SourceOf(inSource, true);
  // The count is limited to 32 bits because it fills the two 16-bit words of the id: 48000 frames
  // become 0000 and bb80. ReadAudio applies the same limit before AudioRequest narrows it.
  if (!source || !ioRequest || ioRequest->mFrameCount > UINT32_MAX) return kMIResult_Error;
  WriteRequestID(*source, kRequestKindAudio, static_cast<uint32_t>(ioRequest->mFrameCount), ioRequest->mStartFrame,
                 ioRequest->mRequestID);
  return kMIResult_None;
}

int32_t ReadAudio(const ksMediaImporterSourceRecord* inSource, const ksMediaImporterAudioRequestRecord* inRequest) {
  const std::shared_ptr<Source> source = SourceOf(inSource, true);
  if (!source || !inRequest || !inRequest->mCompletion || !inRequest->mChannels || inRequest->mFrameCount > UINT32_MAX)
    return kMIResult_Error;
  const std::shared_ptr<Lane> lane = source->mLane;
  return Schedule(lane, std::make_shared<AudioRequest>(source, *inRequest)) ? kMIResult_None : kMIResult_Failed;
}

// The frame a time falls in, a thousandth of a frame of slack for times rounded by the host; and the
// size asked, the picture's own for 0.
bool FrameOf(const Source& inSource, const ksMediaImporterVideoRequestRecord& inRequest, int64_t& outFrame,
             int32_t& outWidth, int32_t& outHeight) {
  const StreamDescription& stream = inSource.Description();
  if (inRequest.mTimeScale <= 0 || inRequest.mWidth < 0 || inRequest.mHeight < 0 || inRequest.mWidth > kMaxDimension ||
      inRequest.mHeight > kMaxDimension)
    return false;
  // The frame is time x rate, plus 1/1000, in whole numbers. At 30 frames a second, 33333/1000000
  // s is 0.99999 of a frame: scaled is 1000990000 and unit 1000000000, giving frame 1, where plain
  // truncation would give 0. The products can pass 64 bits, hence __int128.
  const __int128 scaled = static_cast<__int128>(inRequest.mTimeValue) * stream.mFrameRate.num * 1000 +
                          static_cast<__int128>(inRequest.mTimeScale) * stream.mFrameRate.den;
  const __int128 unit = static_cast<__int128>(inRequest.mTimeScale) * stream.mFrameRate.den * 1000;
  // Times at or before zero give frame 0; the quotient is capped before it is narrowed to 64 bits.
  outFrame = inRequest.mTimeValue <= 0 ? 0 : static_cast<int64_t>(std::min<__int128>(scaled / unit, INT64_MAX));
  outFrame = std::min<int64_t>(outFrame, stream.mLength - 1);
  outWidth = inRequest.mWidth > 0 ? inRequest.mWidth : stream.mWidth;
  outHeight = inRequest.mHeight > 0 ? inRequest.mHeight : stream.mHeight;
  return true;
}

// The id is made from the resolved frame and size, not from the raw request. Two times inside one
// frame get the same id, and so do a size of 0 and the picture's own size spelled out.
int32_t VideoRequestID(const ksMediaImporterSourceRecord* inSource, ksMediaImporterVideoRequestRecord* ioRequest) {
  const std::shared_ptr<Source> source = SourceOf(inSource, false);
  int64_t frame = 0;
  int32_t width = 0, height = 0;
  if (!source || !ioRequest || !FrameOf(*source, *ioRequest, frame, width, height)) return kMIResult_Error;
  WriteRequestID(*source, kRequestKindVideo, static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height), frame,
                 ioRequest->mRequestID);
  ioRequest->mModuleSuppliesFrame = 1;
  // Has to stay the format that FrameRequest asks New for.
  ioRequest->mPixelFormat = kKsPixelFormat_BGRA_4444_8u;
  return kMIResult_None;
}

int32_t FetchFrame(const ksMediaImporterSourceRecord* inSource, const ksMediaImporterVideoRequestRecord* inRequest) {
  const std::shared_ptr<Source> source = SourceOf(inSource, false);
  int64_t frame = 0;
  int32_t width = 0, height = 0;
  if (!source || !inRequest || !inRequest->mCompletion || !FrameOf(*source, *inRequest, frame, width, height))
    return kMIResult_Error;
  // A buffer of the host's is of the size it asked for.
  if (inRequest->mFrame && (inRequest->mWidth <= 0 || inRequest->mHeight <= 0)) return kMIResult_Error;
  const ksKPixSuite1* pixels = nullptr;
  {
    Module& module = TheModule();
    std::lock_guard<std::mutex> lock(module.mMutex);
    pixels = module.mPixels;
  }
  // Reached when Start found no KPix Suite; even a host buffer needs it, since GetPixels and
  // GetRowbytes go through it.
  if (!pixels) return kMIResult_Unsupported;
  auto request = std::make_shared<FrameRequest>(source, frame, width, height, *inRequest, pixels);
  return Schedule(source->mLane, std::move(request)) ? kMIResult_None : kMIResult_Failed;
}

// Cancels take the request's context; one that completed already, or never was, is unknown.
int32_t Cancel(const ksMediaImporterSourceRecord* inSource, uint64_t inContext) {
  // The context is looked for only in this source's lane, so equal contexts on two sources do not
  // mix. After CloseSource the source is gone from the table, and the answer is the same as for an
  // unknown request.
  const std::shared_ptr<Source> source = inSource ? Find(&Module::mSources, inSource->mPrivate) : nullptr;
  return source && source->mLane->Cancel(inContext) ? kMIResult_None : kMIResult_Cancelled;
}

// Routes a selector to its handler. The meaning of inParam1 and inParam2 depends on the selector:
// the four casts up front only reinterpret the pointer, and a case may use just the one that fits
// it. Records are checked for null before use, here or in the handler, so a missing one gives an
// error result.
int32_t Dispatch(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1, void* inParam2) {
  const auto* document = static_cast<const ksMediaImporterDocumentRecord*>(inParam1);
  const auto* clip = static_cast<const ksMediaImporterClipRecord*>(inParam1);
  const auto* stream = static_cast<const ksMediaImporterStreamRecord*>(inParam1);
  const auto* source = static_cast<const ksMediaImporterSourceRecord*>(inParam1);
  switch (inSelector) {
    case kMISel_Startup: return Start(inCall, static_cast<ksMediaImporterStartupRecord*>(inParam1));
    case kMISel_Shutdown: return Shutdown();
    case kMISel_ProbeDocument:
      return Probe(static_cast<const ksSDKString*>(inParam1), static_cast<ksMediaImporterProbeTexts*>(inParam2));
    case kMISel_OpenDocument: return OpenDocument(static_cast<const ksMediaImporterDocumentOpenRecord*>(inParam1));
    case kMISel_CloseDocument:
      return document && Drop(&Module::mDocuments, document->mPrivate) ? kMIResult_None : kMIResult_Error;
    case kMISel_GetClipInfo: return GetClipInfo(document, static_cast<ksMediaImporterClipInfoRecord*>(inParam2));
    case kMISel_GetDocumentFiles:
    case kMISel_GetClipFiles: {
      std::shared_ptr<const FileDescription> file;
      if (inSelector == kMISel_GetDocumentFiles) {
        if (const std::shared_ptr<Document> found = document ? Find(&Module::mDocuments, document->mPrivate) : nullptr)
          file = found->mFile;
      } else if (const std::shared_ptr<Clip> found = clip ? Find(&Module::mClips, clip->mPrivate) : nullptr) {
        file = found->mFile;
      }
      return file ? NameFile(*file, static_cast<const ksMediaImporterFileEnumerator*>(inParam2)) : kMIResult_Error;
    }
    case kMISel_OpenClip: return OpenClip(nullptr, static_cast<const ksMediaImporterClipOpenRequest*>(inParam1));
    case kMISel_RefreshClip:
      // The null check matters here: OpenClip would take a null record for a request to open a new
      // clip.
      return clip ? OpenClip(clip, static_cast<const ksMediaImporterClipOpenRequest*>(inParam2)) : kMIResult_Failed;
    case kMISel_CloseClip: return clip && Drop(&Module::mClips, clip->mPrivate) ? kMIResult_None : kMIResult_Error;
    case kMISel_GetStreamInfo: return GetStreamInfo(clip, static_cast<ksMediaImporterStreamInfoRecord*>(inParam2));
    case kMISel_OpenStream: return OpenStream(inParam1, false, static_cast<const ksMediaImporterOpenRequest*>(inParam2));
    case kMISel_RefreshStream: return OpenStream(inParam1, true, static_cast<const ksMediaImporterOpenRequest*>(inParam2));
    case kMISel_CloseStream: return stream && Drop(&Module::mStreams, stream->mPrivate) ? kMIResult_None : kMIResult_Error;
    case kMISel_GetSourceInfo: return GetSourceInfo(stream, static_cast<ksMediaImporterSourceInfoRecord*>(inParam2));
    case kMISel_OpenSource: return OpenSource(static_cast<const ksMediaImporterSourceOpenRecord*>(inParam1));
    case kMISel_CloseSource: return CloseSource(source);
    case kMISel_GetAudioRequestID:
      return AudioRequestID(source, static_cast<ksMediaImporterAudioRequestRecord*>(inParam2));
    case kMISel_ReadAudio: return ReadAudio(source, static_cast<const ksMediaImporterAudioRequestRecord*>(inParam2));
    case kMISel_GetVideoRequestID:
      return VideoRequestID(source, static_cast<ksMediaImporterVideoRequestRecord*>(inParam2));
    case kMISel_FetchVideoFrame: return FetchFrame(source, static_cast<const ksMediaImporterVideoRequestRecord*>(inParam2));
    case kMISel_CancelAudioRequest:
    case kMISel_CancelVideoRequest: {
      uint64_t context = 0;
      if (!inParam2) return kMIResult_Cancelled;
      // Both records carry the context, at their own places.
      if (inSelector == kMISel_CancelAudioRequest)
        context = static_cast<const ksMediaImporterAudioRequestRecord*>(inParam2)->mContext;
      else
        context = static_cast<const ksMediaImporterVideoRequestRecord*>(inParam2)->mContext;
      return Cancel(source, context);
    }
    default: return kMIResult_Unsupported;
  }
}

}  // namespace
}  // namespace ffmedia

// Nothing unwinds into the host: a failure inside the module is the call's failure.
WF_PLUGIN_API int32_t xMediaImporterEntry(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1,
                                          void* inParam2) {
  // Catches only what is thrown on the calling thread, which includes a completion called at once;
  // Work runs on a worker thread, outside this try. bad_alloc comes first because the catch-all
  // would take it too.
  try {
    return ffmedia::Dispatch(inSelector, inCall, inParam1, inParam2);
  } catch (const std::bad_alloc&) {
    return kMIResult_OutOfMemory;
  } catch (...) {
    return kMIResult_Failed;
  }
}
