/*
 * Builds the objects of the project tree: a bin holds items, a clip item holds a master clip, that
 * holds a clip, and the clip's content is a medium or a sequence. Callers move down by converting
 * a reference to another interface and testing whether the result is empty. The objects get their
 * contents at construction and have no setters. What can still change is the sequence or medium
 * they refer to, and a clip's duration follows it.
 */
#include "harrow/ProjectModel.h"

#include "calder/MediaTypes.h"

namespace HW {
namespace {

// The kind and the interfaces must agree: kKind_Media goes with IMediaContent, since some callers
// test GetKind and others just convert the reference.
class MediaContent final : public IClipContent, public IMediaContent {
  KILN_IMPLEMENT_UNKNOWN(IClipContent, IMediaContent)

 public:
  explicit MediaContent(Kiln::InterfaceRef<Deprecated::IMedia> inMedia) : mMedia(std::move(inMedia)) {}
  Kiln::UInt32 GetKind() override { return kKind_Media; }
  Kiln::InterfaceRef<Deprecated::IMedia> GetMedia() override { return mMedia; }

 private:
  ~MediaContent() = default;
  Kiln::InterfaceRef<Deprecated::IMedia> mMedia;
};

// Counterpart of MediaContent for nested sequences. The sequence must not be null, because
// Clip::GetDuration calls straight through it.
class SequenceContent final : public IClipContent, public ISequenceContent {
  KILN_IMPLEMENT_UNKNOWN(IClipContent, ISequenceContent)

 public:
  explicit SequenceContent(Kiln::InterfaceRef<ISequence> inSequence) : mSequence(std::move(inSequence)) {}
  Kiln::UInt32 GetKind() override { return kKind_Sequence; }
  Kiln::InterfaceRef<ISequence> GetSequence() override { return mSequence; }

 private:
  ~SequenceContent() = default;
  Kiln::InterfaceRef<ISequence> mSequence;
};

class Clip final : public IClip {
  KILN_IMPLEMENT_UNKNOWN(IClip)

 public:
  Clip(Kiln::InterfaceRef<IClipContent> inContent, zepmediatypes::TickTime inDuration)
      : mContent(std::move(inContent)), mDuration(inDuration) {}
  Kiln::InterfaceRef<IClipContent> GetContent() override { return mContent; }
  // A positive stored duration wins. Otherwise the length is worked out on each call: from the
  // sequence for sequence content, or from the source of the medium's audio stream. A missing link
  // in that chain, such as a medium without audio, gives zero.
  zepmediatypes::TickTime GetDuration() override {
    // Zero or less stands for "not set", so a clip cannot be given a fixed length of zero.
    if (mDuration > zepmediatypes::kTime_Zero) return mDuration;
    if (Kiln::InterfaceRef<ISequenceContent> sequence{mContent}) return sequence->GetSequence()->GetDuration();
    Kiln::InterfaceRef<IMediaContent> media{mContent};
    Kiln::InterfaceRef<Deprecated::IMedia> medium = media ? media->GetMedia() : nullptr;
    Kiln::InterfaceRef<IStream> stream{medium ? medium->GetStream(CL::kMediaType_Audio) : nullptr};
    Kiln::InterfaceRef<CL::ISource> source = stream ? stream->GetSource() : nullptr;
    return source ? source->GetDuration() : zepmediatypes::kTime_Zero;
  }

 private:
  ~Clip() = default;
  Kiln::InterfaceRef<IClipContent> mContent;
  zepmediatypes::TickTime mDuration;
};

class ChildClip final : public IChildClip {
  KILN_IMPLEMENT_UNKNOWN(IChildClip)

 public:
  explicit ChildClip(Kiln::InterfaceRef<IClip> inClip) : mClip(std::move(inClip)) {}
  Kiln::InterfaceRef<IClip> GetClip() override { return mClip; }

 private:
  ~ChildClip() = default;
  Kiln::InterfaceRef<IClip> mClip;
};

class ClipMasterClip final : public IMasterClip {
  KILN_IMPLEMENT_UNKNOWN(IMasterClip)

 public:
  // Collects the media list once, here. Only media content adds to it, so for a sequence clip or a
  // null clip the list stays empty and callers must not assume a first entry.
  explicit ClipMasterClip(Kiln::InterfaceRef<IClip> inClip) : mClip(std::move(inClip)) {
    Kiln::InterfaceRef<IClipContent> content = mClip ? mClip->GetContent() : nullptr;
    Kiln::InterfaceRef<IMediaContent> media{content};
    if (media && media->GetMedia()) mMedia.push_back(media->GetMedia());
  }
  // A fixed answer that does not depend on the clip's own frame rate.
  zepmediatypes::TimeDisplay GetTimeDisplay() override { return zepmediatypes::kTimeDisplay_25Timecode; }
  const std::vector<Kiln::InterfaceRef<Deprecated::IMedia>>& GetMedia() override { return mMedia; }
  // The media type is ignored: audio and video requests both get the one clip, and any index but 0
  // gets none.
  Kiln::InterfaceRef<IClip> GetClip(const zepcore::utility::Guid&, Kiln::UInt32 inIndex) override {
    return inIndex == 0 ? mClip : nullptr;
  }

 private:
  ~ClipMasterClip() = default;
  Kiln::InterfaceRef<IClip> mClip;
  std::vector<Kiln::InterfaceRef<Deprecated::IMedia>> mMedia;
};

// GetKind lives on IProjectItem and the master clip on IClipProjectItem, so a caller checks the
// kind or converts the reference before it can go further down.
class ClipProjectItem final : public IProjectItem, public IClipProjectItem {
  KILN_IMPLEMENT_UNKNOWN(IProjectItem, IClipProjectItem)

 public:
  explicit ClipProjectItem(Kiln::InterfaceRef<IMasterClip> inMasterClip) : mMasterClip(std::move(inMasterClip)) {}
  Kiln::UInt32 GetKind() override { return kKind_Clip; }
  Kiln::InterfaceRef<IMasterClip> GetMasterClip() override { return mMasterClip; }

 private:
  ~ClipProjectItem() = default;
  Kiln::InterfaceRef<IMasterClip> mMasterClip;
};

// Bins may nest, as a bin is itself an IProjectItem. A walker finds the children by converting an
// item to IProjectItemList, which a clip item does not answer.
class Bin final : public IProjectItem, public IProjectItemList {
  KILN_IMPLEMENT_UNKNOWN(IProjectItem, IProjectItemList)

 public:
  explicit Bin(std::vector<Kiln::InterfaceRef<IProjectItem>> inItems) : mItems(std::move(inItems)) {}
  Kiln::UInt32 GetKind() override { return kKind_Bin; }
  // The vector is a copy but the items in it are shared, so a caller may reorder its list without
  // changing the bin.
  std::vector<Kiln::InterfaceRef<IProjectItem>> GetProjectItems() override { return mItems; }

 private:
  ~Bin() = default;
  std::vector<Kiln::InterfaceRef<IProjectItem>> mItems;
};

// Answers the same IProjectItemList as Bin, so code that walks a list of items can take either
// one.
class ProjectItemSelection final : public IProjectItemSelection, public IProjectItemList {
  KILN_IMPLEMENT_UNKNOWN(IProjectItemSelection, IProjectItemList)

 public:
  explicit ProjectItemSelection(std::vector<Kiln::InterfaceRef<IProjectItem>> inItems) : mItems(std::move(inItems)) {}
  std::vector<Kiln::InterfaceRef<IProjectItem>> GetProjectItems() override { return mItems; }

 private:
  ~ProjectItemSelection() = default;
  std::vector<Kiln::InterfaceRef<IProjectItem>> mItems;
};

// Holds references to the track items, which therefore outlive their removal from a sequence while
// the selection exists.
class TrackItemSelection final : public ITrackItemSelection, public ITrackItemList {
  KILN_IMPLEMENT_UNKNOWN(ITrackItemSelection, ITrackItemList)

 public:
  explicit TrackItemSelection(std::vector<Kiln::InterfaceRef<ITrackItem>> inItems) : mItems(std::move(inItems)) {}
  std::vector<Kiln::InterfaceRef<ITrackItem>> GetTrackItems() override { return mItems; }

 private:
  ~TrackItemSelection() = default;
  std::vector<Kiln::InterfaceRef<ITrackItem>> mItems;
};

}  // namespace

// A positive inDuration fixes the clip's length; otherwise it is read from the medium when asked
// for. A null medium is accepted and then yields a duration of zero.
Kiln::InterfaceRef<IClip> CreateMediaClip(const Kiln::InterfaceRef<Deprecated::IMedia>& inMedia,
                                          zepmediatypes::TickTime inDuration) {
  return Kiln::MakeRef<IClip, Clip>(Kiln::MakeRef<IClipContent, MediaContent>(inMedia), inDuration);
}

// Stores zero on purpose, so that the clip's length follows later edits to the sequence.
Kiln::InterfaceRef<IClip> CreateSequenceClip(const Kiln::InterfaceRef<ISequence>& inSequence) {
  return Kiln::MakeRef<IClip, Clip>(Kiln::MakeRef<IClipContent, SequenceContent>(inSequence), zepmediatypes::kTime_Zero);
}

Kiln::InterfaceRef<IChildClip> CreateChildClip(const Kiln::InterfaceRef<IClip>& inClip) {
  return Kiln::MakeRef<IChildClip, ChildClip>(inClip);
}

// The result answers GetMedia from the clip's content and GetClip with this same clip, not a new
// one.
Kiln::InterfaceRef<IMasterClip> CreateMasterClipOfClip(const Kiln::InterfaceRef<IClip>& inClip) {
  return Kiln::MakeRef<IMasterClip, ClipMasterClip>(inClip);
}

Kiln::InterfaceRef<IProjectItem> CreateClipProjectItem(const Kiln::InterfaceRef<IMasterClip>& inMasterClip) {
  return Kiln::MakeRef<IProjectItem, ClipProjectItem>(inMasterClip);
}

Kiln::InterfaceRef<IProjectItem> CreateBin(std::vector<Kiln::InterfaceRef<IProjectItem>> inItems) {
  return Kiln::MakeRef<IProjectItem, Bin>(std::move(inItems));
}

Kiln::InterfaceRef<IProjectItemSelection> CreateProjectItemSelection(std::vector<Kiln::InterfaceRef<IProjectItem>> inItems) {
  return Kiln::MakeRef<IProjectItemSelection, ProjectItemSelection>(std::move(inItems));
}

Kiln::InterfaceRef<ITrackItemSelection> CreateTrackItemSelection(std::vector<Kiln::InterfaceRef<ITrackItem>> inItems) {
  return Kiln::MakeRef<ITrackItemSelection, TrackItemSelection>(std::move(inItems));
}

}  // namespace HW
