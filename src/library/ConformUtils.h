#pragma once
// Walks of the back end's project model for the host: whether anything in a clip, sequence, selection
// or project still has audio waiting to be conformed (and, when asked, conforming it at once on the
// calling thread), and waiting until no media of a sequence is pending in its importer any more.
#include <chrono>
#include <optional>

#include "calder/IAbort.h"
#include "harrow/Project.h"
#include "harrow/ProjectModel.h"
#include "kiln/ImmutableString.h"

namespace Ost {

class ConformUtils {
 public:
  ConformUtils() = delete;

  // Each answers true at the first clip whose conformed audio is not complete: with inConformNow
  // false, whether any is; with it true, every clip met is conformed in turn (worker threads paused)
  // and true means a conform failed or was cancelled. An empty reference the walk needs throws
  // Kiln::NullInterfaceException; progress levels begun are ended on every way out.
  static bool NeedsConform(Kiln::InterfaceRef<HW::IClip> inClip, bool inConformNow, const Kiln::ImmutableString& inStation,
                           Kiln::InterfaceRef<CL::IAbort> inAbort, Kiln::InterfaceRef<HW::IProgress> inProgress);
  // Its audio clip.
  static bool NeedsConform(Kiln::InterfaceRef<HW::IMasterClip> inClip, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);
  static bool NeedsConform(Kiln::InterfaceRef<HW::IChildClip> inClip, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);
  // The master clips of the selected clip items; bins and sequences are not looked into.
  static bool NeedsConform(Kiln::InterfaceRef<HW::IProjectItemSelection> inSelection, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);
  // The clips and nested sequences on its audio tracks, at every depth.
  static bool NeedsConform(Kiln::InterfaceRef<HW::ISequence> inSequence, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);
  static bool NeedsConform(Kiln::InterfaceRef<HW::ITrackItemSelection> inSelection, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);
  // Every item of the project, bins and the sequences of master clips included.
  static bool NeedsConform(Kiln::InterfaceRef<HW::IProject> inProject, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);

  // Waits while a medium used in the sequence (nested sequences included) is pending, delivering the
  // user-interface thread's messages between checks when called on the main thread. False when the
  // progress answers that the user cancelled, or when the time limit passes first.
  static bool WaitForPendingMedia(const Kiln::InterfaceRef<HW::ISequence>& inSequence,
                                  const Kiln::InterfaceRef<HW::IProgress>& inProgress,
                                  std::optional<std::chrono::milliseconds> inTimeLimit = std::nullopt);

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  static bool NeedsConform(Kiln::InterfaceRef<HW::IProjectItemList> inItems, bool inConformNow,
                           const Kiln::ImmutableString& inStation, Kiln::InterfaceRef<CL::IAbort> inAbort,
                           Kiln::InterfaceRef<HW::IProgress> inProgress);
  static bool TrackItemNeedsConform(const Kiln::InterfaceRef<HW::ITrackItem>& inItem, bool inConformNow,
                                    const Kiln::ImmutableString& inStation, const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                                    const Kiln::InterfaceRef<HW::IProgress>& inProgress);
  static bool WaitForPendingMedia(const Kiln::InterfaceRef<HW::ISequence>& inSequence,
                                  const Kiln::InterfaceRef<HW::IProgress>& inProgress, const Deadline& inDeadline);
  // False when the deadline passed while the medium was still pending.
  static bool WaitWhilePending(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inInfo, const Deadline& inDeadline);
};

}  // namespace Ost
