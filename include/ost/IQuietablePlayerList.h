#pragma once
// The host's list of media players that the library can quiet, for example before a plug-in shows
// its settings dialog.
#include "kiln/KilnUnknown.h"

namespace Ost {

class IQuietablePlayerList : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{3C6B9E52-71A4-4F0D-8E2B-D95A10C7F6E4}")

  // Stops every player of the list.
  virtual void QuietAllPlayers() = 0;
};

}  // namespace Ost
