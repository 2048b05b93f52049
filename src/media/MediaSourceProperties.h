#pragma once
// The properties of streams and sources, filled from the records the media-importer module delivers.
#include <vector>

#include "kiln/KilnUnknown.h"
#include "media/OptionalValue.h"
#include "wrenfold/plugin/WrenfoldMediaImporter.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"

namespace Wrenfold {

struct FrameSize {
  Kiln::UInt32 mWidth = 0;
  Kiln::UInt32 mHeight = 0;
};

class IMediaSourceProperties : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{F9CF51B0-3973-49CA-AC12-2A78B49C8DA4}")
  virtual OptionalValue<zepmediatypes::TickTime> GetDuration() = 0;
  virtual OptionalValue<Kiln::SInt64> GetLengthInFrames() = 0;
  virtual OptionalValue<zepmediatypes::FrameRate> GetFrameRate() = 0;
};

class IAudioMediaSourceProperties : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{BB9DC196-68AC-4CAA-9C24-955F25BBF73A}")
  virtual OptionalValue<Kiln::UInt64> GetChannelCount() = 0;
};

class IVideoMediaSourceProperties : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E302C38E-EFB0-4F7F-8EF1-13EF5B0B19A9}")
  virtual OptionalValue<FrameSize> GetFrameSize() = 0;
};

class AudioMediaSourceProperties final : public IMediaSourceProperties, public IAudioMediaSourceProperties {
  KILN_IMPLEMENT_UNKNOWN(IMediaSourceProperties, IAudioMediaSourceProperties, AudioMediaSourceProperties)
 public:
  KILN_INTERFACE_ID("{AB8C2355-4556-498B-ACC6-DC49F3FA0C85}")
  OptionalValue<zepmediatypes::TickTime> GetDuration() override { return {}; }
  OptionalValue<Kiln::SInt64> GetLengthInFrames() override { return {}; }
  OptionalValue<zepmediatypes::FrameRate> GetFrameRate() override { return mFrameRate; }
  OptionalValue<Kiln::UInt64> GetChannelCount() override { return mLabels.CountOf<Kiln::UInt64>(); }
  Kiln::SInt32 Initialize(const ksMediaImporterTimeInfo& inTime, const ksMediaImporterAudioInfo& inAudio);

 private:
  OptionalValue<zepmediatypes::FrameRate> mFrameRate;
  OptionalValue<std::vector<Kiln::UInt32>> mLabels;
};

class VideoMediaSourceProperties final : public IMediaSourceProperties, public IVideoMediaSourceProperties {
  KILN_IMPLEMENT_UNKNOWN(IMediaSourceProperties, IVideoMediaSourceProperties, VideoMediaSourceProperties)
 public:
  KILN_INTERFACE_ID("{D976D2A7-E987-4BDF-B307-9C66B9595515}")
  OptionalValue<zepmediatypes::TickTime> GetDuration() override { return {}; }
  OptionalValue<Kiln::SInt64> GetLengthInFrames() override { return {}; }
  OptionalValue<zepmediatypes::FrameRate> GetFrameRate() override { return mFrameRate; }
  OptionalValue<FrameSize> GetFrameSize() override { return mFrameSize; }
  Kiln::SInt32 Initialize(const ksMediaImporterTimeInfo& inTime, const ksMediaImporterVideoInfo& inVideo);

 private:
  OptionalValue<zepmediatypes::FrameRate> mFrameRate;
  OptionalValue<FrameSize> mFrameSize;
};

}  // namespace Wrenfold
