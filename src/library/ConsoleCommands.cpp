/*
 * Puts two commands on the debug console: one lists the loaded importer modules, the other pauses
 * or resumes audio conforming. Each command's name and help live in one function-local static,
 * which the Get functions expose and the Register functions hand to the registry with a factory
 * for the command's class. A running command looks up the importer factory or audio queue by class
 * ID, so it holds nothing between runs. Output goes to the stream the caller supplies.
 */
#include "library/ConsoleCommands.h"

#include <memory>
#include <vector>

#include "audio/IAudioSourceQueue.h"
#include "hosting/StringTokenizer.h"
#include "kiln/ClassFactory.h"
#include "ost/FileDesc.h"
#include "ost/IImporterFactory.h"

namespace Wrenfold {
namespace {

using zepcore::console::OutputStream;

// Every line of the listing ends the same way, and is flushed with its end.
void EndLine(OutputStream& ioOutput) {
  ioOutput << u"\r\n";
  ioOutput.Flush();
}

void WriteLine(OutputStream& ioOutput, std::u16string_view inText) {
  ioOutput << inText;
  EndLine(ioOutput);
}

// The registry receives a function that makes the command, not a command object, so the class
// needs a constructor taking name and help. The lambda captures nothing; both texts come back to
// it as arguments.
template <class CommandClass>
void RegisterCommand(const UTF16String& inName, const UTF16String& inHelp) {
  zepcore::console::CommandRegistry::RegisterCommand(
      inName, inHelp, [](const UTF16String& name, const UTF16String& help) -> std::unique_ptr<zepcore::console::Command> {
        return std::make_unique<CommandClass>(name, help);
      });
}

}  // namespace

namespace {

// A command's name and help, made on first use: a command may be asked for while statics are built.
struct CommandTexts {
  UTF16String mName;
  UTF16String mHelp;
};

const CommandTexts& DumpImporterListTexts() {
  static const CommandTexts sTexts{
      u"Ost.DumpImporterList",
      u"Ost.DumpImporterList [x = dump just extensions]  - Lists HV Importer info for all loaded importer plug-ins"};
  return sTexts;
}

const CommandTexts& PauseConformationTexts() {
  static const CommandTexts sTexts{
      u"Ost.PauseConformation", u"Ost.PauseConformation <true/false> - true pauses audio conformation, false resumes it."};
  return sTexts;
}

}  // namespace

const UTF16String& GetDumpImporterListCommandName() { return DumpImporterListTexts().mName; }
const UTF16String& GetDumpImporterListCommandHelp() { return DumpImporterListTexts().mHelp; }
const UTF16String& GetPauseConformationCommandName() { return PauseConformationTexts().mName; }
const UTF16String& GetPauseConformationCommandHelp() { return PauseConformationTexts().mHelp; }

void DumpImporterList::Execute(const UTF16String& inArgument, OutputStream& ioOutput) {
  UTF16String first;
  StringTokenizer(inArgument, u" ", true).GetNextToken(first);
  // Only the first word decides, and it must be the single letter: "x wav" selects the short
  // listing, "xy" the full one.
  const bool extensionsOnly = first == u"x" || first == u"X";

  // Looked up before the banner is written, so a missing factory leaves no half-begun listing.
  Kiln::InterfaceRef<Ost::IImporterFactory> factory(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
  if (!factory) throw Kiln::NullInterfaceException();
  Ost::MediaModuleList modules;
  factory->GetImporterModules(modules);

  WriteLine(ioOutput, u"");
  WriteLine(ioOutput, u"------------------------");
  WriteLine(ioOutput, u"Halvard Importer List");
  WriteLine(ioOutput, u"------------------------");
  for (const Kiln::InterfaceRef<Ost::IMediaModule>& module : modules) {
    if (!module) throw Kiln::NullInterfaceException();
    WriteLine(ioOutput, u"");
    WriteLine(ioOutput, module->GetTitle());
    ioOutput << u"Priority = " << module->GetPriority();
    EndLine(ioOutput);

    std::vector<Ost::FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    if (extensionsOnly) WriteLine(ioOutput, u"Extensions: ");
    // The numbering restarts at 1 for each module and shows in the full listing only.
    uint32_t number = 1;
    for (const Ost::FileDesc& format : formats) {
      if (!extensionsOnly) {
        ioOutput << u"Description " << number << u": " << format.mDescription;
        EndLine(ioOutput);
        ioOutput << u"Extensions: ";
      }
      StringTokenizer tokenizer(format.mExtensionPatterns, u"*.", false);
      UTF16String token;
      while (tokenizer.HasMoreTokens()) {
        tokenizer.GetNextToken(token);
        // An empty token would print as a blank line in the short listing and as a stray space in
        // the full one.
        if (token.empty()) continue;
        if (extensionsOnly)
          WriteLine(ioOutput, token);
        else
          ioOutput << token << u" ";
      }
      // The full listing keeps all extensions of one format on a single line, which ends here; the
      // short one has already ended a line after each extension.
      if (!extensionsOnly) EndLine(ioOutput);
      ++number;
    }
    WriteLine(ioOutput, u"");
  }
  EndLine(ioOutput);
}

void PauseConformation::Execute(const UTF16String& inArgument, OutputStream& ioOutput) {
  Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Kiln::CreateClassInstanceRef(Ost::kAudioSourceQueueClassID));
  // The comparison is exact: "True", "true " with a trailing space and an empty argument all
  // resume.
  const bool pause = inArgument == u"true";
  // Written and flushed before the queue is used, so the message is out even when the call below
  // throws.
  ioOutput << (pause ? u"Pausing audio conformation" : u"Resuming audio conformation") << u"\n";
  ioOutput.Flush();
  queue->Pause(pause);  // an empty queue throws Kiln::NullInterfaceException
}

void RegisterDumpImporterListCommand() {
  RegisterCommand<DumpImporterList>(GetDumpImporterListCommandName(), GetDumpImporterListCommandHelp());
}

void RegisterPauseConformationCommand() {
  RegisterCommand<PauseConformation>(GetPauseConformationCommandName(), GetPauseConformationCommandHelp());
}

}  // namespace Wrenfold
