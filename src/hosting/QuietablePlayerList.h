#pragma once
// The host's quietable player list: importers quiet every player before they touch a file a player
// may be reading.
#include "kiln/KilnUnknown.h"
#include "ost/IQuietablePlayerList.h"

namespace Ost {

// The host sets the list before media playback starts; an empty reference removes it.
void SetQuietablePlayerListSingleton(Kiln::InterfaceRef<IQuietablePlayerList> list);
Kiln::InterfaceRef<IQuietablePlayerList> GetQuietablePlayerListSingleton();
// Both quiet every player of the list when one is set, and do nothing otherwise.
void StopAllPlayers();
void NotifyAllPlayersDisplayHasChanged();

}  // namespace Ost
