#pragma once
// The process-wide registry of open files. Owners register each file they keep open under a file
// index of their own; when more files are open than the budget allows, the manager asks the owners of
// the least recently touched files to close them, until the count fits or every owner was asked.
//
// The budget is the setting "MAX_OPEN_FILES" (environment WRENFOLD_MAX_OPEN_FILES), read on first use;
// a text that is not a positive integer gives the default.
#include "calder/IOpenFileOwner.h"

namespace wftest {
class WrenfoldProbe;
}

namespace CL {

class FileManager {
 public:
  static constexpr Kiln::UInt32 kDefaultOpenFileBudget = 512;

  // Registers (or registers again, replacing path and count) the owner's file and counts it as just
  // touched; then asks other owners to close files while the budget is exceeded. The owner is held
  // by plain pointer: it must unregister before it goes away.
  static void RegisterOpenFile(IOpenFileOwner* inOwner, const UTF16String& inPath, Kiln::SInt32 inFileIndex,
                               Kiln::UInt32 inFileCount);
  // Every file of the owner; a call for an owner with no files does nothing.
  static void UnregisterOpenFile(IOpenFileOwner* inOwner);
  static void UnregisterOpenFile(IOpenFileOwner* inOwner, Kiln::SInt32 inFileIndex);
  // Marks the file as the most recently used; an unregistered file is ignored.
  static void TouchOpenFile(IOpenFileOwner* inOwner, Kiln::SInt32 inFileIndex);
  // Asks every owner of a file registered under the path (compared exactly) to close it, each once.
  // Answers the first negative answer of an owner, else 0 (also when nobody has the path open).
  static Kiln::SInt32 TryToCloseFileWithoutBlocking(const UTF16String& inPath);

  // Queries, mostly for tests.
  static bool IsOpenFileRegistered(IOpenFileOwner* inOwner, Kiln::SInt32 inFileIndex);
  static bool IsOwnerRegistered(IOpenFileOwner* inOwner);
  // The sum of the file counts of every registration.
  static Kiln::UInt64 GetOpenFileCount();
  static Kiln::UInt32 GetOpenFileBudget();

 private:
  friend class wftest::WrenfoldProbe;
  // For the tests' probe: forgets every registration and the budget, so that the next use reads the
  // setting again.
  static void Reset();
};

}  // namespace CL
