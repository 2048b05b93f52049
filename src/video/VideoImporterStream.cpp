/*
 * Fills a stream's description from the record the plug-in supplied, then derives a content
 * identifier and looks up the name of the sub-type. Setup is one pass whose later steps lean on
 * earlier ones: the duration type decides how rate and length are found, and the rate then decides
 * whether pulldown counts. The instance comes first, since its file type and module are asked for.
 * SetContentStateID reads the stream index, so it belongs after the setup that stores it.
 */
#include "video/VideoImporterStream.h"

#include <limits>
#include <new>

#include "importers/MixHashToGuid.h"
#include "kiln/MixHash.h"
#include "ost/FileDesc.h"
#include "trellis/SDKConversions.h"

namespace Ost {
namespace {

// What a still, or a medium without a duration of its own, lasts.
const zepmediatypes::TickTime kFixedDuration = zepmediatypes::TickTime::SecondsToTime(43200);

constexpr Kiln::UInt32 kDurationType_Ordinary = 0;
constexpr Kiln::UInt32 kDurationType_MediaKind = 5;

}  // namespace

// When the allocation gives null, the constructor does not run and the reference comes back empty,
// so a caller tests it before use.
Kiln::InterfaceRef<VideoImporterStream> VideoImporterStream::Create() {
  return Kiln::InterfaceRef<VideoImporterStream>(new (std::nothrow) VideoImporterStream());
}

// The cache is made here and not in Initialize, so a stream filled from a saved state has one too.
VideoImporterStream::VideoImporterStream()
    : mFrameCache(Kiln::InterfaceRef<VideoSourceFrameCache>(new VideoSourceFrameCache())) {}

VideoImporterStream::~VideoImporterStream() = default;

void VideoImporterStream::Initialize(const ksFileInfoRecord& inRecord,
                                     const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                     const zepmediatypes::FrameRate& inTargetVideoRate,
                                     const zepmediatypes::FrameRate& inTargetAudioRate,
                                     const FrameRect& inTargetFrameSize,
                                     const zepmediatypes::PixelAspectRatio& inTargetPixelAspectRatio,
                                     Kiln::InterfaceRef<IImporterInstance> inInstance,
                                     const CL::BinaryData& inPrivateData,
                                     Kiln::UInt64 inStreamIndex, bool, Kiln::SInt32 inNumberOfStills,
                                     boost::shared_ptr<CL::StillSequence> inStillSequence) {
  mInstance = std::move(inInstance);
  if (!mInstance) throw Kiln::NullInterfaceException();
  mSupportsHQScaledDecodes = mInstance->GetFileType() == kHQScaledDecodeFileType;

  mTargetVideoFrameRate = inTargetVideoRate;
  mTargetAudioFrameRate = inTargetAudioRate;
  mTargetFrameSize = inTargetFrameSize;
  mTargetPixelAspectRatio = inTargetPixelAspectRatio;
  mStreamIndex = inStreamIndex;

  mFrameRect = HW::FrameRect{0, 0, inRecord.mFrameWidth, inRecord.mFrameHeight};
  zepmediatypes::FieldType fieldType = SDKToHWFieldType(inRecord.mFieldType);
  // A still of unknown field type counts as progressive. The uncertainty test further down reads
  // this changed local, so such a still is marked uncertain only when the plug-in's own bit says
  // so.
  if (fieldType == zepmediatypes::kFieldType_Unknown && inRecord.mIsStill) fieldType = zepmediatypes::kFieldType_Progressive;
  mFieldType.store(fieldType);

  mPixelAspectRatio = inPixelAspectRatio;
  mNumberOfStills = inNumberOfStills;
  mStillSequence = std::move(inStillSequence);

  // The number of stills is tested first: a sequence of 48 picture files is ordinary media with
  // frames, even when the record describes a still.
  if (mNumberOfStills > 1)
    mDurationType = kDurationType_Ordinary;
  else if (inRecord.mIsStill)
    mDurationType = CL::ISource::kDurationType_Still;
  else if (inRecord.mDurationKind != 0)
    mDurationType = kDurationType_MediaKind;
  else
    mDurationType = kDurationType_Ordinary;

  mFrameAlphaMatteColor = 0;
  mVideoSampleSize = inRecord.mVideoSampleSize;
  mIsRollCrawl = inRecord.mIsRollCrawl != 0;
  mFrameVidSubType = inRecord.mVideoSubType;
  mFrameAlphaInverted = inRecord.mAlphaInverted != 0;
  mCanMatrixTransform = inRecord.mCanTransform != 0;

  switch (inRecord.mAlphaType) {
    case kImpAlpha_Straight:
      mFrameAlphaType = HW::kAlphaType_Straight;
      break;
    case kImpAlpha_BlackMatte:
      mFrameAlphaType = HW::kAlphaType_Premultiplied;
      mFrameAlphaMatteColor = 0x000000;
      break;
    case kImpAlpha_WhiteMatte:
      mFrameAlphaType = HW::kAlphaType_Premultiplied;
      mFrameAlphaMatteColor = 0xFFFFFF;
      break;
    case kImpAlpha_Matte:
      mFrameAlphaType = HW::kAlphaType_Premultiplied;
      // Each byte is widened before its shift, so the colour is put together in 32 unsigned bits:
      // 0x10, 0x20 and 0x30 give 0x302010.
      mFrameAlphaMatteColor = static_cast<Kiln::UInt32>(inRecord.mMatteColorBits0To7) |
                              static_cast<Kiln::UInt32>(inRecord.mMatteColorBits8To15) << 8 |
                              static_cast<Kiln::UInt32>(inRecord.mMatteColorBits16To23) << 16;
      break;
    case kImpAlpha_Ignore:
    case kImpAlpha_IgnoreOther:
      mFrameAlphaType = HW::kAlphaType_Ignore;
      break;
    // A value not listed above counts as no alpha, and the matte colour stays 0.
    default:
      mFrameAlphaType = HW::kAlphaType_None;
      break;
  }

  if (mNumberOfStills > 1) {
    // Each file is one frame at the target rate: 48 stills at 24 frames a second last two seconds.
    mFrameRate = mTargetVideoFrameRate;
    mDuration = zepmediatypes::TickTime(mNumberOfStills, mFrameRate);
  } else if (mDurationType == CL::ISource::kDurationType_Still) {
    mFrameRate = zepmediatypes::kFrameRate_Zero;
    mDuration = kFixedDuration;
  } else {
    const Kiln::SInt32 sampleSize = inRecord.mVideoSampleSize;
    // The sample size is one frame's length in units of the time scale: 30000 and 1001 give about
    // 29.97 frames a second, and a duration of 300300 gives 300 frames. The integer division below
    // drops a last, incomplete frame.
    mFrameRate = ConvertTDBToFrameRate(TDB_TimeRecord{0, inRecord.mVideoTimeScale, sampleSize});
    // A time base without a positive sample size gives no frames to count: such media get the fixed
    // duration rather than a division by zero.
    if (inRecord.mDurationKind == kImpDuration_None || sampleSize <= 0)
      mDuration = kFixedDuration;
    else
      mDuration = zepmediatypes::TickTime(inRecord.mVideoDuration / sampleSize, mFrameRate);
    // The poster frame is counted at the rate found above, so this must come after it. A zero
    // leaves the poster time as it was.
    if (inRecord.mPosterFrame != 0) mPosterFrameTime = zepmediatypes::TickTime(inRecord.mPosterFrame, mFrameRate);
  }

  // Pulldown counts only at the NTSC rate, so the test needs the final frame rate; at another rate
  // the plug-in's flag is ignored and the cadence is not touched.
  if (inRecord.mHasPulldown != 0 && mFrameRate == zepmediatypes::kFrameRate_VideoNTSC) {
    mHasPulldown = true;
    mPulldownCadence = SDKToZEPPulldownCadence(inRecord.mPulldownCadence);
  } else {
    mHasPulldown = false;
  }

  mSupportsAsync = inRecord.mCanAsync != 0;
  mSupportsGetSourceVideo = inRecord.mCanSourceVideo != 0;
  const Kiln::UInt32 uncertainty = inRecord.mUncertainty;
  mPixelAspectRatioUncertain = (uncertainty & kImpUncertain_PixelAspectRatio) != 0;
  mFieldTypeUncertain = (uncertainty & kImpUncertain_FieldType) != 0 || fieldType == zepmediatypes::kFieldType_Unknown;
  mFrameAlphaInfoUncertain = (uncertainty & kImpUncertain_Alpha) != 0;
  mColorProfileIsUncertain = (uncertainty & kImpUncertain_ColorProfile) != 0;

  EnumPixelFormatSupport(inPrivateData);
  // With any value but 1 the profiles are not asked for. While the list is empty,
  // IsColorProfileUncertain answers false whatever the bit above says.
  if (inRecord.mHasFixedColorProfiles == 1) ReadFixedColorProfiles();
}

void VideoImporterStream::SetContentStateID(const zepcore::utility::Guid& inContentState) {
  if (mStreamIndex == 0) {
    mContentStateID = inContentState;
    return;
  }
  // The same state and index give the same identifier each time. The text, the order of the three
  // parts and the width of the index all enter the hash, so changing one of them changes every
  // derived identifier.
  Kiln::MixHash hash;
  hash.MixInText(std::string_view("StreamIndex plus ContentState"));
  hash.MixInGuid(inContentState);
  hash.MixIn(static_cast<uint64_t>(mStreamIndex));
  mContentStateID = MixHashToGuid(hash);
}

UTF16String VideoImporterStream::GetSubTypeName() {
  UTF16String name;
  if (!mInstance) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IMediaModule> module(mInstance->GetModule());
  if (!module) throw Kiln::NullInterfaceException();
  std::vector<FileDesc> fileTypes;
  module->GetSupportedFileTypes(fileTypes);
  const Kiln::UInt32 fileType = static_cast<Kiln::UInt32>(mInstance->GetFileType());
  for (const FileDesc& desc : fileTypes) {
    if (desc.mFileType != fileType) continue;
    for (const FileDescSubType& subType : desc.mSubTypes) {
      if (subType.mCode != mFrameVidSubType) continue;
      name = subType.mName;
      // This leaves the inner loop only: the first match within a description wins, but a later
      // description of the same file type can still replace the name.
      break;
    }
  }
  return name;
}

}  // namespace Ost
