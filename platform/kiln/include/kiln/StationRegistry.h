#pragma once
// Named stations to which messages are posted.
#include "kiln/ImmutableString.h"

namespace Kiln {

class StationRegistry {
 public:
  // 0 for a new station; a name already registered answers 0xA00F0001 and keeps its station.
  static SInt32 RegisterStation(const ImmutableString& name);
  // Registers a station under a generated name "<prefix>.<n>" that is not in use, and answers it.
  // Names given back by ReleaseUniqueStation are handed out again before new ones are made, so that a
  // process that makes and drops stations without end keeps a bounded set of names.
  static ImmutableString RegisterUniqueStation(const ImmutableString& prefix = "Kiln.Station");
  // Disposes a station that RegisterUniqueStation named and gives its name back. Whoever still holds
  // the name must post nothing more to it. False when no such station is registered.
  static bool ReleaseUniqueStation(const ImmutableString& name);
  // Drops the station, its listeners and the messages still on their way to it.
  // False when no station has the name.
  static bool DisposeStation(const ImmutableString& name);
  static bool IsRegistered(const ImmutableString& name);
};

}  // namespace Kiln
