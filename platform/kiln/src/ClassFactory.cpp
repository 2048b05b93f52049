/*
 * Keeps a process-wide table from class ID to names, create function and optional categories
 * function, and makes objects from it. Registration fills the table under its lock; lookups copy
 * the entry out under the same lock and work on the copy. The stored functions are therefore
 * called with the lock free, so they may come back into the factory.
 */
#include "kiln/ClassFactory.h"

#include <map>
#include <string>

#include "kiln/CriticalSection.h"

namespace Kiln {
namespace {

struct ClassEntry {
  std::string mIDNameText;
  std::string mClassName;
  ClassCreateFunction mCreate = nullptr;
  ClassCategoriesFunction mCategories = nullptr;
};

struct ClassRegistry {
  CriticalSection mLock;
  std::map<Guid, ClassEntry> mClasses;
};

// Never destroyed: classes may be made from static destructors of other libraries.
ClassRegistry& Registry() {
  static ClassRegistry* sRegistry = new ClassRegistry();
  return *sRegistry;
}

// Copies the entry instead of handing out a pointer, since another thread may replace or erase it
// once the lock is released. The label names the caller to the lock; out is untouched when the ID
// is unknown.
bool FindEntry(const Guid& classID, ClassEntry& out, const char* label) {
  ClassRegistry& r = Registry();
  CriticalSectionLock lock(r.mLock, label);
  auto it = r.mClasses.find(classID);
  if (it == r.mClasses.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

SInt32 ClassFactory::RegisterKilnClass(const Guid& classID, std::string_view idNameText, std::string_view className,
                                       ClassCreateFunction createFunction,
                                       ClassCategoriesFunction categoriesFunction) {
  if (!createFunction) return zepcore::kResult_Failure;
  ClassRegistry& r = Registry();
  CriticalSectionLock lock(r.mLock, "ClassFactory::RegisterKilnClass");
  // Registering an ID again replaces its earlier entry and still succeeds.
  r.mClasses[classID] = ClassEntry{std::string(idNameText), std::string(className), createFunction, categoriesFunction};
  return zepcore::kResult_Success;
}

bool ClassFactory::UnregisterKilnClass(const Guid& classID) {
  ClassRegistry& r = Registry();
  CriticalSectionLock lock(r.mLock, "ClassFactory::UnregisterKilnClass");
  return r.mClasses.erase(classID) != 0;
}

bool ClassFactory::IsRegistered(const Guid& classID) {
  ClassRegistry& r = Registry();
  CriticalSectionLock lock(r.mLock, "ClassFactory::IsRegistered");
  return r.mClasses.count(classID) != 0;
}

// An unknown class and one registered with an empty name both give an empty string; IsRegistered
// tells them apart.
UTF8String ClassFactory::GetClassName(const Guid& classID) {
  ClassEntry entry;
  return FindEntry(classID, entry, "ClassFactory::GetClassName") ? entry.mClassName : UTF8String();
}

UTF8String ClassFactory::GetIDNameText(const Guid& classID) {
  ClassEntry entry;
  return FindEntry(classID, entry, "ClassFactory::GetIDNameText") ? entry.mIDNameText : UTF8String();
}

SInt32 ClassFactory::GetClassCategories(const Guid& classID, ClassCategories& outCategories) {
  outCategories.clear();
  ClassEntry entry;
  if (!FindEntry(classID, entry, "ClassFactory::GetClassCategories")) return zepcore::kResult_Failure;
  // A class without a categories function succeeds with an empty list; only an unknown class fails
  // here.
  if (!entry.mCategories) return zepcore::kResult_Success;
  return entry.mCategories(outCategories);
}

InterfaceRef<KilnUnknown> CreateClassInstanceRef(const Guid& classID) {
  ClassEntry entry;
  if (!FindEntry(classID, entry, "Kiln::CreateClassInstanceRef")) return {};
  // Called outside the registry lock: a create function may take its own locks or make other classes.
  return entry.mCreate();
}

}  // namespace Kiln

Kiln::SInt32 KilnGetClassCategories(Kiln::ClassCategories& outCategories) {
  outCategories.clear();
  return zepcore::kResult_Success;
}
