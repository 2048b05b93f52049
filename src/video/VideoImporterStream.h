#pragma once
// The video stream of an importer: one per video stream of a media file, set up from the plug-in's
// file information and answering what the back end asks about its pictures.
#include <array>
#include <atomic>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "calder/BinaryData.h"
#include "calder/ISource.h"
#include "harrow/FrameFormat.h"
#include "harrow/VideoSource.h"
#include "ost/IImporterInstance.h"
#include "ost/IMediaModule.h"
#include "video/VideoSourceFrameCache.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepcore/Guid.h"
#include "zepmarshal/Marshal.h"
#include "zepmediatypes/ColorProfile.h"
#include "zepmediatypes/PixelFormat.h"

namespace CL {
class StillSequence;
}

namespace Ost {

class VideoImporterStream final : public CL::ISource,
                                  public HW::Deprecated::IVideoSource,
                                  public HW::Deprecated::IRollCrawlVideoSource,
                                  public HW::Deprecated::IAsyncVideoSource {
  KILN_IMPLEMENT_UNKNOWN(CL::ISource, HW::Deprecated::IVideoSource, HW::Deprecated::IRollCrawlVideoSource,
                         HW::Deprecated::IAsyncVideoSource, VideoImporterStream)

 public:
  KILN_INTERFACE_ID("{9986FB57-E57D-4444-9ACF-1E2BDD7FB278}")

  // Empty when the stream cannot be made.
  static Kiln::InterfaceRef<VideoImporterStream> Create();

  VideoImporterStream();
  ~VideoImporterStream() override;

  // Sets the stream up from the record as the plug-in filled it (the record is not changed). The ratio
  // is the one the importer chose; an empty instance throws Kiln::NullInterfaceException.
  void Initialize(const ksFileInfoRecord& inRecord, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                  const zepmediatypes::FrameRate& inTargetVideoRate, const zepmediatypes::FrameRate& inTargetAudioRate,
                  const FrameRect& inTargetFrameSize, const zepmediatypes::PixelAspectRatio& inTargetPixelAspectRatio,
                  Kiln::InterfaceRef<IImporterInstance> inInstance, const CL::BinaryData& inPrivateData,
                  Kiln::UInt64 inStreamIndex, bool inImporterHasAudio, Kiln::SInt32 inNumberOfStills,
                  boost::shared_ptr<CL::StillSequence> inStillSequence);
  // After a restore: the instance of the stream's file and the importer's still sequence, whose frame
  // count, when there is one, becomes the number of stills.
  void AttachImporter(Kiln::InterfaceRef<IImporterInstance> inInstance,
                      boost::shared_ptr<CL::StillSequence> inStillSequence);
  // Stream 0 carries the importer's content state itself; every further stream one derived from it.
  void SetContentStateID(const zepcore::utility::Guid& inContentState);

  // The stream's 33 saved fields as an object of the importer state (the instance, the still sequence
  // and the frame cache are not saved). Unmarshal reads them into the stream; a missing member gives the
  // field's empty value, and a member of another kind throws boost::bad_any_cast.
  void Marshal(zepmarshal::Variant& outState) const;
  void Unmarshal(const zepmarshal::Variant& inState);

  // CL::ISource
  zepmediatypes::TickTime GetDuration() override { return mDuration; }
  Kiln::UInt32 GetDurationType() override { return mDurationType; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override {
    return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(this));
  }
  void SetFieldType(zepmediatypes::FieldType inFieldType) { mFieldType.store(inFieldType); }

  // HW::Deprecated::IVideoSource
  zepmediatypes::FrameRate GetFrameRate() override { return mFrameRate; }
  HW::FrameRect GetFrameRect() override { return mFrameRect; }
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() override { return mPixelAspectRatio; }
  bool IsPixelAspectRatioUncertain() override { return mPixelAspectRatioUncertain; }
  zepmediatypes::FieldType GetFieldType() override { return mFieldType.load(); }
  bool IsFieldTypeUncertain() override { return mFieldTypeUncertain; }
  HW::AlphaType GetAlphaType() override { return mFrameAlphaType; }
  bool IsAlphaInverted() override { return mFrameAlphaInverted; }
  bool IsAlphaTypeThree() override { return mFrameAlphaType == HW::kAlphaType_Ignore; }
  Kiln::UInt32 GetAlphaMatteColor() override { return mFrameAlphaMatteColor; }
  bool IsAlphaInfoUncertain() override { return mFrameAlphaInfoUncertain; }
  bool IsNumberedStills() override { return mNumberOfStills > 1; }
  Kiln::UInt32 GetVideoSubType() override { return mFrameVidSubType; }
  bool CanMatrixTransform() override { return mCanMatrixTransform; }
  bool HasPulldown() override { return mHasPulldown && mDurationType != CL::ISource::kDurationType_Still; }
  Kiln::SInt32 GetPulldownCadence() override { return mPulldownCadence; }
  zepmediatypes::TickTime GetPosterFrameTime() override { return mPosterFrameTime; }
  bool SupportsGetSourceVideo() override { return mSupportsGetSourceVideo; }
  zepcore::utility::Guid GetContentStateID() override { return mContentStateID; }
  Kiln::UInt64 GetPreferredFrameRectCount(const zepmediatypes::PixelFormat& inFormat) override;
  HW::FrameRect GetPreferredFrameRect(const zepmediatypes::PixelFormat& inFormat, Kiln::UInt64 inIndex) override;
  void GetNonCustomPixelFormats(std::vector<zepmediatypes::PixelFormat>& ioFormats) override;
  void GetNonStandardPixelFormats(std::vector<zepmediatypes::PixelFormat>& ioFormats) override;
  // The name the module gives the stream's sub-type for the instance's file type; empty when none.
  UTF16String GetSubTypeName() override;
  // The request's size, format, pixel aspect ratio, field type and quality made into one the plug-in
  // serves: the stream's own ratio and field type, quality 1 or 4, the full frame or a preferred
  // size. Answers 0x20070000; the time and the private data are not used.
  Kiln::SInt32 SelectPixelFormat(const zepmediatypes::TickTime& inTime, HW::FrameFormat& ioFormat,
                                 const CL::BinaryData& inPrivateData) override;
  bool HasFixedColorProfiles() override { return !mFixedColorProfiles.empty(); }
  std::vector<zepmediatypes::ColorProfile> GetFixedColorProfiles() override { return mFixedColorProfiles; }
  bool IsColorProfileUncertain() override { return HasFixedColorProfiles() && mColorProfileIsUncertain; }

  // The fixed profile a request uses: the one of the asked name, else the first; the empty profile
  // when the plug-in fixes none. The asked profile's data is never used.
  const zepmediatypes::ColorProfile& SelectColorProfile(const zepmediatypes::ColorProfile& inAsked) const;
  // The picture at the time: from the frame cache, a numbered still's own file, the asynchronous
  // reader or the source-video call, in this order; frames from the plug-in come finished (alpha,
  // alpha bounds, field type, pixel aspect ratio). Runs at normal priority at least.
  Kiln::SInt32 GetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                              const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inColorProfile,
                              bool inRestricted, Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) override;
  Kiln::SInt32 GetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                              const CL::BinaryData& inPrivateData, bool inRestricted,
                              Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) override;
  // Mode 3 of the asynchronous reader; 0xA0070075 when it answers success without a frame.
  Kiln::SInt32 ReadFrameAsyncSynchronously(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                           const CL::BinaryData& inPrivateData,
                                           const zepmediatypes::ColorProfile& inColorProfile,
                                           Kiln::InterfaceRef<CL::IVideoFrame>& outFrame);
  // The last frame's time for times past the end, zero for still images; never negative.
  zepmediatypes::TickTime ClampRequestTime(const zepmediatypes::TickTime& inTime);
  // Finishing steps; each may replace the frame by a writable copy, never changing a shared one.
  void ApplyAlphaMode(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame);
  void UpdateAlphaBounds(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame);
  Kiln::SInt32 GetNearestExistingStill(Kiln::SInt32 inFrame, const HW::FrameFormat& inFormat,
                                       const CL::BinaryData& inPrivateData,
                                       const zepmediatypes::ColorProfile& inColorProfile, bool inRestricted,
                                       Kiln::InterfaceRef<CL::IVideoFrame>& outFrame);
  // A frame a plug-in hands back for keeping, stamped with the stream's description; the reference
  // then holds the finished frame. 0x20070000.
  Kiln::SInt32 AddFrameToCache(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, Kiln::SInt32 inFrame,
                               const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inColorProfile);
  // 0x20070000 with the frame, or 0xA0070075 with the reference untouched.
  Kiln::SInt32 GetFrameFromCache(Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, Kiln::SInt32 inFrame,
                                 const HW::FrameFormat& inFormat, const CL::BinaryData& inPrivateData,
                                 const zepmediatypes::ColorProfile& inColorProfile);

  // The stream's own keyer into the shared frame cache.
  Kiln::InterfaceRef<VideoSourceFrameCache> GetFrameCache() const { return mFrameCache; }

  // The import-image path: the source-video path first, else the plug-in draws the frame (selector
  // 5). A field of 1 or 2 in high quality with a continuous-time module draws the two fields with
  // two calls; a scaled request of a large stream is decoded at full size and scaled down here.
  Kiln::SInt32 GetVideo(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                        const zepmediatypes::TickTime& inSecondTime, const zepmediatypes::TickTime& inThirdTime,
                        Kiln::InterfaceRef<CL::IVideoFrame> inFrame, zepmediatypes::RenderQuality inQuality,
                        Kiln::SInt32 inField, bool inScaled, bool inOpaque, bool inInvert, bool inPulldown,
                        double inSpeed) override;
  Kiln::SInt32 GetVideo(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                        const zepmediatypes::TickTime& inSecondTime, const zepmediatypes::TickTime& inThirdTime,
                        Kiln::InterfaceRef<CL::IVideoFrame> inFrame, zepmediatypes::RenderQuality inQuality,
                        Kiln::SInt32 inField, bool inScaled, bool inOpaque, bool inInvert, bool inPulldown,
                        double inSpeed, const std::array<float, 9>& inMatrix, const HW::FrameRect& inDestRect) override;
  bool SupportsContinuousTime();
  bool SupportsScaledDecode();
  // Reopens a quiet file in the background (nothing is read) and answers the frame's cache key.
  zepcore::utility::Guid PrefetchFrame(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                       const CL::BinaryData& inPrivateData,
                                       const zepmediatypes::ColorProfile& inColorProfile) override;
  zepcore::utility::Guid PrefetchFrame(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                       const CL::BinaryData& inPrivateData);

  // HW::Deprecated::IRollCrawlVideoSource
  bool IsRollCrawl() override { return mIsRollCrawl; }
  Kiln::SInt32 GetRollCrawlInfo(const CL::BinaryData& inPrivateData, bool& outFirst, bool& outSecond, bool& outThird,
                                bool& outFourth, std::array<Kiln::SInt32, 5>& outValues) override;
  Kiln::SInt32 GetRollCrawlFrame(const CL::BinaryData& inPrivateData, Kiln::InterfaceRef<CL::IVideoFrame> inDestination,
                                 Kiln::SInt32 inValue) override;
  // HW::Deprecated::IAsyncVideoSource
  bool SupportsAsyncIO() override { return mSupportsAsync; }
  Kiln::SInt32 InitiateAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                 const CL::BinaryData& inPrivateData,
                                 const zepmediatypes::ColorProfile& inColorProfile) override;
  Kiln::SInt32 InitiateAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                 const CL::BinaryData& inPrivateData);
  void CancelAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                       const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inColorProfile) override;
  void CancelAsyncRead(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                       const CL::BinaryData& inPrivateData);

  // Read directly by the importers.
  Kiln::SInt32 GetNumberOfStills() const { return mNumberOfStills; }
  Kiln::SInt32 GetVideoSampleSize() const { return mVideoSampleSize; }
  Kiln::UInt64 GetStreamIndex() const { return mStreamIndex; }
  bool SupportsHQScaledDecodes() const { return mSupportsHQScaledDecodes; }
  // The plug-in's word on its colour profile, which only counts for fixed profiles.
  bool GetColorProfileUncertainFlag() const { return mColorProfileIsUncertain; }
  zepmediatypes::FrameRate GetTargetVideoFrameRate() const { return mTargetVideoFrameRate; }
  zepmediatypes::FrameRate GetTargetAudioFrameRate() const { return mTargetAudioFrameRate; }
  FrameRect GetTargetFrameSize() const { return mTargetFrameSize; }
  zepmediatypes::PixelAspectRatio GetTargetPixelAspectRatio() const { return mTargetPixelAspectRatio; }

  // Scaled decodes of this file type are of full quality.
  static constexpr Kiln::SInt32 kHQScaledDecodeFileType = 0x52334420;  // 'R3D '

 private:
  // Selectors 27 and 45: the plug-in's pixel formats and its preferred sizes of each, under the
  // instance lock.
  void EnumPixelFormatSupport(const CL::BinaryData& inPrivateData);
  // Selector 58, index by index until the plug-in has no more.
  void ReadFixedColorProfiles();
  bool ReadFixedColorProfile(Kiln::SInt32 inIndex, zepmediatypes::ColorProfile& outProfile);
  // The saved fields of a state into this stream, which is a scratch stream: a state that throws
  // part-way leaves the stream it is meant for as it was.
  void ReadState(const zepmarshal::Variant& inState);
  void TakeSavedFields(VideoImporterStream& ioRead) noexcept;
  // Selector 47 under the instance lock.
  Kiln::SInt32 CallGetSourceVideo(const zepmediatypes::TickTime& inTime, const HW::FrameFormat& inFormat,
                                  const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inProfile,
                                  Kiln::InterfaceRef<CL::IVideoFrame>& outFrame);
  void FinishFrame(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, zepmediatypes::RenderQuality inQuality);
  // The finishing steps on a frame the caller owns and drew into: changed in place, never copied.
  enum class FrameUse { kShared, kOwn };
  void ApplyAlphaMode(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, FrameUse inUse);
  void UpdateAlphaBounds(Kiln::InterfaceRef<CL::IVideoFrame>& ioFrame, FrameUse inUse);
  // Opens the file of a numbered still through the factory and answers its video stream.
  Kiln::SInt32 OpenStillVideo(const UTF16String& inPath, Kiln::InterfaceRef<HW::Deprecated::IVideoSource>& outVideo);

  // One GetVideo request as it passes through the import-image path.
  struct VideoRequest {
    zepmediatypes::TickTime mTime;
    const CL::BinaryData* mPrivateData = nullptr;
    zepmediatypes::TickTime mSecondTime;
    zepmediatypes::TickTime mThirdTime;
    zepmediatypes::RenderQuality mQuality = zepmediatypes::kRenderQuality_Best;
    Kiln::SInt32 mField = 0;
    bool mScaled = false;
    bool mOpaque = false;
    bool mInvert = false;
    bool mPulldown = false;
    double mSpeed = 0.0;
    bool mHasMatrix = false;
    std::array<float, 9> mMatrix{};
    HW::FrameRect mDestRect;
  };
  Kiln::SInt32 GetPulldownVideo(VideoRequest inRequest, const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame);
  Kiln::SInt32 GetVideoCore(const VideoRequest& inRequest, Kiln::InterfaceRef<CL::IVideoFrame> inFrame);
  Kiln::SInt32 ImportImage(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                           const Kiln::InterfaceRef<CL::IVideoFrame>& inWorkFrame,
                           zepmediatypes::RenderQuality inQuality, ksImportImageRecord& ioRecord);
  Kiln::SInt32 GetNumberedStillsVideo(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                                      const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                                      zepmediatypes::RenderQuality inQuality);
  // Modes 0 and 1 of the asynchronous reader.
  Kiln::SInt32 CallAsyncRead(Kiln::SInt32 inMode, const zepmediatypes::TickTime& inTime,
                             const HW::FrameFormat& inFormat, const CL::BinaryData& inPrivateData,
                             const zepmediatypes::ColorProfile& inColorProfile);
  const std::vector<HW::FrameRect>* PreferredFrameRects(const zepmediatypes::PixelFormat& inFormat) const;

  Kiln::InterfaceRef<IImporterInstance> mInstance;
  zepmediatypes::FrameRate mTargetVideoFrameRate;
  zepmediatypes::FrameRate mTargetAudioFrameRate;
  FrameRect mTargetFrameSize;
  zepmediatypes::PixelAspectRatio mTargetPixelAspectRatio;
  zepmediatypes::FrameRate mFrameRate;
  zepmediatypes::TickTime mDuration;
  // Changed by SetFieldType while others read it.
  std::atomic<zepmediatypes::FieldType> mFieldType{zepmediatypes::kFieldType_Progressive};
  bool mFieldTypeUncertain = false;
  HW::AlphaType mFrameAlphaType = HW::kAlphaType_None;
  bool mFrameAlphaInverted = false;
  Kiln::UInt32 mFrameAlphaMatteColor = 0;
  bool mFrameAlphaInfoUncertain = false;
  HW::FrameRect mFrameRect;
  zepmediatypes::PixelAspectRatio mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Unknown;
  bool mPixelAspectRatioUncertain = false;
  Kiln::SInt32 mVideoSampleSize = 0;
  zepmediatypes::TickTime mPosterFrameTime = zepmediatypes::kTime_Zero;
  Kiln::UInt32 mDurationType = 0;
  bool mSupportsAsync = false;
  bool mIsRollCrawl = false;
  Kiln::UInt32 mFrameVidSubType = 0;
  bool mHasPulldown = false;
  bool mCanMatrixTransform = false;
  Kiln::SInt32 mPulldownCadence = 0;
  bool mSupportsGetSourceVideo = false;
  bool mSupportsHQScaledDecodes = false;
  Kiln::SInt32 mNumberOfStills = 0;
  boost::shared_ptr<CL::StillSequence> mStillSequence;
  zepcore::utility::Guid mContentStateID;
  Kiln::UInt64 mStreamIndex = 0;
  bool mColorProfileIsUncertain = false;
  std::vector<zepmediatypes::PixelFormat> mPixelTypes;
  std::map<zepmediatypes::PixelFormat, std::vector<HW::FrameRect>> mPreferredFrameRects;
  std::vector<zepmediatypes::ColorProfile> mFixedColorProfiles;
  Kiln::InterfaceRef<VideoSourceFrameCache> mFrameCache;
};

}  // namespace Ost
