#pragma once
// The creator atom: the XMP record that names the host application which rendered a media file, so
// that the user can reopen its project there ("edit original"); and the embedded project path.
//
// The atom comes from the media file and is not trusted: an application is launched only when the
// atom's extension or application code matches a row of the library's own table of creator
// applications, and then with the row's program and arguments (never the atom's flags), through
// posix_spawn with the media path as one argument. The table holds one row per host application and
// the rows of the file named by the setting CREATOR_APPLICATIONS_FILE (WRENFOLD_CREATOR_APPLICATIONS_FILE):
// one row a line, tab-separated: extension (".ext" or empty), application code (four characters or
// empty), program (absolute path or a name found in PATH), then its arguments; '#' starts a comment.
#include <exception>
#include <string>
#include <vector>

#include "kiln/Types.h"
#include "xmp/TXMPMeta.h"

namespace Ost {

// The XMP object the exported functions take; null is allowed where they say so.
using XMPMetaRef = TXMPMeta<std::string>*;

class CreatorAtom {
 public:
  struct launch_failed_exception : std::exception {};
  struct invalid_creator_atom_exception : std::exception {};

  // One row of the creator-application table.
  struct Application {
    std::string mExtension;
    Kiln::UInt32 mApplicationCode = 0;
    std::string mProgram;
    std::vector<std::string> mArguments;
  };

  CreatorAtom(const char* inExtension, const char* inFlags, Kiln::UInt32 inApplicationCode,
              Kiln::UInt32 inEventCode);
  virtual ~CreatorAtom();

  // True when the extension, flags and both codes were all found; then the creator tool too, if any.
  bool ReadFromXMP(XMPMetaRef inXMP);
  // Throws invalid_creator_atom_exception for an atom with neither extension nor application code.
  void WriteToXMP(XMPMetaRef inXMP);
  // A table row matches the atom and its program exists on this computer.
  bool CanLaunch();
  // Starts the matching row's program with the media path; throws launch_failed_exception when no
  // row matches, on a headless host, or when the program does not start.
  void Launch(const UTF16String& inMediaPath);
  std::string GetCreatorName() const { return mCreatorTool; }

  Kiln::UInt32 GetApplicationCode() const { return mApplicationCode; }
  Kiln::UInt32 GetEventCode() const { return mEventCode; }
  const std::string& GetExtension() const { return mExtension; }
  const std::string& GetInvocationFlags() const { return mInvocationFlags; }

  // The built-in rows followed by those of the setting's file, read on each call.
  static std::vector<Application> GetApplicationTable();

 private:
  // The first matching row whose program is found, with the program resolved; false when none.
  bool FindApplication(Application& outApplication) const;

  Kiln::UInt32 mApplicationCode;
  Kiln::UInt32 mEventCode;
  std::string mExtension;
  std::string mInvocationFlags;
  std::string mCreatorTool;
};

// The rows of the host applications, application types 1, 2 and 5.
class MoraineEditOriginal : public CreatorAtom {
 public:
  MoraineEditOriginal();
};
class FennelEditOriginal : public CreatorAtom {
 public:
  FennelEditOriginal();
};
class KestrelEditOriginal : public CreatorAtom {
 public:
  KestrelEditOriginal();
};

// The running application's atom; nothing for a null object or an application type without one.
void EmbedCreatorAtom(XMPMetaRef inXMP);
// 0 when the creator was launched, else 0xA00F0001; never throws.
Kiln::SInt32 InvokeEmbeddedCreator(XMPMetaRef inXMP, const UTF16String& inMediaPath);
bool CanInvokeEmbeddedCreator(XMPMetaRef inXMP);
// The creator's name when it can be invoked, else empty.
UTF16String GetEmbeddedCreatorName(XMPMetaRef inXMP);
void EmbedProjectPath(XMPMetaRef inXMP, const UTF16String& inProjectPath);
UTF16String GetEmbeddedProjectPath(XMPMetaRef inXMP);
// Opens the media through the importer factory and reads its XMP; empty on any failure.
UTF16String GetEmbeddedProjectPath(const UTF16String& inMediaPath);

}  // namespace Ost
