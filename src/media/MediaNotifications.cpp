/*
 * Keeps two process-wide books, handlers by media id and a set of clips, each under its own lock,
 * so registering a handler does not wait for a walk over the clips. QuietAllClips and
 * RefreshAllClips both go through ForEachClip, which holds the clip lock for the whole walk, so
 * each clip's Quiet or Refresh runs under it.
 */
#include "media/MediaNotifications.h"

#include <map>
#include <set>

#include "kiln/CriticalSection.h"
#include "media/MediaClip.h"

namespace Wrenfold {
namespace {

// Orders by the clip's address, so two references to one clip make a single entry in the set.
struct IdentityLess {
  bool operator()(const Kiln::InterfaceRef<IMediaClip>& inA, const Kiln::InterfaceRef<IMediaClip>& inB) const {
    return inA.Get() < inB.Get();
  }
};

struct Registries {
  Kiln::CriticalSection mNotificationLock;
  std::multimap<zepcore::utility::Guid, MediaNotificationHandler> mHandlers WF_GUARDED_BY(mNotificationLock);
  Kiln::CriticalSection mClipLock;
  std::set<Kiln::InterfaceRef<IMediaClip>, IdentityLess> mClips WF_GUARDED_BY(mClipLock);
};

Registries& TheRegistries() {
  static Registries sRegistries;
  return sRegistries;
}

template <class Operation>
int ForEachClip(const char* inLabel, Operation&& inOperation) {
  Registries& registries = TheRegistries();
  Kiln::CriticalSectionLock lock(registries.mClipLock, inLabel);
  for (const Kiln::InterfaceRef<IMediaClip>& clip : registries.mClips) inOperation(*clip);
  return 0;
}

}  // namespace

void RegisterForNotification(const zepcore::utility::Guid& inID, const MediaNotificationHandler& inHandler) {
  Registries& registries = TheRegistries();
  Kiln::CriticalSectionLock lock(registries.mNotificationLock, "RegisterForNotification");
  // A multimap keeps equal keys, so registering one handler twice for an id leaves two entries.
  registries.mHandlers.emplace(inID, inHandler);
}

int QuietAllClips() {
  return ForEachClip("QuietAllClips", [](IMediaClip& inClip) { inClip.Quiet(); });
}

int RefreshAllClips() {
  return ForEachClip("RefreshAllClips", [](IMediaClip& inClip) { inClip.Refresh(); });
}

}  // namespace Wrenfold
