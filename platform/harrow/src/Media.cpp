/*
 * Wraps media info, audio sources and project settings in reference-counted objects that callers
 * walk from a project or master clip down to a stream's source. A master clip holds media, a
 * medium hands out streams, and a stream holds one source. Streams and clips are made afresh on
 * each request, so two calls give different objects over the same data. Most checking of input
 * sits in the factory functions near the end, and the classes rely on it.
 */
#include "harrow/Media.h"

#include "calder/MediaTypes.h"
#include "harrow/Project.h"
#include "harrow/ProjectModel.h"
#include "harrow/VideoSource.h"
#include "zepcore/ResultCodes.h"

namespace HW {
namespace {

// A video stream; an audio stream (below) answers only IStream.
class VideoMediaStream final : public IStream, public IVideoStream {
  KILN_IMPLEMENT_UNKNOWN(IStream, IVideoStream)

 public:
  explicit VideoMediaStream(Kiln::InterfaceRef<CL::ISource> inSource) : mSource(std::move(inSource)) {}

  Kiln::InterfaceRef<CL::ISource> GetSource() override { return mSource; }
  zepmediatypes::FrameRate GetFrameRate() override {
    // Converting the reference asks the source for its video interface. A source without one
    // leaves the reference empty, and the rate is then kFrameRate_Zero.
    const Kiln::InterfaceRef<Deprecated::IVideoSource> video(mSource);
    return video ? video->GetFrameRate() : zepmediatypes::kFrameRate_Zero;
  }

 private:
  // A private destructor keeps the object off the stack and stops outside code from deleting it,
  // which leaves its lifetime to the reference count. The other classes here do the same.
  ~VideoMediaStream() = default;
  Kiln::InterfaceRef<CL::ISource> mSource;
};

// Offers IStream and IAudioStream but not IVideoStream, so converting such a stream to the video
// interface is how a caller tells the two apart.
class AudioMediaStream final : public IStream, public IAudioStream {
  KILN_IMPLEMENT_UNKNOWN(IStream, IAudioStream)

 public:
  explicit AudioMediaStream(Kiln::InterfaceRef<CL::ISource> inSource) : mSource(std::move(inSource)) {}
  Kiln::InterfaceRef<CL::ISource> GetSource() override { return mSource; }

 private:
  ~AudioMediaStream() = default;
  Kiln::InterfaceRef<CL::ISource> mSource;
};

// The stream methods use mInfo without testing it, so it must not be null; CreateMedia sees to
// that before it makes one.
class Media final : public Deprecated::IMedia {
  KILN_IMPLEMENT_UNKNOWN(Deprecated::IMedia)

 public:
  explicit Media(Kiln::InterfaceRef<Deprecated::IMediaInfo> inInfo) : mInfo(std::move(inInfo)) {}

  Kiln::InterfaceRef<Deprecated::IMediaInfo> GetMediaInfo() override { return mInfo; }
  Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid& inMediaType) override {
    return mInfo->GetStreamCount(inMediaType);
  }
  // Reaches only the first stream of a type, index 0, even where the count is higher. Any type
  // other than video is wrapped as an audio stream. The cast to IStream picks one of the two
  // interface bases, so that the pointer has a single path to KilnUnknown.
  Kiln::InterfaceRef<Kiln::KilnUnknown> GetStream(const zepcore::utility::Guid& inMediaType) override {
    if (mInfo->GetStreamCount(inMediaType) == 0) return {};
    Kiln::InterfaceRef<CL::ISource> source;
    mInfo->GetStreams(source, inMediaType, 0);
    if (inMediaType == CL::kMediaType_Video)
      return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IStream*>(new VideoMediaStream(std::move(source))));
    return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IStream*>(new AudioMediaStream(std::move(source))));
  }

 private:
  ~Media() = default;
  Kiln::InterfaceRef<Deprecated::IMediaInfo> mInfo;
};

// A medium over a source alone, as a sequence's clips use it.
class SourceMedia final : public Deprecated::IMedia {
  KILN_IMPLEMENT_UNKNOWN(Deprecated::IMedia)

 public:
  SourceMedia(Kiln::InterfaceRef<CL::ISource> inAudio, Kiln::InterfaceRef<Deprecated::IMediaInfo> inInfo)
      : mAudio(std::move(inAudio)), mInfo(std::move(inInfo)) {}

  Kiln::InterfaceRef<Deprecated::IMediaInfo> GetMediaInfo() override { return mInfo; }
  // The count is 1 for audio with a source present and 0 otherwise, whatever the media info says.
  // GetStream relies on this, so a video request or a missing source gives an empty reference.
  Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid& inMediaType) override {
    return inMediaType == CL::kMediaType_Audio && mAudio ? 1 : 0;
  }
  Kiln::InterfaceRef<Kiln::KilnUnknown> GetStream(const zepcore::utility::Guid& inMediaType) override {
    if (GetStreamCount(inMediaType) == 0) return {};
    return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IStream*>(new AudioMediaStream(mAudio)));
  }

 private:
  ~SourceMedia() = default;
  Kiln::InterfaceRef<CL::ISource> mAudio;
  Kiln::InterfaceRef<Deprecated::IMediaInfo> mInfo;
};

class MasterClip final : public IMasterClip {
  KILN_IMPLEMENT_UNKNOWN(IMasterClip)

 public:
  MasterClip(std::vector<Kiln::InterfaceRef<Deprecated::IMedia>> inMedia, zepmediatypes::TimeDisplay inTimeDisplay)
      : mMedia(std::move(inMedia)), mTimeDisplay(inTimeDisplay) {}

  zepmediatypes::TimeDisplay GetTimeDisplay() override { return mTimeDisplay; }
  // Hands out the member itself, so the reference is good only while the master clip lives.
  const std::vector<Kiln::InterfaceRef<Deprecated::IMedia>>& GetMedia() override { return mMedia; }
  Kiln::InterfaceRef<IClip> GetClip(const zepcore::utility::Guid& inMediaType, Kiln::UInt32 inIndex) override {
    // The index selects a medium, not a stream within one. With two media, index 2 is refused
    // before mMedia[2] is touched. A medium without streams of the type gives no clip.
    if (inIndex >= mMedia.size() || mMedia[inIndex]->GetStreamCount(inMediaType) == 0) return {};
    return CreateMediaClip(mMedia[inIndex]);
  }

 private:
  ~MasterClip() = default;
  std::vector<Kiln::InterfaceRef<Deprecated::IMedia>> mMedia;
  zepmediatypes::TimeDisplay mTimeDisplay;
};

class ProjectSettings final : public IProjectSettings {
  KILN_IMPLEMENT_UNKNOWN(IProjectSettings)

 public:
  // The values are copied, so later changes to the caller's struct do not reach the project.
  explicit ProjectSettings(const ProjectSettingsValues& inValues) : mValues(inValues) {}

  zepmediatypes::TimeDisplay GetTimeDisplay() override { return mValues.mTimeDisplay; }
  zepmediatypes::FrameRate GetVideoFrameRate() override { return mValues.mVideoFrameRate; }
  FrameRect GetVideoFrameRect() override { return mValues.mVideoFrameRect; }
  zepmediatypes::PixelAspectRatio GetVideoPixelAspectRatio() override { return mValues.mVideoPixelAspectRatio; }
  zepmediatypes::FrameRate GetAudioSampleRate() override { return mValues.mAudioSampleRate; }

 private:
  ~ProjectSettings() = default;
  ProjectSettingsValues mValues;
};

class Project final : public IProject {
  KILN_IMPLEMENT_UNKNOWN(IProject)

 public:
  // Either part may be empty: CreateProject gives no root item, and gives no settings unless told
  // to.
  Project(Kiln::InterfaceRef<IProjectSettings> inSettings, Kiln::InterfaceRef<IProjectItem> inRoot = {})
      : mSettings(std::move(inSettings)), mRoot(std::move(inRoot)) {}
  Kiln::InterfaceRef<IProjectSettings> GetProjectSettings() override { return mSettings; }
  Kiln::InterfaceRef<Kiln::KilnUnknown> GetRootItem() override { return mRoot; }

 private:
  ~Project() = default;
  Kiln::InterfaceRef<IProjectSettings> mSettings;
  Kiln::InterfaceRef<IProjectItem> mRoot;
};

}  // namespace

namespace Deprecated {

Kiln::InterfaceRef<IMedia> CreateMedia(const Kiln::InterfaceRef<IMediaInfo>& inMediaInfo) {
  if (!inMediaInfo) return {};
  return Kiln::MakeRef<IMedia, Media>(inMediaInfo);
}

// Both arguments are taken unchecked. Without audio the medium reports no streams, and without
// media info GetMediaInfo answers an empty reference.
Kiln::InterfaceRef<IMedia> CreateSourceMedia(const Kiln::InterfaceRef<CL::ISource>& inAudio,
                                             const Kiln::InterfaceRef<IMediaInfo>& inMediaInfo) {
  return Kiln::MakeRef<IMedia, SourceMedia>(inAudio, inMediaInfo);
}

// The frame rate is not used. Failure means that the media info was null, and outMedia is then
// emptied, losing what it held before.
Kiln::SInt32 MediaFactory::CreateFileMedia(const Kiln::InterfaceRef<IMediaInfo>& inMediaInfo,
                                           const zepmediatypes::FrameRate&, Kiln::InterfaceRef<IMedia>& outMedia) {
  outMedia = CreateMedia(inMediaInfo);
  return outMedia ? 0 : zepcore::kResult_Failure;
}

}  // namespace Deprecated

// One null medium refuses the whole list, as does an empty list. MasterClip::GetClip depends on
// this, since it calls into the chosen medium without a null test.
Kiln::InterfaceRef<IMasterClip> MasterClipFactory::CreateMasterClip(
    const std::vector<Kiln::InterfaceRef<Deprecated::IMedia>>& inMedia, zepmediatypes::TimeDisplay inTimeDisplay) {
  if (inMedia.empty()) return {};
  for (const auto& media : inMedia)
    if (!media) return {};
  return Kiln::MakeRef<IMasterClip, MasterClip>(inMedia, inTimeDisplay);
}

Kiln::InterfaceRef<Deprecated::IMedia> MasterClipUtils::GetDeprecatedMedia(const Kiln::InterfaceRef<IMasterClip>& inClip) {
  // A master clip made from a sequence clip has no media, so the list must be tested before
  // front().
  if (!inClip || inClip->GetMedia().empty()) return {};
  return inClip->GetMedia().front();
}

Kiln::InterfaceRef<IProject> CreateProject(const ProjectSettingsValues& inSettings, bool inHasSettings) {
  Kiln::InterfaceRef<IProjectSettings> settings;
  if (inHasSettings) settings = Kiln::MakeRef<IProjectSettings, ProjectSettings>(inSettings);
  return Kiln::MakeRef<IProject, Project>(std::move(settings));
}

// The items go into one bin that becomes the root, so even an empty list gives a project with a
// root item. The settings are default values, not absent.
Kiln::InterfaceRef<IProject> CreateProjectOfItems(std::vector<Kiln::InterfaceRef<IProjectItem>> inRootItems) {
  return Kiln::MakeRef<IProject, Project>(Kiln::MakeRef<IProjectSettings, ProjectSettings>(ProjectSettingsValues{}),
                                          CreateBin(std::move(inRootItems)));
}

// Tries the audio clip and then the video clip at index 0, and takes the first whose content is a
// sequence. Clips from MasterClip::GetClip have media content, so those master clips end at the
// empty result; one from CreateMasterClipOfClip hands back its own clip and can succeed on the
// first pass.
Kiln::InterfaceRef<ISequence> MasterClipUtils::GetSequence(const Kiln::InterfaceRef<IMasterClip>& inClip) {
  if (!inClip) return {};
  for (const zepcore::utility::Guid* type : {&CL::kMediaType_Audio, &CL::kMediaType_Video}) {
    Kiln::InterfaceRef<IClip> clip = inClip->GetClip(*type, 0);
    Kiln::InterfaceRef<IClipContent> content = clip ? clip->GetContent() : nullptr;
    if (!content || content->GetKind() != IClipContent::kKind_Sequence) continue;
    Kiln::InterfaceRef<ISequenceContent> sequence(content);
    if (sequence) return sequence->GetSequence();
  }
  return {};
}

}  // namespace HW
