/*
 * Keeps one process-wide table of handlers by name, with every access under its lock. Registering
 * under a used name replaces the handler, and finding returns a counted reference of the caller's
 * own. Calls that take handlers out move them into locals declared before the lock; locals are
 * destroyed in reverse order, so the table's references are released after unlocking.
 */
#include "ostfoundation/MediaAcceleratorDatabase.h"

#include <map>

#include "kiln/CriticalSection.h"

namespace Ost {
namespace {

struct HandlerTable {
  Kiln::CriticalSection mLock;
  std::map<UTF16String, Kiln::InterfaceRef<Kiln::KilnUnknown>> mHandlers;
};

HandlerTable& Table() {
  static HandlerTable* sTable = new HandlerTable();  // never destroyed: handlers go at shut-down
  return *sTable;
}

}  // namespace

void MediaAcceleratorDatabase::RegisterAcceleratorHandler(const UTF16String& inName,
                                                          const Kiln::InterfaceRef<Kiln::KilnUnknown>& inHandler) {
  // A null handler does not clear an existing entry; removal goes through
  // UnregisterAcceleratorHandler.
  if (inName.empty() || !inHandler) return;
  HandlerTable& table = Table();
  Kiln::InterfaceRef<Kiln::KilnUnknown> replaced;  // released after the lock
  Kiln::CriticalSectionLock lock(table.mLock, "MediaAcceleratorDatabase::RegisterAcceleratorHandler");
  // For a new name operator[] first makes an empty entry, so replaced stays empty.
  replaced = std::exchange(table.mHandlers[inName], inHandler);
}

Kiln::InterfaceRef<Kiln::KilnUnknown> MediaAcceleratorDatabase::FindAcceleratorHandler(const UTF16String& inName) {
  HandlerTable& table = Table();
  Kiln::CriticalSectionLock lock(table.mLock, "MediaAcceleratorDatabase::FindAcceleratorHandler");
  auto it = table.mHandlers.find(inName);
  // The reference is copied under the lock, so the handler stays alive if another thread
  // unregisters it right after.
  return it == table.mHandlers.end() ? Kiln::InterfaceRef<Kiln::KilnUnknown>() : it->second;
}

void MediaAcceleratorDatabase::UnregisterAcceleratorHandler(const UTF16String& inName) {
  HandlerTable& table = Table();
  Kiln::InterfaceRef<Kiln::KilnUnknown> removed;
  Kiln::CriticalSectionLock lock(table.mLock, "MediaAcceleratorDatabase::UnregisterAcceleratorHandler");
  auto it = table.mHandlers.find(inName);
  if (it == table.mHandlers.end()) return;
  removed = std::move(it->second);
  table.mHandlers.erase(it);
}

void MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers() {
  HandlerTable& table = Table();
  std::map<UTF16String, Kiln::InterfaceRef<Kiln::KilnUnknown>> removed;
  Kiln::CriticalSectionLock lock(table.mLock, "MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers");
  removed.swap(table.mHandlers);
}

}  // namespace Ost
