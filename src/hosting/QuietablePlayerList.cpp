#include "hosting/QuietablePlayerList.h"

namespace Ost {
namespace {

// Read and replaced without a lock: the host sets it before playback starts.
Kiln::InterfaceRef<IQuietablePlayerList>& ThePlayerList() {
  static Kiln::InterfaceRef<IQuietablePlayerList> sList;
  return sList;
}

}  // namespace

void SetQuietablePlayerListSingleton(Kiln::InterfaceRef<IQuietablePlayerList> list) {
  // The new list is referenced (by the argument) before the old one is released.
  ThePlayerList().Swap(list);
}

Kiln::InterfaceRef<IQuietablePlayerList> GetQuietablePlayerListSingleton() { return ThePlayerList(); }

void StopAllPlayers() {
  if (Kiln::InterfaceRef<IQuietablePlayerList> list = ThePlayerList()) list->QuietAllPlayers();
}

void NotifyAllPlayersDisplayHasChanged() {
  if (Kiln::InterfaceRef<IQuietablePlayerList> list = ThePlayerList()) list->QuietAllPlayers();
}

}  // namespace Ost
