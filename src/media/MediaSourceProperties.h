#pragma once
// What a stream or a source tells of its media: the properties objects the internal streams and
// sources fill from the time, audio and video blocks of the records their module delivers. Every
// value is an OptionalValue; one never filled is in state 4 and not valid.
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ThreadAnnotations.h"
#include "media/OptionalValue.h"
#include "wrenfold/plugin/WrenfoldMediaImporter.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"

namespace Wrenfold {

using MediaImporterTimeInfo = ksMediaImporterTimeInfo;
using MediaImporterAudioInfo = ksMediaImporterAudioInfo;
using MediaImporterVideoInfo = ksMediaImporterVideoInfo;

// Labels of the two channels of a stereo block that names none.
inline constexpr Kiln::UInt32 kChannelLabel_StereoLeft = 100;
inline constexpr Kiln::UInt32 kChannelLabel_StereoRight = 101;

struct MediaFrameSize {
  Kiln::UInt32 mWidth = 0;
  Kiln::UInt32 mHeight = 0;
  friend bool operator==(const MediaFrameSize&, const MediaFrameSize&) = default;
};

class IMediaSourceProperties : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{F9CF51B0-3973-49CA-AC12-2A78B49C8DA4}")

  virtual OptionalValue<zepmediatypes::TickTime> GetDuration() = 0;
  virtual OptionalValue<Kiln::SInt64> GetLengthInFrames() = 0;
  virtual OptionalValue<zepmediatypes::FrameRate> GetFrameRate() = 0;
  virtual Kiln::InterfaceRef<IMediaSourceProperties> GetSelfRef() = 0;
};

class IAudioMediaSourceProperties : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{BB9DC196-68AC-4CAA-9C24-955F25BBF73A}")

  // Plug-in numbering converted to CL::AudioSampleType.
  virtual OptionalValue<Kiln::UInt32> GetSampleType() = 0;
  // The number of labels, with their state; their state and not valid while they are not valid.
  virtual OptionalValue<Kiln::UInt64> GetChannelCount() = 0;
  virtual OptionalValue<std::vector<Kiln::UInt32>> GetChannelLabels() = 0;
  // 1, 2 or 3 as the module wrote it.
  virtual OptionalValue<Kiln::UInt32> GetSampleFormat() = 0;
};

class IVideoMediaSourceProperties : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E302C38E-EFB0-4F7F-8EF1-13EF5B0B19A9}")

  virtual OptionalValue<MediaFrameSize> GetFrameSize() = 0;
  virtual OptionalValue<MediaFrameSize> GetSecondFrameSize() = 0;
  virtual OptionalValue<zepmediatypes::PixelAspectRatio> GetPixelAspectRatio() = 0;
  virtual OptionalValue<Kiln::UInt32> GetAlphaType() = 0;
  virtual OptionalValue<Kiln::UInt32> GetFieldType() = 0;
};

// The three values both kinds share, filled from a time block. Callers hold the object's lock.
struct MediaTimeProperties {
  OptionalValue<zepmediatypes::TickTime> mDuration;
  OptionalValue<Kiln::SInt64> mLengthInFrames;
  OptionalValue<zepmediatypes::FrameRate> mFrameRate;

  void Fill(const MediaImporterTimeInfo& inTime);
};

// The part both kinds share: the time values and the lock, since readers copy values while a module's
// completion refills them.
class MediaSourcePropertiesBase : public IMediaSourceProperties {
 public:
  OptionalValue<zepmediatypes::TickTime> GetDuration() override WF_EXCLUDES(mLock);
  OptionalValue<Kiln::SInt64> GetLengthInFrames() override WF_EXCLUDES(mLock);
  OptionalValue<zepmediatypes::FrameRate> GetFrameRate() override WF_EXCLUDES(mLock);
  Kiln::InterfaceRef<IMediaSourceProperties> GetSelfRef() override {
    return Kiln::InterfaceRef<IMediaSourceProperties>(this);
  }

 protected:
  // A copy of one value of the object, under the lock.
  template <class Self, class T>
  OptionalValue<T> Read(OptionalValue<T> Self::*inValue) WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "MediaSourceProperties::Read");
    return static_cast<Self*>(this)->*inValue;
  }

  Kiln::CriticalSection mLock;
  MediaTimeProperties mTime WF_GUARDED_BY(mLock);
};

class AudioMediaSourceProperties final : public MediaSourcePropertiesBase, public IAudioMediaSourceProperties {
  KILN_IMPLEMENT_UNKNOWN(IMediaSourceProperties, AudioMediaSourceProperties, IAudioMediaSourceProperties)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{AB8C2355-4556-498B-ACC6-DC49F3FA0C85}")

  OptionalValue<Kiln::UInt32> GetSampleType() override { return Read(&AudioMediaSourceProperties::mSampleType); }
  OptionalValue<Kiln::UInt64> GetChannelCount() override WF_EXCLUDES(mLock);
  OptionalValue<std::vector<Kiln::UInt32>> GetChannelLabels() override { return Read(&AudioMediaSourceProperties::mChannelLabels); }
  OptionalValue<Kiln::UInt32> GetSampleFormat() override { return Read(&AudioMediaSourceProperties::mSampleFormat); }

  // Refills the values in place from a record's blocks, so every holder sees the new record. 0.
  Kiln::SInt32 Initialize(const MediaImporterTimeInfo& inTime, const MediaImporterAudioInfo& inAudio)
      WF_EXCLUDES(mLock);

 private:
  OptionalValue<Kiln::UInt32> mSampleType WF_GUARDED_BY(mLock);
  OptionalValue<std::vector<Kiln::UInt32>> mChannelLabels WF_GUARDED_BY(mLock);
  OptionalValue<Kiln::UInt32> mSampleFormat WF_GUARDED_BY(mLock);
};

class VideoMediaSourceProperties final : public MediaSourcePropertiesBase, public IVideoMediaSourceProperties {
  KILN_IMPLEMENT_UNKNOWN(IMediaSourceProperties, VideoMediaSourceProperties, IVideoMediaSourceProperties)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{D976D2A7-E987-4BDF-B307-9C66B9595515}")

  OptionalValue<MediaFrameSize> GetFrameSize() override { return Read(&VideoMediaSourceProperties::mFrameSize); }
  OptionalValue<MediaFrameSize> GetSecondFrameSize() override { return Read(&VideoMediaSourceProperties::mSecondFrameSize); }
  OptionalValue<zepmediatypes::PixelAspectRatio> GetPixelAspectRatio() override { return Read(&VideoMediaSourceProperties::mPixelAspectRatio); }
  OptionalValue<Kiln::UInt32> GetAlphaType() override { return Read(&VideoMediaSourceProperties::mAlphaType); }
  OptionalValue<Kiln::UInt32> GetFieldType() override { return Read(&VideoMediaSourceProperties::mFieldType); }

  // Refills the values in place from a record's blocks. 0.
  Kiln::SInt32 Initialize(const MediaImporterTimeInfo& inTime, const MediaImporterVideoInfo& inVideo)
      WF_EXCLUDES(mLock);

 private:
  OptionalValue<MediaFrameSize> mFrameSize WF_GUARDED_BY(mLock);
  OptionalValue<MediaFrameSize> mSecondFrameSize WF_GUARDED_BY(mLock);
  OptionalValue<zepmediatypes::PixelAspectRatio> mPixelAspectRatio WF_GUARDED_BY(mLock);
  OptionalValue<Kiln::UInt32> mAlphaType WF_GUARDED_BY(mLock);
  OptionalValue<Kiln::UInt32> mFieldType WF_GUARDED_BY(mLock);
};

// A new, empty properties object for a stream or source of the media type (CL::kMediaType_Audio or
// CL::kMediaType_Video); empty for any other type.
Kiln::InterfaceRef<IMediaSourceProperties> CreateMediaSourceProperties(const zepcore::utility::Guid& inMediaType);

// Refills the properties object from a record's blocks, by its kind: audio from the audio block, video
// from the video block. An empty reference or an object of neither kind throws
// Kiln::NullInterfaceException.
void FillMediaSourceProperties(const Kiln::InterfaceRef<IMediaSourceProperties>& inProperties,
                               const MediaImporterTimeInfo& inTime, const MediaImporterAudioInfo& inAudio,
                               const MediaImporterVideoInfo& inVideo);

}  // namespace Wrenfold
