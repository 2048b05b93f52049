// Frames of a video stream: from the frame cache, from another file of a numbered still sequence,
// from the plug-in's asynchronous reader used synchronously, or from the plug-in's source-video call;
// every frame from the plug-in is finished before it is handed back or cached.
#include <cstring>

#include "calder/MediaTypes.h"
#include "calder/StillSequence.h"
#include "harrow/MediaInfo.h"
#include "hosting/ImporterFactory.h"
#include "importers/ScopedUnquietPeriod.h"
#include "kiln/PathUtils.h"
#include "pictor/KPix.h"
#include "pictor/PixelFormats.h"
#include "pictor/VideoFrameManipulators.h"
#include "tundra/SDKString.h"
#include "video/PluginFrameRecords.h"
#include "video/ThreadPriorityGuard.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"
#include "zepcore/Strings.h"

namespace Ost {
namespace {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

// Marker that UpdateAlphaBounds compares with a frame's alpha bounds to tell that none have been
// set.
const PT::FrameRect kUnsetAlphaBounds{-1, -1, -1, -1};

// The KPix a plug-in hands back, disposed on every way out once the frame behind it is taken.
class ScopedPluginKPix {
 public:
  ScopedPluginKPix() = default;
  ~ScopedPluginKPix() {
    if (mPix) kpixDispose(static_cast<KPix*>(mPix));
  }
  ScopedPluginKPix(const ScopedPluginKPix&) = delete;
  ScopedPluginKPix& operator=(const ScopedPluginKPix&) = delete;
  // The slot the plug-in writes its KPix into. It starts out null, so IsSet tells afterwards
  // whether anything was delivered.
  void** Address() { return &mPix; }
  bool IsSet() const { return mPix != nullptr; }
  // The KPix goes at once: a frame with no other holder is finished in place rather than copied.
  FrameRef TakeFrame() {
    // The frame is taken while the KPix still exists. Clearing mPix after the dispose keeps the
    // destructor from disposing it a second time.
    FrameRef frame = PT::GetVideoFrameFromKPix(static_cast<KPix*>(mPix));
    kpixDispose(static_cast<KPix*>(mPix));
    mPix = nullptr;
    return frame;
  }

 private:
  void* mPix = nullptr;
};

// The source-video record and the reader's frame record share their layout past the first word.
template <typename Record>
void FillFrameRecord(Record& outRecord, const zepmediatypes::TickTime& inTime, const ksSourceVideoFormatRecord& inFormat,
                     ScopedPluginKPix& ioPix, const CL::BinaryData& inPrivateData, const ScopedProfileName& inName) {
  // Fields not set below stay zero, among them the private-data pointer and size when
  // inPrivateData is empty. The record keeps pointers to the format, the KPix slot, the private
  // data and the profile name, so all four must outlive the call it is passed to.
  std::memset(&outRecord, 0, sizeof outRecord);
  outRecord.mTime = inTime.GetTicks();
  outRecord.mFormat = &inFormat;
  outRecord.mReserved28 = 1;
  outRecord.mPixels = ioPix.Address();
  if (inPrivateData.GetSize() != 0) {
    outRecord.mInstanceData = inPrivateData.GetData();
    outRecord.mInstanceDataSize = static_cast<uint32_t>(inPrivateData.GetSize());
  }
  outRecord.mColorProfileName = inName.Get();
}

PT::FrameRect ToFrameRect(const HW::FrameRect& inRect) {
  return PT::FrameRect{inRect.mLeft, inRect.mTop, inRect.mRight, inRect.mBottom};
}

// A frame of the cache or shared with others is never changed in place.
void MakeWriteable(FrameRef& ioFrame, zepmediatypes::RenderQuality inQuality) {
  // ioFrame is replaced only after the writeable frame is known to exist; on failure the exception
  // leaves it as it was.
  FrameRef writeable = PT::MakeWriteableVideoFrame(ioFrame, inQuality);
  if (!writeable) throw Kiln::NullInterfaceException();
  ioFrame = std::move(writeable);
}

}  // namespace

// Passes an empty profile, for which the overload below lets SelectColorProfile decide.
Kiln::SInt32 VideoImporterStream::GetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                                 const CL::BinaryData& inPrivateData, bool inRestricted,
                                                 Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
  return GetSourceVideo(inTime, inFormat, inPrivateData, zepmediatypes::ColorProfile(), inRestricted, outFrame);
}

// Tries the sources in a fixed order: cache, another file of a still sequence, the asynchronous
// reader, then the plug-in's source-video call. The cache is only searched here; storing goes
// through AddFrameToCache. A restricted request skips the still sequence and the source-video
// call, so it ends with the cache, the reader's answer or kResult_Unsupported.
Kiln::SInt32 VideoImporterStream::GetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                                 const CL::BinaryData& inPrivateData,
                                                 const zepmediatypes::ColorProfile& inColorProfile, bool inRestricted,
                                                 Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
  const zepmediatypes::ColorProfile& profile = SelectColorProfile(inColorProfile);
  Kiln::SInt32 result = zepcore::kResult_Unsupported;
  const ThreadPriorityGuard priority;

  // Clamped before the frame number is formed, so the cache lookup and the plug-in work from the
  // same time.
  const zepmediatypes::TickTime time = ClampRequestTime(inTime);
  const Kiln::SInt32 frame = time.ToFrame32(mFrameRate);
  const zepcore::utility::Guid identity = mContentStateID;

  // The stream holds its cache for its life: a hit takes no reference of it, which every thread's
  // hit would contend for.
  const Kiln::InterfaceRef<VideoSourceFrameCache>& cache = mFrameCache;
  if (!cache) throw Kiln::NullInterfaceException();
  outFrame = cache->FindFrame(static_cast<Kiln::UInt64>(static_cast<Kiln::UInt32>(frame)), inFormat, inPrivateData,
                              profile, identity);
  if (outFrame) {
    const zepmediatypes::FieldType fieldType = mFieldType.load();
    // The stream's field type can differ from the one the frame was cached with. The correction
    // goes onto a writeable frame that replaces outFrame, not into the one the cache holds.
    if (outFrame->GetFieldType() != fieldType) {
      MakeWriteable(outFrame, inFormat.mRenderQuality);
      outFrame->SetFieldType(fieldType);
    }
    return zepcore::kResult_SuccessNoResult;
  }

  // Frame 0 is in the stream's own file and takes the ordinary path below. From frame 1 on, the
  // picture comes from another file of the sequence.
  if (mNumberOfStills > 1 && time >= zepmediatypes::TickTime(1, mFrameRate) && !inRestricted)
    return GetNearestExistingStill(time.ToFrame32(GetFrameRate()), inFormat, inPrivateData, profile, false, outFrame);

  if (SupportsAsyncIO()) {
    const Kiln::SInt32 read = ReadFrameAsyncSynchronously(time, inFormat, inPrivateData, profile, outFrame);
    if (read >= 0) {
      // The reader hands back an unfinished frame, so it is finished here, while
      // CallGetSourceVideo finishes its own.
      FinishFrame(outFrame, inFormat.mRenderQuality);
      return read;
    }
    // A failed read is not final: the source-video call may still deliver, and the reader's error
    // is returned only if that call is not available.
    result = read;
  }

  if (mSupportsGetSourceVideo && !inRestricted)
    return CallGetSourceVideo(time, inFormat, inPrivateData, profile, outFrame);
  return result;
}

// Calls the plug-in inside an unquiet period and under the instance's critical section, then takes
// the frame once both have ended. outFrame is written only on success, so a failure leaves the
// caller's reference as it was.
Kiln::SInt32 VideoImporterStream::CallGetSourceVideo(const zepmediatypes::TickTime& inTime,
                                                     const HW::FrameFormat& inFormat,
                                                     const CL::BinaryData& inPrivateData,
                                                     const zepmediatypes::ColorProfile& inProfile,
                                                     Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  Kiln::CriticalSection* const section = instance->GetCriticalSection();
  if (!section) throw Kiln::NullInterfaceException();

  Kiln::SInt32 answer = 0;
  // Declared outside the inner block because the KPix is still needed after the lock is released.
  // On an error return, its destructor disposes whatever the plug-in left in it.
  ScopedPluginKPix pix;
  {
    // A file that cannot be made ready is not read.
    const ScopedUnquietPeriod period(instance, false, false, false);
    if (period.GetResult() < 0) return period.GetResult();
    const Kiln::CriticalSectionLock lock(*section, "VideoImporterStream::GetSourceVideo");

    // Format and name stay in the block that makes the call, since the record holds pointers to
    // both.
    const ksSourceVideoFormatRecord format = MakeFormatRecord(inFormat, false);
    const ScopedProfileName name(inProfile);
    ksSourceVideoRecord record;
    FillFrameRecord(record, inTime, format, pix, inPrivateData, name);
    // Read only now, with the period begun and the lock held, rather than at the top of the
    // method.
    record.mPrivateData = instance->GetPrivateData();
    answer = instance->CallImportModule(inPrivateData, kImpSel_GetSourceVideo, reinterpret_cast<intptr_t>(&record),
                                        mContentStateID, static_cast<intptr_t>(mStreamIndex));
  }
  if (answer < 0) return answer;
  // A success that delivers no frame is a frame not found.
  FrameRef frame = pix.IsSet() ? pix.TakeFrame() : FrameRef();
  if (!frame) return zepcore::kResult_FrameNotFound;
  FinishFrame(frame, inFormat.mRenderQuality);
  outFrame = std::move(frame);
  return zepcore::kResult_SuccessNoResult;
}

// Reads one frame through the plug-in's asynchronous module and waits for the answer in the call.
// It takes neither the critical section nor an unquiet period, and the frame it returns has not
// been through FinishFrame. On success the plug-in's own non-negative answer comes back, not a
// fixed success code.
Kiln::SInt32 VideoImporterStream::ReadFrameAsyncSynchronously(const zepmediatypes::TickTime& inTime,
                                                              const HW::FrameFormat& inFormat,
                                                              const CL::BinaryData& inPrivateData,
                                                              const zepmediatypes::ColorProfile& inColorProfile,
                                                              Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
  if (!ZEP_INPUT_CONTRACT(SupportsAsyncIO())) return zepcore::kResult_Unsupported;
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  const zepmediatypes::ColorProfile& profile = SelectColorProfile(inColorProfile);
  // GetSourceVideo has clamped the time already. Clamping a clamped time changes nothing, and a
  // direct caller gets the same limits.
  const zepmediatypes::TickTime time = ClampRequestTime(inTime);

  ScopedPluginKPix pix;
  Kiln::SInt32 answer = 0;
  {
    const ksSourceVideoFormatRecord format = MakeFormatRecord(inFormat, true);
    const ScopedProfileName name(profile);
    ksAsyncFrameRecord record;
    FillFrameRecord(record, time, format, pix, inPrivateData, name);
    answer = instance->CallAsyncModule(kImpAsyncMode_ReadFrame, &record, inPrivateData, mContentStateID,
                                       static_cast<intptr_t>(mStreamIndex));
  }
  if (answer < 0) return answer;
  // A success without a frame lets the caller try the source-video call.
  FrameRef frame = pix.IsSet() ? pix.TakeFrame() : FrameRef();
  if (!frame) return zepcore::kResult_FrameNotFound;
  outFrame = std::move(frame);
  return answer;
}

// Moves a time into the stream. A single still has only time zero. With 100 frames, a time past
// the start of frame 99 becomes the start of frame 99. With a frame rate of zero there is no last
// frame to work out, and the time comes back unchanged.
zepmediatypes::TickTime VideoImporterStream::ClampRequestTime(const zepmediatypes::TickTime& inTime) {
  if (mDurationType == CL::ISource::kDurationType_Still && mNumberOfStills <= 1) return zepmediatypes::kTime_Zero;
  const zepmediatypes::FrameRate rate = GetFrameRate();
  if (rate == zepmediatypes::kFrameRate_Zero) return inTime;
  const zepmediatypes::TickTime last(GetDuration().ToFrame64(rate) - 1, rate);
  const zepmediatypes::TickTime clamped = inTime <= last ? inTime : last;
  // A stream shorter than one frame has no last frame; no negative time reaches the plug-in.
  return clamped < zepmediatypes::kTime_Zero ? zepmediatypes::kTime_Zero : clamped;
}

// Brings a frame from the plug-in into line with the stream's alpha mode, field type and pixel
// aspect ratio. A step that has something to change may put a writeable copy in ioFrame, so
// callers must go on with the reference they passed in.
void VideoImporterStream::FinishFrame(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame,
                                      zepmediatypes::RenderQuality inQuality) {
  if (!ioFrame) throw Kiln::NullInterfaceException();
  // The alpha mode goes first, because UpdateAlphaBounds looks at the frame's alpha type to decide
  // whether to measure.
  ApplyAlphaMode(ioFrame);
  UpdateAlphaBounds(ioFrame);
  // Loaded once, so the comparison and the assignment use the same value even if another thread
  // changes the member in between.
  const zepmediatypes::FieldType fieldType = mFieldType.load();
  if (ioFrame->GetFieldType() != fieldType) {
    MakeWriteable(ioFrame, inQuality);
    ioFrame->SetFieldType(fieldType);
  }
  if (ioFrame->GetPixelAspectRatio() != mPixelAspectRatio) {
    MakeWriteable(ioFrame, inQuality);
    ioFrame->SetPixelAspectRatio(mPixelAspectRatio);
  }
}

void VideoImporterStream::ApplyAlphaMode(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame) {
  ApplyAlphaMode(ioFrame, FrameUse::kShared);
}

// FrameUse decides where the change lands. A shared frame is first replaced by a writeable one; an
// own frame is changed in place, as GetVideoCore needs for the frame its caller supplied.
void VideoImporterStream::ApplyAlphaMode(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, FrameUse inUse) {
  if (!ioFrame) throw Kiln::NullInterfaceException();
  if (!ioFrame->HasAlpha()) return;
  // Nothing to do when the frame already has the wanted type and no inversion is asked. Type None
  // does not leave here, because its alpha still has to be made opaque.
  if (mFrameAlphaType != HW::kAlphaType_None && !mFrameAlphaInverted && ioFrame->GetAlphaType() == mFrameAlphaType)
    return;
  if (inUse == FrameUse::kShared) MakeWriteable(ioFrame, zepmediatypes::kRenderQuality_Best);
  ioFrame->SetAlphaType(mFrameAlphaType);
  // Alpha is asked for again after SetAlphaType, since the new type may leave the frame without
  // any. Opaque comes last, so with type None it overrides an inversion.
  if (mFrameAlphaInverted && ioFrame->HasAlpha()) PT::VideoFrameManipulators::InvertAlpha(ioFrame);
  if (mFrameAlphaType == HW::kAlphaType_None && ioFrame->HasAlpha()) PT::VideoFrameManipulators::OpaqueAlpha(ioFrame);
}

void VideoImporterStream::UpdateAlphaBounds(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame) {
  UpdateAlphaBounds(ioFrame, FrameUse::kShared);
}

// Bounds are measured from the pixels only for a still with straight alpha on both stream and
// frame, and only when the present bounds are unset or cover the whole frame. In the other cases
// the target is the full frame: a 640x480 video frame with unset bounds of -1 gets 0, 0, 640, 480.
void VideoImporterStream::UpdateAlphaBounds(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, FrameUse inUse) {
  if (!ioFrame) throw Kiln::NullInterfaceException();
  const PT::FrameRect bounds = ioFrame->GetBounds();
  PT::FrameRect rect = bounds;
  PT::FrameRect current = bounds;
  if (!ioFrame->GetAlphaBounds(current)) current = bounds;
  if (mFrameAlphaType == HW::kAlphaType_Straight && ioFrame->GetAlphaType() == HW::kAlphaType_Straight &&
      ioFrame->HasAlpha() && (current == kUnsetAlphaBounds || current == bounds) &&
      mDurationType == CL::ISource::kDurationType_Still)
    PT::VideoFrameManipulators::CalculateAlphaBounds(ioFrame, rect);
  // Returning here saves a shared frame from being copied just to store the bounds it already has.
  if (current == rect) return;
  if (inUse == FrameUse::kShared) MakeWriteable(ioFrame, zepmediatypes::kRenderQuality_Best);
  ioFrame->SetAlphaBounds(rect);
}

// Walks back from the asked frame to the nearest number whose file is on disk, so a gap shows the
// picture before it. If files 4 and 5 are missing, a request for frame 5 opens file 3. With no
// file down to number 0, or a negative frame, the answer is kResult_FrameNotFound.
Kiln::SInt32 VideoImporterStream::GetNearestExistingStill(Kiln::SInt32 inFrame, const HW::FrameFormat& inFormat,
                                                          const CL::BinaryData& inPrivateData,
                                                          const zepmediatypes::ColorProfile& inColorProfile,
                                                          bool inRestricted,
                                                          Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  if (!factory || !mStillSequence) throw Kiln::NullInterfaceException();

  UTF16String path;
  for (Kiln::SInt32 k = inFrame; k >= 0; --k) {
    const UTF16String name = mStillSequence->GenerateNthFileName(k);
    if (!name.empty() && Kiln::PathUtils::ExistsOnDisk(name)) {
      path = name;
      break;
    }
  }
  if (path.empty()) return zepcore::kResult_FrameNotFound;

  Kiln::InterfaceRef<HW::Deprecated::IVideoSource> video;
  const Kiln::SInt32 opened = OpenStillVideo(path, video);
  if (opened < 0) return opened;
  // The file found is a source of its own with its picture at time zero; the position in the
  // sequence means nothing to it.
  return video->GetSourceVideo(zepmediatypes::kTime_Zero, inFormat, inPrivateData, inColorProfile, inRestricted,
                               outFrame);
}

// Opens one still as a media source of its own, with this stream's target rates, frame size and
// aspect ratio, and hands back its first video stream. A file that cannot be opened gives a
// negative result; a missing object after a successful open throws.
Kiln::SInt32 VideoImporterStream::OpenStillVideo(const UTF16String& inPath,
                                                 Kiln::InterfaceRef<HW::Deprecated::IVideoSource>& outVideo) {
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  if (!factory) throw Kiln::NullInterfaceException();
  bool poolFlag = false;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  CL::BinaryData prefs;
  HW::Deprecated::MetadataMap metadata;
  const Kiln::SInt32 opened =
      factory->CreateMediaInfo(inPath, mTargetVideoFrameRate, mTargetAudioFrameRate, mTargetFrameSize,
                               mTargetPixelAspectRatio, false, poolFlag, info, prefs, metadata, true, true);
  if (opened < 0) return opened;
  if (!info) throw Kiln::NullInterfaceException();
  Kiln::InterfaceRef<CL::ISource> source;
  info->GetStreams(source, CL::kMediaType_Video, 0);
  // Asks the source for its video interface. The result is null both when no stream was delivered
  // and when the stream is not a video source, so one check covers the two.
  Kiln::InterfaceRef<HW::Deprecated::IVideoSource> video(source);
  if (!video) throw Kiln::NullInterfaceException();
  outVideo = std::move(video);
  return opened;
}

// Finishes a frame if that has not been done and stores it under the frame number, private data,
// color profile, quality and content state. ioFrame may be a different frame afterwards, because
// the alpha step can replace a shared one. A null frame throws in that first step.
Kiln::SInt32 VideoImporterStream::AddFrameToCache(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, Kiln::SInt32 inFrame,
                                                  const CL::BinaryData& inPrivateData,
                                                  const zepmediatypes::ColorProfile& inColorProfile) {
  const Kiln::InterfaceRef<VideoSourceFrameCache> cache = mFrameCache;
  if (!cache) throw Kiln::NullInterfaceException();
  ApplyAlphaMode(ioFrame);
  const zepmediatypes::FieldType fieldType = mFieldType.load();
  if (ioFrame->GetPixelAspectRatio() != mPixelAspectRatio || ioFrame->GetFieldType() != fieldType)
    MakeWriteable(ioFrame, zepmediatypes::kRenderQuality_Best);
  // The finished flag keeps a frame that went through here before from having its bounds worked
  // out again.
  if (!ioFrame->IsFinished()) {
    UpdateAlphaBounds(ioFrame);
    ioFrame->SetPixelAspectRatio(mPixelAspectRatio);
    ioFrame->SetFieldType(fieldType);
    ioFrame->SetFinished(true);
  }
  // Follows the rule at the end of SelectPixelFormat: full size or high-quality scaled decodes
  // count as Best, a reduced frame otherwise as Draft. A different rule here would label stored
  // frames with another quality than the requests made for them.
  const zepmediatypes::RenderQuality quality = ioFrame->GetBounds() == ToFrameRect(mFrameRect) || mSupportsHQScaledDecodes
                                                   ? zepmediatypes::kRenderQuality_Best
                                                   : zepmediatypes::kRenderQuality_Draft;
  cache->CacheFrame(static_cast<Kiln::UInt64>(static_cast<Kiln::SInt64>(inFrame)), ioFrame, inPrivateData,
                    SelectColorProfile(inColorProfile), quality, mContentStateID);
  return zepcore::kResult_SuccessNoResult;
}

// Searches the cache alone and never asks the plug-in. A miss returns kResult_FrameNotFound and
// leaves outFrame as it was. Unlike GetSourceVideo, it hands a hit back without adjusting the
// field type.
Kiln::SInt32 VideoImporterStream::GetFrameFromCache(Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, Kiln::SInt32 inFrame,
                                                    const HW::FrameFormat& inFormat,
                                                    const CL::BinaryData& inPrivateData,
                                                    const zepmediatypes::ColorProfile& inColorProfile) {
  const Kiln::InterfaceRef<VideoSourceFrameCache> cache = mFrameCache;
  if (!cache) throw Kiln::NullInterfaceException();
  FrameRef frame = cache->FindFrame(static_cast<Kiln::UInt64>(static_cast<Kiln::SInt64>(inFrame)), inFormat,
                                    inPrivateData, SelectColorProfile(inColorProfile), mContentStateID);
  if (!frame) return zepcore::kResult_FrameNotFound;
  outFrame = std::move(frame);
  return zepcore::kResult_SuccessNoResult;
}

}  // namespace Ost
