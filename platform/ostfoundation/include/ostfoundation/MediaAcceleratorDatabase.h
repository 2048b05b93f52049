#pragma once
// The registry of media accelerator handlers: modules that move their cache files when media moves.
// A handler is kept by name and answers Ost::IMediaAcceleratorCopy; it is held here as a plain
// counted reference so that this library needs no component header.
#include "kiln/KilnUnknown.h"

namespace Ost {

class MediaAcceleratorDatabase {
 public:
  // A name registered again gets the new handler. An empty name or handler registers nothing.
  static void RegisterAcceleratorHandler(const UTF16String& inName, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inHandler);
  // The handler of a name; empty when none is registered.
  static Kiln::InterfaceRef<Kiln::KilnUnknown> FindAcceleratorHandler(const UTF16String& inName);
  // Drops one handler, or all of them (shut-down, tests).
  static void UnregisterAcceleratorHandler(const UTF16String& inName);
  static void UnregisterAllAcceleratorHandlers();
};

}  // namespace Ost
