#pragma once
// The library's commands on the host's debug console.
#include "zepcore/Console.h"

namespace Wrenfold {

// "Ost.DumpImporterList [x]": every importer module with its priority, file types and extensions;
// with x (or X) the extensions alone, one per line.
class DumpImporterList final : public zepcore::console::Command {
 public:
  using Command::Command;
  void Execute(const UTF16String& inArgument, zepcore::console::OutputStream& ioOutput) override;
};

// "Ost.PauseConformation true" pauses background conforming of audio; any other argument resumes it.
class PauseConformation final : public zepcore::console::Command {
 public:
  using Command::Command;
  void Execute(const UTF16String& inArgument, zepcore::console::OutputStream& ioOutput) override;
};

const UTF16String& GetDumpImporterListCommandName();
const UTF16String& GetDumpImporterListCommandHelp();
const UTF16String& GetPauseConformationCommandName();
const UTF16String& GetPauseConformationCommandHelp();

// Register each command under its name and help text.
void RegisterDumpImporterListCommand();
void RegisterPauseConformationCommand();

}  // namespace Wrenfold
