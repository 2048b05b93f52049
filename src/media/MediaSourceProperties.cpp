#include "media/MediaSourceProperties.h"

#include "zepmediatypes/RatioTime.h"

namespace Wrenfold {
namespace {

OptionalValue<zepmediatypes::FrameRate> RateOf(const ksMediaImporterTimeInfo& inTime) {
  if (!inTime.mHasRate || inTime.mTimeScale <= 0 || inTime.mFrameDuration <= 0) return {{}, kValueState_Unknown, 0};
  const boost::rational<Kiln::SInt64> duration(inTime.mFrameDuration, inTime.mTimeScale);
  return {zepmediatypes::FrameRate::Create(zepmediatypes::RatioTimeToTime(duration).GetTicks()), kValueState_Given, 1};
}

}  // namespace

Kiln::SInt32 AudioMediaSourceProperties::Initialize(const ksMediaImporterTimeInfo& inTime,
                                                    const ksMediaImporterAudioInfo& inAudio) {
  mFrameRate = RateOf(inTime);
  mLabels = {std::vector<Kiln::UInt32>(inAudio.mChannelCount, 0), kValueState_Derived, 1};
  return 0;
}

Kiln::SInt32 VideoMediaSourceProperties::Initialize(const ksMediaImporterTimeInfo& inTime,
                                                    const ksMediaImporterVideoInfo& inVideo) {
  mFrameRate = RateOf(inTime);
  if (inVideo.mHasSize) mFrameSize = {{inVideo.mWidth, inVideo.mHeight}, kValueState_Given, 1};
  return 0;
}

}  // namespace Wrenfold
