// wrenfold-probe: the command-line host. It starts the library, loads the importer plug-ins of the
// plug-in folders and reports what the library learnt about them.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "kiln/ClassFactory.h"
#include "kiln/RegistryKey.h"
#include "ost/FileDesc.h"
#include "ost/IImporterFactory.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IMediaModule.h"
#include "trellis/PluginLoader.h"
#include "wrenfold/Wrenfold.h"
#include "zepcore/Console.h"
#include "zepcore/DebugDatabase.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: wrenfold-probe --list [--json] [--verbose] [--plugin-path DIRS]\n"
    "       wrenfold-probe --console \"COMMAND [ARGS]\" [--verbose] [--plugin-path DIRS]\n"
    "\n"
    "Starts the Wrenfold library, loads the importer plug-ins of the plug-in folders and prints\n"
    "what it learnt about them.\n"
    "\n"
    "  -l, --list            print every importer module: title, priority, file types, extensions\n"
    "                        and capabilities\n"
    "      --json            print the list as JSON\n"
    "      --console TEXT    run a command of the library's debug console (the text up to the first\n"
    "                        blank names it, the rest is its argument) and print its output, e.g.\n"
    "                        --console \"Ost.DumpImporterList x\"\n"
    "  -v, --verbose         tell on stderr, per plug-in, whether it was loaded or taken from the\n"
    "                        capability cache\n"
    "      --plugin-path DIRS  plug-in folders, absolute, separated by ':' (default: the setting\n"
    "                        WRENFOLD_PLUGIN_PATH)\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "Settings: WRENFOLD_PLUGIN_PATH (plug-in folders), WRENFOLD_REGISTRY_PATH (the capability cache,\n"
    "default $XDG_CACHE_HOME/wrenfold/registry.sqlite3).\n"
    "Exit status: 0 on success, 1 when the library cannot be started or the console command is\n"
    "unknown or fails, 2 on a usage error.\n";

struct Options {
  bool mList = false;
  bool mJson = false;
  bool mVerbose = false;
  bool mHelp = false;
  bool mConsole = false;
  std::string mConsoleText;
  std::vector<std::string> mFolders;
};

void Fail(const std::string& message) { std::fprintf(stderr, "wrenfold-probe: %s\n", message.c_str()); }

std::vector<std::string> SplitFolders(const std::string& text) {
  std::vector<std::string> folders;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(':', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) folders.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return folders;
}

bool ParseOptions(int argc, char** argv, Options& out) {
  bool pathGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-l" || arg == "--list") {
      out.mList = true;
    } else if (arg == "--json") {
      out.mJson = true;
    } else if (arg == "-v" || arg == "--verbose") {
      out.mVerbose = true;
    } else if (arg == "--console") {
      if (i + 1 >= argc) {
        Fail("option --console needs a command");
        return false;
      }
      out.mConsole = true;
      out.mConsoleText = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      out.mHelp = true;
    } else if (arg == "--plugin-path" || arg.rfind("--plugin-path=", 0) == 0) {
      std::string value;
      if (arg == "--plugin-path") {
        if (i + 1 >= argc) {
          Fail("option --plugin-path needs a value");
          return false;
        }
        value = argv[++i];
      } else {
        value = arg.substr(std::string("--plugin-path=").size());
      }
      pathGiven = true;
      for (std::string& folder : SplitFolders(value)) {
        if (folder.front() != '/') {
          Fail("plug-in folder is not an absolute path: " + folder);
          return false;
        }
        out.mFolders.push_back(std::move(folder));
      }
    } else {
      Fail("unknown option: " + arg);
      return false;
    }
  }
  if (out.mHelp) return true;
  if (pathGiven && out.mFolders.empty()) {
    Fail("option --plugin-path names no folder");
    return false;
  }
  if (out.mList && out.mConsole) {
    Fail("give either --list or --console");
    return false;
  }
  if (!out.mList && !out.mConsole) {
    Fail(argc > 1 ? "nothing to do: give --list or --console" : "no action given");
    return false;
  }
  return true;
}

std::string Utf8(const UTF16String& text) { return zepcore::UTF16ToUTF8(text); }

// 'ABCD' for a code of four printable characters, else the number in hex.
std::string FourCC(Kiln::UInt32 code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text += c;
  }
  return text;
}

std::string Hex(Kiln::UInt32 value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", value);
  return hex;
}

// ".ABC" for each "*.ABC" of a pattern list.
std::vector<std::string> Extensions(const UTF16String& patterns) {
  std::vector<std::string> extensions;
  size_t at = 0;
  while (at < patterns.size()) {
    size_t end = patterns.find(u';', at);
    if (end == UTF16String::npos) end = patterns.size();
    UTF16String piece = patterns.substr(at, end - at);
    if (!piece.empty() && piece.front() == u'*') piece.erase(0, 1);
    if (!piece.empty()) extensions.push_back(Utf8(piece));
    at = end + 1;
  }
  return extensions;
}

std::string FlagNames(Kiln::UInt32 flags) {
  std::string names;
  const auto add = [&](Kiln::UInt32 bit, const char* name) {
    if (!(flags & bit)) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(0x4, "audio only");
  add(0x8, "audio and video");
  add(0x10, "still");
  add(0x200, "writes to media folder");
  add(0x400, "metadata writable");
  return names;
}

struct Capability {
  const char* mName;
  bool mSet;
};

std::vector<Capability> Capabilities(Ost::IMediaModule& module, Ost::IImporterModulePrivate* priv) {
  std::vector<Capability> all = {{"setup", module.HasSetup()}, {"no-file", module.IsNoFile()}};
  if (priv) {
    // None of these starts the plug-in: the version questions would, so they are not asked.
    const Capability more[] = {
        {"setup-on-double-click", priv->CanSetupOnDblClick()}, {"create", priv->CanCreate()},
        {"copy", priv->CanCopy()}, {"calculate-sizes", priv->CanCalcSizes()}, {"save", priv->CanSave()},
        {"delete", priv->CanDelete()}, {"trim", priv->CanTrim()}, {"avoid-audio-conform", priv->AvoidAudioConform()},
        {"supply-peaks", priv->CanSupplyPeaks()}, {"continuous-time", priv->CanDoContinuousTime()},
        {"supply-info-name", priv->CanSupplyInfoName()}, {"validate-preferences", priv->CanValidatePrefs()},
    };
    all.insert(all.end(), std::begin(more), std::end(more));
  }
  std::vector<Capability> set;
  for (const Capability& c : all)
    if (c.mSet) set.push_back(c);
  return set;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void PrintText(const Ost::MediaModuleList& modules) {
  if (modules.empty()) std::printf("No importer modules.\n");
  for (const Kiln::InterfaceRef<Ost::IMediaModule>& module : modules) {
    Kiln::InterfaceRef<Ost::IImporterModulePrivate> priv(module);
    std::printf("%s\n", Utf8(module->GetTitle()).c_str());
    if (priv) std::printf("  path:         %s\n", Utf8(priv->GetPluginString()).c_str());
    std::printf("  priority:     %d\n", module->GetPriority());
    const Kiln::UInt32 drawType = static_cast<Kiln::UInt32>(module->GetDrawType());
    std::printf("  draw type:    %s (%s)\n", FourCC(drawType).c_str(), Hex(drawType).c_str());
    std::string caps;
    for (const Capability& c : Capabilities(*module, priv.Get())) caps += (caps.empty() ? "" : ", ") + std::string(c.mName);
    std::printf("  capabilities: %s\n", caps.empty() ? "none" : caps.c_str());
    std::vector<Ost::FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    std::printf("  file types:%s\n", formats.empty() ? " none" : "");
    for (const Ost::FileDesc& format : formats) {
      std::printf("    %s  %s\n", FourCC(format.mFileType).c_str(), Utf8(format.mDescription).c_str());
      std::string extensions;
      for (const std::string& e : Extensions(format.mExtensionPatterns)) extensions += (extensions.empty() ? "" : " ") + e;
      std::printf("      extensions: %s\n", extensions.empty() ? "none" : extensions.c_str());
      const std::string flags = FlagNames(format.mFlags);
      std::printf("      flags:      %s%s%s\n", Hex(format.mFlags).c_str(), flags.empty() ? "" : " ",
                  flags.empty() ? "" : ("(" + flags + ")").c_str());
      for (const Ost::FileDescSubType& subType : format.mSubTypes)
        std::printf("      sub-type:   %s  %s\n", FourCC(subType.mCode).c_str(), Utf8(subType.mName).c_str());
    }
  }
}

void PrintJson(const Ost::MediaModuleList& modules) {
  std::string out = "{\"modules\": [";
  bool firstModule = true;
  for (const Kiln::InterfaceRef<Ost::IMediaModule>& module : modules) {
    Kiln::InterfaceRef<Ost::IImporterModulePrivate> priv(module);
    out += firstModule ? "\n  {" : ",\n  {";
    firstModule = false;
    out += "\"title\": " + Json(Utf8(module->GetTitle()));
    out += ", \"matchName\": " + Json(Utf8(module->GetMatchName()));
    if (priv) out += ", \"path\": " + Json(Utf8(priv->GetPluginString()));
    out += ", \"priority\": " + std::to_string(module->GetPriority());
    const Kiln::UInt32 drawType = static_cast<Kiln::UInt32>(module->GetDrawType());
    out += ", \"drawType\": " + Json(FourCC(drawType)) + ", \"drawTypeValue\": " + std::to_string(drawType);
    out += ", \"capabilities\": [";
    bool first = true;
    for (const Capability& c : Capabilities(*module, priv.Get())) {
      out += (first ? "" : ", ") + Json(c.mName);
      first = false;
    }
    out += "], \"fileTypes\": [";
    std::vector<Ost::FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    first = true;
    for (const Ost::FileDesc& format : formats) {
      out += first ? "\n    {" : ",\n    {";
      first = false;
      out += "\"fileType\": " + Json(FourCC(format.mFileType)) + ", \"fileTypeValue\": " + std::to_string(format.mFileType);
      out += ", \"description\": " + Json(Utf8(format.mDescription));
      out += ", \"extensions\": [";
      bool firstExtension = true;
      for (const std::string& e : Extensions(format.mExtensionPatterns)) {
        out += (firstExtension ? "" : ", ") + Json(e);
        firstExtension = false;
      }
      out += "], \"flags\": " + std::to_string(format.mFlags) + ", \"subTypes\": [";
      bool firstSubType = true;
      for (const Ost::FileDescSubType& subType : format.mSubTypes) {
        out += std::string(firstSubType ? "" : ", ") + "{\"code\": " + Json(FourCC(subType.mCode)) +
               ", \"codeValue\": " + std::to_string(subType.mCode) + ", \"name\": " + Json(Utf8(subType.mName)) + "}";
        firstSubType = false;
      }
      out += "]}";
    }
    out += formats.empty() ? "]}" : "\n  ]}";
  }
  out += modules.empty() ? "]}\n" : "\n]}\n";
  std::fputs(out.c_str(), stdout);
}

void LoadPlugins(const Options& options) {
  Ost::PluginLoader::Options scan;
  scan.mFolders = options.mFolders;
  // Held for the scan, so that every plug-in's keys share one open store, and asked whether what is
  // written reaches its file.
  const Kiln::RegistryKey store = Kiln::RegistryKey::Open(u"Wrenfold/Probe");
  if (options.mVerbose) {
    scan.mLog = [&store](const UTF8String& line) {
      // Only a store file keeps a module for the next run.
      static const std::string kCached = " (cached for the next run)";
      std::string text = line;
      if (!store.IsPersistent() && text.size() > kCached.size() &&
          text.compare(text.size() - kCached.size(), kCached.size(), kCached) == 0)
        text.replace(text.size() - kCached.size(), kCached.size(), " (not cached: the capability cache is not written this run)");
      std::fprintf(stderr, "wrenfold-probe: %s\n", text.c_str());
    };
    const UTF8String path = Kiln::RegistryKey::GetDefaultStorePath();
    if (path.empty())
      std::fprintf(stderr, "wrenfold-probe: capability cache (none: kept in memory)\n");
    else if (store.IsPersistent())
      std::fprintf(stderr, "wrenfold-probe: capability cache %s\n", path.c_str());
    else
      std::fprintf(stderr, "wrenfold-probe: capability cache %s, not written this run\n", path.c_str());
  }
  if (options.mFolders.empty() && Ost::PluginLoader::GetPluginFolders().empty())
    Fail("no plug-in folders: set WRENFOLD_PLUGIN_PATH or give --plugin-path");
  const std::vector<Ost::PluginLoader::Entry> entries = Ost::PluginLoader::LoadPlugins(scan);
  for (const Ost::PluginLoader::Entry& entry : entries) {
    if (entry.mOutcome == Ost::PluginLoader::Outcome::kFailed && !options.mVerbose)
      Fail("plug-in not loaded: " + entry.mPath + ": " + entry.mMessage);
  }
}

int List(const Options& options) {
  LoadPlugins(options);
  Kiln::InterfaceRef<Ost::IImporterFactory> factory(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
  if (!factory) {
    Fail("the library has no importer factory");
    return kExitFailure;
  }
  Ost::MediaModuleList modules;
  factory->GetImporterModules(modules);
  if (options.mJson)
    PrintJson(modules);
  else
    PrintText(modules);
  return kExitOk;
}

// Runs one console command with the plug-ins loaded; its output goes to stdout as it is flushed.
int Console(const Options& options) {
  LoadPlugins(options);
  const size_t blank = options.mConsoleText.find(' ');
  const UTF16String name = zepcore::UTF8ToUTF16(options.mConsoleText.substr(0, blank));
  const UTF16String argument =
      blank == std::string::npos ? UTF16String() : zepcore::UTF8ToUTF16(options.mConsoleText.substr(blank + 1));
  zepcore::console::OutputStream out([](std::u16string_view text) { std::fputs(Utf8(UTF16String(text)).c_str(), stdout); });
  const bool known = zepcore::console::CommandRegistry::ExecuteCommand(name, argument, out);
  out.Flush();
  if (!known) {
    Fail("no such console command: " + Utf8(name));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "Try 'wrenfold-probe --help' for more information.\n");
    return kExitUsage;
  }
  if (options.mHelp) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  int status = kExitOk;
  try {
    Wrenfold::Initialize();
  } catch (const std::exception& error) {
    Fail(std::string("the library did not start: ") + error.what());
    return kExitFailure;
  }
  try {
    status = options.mConsole ? Console(options) : List(options);
  } catch (const std::exception& error) {
    Fail(error.what());
    status = kExitFailure;
  }
  Wrenfold::Shutdown();
  std::fflush(stdout);
  return status;
}
