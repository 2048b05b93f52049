/*
 * Turns the time, audio and video blocks of a module's record into property values that carry a
 * state (given, derived or unknown) and a valid flag. CreateMediaSourceProperties makes the empty
 * object for a media type, and FillMediaSourceProperties later finds its concrete class and passes
 * it the matching blocks. Each fill overwrites the same object in place under its lock, so holders
 * of a reference see the newer values. The getters take that lock too and return copies.
 */
#include "media/MediaSourceProperties.h"

#include <algorithm>
#include <boost/rational.hpp>

#include "calder/MediaTypes.h"
#include "trellis/SDKConversions.h"
#include "zepmediatypes/RatioTime.h"

namespace Wrenfold {
namespace {

// The three parts are the value, its state and the valid flag. Given marks what the block itself
// states, Derived what is worked out from other fields of it.
template <class T>
OptionalValue<T> Given(const T& inValue) {
  return {inValue, kValueState_Given, 1};
}
template <class T>
OptionalValue<T> Derived(const T& inValue) {
  return {inValue, kValueState_Derived, 1};
}
// Storing this also wipes what an earlier record gave, so a refresh that lacks a field does not
// leave a stale value behind.
template <class T>
OptionalValue<T> Unknown() {
  return {T{}, kValueState_Unknown, 0};
}

// A block that names a rate of no time (a frame duration or time scale of 0, or below) has no rate:
// such a rate would divide by zero wherever it is used.
bool HasUsableRate(const MediaImporterTimeInfo& inTime) {
  return inTime.mHasRate != 0 && inTime.mTimeScale > 0 && inTime.mFrameDuration > 0;
}

// The channel count of a block, at most the labels the block has room for.
Kiln::UInt32 ChannelCountOf(const MediaImporterAudioInfo& inAudio) {
  const Kiln::UInt32 count = inAudio.mChannelCount;  // a copy: the block's fields are unaligned
  return std::min<Kiln::UInt32>(count, sizeof inAudio.mLabels / sizeof inAudio.mLabels[0]);
}

}  // namespace

// The record blocks are packed: their fields are read by value, never bound to a reference.
void MediaTimeProperties::Fill(const MediaImporterTimeInfo& inTime) {
  // Fill takes no lock itself: the Initialize methods call it with the properties' lock held.
  const bool hasRate = HasUsableRate(inTime);
  const std::int64_t length = inTime.mLength;
  if (hasRate) {
    // Seconds per frame, not frames per second: a frame duration of 1001 and a time scale of 30000
    // give 1001/30000 s, about 29.97 frames a second. HasUsableRate has ruled out a zero
    // denominator, which boost::rational would throw on.
    const boost::rational<std::int64_t> seconds(std::int64_t{inTime.mFrameDuration}, std::int64_t{inTime.mTimeScale});
    mFrameRate = Given(zepmediatypes::FrameRate::Create(zepmediatypes::RatioTimeToTime(seconds).GetTicks()));
  } else {
    mFrameRate = Unknown<zepmediatypes::FrameRate>();
  }
  // A stated duration wins even when a length and rate are there too. Otherwise the two are
  // multiplied: 50 frames of 1/25 s give 2 s, marked derived. A length without a usable rate gives
  // no duration.
  if (inTime.mHasDuration != 0) {
    mDuration = Given(zepmediatypes::TickTime::TicksToTime(inTime.mDuration));
  } else if (inTime.mHasLength != 0 && hasRate) {
    // Reads the frame rate stored just above, so the rate has to be set before the duration.
    mDuration = Derived(zepmediatypes::TickTime::TicksToTime(mFrameRate.mValue.GetTicksPerFrame()) * length);
  } else {
    mDuration = Unknown<zepmediatypes::TickTime>();
  }
  // The length in frames needs no rate, so it stays known when the duration is not.
  mLengthInFrames = inTime.mHasLength != 0 ? Given(length) : Unknown<Kiln::SInt64>();
}

// The lock keeps value, state and flag from one record. Two getters called in turn may still
// straddle a refresh and answer from different records.
OptionalValue<zepmediatypes::TickTime> MediaSourcePropertiesBase::GetDuration() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSourceProperties::GetDuration");
  return mTime.mDuration;
}

OptionalValue<Kiln::SInt64> MediaSourcePropertiesBase::GetLengthInFrames() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSourceProperties::GetLengthInFrames");
  return mTime.mLengthInFrames;
}

OptionalValue<zepmediatypes::FrameRate> MediaSourcePropertiesBase::GetFrameRate() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSourceProperties::GetFrameRate");
  return mTime.mFrameRate;
}

// The count is not stored apart: it is the number of labels and takes their state. Two channels
// without labels in the block thus answer 2 as derived.
OptionalValue<Kiln::UInt64> AudioMediaSourceProperties::GetChannelCount() {
  Kiln::CriticalSectionLock lock(mLock, "AudioMediaSourceProperties::GetChannelCount");
  if (!mChannelLabels.mValid) return {0, mChannelLabels.mState, 0};
  return {mChannelLabels.mValue.size(), mChannelLabels.mState, 1};
}

Kiln::SInt32 AudioMediaSourceProperties::Initialize(const MediaImporterTimeInfo& inTime,
                                                    const MediaImporterAudioInfo& inAudio) {
  // The labels are gathered in a local vector before the lock is taken, so readers wait only for
  // the assignments.
  const Kiln::UInt32 channels = ChannelCountOf(inAudio);
  std::vector<Kiln::UInt32> labels;
  if (inAudio.mHasLabels != 0) {
    // The braces make a temporary copy, because push_back takes a reference and the packed field
    // may not be bound to one.
    for (Kiln::UInt32 channel = 0; channel < channels; ++channel) labels.push_back(Kiln::UInt32{inAudio.mLabels[channel]});
  } else if (inAudio.mChannelCount == 2) {
    // Two unlabelled channels are taken as left and right, in that order; the state stored below
    // then says derived.
    labels = {kChannelLabel_StereoLeft, kChannelLabel_StereoRight};
  } else {
    labels.assign(inAudio.mChannelCount, 0);
  }

  Kiln::CriticalSectionLock lock(mLock, "AudioMediaSourceProperties::Initialize");
  mTime.Fill(inTime);
  mSampleType = Given(Ost::SDKToHWAudioSampleType(inAudio.mSampleType));
  mChannelLabels = {std::move(labels), inAudio.mHasLabels != 0 ? kValueState_Given : kValueState_Derived, 1};
  // Any other format keeps the one a record gave before.
  const Kiln::UInt32 format = inAudio.mSampleFormat;
  // A format of 2 replaces the stored one, while 0 or 4 leaves it alone; the other audio values
  // are overwritten by each record.
  if (format >= 1 && format <= 3) mSampleFormat = Given(format);
  return zepcore::kResult_Success;
}

Kiln::SInt32 VideoMediaSourceProperties::Initialize(const MediaImporterTimeInfo& inTime,
                                                    const MediaImporterVideoInfo& inVideo) {
  Kiln::CriticalSectionLock lock(mLock, "VideoMediaSourceProperties::Initialize");
  mTime.Fill(inTime);
  if (inVideo.mHasSize != 0) {
    mFrameSize = Given(MediaFrameSize{inVideo.mWidth, inVideo.mHeight});
  } else {
    mFrameSize = Unknown<MediaFrameSize>();
  }
  if (inVideo.mHasSecondSize != 0) {
    // Without a second size the main one stands in: a block with only 1920 by 1080 answers that
    // for both, the second marked derived. This copies mFrameSize, so the main size has to be set
    // first.
    mSecondFrameSize = Given(MediaFrameSize{inVideo.mSecondWidth, inVideo.mSecondHeight});
  } else if (inVideo.mHasSize != 0) {
    mSecondFrameSize = Derived(mFrameSize.mValue);
  } else {
    mSecondFrameSize = Unknown<MediaFrameSize>();
  }
  if (inVideo.mHasPixelAspect != 0) {
    mPixelAspectRatio = Given(zepmediatypes::PixelAspectRatio(inVideo.mPixelAspectNum, inVideo.mPixelAspectDen));
  } else {
    mPixelAspectRatio = Unknown<zepmediatypes::PixelAspectRatio>();
  }
  // Codes the module's numbering does not define are not known: no value is made up for them.
  const Kiln::UInt32 alpha = inVideo.mAlphaCode;
  // The three accepted codes all store 0, so the code itself cannot be read back; a code of 2
  // gives unknown.
  if (inVideo.mHasAlpha != 0 && (alpha == 1 || alpha == 4 || alpha == 5)) {
    mAlphaType = Given<Kiln::UInt32>(0);
  } else {
    mAlphaType = Unknown<Kiln::UInt32>();
  }
  const Kiln::UInt32 field = inVideo.mFieldCode;
  // Here the code is kept as it came, 0 to 2, and 0 counts as a known value.
  if (inVideo.mHasField != 0 && field <= 2) {
    mFieldType = Given<Kiln::UInt32>(field);
  } else {
    mFieldType = Unknown<Kiln::UInt32>();
  }
  return zepcore::kResult_Success;
}

// Another media type gets an empty reference, not an error.
Kiln::InterfaceRef<IMediaSourceProperties> CreateMediaSourceProperties(const zepcore::utility::Guid& inMediaType) {
  if (inMediaType == CL::kMediaType_Audio)
    return Kiln::MakeRef<IMediaSourceProperties, AudioMediaSourceProperties>();
  if (inMediaType == CL::kMediaType_Video)
    return Kiln::MakeRef<IMediaSourceProperties, VideoMediaSourceProperties>();
  return {};
}

void FillMediaSourceProperties(const Kiln::InterfaceRef<IMediaSourceProperties>& inProperties,
                               const MediaImporterTimeInfo& inTime, const MediaImporterAudioInfo& inAudio,
                               const MediaImporterVideoInfo& inVideo) {
  // The class of the object, not the content of the blocks, decides which block is read; the other
  // one is ignored. The results are dropped because both Initialize methods answer success on
  // every path.
  if (auto audio = Kiln::QueryConcrete<AudioMediaSourceProperties>(inProperties)) {
    audio->Initialize(inTime, inAudio);
    return;
  }
  if (auto video = Kiln::QueryConcrete<VideoMediaSourceProperties>(inProperties)) {
    video->Initialize(inTime, inVideo);
    return;
  }
  // Reached when the properties are of neither class.
  throw Kiln::NullInterfaceException();
}

}  // namespace Wrenfold
