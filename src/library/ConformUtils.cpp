/*
 * Walks projects, bins, sequences and track items down to single clips, either to find or conform
 * incomplete audio or to wait for pending media. The NeedsConform overloads hand their items on
 * until the IClip one asks the audio source file itself, and the first true ends the whole walk.
 * Nested sequences are followed by recursion through TrackItemNeedsConform. WaitForPendingMedia
 * goes through audio and video tracks in the same manner, polling each medium against one deadline
 * shared by all depths.
 */
#include "library/ConformUtils.h"

#include <thread>

#include "audio/AudioSourceFileImpl.h"
#include "calder/MediaTypes.h"
#include "kiln/StationUtils.h"
#include "kiln/ThreadManager.h"
#include "library/PauseWorkerThreads.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

// The pause between two checks of a pending medium, and so roughly how far a wait can overrun its
// time limit.
constexpr std::chrono::milliseconds kPendingPoll{50};

// Turns an empty reference into an exception, so that calls can be chained without a test at each
// step. It is also put round references converted to another interface, which come out empty when
// the object lacks it. The result is the very reference passed in, so one made from a temporary
// must be used within the same expression.
template <class T>
const Kiln::InterfaceRef<T>& Require(const Kiln::InterfaceRef<T>& inRef) {
  if (!inRef) throw Kiln::NullInterfaceException();
  return inRef;
}

// One level of progress, ended on every way out.
class ProgressLevel {
 public:
  // Works without a progress object too. The member refers to the caller's reference, which must
  // outlive the level.
  ProgressLevel(const Kiln::InterfaceRef<HW::IProgress>& inProgress, size_t inCount) : mProgress(inProgress) {
    if (mProgress) mProgress->BeginLevel(1, static_cast<Kiln::UInt32>(inCount));
  }
  ~ProgressLevel() {
    if (mProgress) mProgress->EndLevel();
  }
  // A copy would end the same level twice.
  ProgressLevel(const ProgressLevel&) = delete;
  ProgressLevel& operator=(const ProgressLevel&) = delete;

 private:
  const Kiln::InterfaceRef<HW::IProgress>& mProgress;
};

// The content a clip track item places, each step required.
Kiln::InterfaceRef<HW::IClipContent> ContentOfTrackItem(const Kiln::InterfaceRef<HW::ITrackItem>& inItem) {
  Kiln::InterfaceRef<HW::IClipTrackItem> clipItem{Require(inItem)};
  Kiln::InterfaceRef<HW::IClipItem> held = Require(clipItem)->GetClipItem();
  Kiln::InterfaceRef<HW::IClip> clip = Require(held)->GetClip();
  return Require(Require(clip)->GetContent());
}

// Throws when the content is not a sequence content. The sequence itself may come back empty; both
// callers pass it to functions that require it.
Kiln::InterfaceRef<HW::ISequence> SequenceOfContent(const Kiln::InterfaceRef<HW::IClipContent>& inContent) {
  Kiln::InterfaceRef<HW::ISequenceContent> sequence{inContent};
  return Require(sequence)->GetSequence();
}

}  // namespace

// The other overloads end here. Content that is not media, a clip without media or without an
// audio stream, and a source of another class all answer false, since there is no audio source
// file to conform.
bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IClip> inClip, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  Kiln::InterfaceRef<HW::IClipContent> content = Require(Require(inClip)->GetContent());
  if (content->GetKind() != HW::IClipContent::kKind_Media) return false;
  Kiln::InterfaceRef<HW::IMediaContent> mediaContent{content};
  Kiln::InterfaceRef<HW::Deprecated::IMedia> media = Require(mediaContent)->GetMedia();
  if (!media) return false;
  Kiln::InterfaceRef<Kiln::KilnUnknown> stream = media->GetStream(CL::kMediaType_Audio);
  if (!Kiln::InterfaceRef<HW::IAudioStream>(stream)) return false;
  Kiln::InterfaceRef<HW::IStream> audio{stream};
  // QueryConcrete asks for the implementation class, because completeness and the conform itself
  // are reached through it rather than through the stream interfaces.
  Kiln::InterfaceRef<AudioSourceFileImpl> file = Kiln::QueryConcrete<AudioSourceFileImpl>(Require(audio)->GetSource());
  if (!file || file->IsComplete(false)) return false;
  if (inConformNow) {
    {
      // The inner block ends the pause before progress is advanced and the file is asked again.
      ScopedWorkerThreadPause pause;
      file->ConformSynchronously(inAbort, inStation);
    }
    if (inProgress) inProgress->Advance(1);
  }
  // The answer comes from the file's state after the conform, not from the call: a file still
  // incomplete gives true, which also stops the walks above.
  return !file->IsComplete(false);
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IMasterClip> inClip, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  Kiln::InterfaceRef<HW::IClip> clip = Require(inClip)->GetClip(CL::kMediaType_Audio, 0);
  // The IClip overload throws on an empty clip, so a master clip without audio is answered here.
  if (!clip) return false;
  return NeedsConform(clip, inConformNow, inStation, inAbort, inProgress);
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IChildClip> inClip, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  Kiln::InterfaceRef<HW::IClip> clip = Require(inClip)->GetClip();
  if (!clip) return false;
  return NeedsConform(clip, inConformNow, inStation, inAbort, inProgress);
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IProjectItemSelection> inSelection, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  // A missing selection answers false through the contract check, while an empty reference met
  // further along throws.
  if (!ZEP_INPUT_CONTRACT(inSelection.Get() != NULL)) return false;
  Kiln::InterfaceRef<HW::IProjectItemList> list{inSelection};
  const auto items = Require(list)->GetProjectItems();
  ProgressLevel level(inProgress, items.size());
  for (const auto& item : items) {
    if (Require(item)->GetKind() != HW::IProjectItem::kKind_Clip) continue;
    Kiln::InterfaceRef<HW::IClipProjectItem> clipItem{item};
    // Unlike the walk of a project item list, this does not ask whether the master clip stands for
    // a sequence; the IClip overload answers false for content that is not media.
    if (NeedsConform(Require(clipItem)->GetMasterClip(), inConformNow, inStation, inAbort, inProgress)) return true;
  }
  return false;
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IProjectItemList> inItems, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  if (!ZEP_INPUT_CONTRACT(inItems.Get() != NULL)) return false;
  const auto items = inItems->GetProjectItems();
  // Leaves before a progress level of zero steps is begun.
  if (items.empty()) return false;
  ProgressLevel level(inProgress, items.size());
  for (const auto& item : items) {
    const Kiln::UInt32 kind = Require(item)->GetKind();
    bool needs = false;
    if (kind == HW::IProjectItem::kKind_Bin) {
      // A bin is itself an item list, so it goes through this same function and opens a progress
      // level inside the current one.
      needs = NeedsConform(Require(Kiln::InterfaceRef<HW::IProjectItemList>(item)), inConformNow, inStation, inAbort,
                           inProgress);
    } else if (kind == HW::IProjectItem::kKind_Clip) {
      Kiln::InterfaceRef<HW::IClipProjectItem> clipItem{item};
      Kiln::InterfaceRef<HW::IMasterClip> master = Require(clipItem)->GetMasterClip();
      // The sequence is looked for first, since a sequence also appears as a clip item with a
      // master clip. No record of visited sequences is kept: one that is both a project item and
      // nested in another is walked each time, and files completed on the first pass are then
      // passed over.
      if (Kiln::InterfaceRef<HW::ISequence> sequence = HW::MasterClipUtils::GetSequence(master))
        needs = NeedsConform(sequence, inConformNow, inStation, inAbort, inProgress);
      else
        needs = NeedsConform(master, inConformNow, inStation, inAbort, inProgress);
    }
    if (needs) return true;
  }
  return false;
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IProject> inProject, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  // A missing project answers false, but a project without a root item, or with a root that is not
  // an item list, throws.
  if (!ZEP_INPUT_CONTRACT(inProject.Get() != NULL)) return false;
  Kiln::InterfaceRef<HW::IProjectItemList> root{Require(inProject->GetRootItem())};
  return NeedsConform(Require(root), inConformNow, inStation, inAbort, inProgress);
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::ISequence> inSequence, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  // The audio track group is required here, whereas WaitForPendingMedia skips a missing group.
  const auto tracks = Require(Require(inSequence)->GetTrackGroup(CL::kMediaType_Audio))->GetTracks();
  ProgressLevel level(inProgress, tracks.size());
  for (const auto& track : tracks) {
    const auto items = Require(track)->GetItems(1);
    // Opened inside the level for the tracks: with three tracks, the outer level has three steps
    // and each track gets a level sized by its own items.
    ProgressLevel trackLevel(inProgress, items.size());
    for (const auto& item : items)
      if (Require(item)->GetKind() == HW::ITrackItem::kKind_Clip &&
          TrackItemNeedsConform(item, inConformNow, inStation, inAbort, inProgress))
        return true;
  }
  return false;
}

bool ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::ITrackItemSelection> inSelection, bool inConformNow,
                                const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                                Kiln::InterfaceRef<HW::IProgress> inProgress) {
  if (!ZEP_INPUT_CONTRACT(inSelection.Get() != NULL)) return false;
  Kiln::InterfaceRef<HW::ITrackItemList> list{inSelection};
  const auto items = Require(list)->GetTrackItems();
  ProgressLevel level(inProgress, items.size());
  for (const auto& item : items)
    if (Require(item)->GetKind() == HW::ITrackItem::kKind_Clip &&
        TrackItemNeedsConform(item, inConformNow, inStation, inAbort, inProgress))
      return true;
  return false;
}

// Sends a nested sequence back to the ISequence overload, which calls this again for its items,
// and a media clip to the IClip overload. Other kinds of content answer false.
bool ConformUtils::TrackItemNeedsConform(const Kiln::InterfaceRef<HW::ITrackItem>& inItem, bool inConformNow,
                                         const Kiln::ImmutableString& inStation,
                                         const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                                         const Kiln::InterfaceRef<HW::IProgress>& inProgress) {
  Kiln::InterfaceRef<HW::IClipContent> content = ContentOfTrackItem(inItem);
  if (content->GetKind() == HW::IClipContent::kKind_Sequence)
    return NeedsConform(SequenceOfContent(content), inConformNow, inStation, inAbort, inProgress);
  if (content->GetKind() != HW::IClipContent::kKind_Media) return false;
  Kiln::InterfaceRef<HW::IClipTrackItem> clipItem{inItem};
  // ContentOfTrackItem has already required each of these steps for the same item, so they are not
  // checked again.
  return NeedsConform(clipItem->GetClipItem()->GetClip(), inConformNow, inStation, inAbort, inProgress);
}

bool ConformUtils::WaitForPendingMedia(const Kiln::InterfaceRef<HW::ISequence>& inSequence,
                                       const Kiln::InterfaceRef<HW::IProgress>& inProgress,
                                       std::optional<std::chrono::milliseconds> inTimeLimit) {
  Deadline deadline;
  // The limit becomes a fixed point in time once, before the walk, so it covers all media
  // together: of 2000 ms, a first medium that takes 1500 leaves 500 for the rest. Without a limit
  // the deadline stays empty and the wait is unbounded.
  if (inTimeLimit) deadline = std::chrono::steady_clock::now() + *inTimeLimit;
  return WaitForPendingMedia(inSequence, inProgress, deadline);
}

bool ConformUtils::WaitForPendingMedia(const Kiln::InterfaceRef<HW::ISequence>& inSequence,
                                       const Kiln::InterfaceRef<HW::IProgress>& inProgress, const Deadline& inDeadline) {
  // Elements in braces are evaluated in order, so Require has already checked inSequence when the
  // second one uses it.
  const Kiln::InterfaceRef<HW::ITrackGroup> groups[] = {Require(inSequence)->GetTrackGroup(CL::kMediaType_Audio),
                                                        inSequence->GetTrackGroup(CL::kMediaType_Video)};
  ProgressLevel level(inProgress, 2);
  for (const auto& group : groups) {
    if (!group) continue;
    const auto tracks = group->GetTracks();
    ProgressLevel groupLevel(inProgress, tracks.size());
    for (const auto& track : tracks) {
      const auto items = Require(track)->GetItems(1);
      ProgressLevel trackLevel(inProgress, items.size());
      for (const auto& item : items) {
        if (Require(item)->GetKind() == HW::ITrackItem::kKind_Clip) {
          Kiln::InterfaceRef<HW::IClipContent> content = ContentOfTrackItem(item);
          if (content->GetKind() == HW::IClipContent::kKind_Media) {
            Kiln::InterfaceRef<HW::IMediaContent> mediaContent{content};
            Kiln::InterfaceRef<HW::Deprecated::IMedia> media = Require(mediaContent)->GetMedia();
            // A clip without media has nothing to wait for and is passed over.
            if (media && !WaitWhilePending(media->GetMediaInfo(), inDeadline)) return false;
          } else if (content->GetKind() == HW::IClipContent::kKind_Sequence) {
            // Nested waits report no progress, so only the time limit ends them early.
            if (!WaitForPendingMedia(SequenceOfContent(content), Kiln::InterfaceRef<HW::IProgress>(), inDeadline))
              return false;
          }
        }
        // Called for every item, clip or not, once its wait is over, so a cancel takes effect
        // between items. The false returned here looks the same to the caller as a passed
        // deadline.
        if (inProgress && inProgress->Advance(1)) return false;
      }
    }
  }
  return true;
}

bool ConformUtils::WaitWhilePending(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inInfo,
                                    const Deadline& inDeadline) {
  // No media information counts as not pending.
  if (!inInfo) return true;
  while (inInfo->IsPending()) {
    if (Kiln::ThreadManager::CurrentThreadIsMainThread()) {
      // Sleeping on the main thread would hold back messages posted to it, so they are delivered
      // first. The medium is then asked again, because their handling may have ended the wait,
      // which saves a sleep or a false timeout.
      Kiln::StationUtils::FlushPostedMessagesOnUIThread();
      if (!inInfo->IsPending()) break;
    }
    // Checked only while the medium is pending, so a ready one passes even after the deadline.
    // With a limit of 120 ms the checks fall at about 0, 50, 100 and 150 ms, and the last one
    // gives up; a limit of 0 does not sleep at all.
    if (inDeadline && std::chrono::steady_clock::now() >= *inDeadline) return false;
    std::this_thread::sleep_for(kPendingPoll);
  }
  return true;
}

}  // namespace Ost
