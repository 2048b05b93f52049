#pragma once
// The back end's media objects that trimming goes through: a medium over the importer behind it, its
// streams, and the master clips media become part of a project in.
#include <vector>

#include "calder/ISource.h"
#include "harrow/MediaInfo.h"
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TimeDisplay.h"

namespace HW {

class IClip;
class ISequence;

// What any stream of a medium offers: the source it reads from.
class IStream : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{228373CE-7619-4BB3-9BF3-15832B224C68}")

  // Empty when the stream has no source.
  virtual Kiln::InterfaceRef<CL::ISource> GetSource() = 0;
};

// Answered by a medium's audio stream (beside IStream).
class IAudioStream : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{20C0199A-3FF3-47C0-9217-72C7E2AB62A4}")
};

// What a video stream of a medium adds.
class IVideoStream : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{7F8451CE-D092-458E-B29B-E4E3E88B0916}")

  virtual zepmediatypes::FrameRate GetFrameRate() = 0;
};

namespace Deprecated {

class IMedia : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5E2A90C4-7D13-4B6F-A8E2-39C1F05B7D86}")

  // The importer behind the medium; the trim interface and the instance string are reached on it.
  virtual Kiln::InterfaceRef<IMediaInfo> GetMediaInfo() = 0;
  virtual Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid& inMediaType) = 0;
  // The medium's first stream of the type (answering IStream, and IVideoStream for video); empty when
  // it has none.
  virtual Kiln::InterfaceRef<Kiln::KilnUnknown> GetStream(const zepcore::utility::Guid& inMediaType) = 0;
};

// A medium over an importer: its streams are the importer's first stream of each type. An empty
// importer gives an empty reference.
Kiln::InterfaceRef<IMedia> CreateMedia(const Kiln::InterfaceRef<IMediaInfo>& inMediaInfo);
// A medium whose audio stream reads inAudio (none when empty); the importer may be empty.
Kiln::InterfaceRef<IMedia> CreateSourceMedia(const Kiln::InterfaceRef<CL::ISource>& inAudio,
                                             const Kiln::InterfaceRef<IMediaInfo>& inMediaInfo = {});

class MediaFactory {
 public:
  // The medium of a file's importer, for a project of the rate; fails without an importer.
  static Kiln::SInt32 CreateFileMedia(const Kiln::InterfaceRef<IMediaInfo>& inMediaInfo,
                                      const zepmediatypes::FrameRate& inFrameRate, Kiln::InterfaceRef<IMedia>& outMedia);
};

}  // namespace Deprecated

class IMasterClip : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{A3C6E1F2-0D48-4B97-B5E3-7F20C9D18A64}")

  virtual zepmediatypes::TimeDisplay GetTimeDisplay() = 0;
  virtual const std::vector<Kiln::InterfaceRef<Deprecated::IMedia>>& GetMedia() = 0;
  // Its clip of the media type at the index; empty when it has none.
  virtual Kiln::InterfaceRef<IClip> GetClip(const zepcore::utility::Guid& inMediaType, Kiln::UInt32 inIndex) = 0;
};

class MasterClipFactory {
 public:
  // A clip over the media; empty when there is no medium or one of them is empty.
  static Kiln::InterfaceRef<IMasterClip> CreateMasterClip(const std::vector<Kiln::InterfaceRef<Deprecated::IMedia>>& inMedia,
                                                          zepmediatypes::TimeDisplay inTimeDisplay);
};

class MasterClipUtils {
 public:
  // The clip's first medium; empty for an empty clip.
  static Kiln::InterfaceRef<Deprecated::IMedia> GetDeprecatedMedia(const Kiln::InterfaceRef<IMasterClip>& inClip);
  // The sequence a master clip stands for; empty when it is no sequence's.
  static Kiln::InterfaceRef<ISequence> GetSequence(const Kiln::InterfaceRef<IMasterClip>& inClip);
};

}  // namespace HW
