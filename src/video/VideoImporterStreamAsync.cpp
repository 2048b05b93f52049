// The plug-in calls of a video stream outside its two frame paths: reads started and cancelled in the
// asynchronous reader, the prefetch hint, and the titles that roll or crawl.
#include <algorithm>
#include <cstring>

#include "importers/ScopedUnquietPeriod.h"
#include "pictor/PixelFormats.h"
#include "video/PluginFrameRecords.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"
#include "zepcore/Executor.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// Answers a reference of the caller's own, which keeps the instance in hand for the whole plug-in
// call.
Kiln::InterfaceRef<IImporterInstance> InstanceOf(const Kiln::InterfaceRef<IImporterInstance>& inInstance) {
  if (!inInstance) throw Kiln::NullInterfaceException();
  return inInstance;
}

// The instance must not be empty, as it is used unchecked; callers pass what InstanceOf gave them.
Kiln::InterfaceRef<IImporterModulePrivate> ModuleOf(const Kiln::InterfaceRef<IImporterInstance>& inInstance) {
  Kiln::InterfaceRef<IImporterModulePrivate> module = inInstance->GetModule();
  if (!module) throw Kiln::NullInterfaceException();
  return module;
}

// Empty data reaches the plug-in's record as null, not as a pointer to zero bytes.
const void* BytesOrNull(const CL::BinaryData& inData) { return inData.GetSize() != 0 ? inData.GetData() : nullptr; }

}  // namespace

// Starting and cancelling share this path and differ only in the mode, so equal arguments give
// both the same clamped time, format and profile. The answer is the reader's own, or the failure
// of an earlier step.
Kiln::SInt32 VideoImporterStream::CallAsyncRead(Kiln::SInt32 inMode, const zepmediatypes::TickTime& inTime,
                                                const HW::FrameFormat& inFormat, const CL::BinaryData& inPrivateData,
                                                const zepmediatypes::ColorProfile& inColorProfile) {
  // A stream without a reader has nothing to call.
  if (!ZEP_INPUT_CONTRACT(SupportsAsyncIO())) return zepcore::kResult_Unsupported;
  const Kiln::InterfaceRef<IImporterInstance> instance = InstanceOf(mInstance);
  // The period lasts until the method returns, so it covers the call into the reader. It is
  // declared after the instance and therefore ends before that reference is let go.
  const ScopedUnquietPeriod period(instance, false, false, false);
  if (period.GetResult() < 0) return period.GetResult();

  const zepmediatypes::ColorProfile& profile = SelectColorProfile(inColorProfile);
  // A time past the end becomes that of the last frame, so the reader is not asked for a picture
  // beyond the medium.
  const zepmediatypes::TickTime time = ClampRequestTime(inTime);
  const ksSourceVideoFormatRecord format = MakeFormatRecord(inFormat, false);
  // The record below takes pointers to this name and to the format. Both are named locals because
  // they must live until the call returns.
  const ScopedProfileName name(profile);
  alignas(8) ksAsyncReadRecord record;
  // Fields that are not set below reach the plug-in as zero.
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = instance->GetPrivateData();
  record.mTime = time.GetTicks();
  record.mFormat = &format;
  record.mReserved40 = 1;
  record.mColorProfileName = name.Get();
  return instance->CallAsyncModule(inMode, &record, inPrivateData, mContentStateID, static_cast<intptr_t>(mStreamIndex));
}

Kiln::SInt32 VideoImporterStream::InitiateAsyncRead(const zepmediatypes::TickTime& inTime,
                                                    const HW::FrameFormat& inFormat,
                                                    const CL::BinaryData& inPrivateData,
                                                    const zepmediatypes::ColorProfile& inColorProfile) {
  return CallAsyncRead(kImpAsyncMode_StartRead, inTime, inFormat, inPrivateData, inColorProfile);
}

Kiln::SInt32 VideoImporterStream::InitiateAsyncRead(const zepmediatypes::TickTime& inTime,
                                                    const HW::FrameFormat& inFormat,
                                                    const CL::BinaryData& inPrivateData) {
  // An empty profile leaves the choice to SelectColorProfile.
  return InitiateAsyncRead(inTime, inFormat, inPrivateData, zepmediatypes::ColorProfile());
}

void VideoImporterStream::CancelAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                          const CL::BinaryData& inPrivateData,
                                          const zepmediatypes::ColorProfile& inColorProfile) {
  // The answer is dropped, so a caller does not learn that a cancel failed or that the stream has
  // no reader. A missing instance still throws on a stream that has one.
  CallAsyncRead(kImpAsyncMode_CancelRead, inTime, inFormat, inPrivateData, inColorProfile);
}

void VideoImporterStream::CancelAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                          const CL::BinaryData& inPrivateData) {
  CancelAsyncRead(inTime, inFormat, inPrivateData, zepmediatypes::ColorProfile());
}

// Wakes the file if need be and works out the cache key without reading a picture. The key is
// answered even when the file is not ready yet, so it does not show that the frame is available.
zepcore::utility::Guid VideoImporterStream::PrefetchFrame(const zepmediatypes::TickTime& inTime,
                                                          const HW::FrameFormat& inFormat,
                                                          const CL::BinaryData& inPrivateData,
                                                          const zepmediatypes::ColorProfile& inColorProfile) {
  // Single and numbered stills skip the wake-up and go straight to the key; a numbered still's
  // picture comes from its own file, not from this instance.
  if (mDurationType != CL::ISource::kDurationType_Still && !IsNumberedStills()) {
    const Kiln::InterfaceRef<IImporterInstance> instance = InstanceOf(mInstance);
    // A quiet file is reopened in the background; an open one only stays open for the moment.
    const ScopedUnquietPeriod period(instance, false, true, false);
    // A negative result means the file is not ready now. The reopening may be slow, so it is
    // posted and this call does not wait. The task captures the instance by value and not the
    // stream, so it can run after this method has returned.
    if (period.GetResult() < 0) {
      // Unquiet ends the period it begins; a reopen already under way is left to finish alone.
      zepcore::threads::CreateIOBoundExecutor()->Post([instance] { instance->Unquiet(false, false, true); }, 0);
    }
  }
  const Kiln::InterfaceRef<VideoSourceFrameCache> cache = mFrameCache;
  if (!cache) throw Kiln::NullInterfaceException();
  // At 25 frames a second, two seconds is frame 50. Times past the end share the last frame's
  // number and so its key. The clamped time is never negative, which makes the unsigned cast below
  // sound.
  const Kiln::SInt64 frame = ClampRequestTime(inTime).ToFrame64(mFrameRate);
  // The profile in the key is the selected one, not the asked one, so requests that end up with
  // the same fixed profile share a key. The content state is part of it too: a new state gives new
  // keys.
  return cache->GetIdentifierForFrame(static_cast<Kiln::UInt64>(frame), inFormat, inPrivateData,
                                      SelectColorProfile(inColorProfile), mContentStateID);
}

zepcore::utility::Guid VideoImporterStream::PrefetchFrame(const zepmediatypes::TickTime& inTime,
                                                          const HW::FrameFormat& inFormat,
                                                          const CL::BinaryData& inPrivateData) {
  return PrefetchFrame(inTime, inFormat, inPrivateData, zepmediatypes::ColorProfile());
}

// The outputs are written only after the plug-in has answered without error; on a failure code
// they keep the caller's values. A stream that does not roll or crawl is turned away before the
// instance is looked at, while a missing instance or module throws.
Kiln::SInt32 VideoImporterStream::GetRollCrawlInfo(const CL::BinaryData& inPrivateData, bool& outFirst, bool& outSecond,
                                                   bool& outThird, bool& outFourth,
                                                   std::array<Kiln::SInt32, 5>& outValues) {
  if (!IsRollCrawl()) return zepcore::kResult_UnknownImporterError;
  const Kiln::InterfaceRef<IImporterInstance> instance = InstanceOf(mInstance);
  const Kiln::InterfaceRef<IImporterModulePrivate> module = ModuleOf(instance);
  // A file that cannot be made ready is not asked.
  const ScopedUnquietPeriod period(instance, false, false, false);
  // The period's own code is replaced by the general importer error, unlike in CallAsyncRead,
  // which passes it on.
  if (period.GetResult() < 0) return zepcore::kResult_UnknownImporterError;

  alignas(8) ksRollCrawlInfoRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = instance->GetPrivateData();
  record.mInstanceData = BytesOrNull(inPrivateData);
  // The plug-in writes its answer into the record through this pointer, so the flags and values
  // mean something only after the result check below.
  const Kiln::SInt32 answer = module->CallImportModuleInstance(inPrivateData, kImpSel_GetRollCrawlInfo,
                                                               reinterpret_cast<intptr_t>(&record), 0,
                                                               zepcore::utility::Guid(), 0);
  if (answer != kImpErr_None) return zepcore::kResult_UnknownImporterError;
  outFirst = (record.mFlags & kImpRollCrawlFlag_First) != 0;
  outSecond = (record.mFlags & kImpRollCrawlFlag_Second) != 0;
  outThird = (record.mFlags & kImpRollCrawlFlag_Third) != 0;
  outFourth = (record.mFlags & kImpRollCrawlFlag_Fourth) != 0;
  // The whole array of the record is copied without a length check, so it must hold no more than
  // the five values the output has room for.
  std::copy(std::begin(record.mValues), std::end(record.mValues), outValues.begin());
  return zepcore::kResult_SuccessNoResult;
}

// The plug-in draws straight into the caller's frame, with no copy between. The destination is
// held by value, so its pixels stay valid until the call is over.
Kiln::SInt32 VideoImporterStream::GetRollCrawlFrame(const CL::BinaryData& inPrivateData,
                                                    Kiln::InterfaceRef<CL::IVideoFrame> inDestination,
                                                    Kiln::SInt32 inValue) {
  const Kiln::InterfaceRef<IImporterInstance> instance = InstanceOf(mInstance);
  const Kiln::InterfaceRef<IImporterModulePrivate> module = ModuleOf(instance);
  // Checked before the period begins, so that a missing interface leaves no period behind.
  if (!inDestination) throw Kiln::NullInterfaceException();
  // The row length and the pixel address come from two separate interfaces of the same frame; a
  // frame lacking either cannot be drawn into here.
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(inDestination);
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(inDestination);
  if (!layout || !access) throw Kiln::NullInterfaceException();
  const ScopedUnquietPeriod period(instance, false, false, false);
  if (period.GetResult() < 0) return zepcore::kResult_UnknownImporterError;

  const PT::FrameRect bounds = inDestination->GetBounds();
  alignas(8) ksRollCrawlFrameRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = instance->GetPrivateData();
  record.mInstanceData = BytesOrNull(inPrivateData);
  record.mValue = inValue;
  record.mWidth = bounds.Width();
  record.mHeight = bounds.Height();
  // The row length is taken from the frame and not worked out from the width, since rows may be
  // padded.
  record.mRowBytes = layout->GetRowBytes();
  record.mPixels = access->GetPixels();
  // The plug-in reads pixel formats as SDK codes, so the frame's own format is translated first.
  record.mPixelFormat = PT::HWToSDKPixelFormat(inDestination->GetPixelFormat());
  const Kiln::SInt32 answer = module->CallImportModuleInstance(inPrivateData, kImpSel_RenderRollCrawl,
                                                               reinterpret_cast<intptr_t>(&record), 0,
                                                               zepcore::utility::Guid(), 0);
  return answer == kImpErr_None ? zepcore::kResult_SuccessNoResult : zepcore::kResult_UnknownImporterError;
}

}  // namespace Ost
