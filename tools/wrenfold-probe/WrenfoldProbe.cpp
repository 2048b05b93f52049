// wrenfold-probe: the command-line host. It starts the library, loads the importer plug-ins of the
// plug-in folders and reports what the library learnt about them, or what it learns of media files
// opened through them.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wrenfold/Hosting.h"
#include "wrenfold/Media.h"
#include "wrenfold/Wrenfold.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

namespace {

// Turns the command line into an Options value, starts the library, runs the one action the
// options select and shuts the library down again. Each action loads the plug-ins first, then asks
// the library and hands the answer to a printer for text or JSON on stdout, or to the PNG writer.
// Errors are told on stderr through Fail and become the exit status. The actions trust the checks
// of ParseOptions: those for a single file take the front of the file list without looking whether
// there is one.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
// Returned before the library is started, when ParseOptions refuses the command line.
constexpr int kExitUsage = 2;

// Repeats defaults and limits that are set elsewhere: 1024 and 256 in Options, 65536 and 16384 in
// ParseOptions. Change them together.
constexpr const char* kUsage =
    "Usage: wrenfold-probe --list [--json] [--verbose] [--plugin-path DIRS]\n"
    "       wrenfold-probe --console \"COMMAND [ARGS]\" [--verbose] [--plugin-path DIRS]\n"
    "       wrenfold-probe FILE... [--json] [--verbose] [--road any|media] [--plugin-path DIRS]\n"
    "       wrenfold-probe FILE --frame SECONDS --output PICTURE.png [--plugin-path DIRS]\n"
    "       wrenfold-probe FILE --conform RATE [--plugin-path DIRS]\n"
    "       wrenfold-probe FILE --waveform PICTURE.png [--width N] [--height N] [--plugin-path DIRS]\n"
    "\n"
    "Starts the Wrenfold library, loads the importer plug-ins of the plug-in folders and prints\n"
    "what it learnt about them.\n"
    "\n"
    "Given files, it opens each through the plug-ins as an editing application does and prints, per\n"
    "file, a [STREAM] section for each stream (video first) and a [FORMAT] section, key=value lines\n"
    "(a backslash, a line break or another control character in a value is written as an escape:\n"
    "\\\\, \\n, \\xHH); timecode and XMP metadata are TAG: lines of the format. With --json, one\n"
    "document {\"files\": [{\"streams\": [...], \"format\": {...}} or {\"filename\": ..., \"error\": {...}}]}.\n"
    "A file that cannot be opened is named on stderr with the reason; the others are still printed.\n"
    "\n"
    "  -l, --list            print every importer module and media-importer module: title, kind,\n"
    "                        priority, file types, extensions and capabilities\n"
    "      --json            print the list or the files as JSON\n"
    "      --console TEXT    run a command of the library's debug console (the text up to the first\n"
    "                        blank names it, the rest is its argument) and print its output, e.g.\n"
    "                        --console \"Ost.DumpImporterList x\"\n"
    "  -v, --verbose         tell on stderr, per plug-in, whether it was loaded or taken from the\n"
    "                        capability cache\n"
    "      --plugin-path DIRS  plug-in folders, absolute, separated by ':' (default: the setting\n"
    "                        WRENFOLD_PLUGIN_PATH, then the installation's plug-in folder\n"
    "                        <library folder>/wrenfold/plugins)\n"
    "      --frame SECONDS   with one file and --output: write the picture the library serves at\n"
    "                        that time of its first video stream (a time past the end gives the\n"
    "                        last frame) as an 8-bit RGBA PNG\n"
    "      --output FILE     the PNG --frame writes\n"
    "      --conform RATE    with one file: conform the audio of its first audio stream to RATE samples\n"
    "                        per second into the media cache (32-bit float blocks, .cfa, with a peak\n"
    "                        file, .pek), unless an earlier conform left it there whole; prints\n"
    "                        cfa=PATH, pek=PATH and conformed=1 (0 when the earlier pair was taken),\n"
    "                        with the progress on stderr when that is a terminal\n"
    "      --waveform FILE   with one file: draw the waveform of its first audio stream over its\n"
    "                        whole duration as an 8-bit RGBA PNG, one lane per channel (the first at\n"
    "                        the top), each column from the smallest to the largest sample it covers\n"
    "      --width N         columns of the waveform (default 1024, at most 65536)\n"
    "      --height N        rows of the waveform, shared by the lanes (default 256, at most 16384)\n"
    "      --road ROAD       which modules open the files: any (default: importer plug-ins, and\n"
    "                        media-importer modules where no importer plug-in claims a file) or media\n"
    "                        (media-importer modules only)\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the library's version and exit\n"
    "\n"
    "Settings: WRENFOLD_PLUGIN_PATH (plug-in folders searched first), WRENFOLD_REGISTRY_PATH (the capability cache,\n"
    "default $XDG_CACHE_HOME/wrenfold/registry.sqlite3), WRENFOLD_MEDIA_CACHE_DIR (the media cache, default\n"
    "$XDG_CACHE_HOME/wrenfold/media-cache).\n"
    "Exit status: 0 on success, 1 when the library cannot be started, the console command is\n"
    "unknown or fails, or a file cannot be opened, 2 on a usage error.\n";

// The initial values mean that no action was chosen; ParseOptions refuses a command line that
// leaves it so, unless help or the version was asked for.
struct Options {
  bool mList = false;
  bool mJson = false;
  bool mVerbose = false;
  bool mHelp = false;
  bool mVersion = false;
  // A flag of its own, since the command text may be empty. mFrame has the same reason: 0 is a
  // valid time. mOutput and mWaveform need none, because the parser refuses empty names for them.
  bool mConsole = false;
  std::string mConsoleText;
  bool mFrame = false;
  double mFrameSeconds = 0;
  bool mConform = false;
  double mConformRate = 0;
  std::string mOutput;
  std::string mWaveform;
  uint32_t mWidth = 1024;
  uint32_t mHeight = 256;
  // The sizes have defaults, so their values cannot tell whether --width or --height was given.
  bool mSizeGiven = false;
  std::vector<std::string> mFolders;
  std::vector<std::string> mFiles;
  Wrenfold::MediaRoad mRoad = Wrenfold::MediaRoad::kAny;
};

// Prints and returns; the caller decides on the exit status.
void Fail(const std::string& message) { std::fprintf(stderr, "wrenfold-probe: %s\n", message.c_str()); }

// Reads the arguments in one pass and then checks which of them go together. On false the reason
// has already been printed and out may be half filled.
bool ParseOptions(int argc, char** argv, Options& out) {
  // Remembers that the option was there, so that a value naming no folder can be told from no
  // option at all.
  bool pathGiven = false;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument counts as a file, while a lone "-" goes on to the options and is refused
    // as unknown. A file whose name begins with a dash has to follow "--".
    if (onlyFiles || arg.empty() || arg.front() != '-') {
      out.mFiles.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-l" || arg == "--list") {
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
      // The next argument is taken as it is, even when it starts with a dash.
      out.mConsoleText = argv[++i];
    } else if (arg == "--frame") {
      char* end = nullptr;
      // A missing value becomes the empty text, which the check below refuses with the same
      // message as a bad one.
      const char* text = i + 1 < argc ? argv[i + 1] : "";
      const double seconds = std::strtod(text, &end);
      // The empty text needs its own test, because strtod stops at once and *end is then '\0', as
      // after a good number. "1.5s" fails on the rest behind the number, "nan" and "inf" fail as
      // not finite, and so does "1e999", which overflows to infinity.
      if (*text == '\0' || *end != '\0' || !std::isfinite(seconds) || seconds < 0) {
        Fail("option --frame needs a time in seconds, 0 or more");
        return false;
      }
      ++i;
      out.mFrame = true;
      out.mFrameSeconds = seconds;
    } else if (arg == "--conform") {
      char* end = nullptr;
      const char* text = i + 1 < argc ? argv[i + 1] : "";
      const double rate = std::strtod(text, &end);
      // A rate may have a fraction, such as 47952.048; it has to lie between 1 and ten million.
      if (*text == '\0' || *end != '\0' || !std::isfinite(rate) || rate < 1 || rate > 1e7) {
        Fail("option --conform needs a sample rate in samples per second");
        return false;
      }
      ++i;
      out.mConform = true;
      out.mConformRate = rate;
    } else if (arg == "--waveform" || arg == "--output") {
      // An empty name is refused because emptiness later means that the option was not given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        Fail("option " + arg + " needs a file");
        return false;
      }
      (arg == "--output" ? out.mOutput : out.mWaveform) = argv[++i];
    } else if (arg == "--width" || arg == "--height") {
      const bool width = arg == "--width";
      const unsigned long limit = width ? 65536 : 16384;
      char* end = nullptr;
      const char* text = i + 1 < argc ? argv[i + 1] : "";
      // strtoul sets errno on overflow but does not clear it on success, so an older error would
      // look like a failure of this call.
      errno = 0;
      const unsigned long value = std::strtoul(text, &end, 10);
      // The first character has to be a digit, since strtoul by itself skips blanks and takes a
      // sign, and turns a negative number into a large positive one. "12px" fails on the rest, 0
      // and values above the limit on the range.
      if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value == 0 || value > limit) {
        Fail("option " + arg + " needs a whole number from 1 to " + std::to_string(limit));
        return false;
      }
      ++i;
      (width ? out.mWidth : out.mHeight) = static_cast<uint32_t>(value);
      out.mSizeGiven = true;
    } else if (arg == "--road") {
      const std::string road = i + 1 < argc ? argv[i + 1] : "";
      if (road != "media" && road != "any") {
        Fail("option --road needs \"media\" or \"any\"");
        return false;
      }
      ++i;
      out.mRoad = road == "media" ? Wrenfold::MediaRoad::kMediaImporter : Wrenfold::MediaRoad::kAny;
    } else if (arg == "-h" || arg == "--help") {
      out.mHelp = true;
    } else if (arg == "--version") {
      out.mVersion = true;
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
      // Folders of a repeated option are added to the earlier ones. One relative folder refuses
      // the whole command line.
      for (std::string& folder : Wrenfold::SplitPluginFolderList(value)) {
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
  // Help and version skip the checks of combinations below, but not the errors found in the pass
  // above: "--help --frame" is still refused for the missing time.
  if (out.mHelp || out.mVersion) return true;
  if (pathGiven && out.mFolders.empty()) {
    Fail("option --plugin-path names no folder");
    return false;
  }
  if (out.mList && out.mConsole) {
    Fail("give either --list or --console");
    return false;
  }
  if (!out.mFiles.empty() && (out.mList || out.mConsole)) {
    Fail(std::string("files cannot be given with ") + (out.mList ? "--list" : "--console"));
    return false;
  }
  // True when exactly one of the two was given, since one side is "has a time" and the other "has
  // an output name".
  if (out.mFrame != !out.mOutput.empty()) {
    Fail("give --frame and --output together");
    return false;
  }
  // The count of one is what lets WritePicture take the front of the file list.
  if (out.mFrame && (out.mFiles.size() != 1 || out.mJson)) {
    Fail("--frame reads one file and prints no JSON");
    return false;
  }
  if (out.mConform && (out.mFiles.size() != 1 || out.mJson || out.mFrame)) {
    Fail("--conform conforms one file and prints no JSON");
    return false;
  }
  if (!out.mWaveform.empty() && (out.mFiles.size() != 1 || out.mJson || out.mFrame)) {
    Fail("--waveform reads one file, prints no JSON and is no --frame");
    return false;
  }
  if (out.mSizeGiven && out.mWaveform.empty()) {
    Fail("--width and --height go with --waveform");
    return false;
  }
  if (!out.mList && !out.mConsole && out.mFiles.empty()) {
    // The first text is for command lines such as "--json" alone, which modify an action without
    // naming one.
    Fail(argc > 1 ? "nothing to do: give --list, --console or files" : "no action given");
    return false;
  }
  return true;
}

// 'ABCD' for a code of four printable characters, else the number in hex.
std::string FourCC(uint32_t code) {
  std::string text;
  // Takes the highest byte first, so 0x41424344 becomes "ABCD".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    // One unprintable byte turns the whole code into hex: 0x41420000 gives "0x41420000". Bytes
    // from 0x80 up fail in either case: where char is signed they are negative and below 0x20,
    // otherwise they are above 0x7E.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text += c;
  }
  return text;
}

std::string Hex(uint32_t value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", value);
  return hex;
}

// ".ABC" for each "*.ABC" of a pattern list.
std::vector<std::string> Extensions(const std::string& patterns) {
  std::vector<std::string> extensions;
  size_t at = 0;
  while (at < patterns.size()) {
    size_t end = patterns.find(';', at);
    if (end == std::string::npos) end = patterns.size();
    std::string piece = patterns.substr(at, end - at);
    // Drops the leading star alone: "*.mov;*.qt" gives ".mov" and ".qt". A bare "*" and the empty
    // piece between two semicolons leave nothing and are not listed.
    if (!piece.empty() && piece.front() == '*') piece.erase(0, 1);
    if (!piece.empty()) extensions.push_back(piece);
    // Steps over the semicolon. Behind the last piece this lands past the end of the text, which
    // ends the loop.
    at = end + 1;
  }
  return extensions;
}

// Bits without a name here are left out, and the result may be empty. PrintText shows the hex
// value beside the names, so nothing is lost.
std::string FlagNames(uint32_t flags) {
  std::string names;
  const auto add = [&](uint32_t bit, const char* name) {
    if (!(flags & bit)) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(kImpFormat_AudioOnly, "audio only");
  add(kImpFormat_AudioVideo, "audio and video");
  add(kImpFormat_Still, "still");
  add(Wrenfold::kFileTypeFlag_CanWriteToMediaFolder, "writes to media folder");
  add(Wrenfold::kFileTypeFlag_CanWriteMetadata, "metadata writable");
  return names;
}

// A JSON string. Texts from the library are UTF-8, except the bytes of file names that are not: such
// a byte is the library's lone surrogate U+DC00 + byte in UTF-16, and is written as that escape.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    uint32_t codePoint = 0;
    const size_t length = wfplugin::DecodeUTF8(std::string_view(text).substr(at), codePoint);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      out += escaped;
      ++at;
      continue;
    }
    // Valid characters of several bytes are copied unchanged, since JSON may hold UTF-8 directly.
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    ++at;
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

void PrintText(const std::vector<Wrenfold::ImporterModuleInfo>& modules) {
  if (modules.empty()) std::printf("No importer modules.\n");
  for (const Wrenfold::ImporterModuleInfo& module : modules) {
    std::printf("%s\n", module.mTitle.c_str());
    std::printf("  kind:         %s\n", module.mKind.c_str());
    // The path is optional; a module without one gets no line for it.
    if (module.mPath) std::printf("  path:         %s\n", module.mPath->c_str());
    std::printf("  priority:     %d\n", module.mPriority);
    std::printf("  draw type:    %s (%s)\n", FourCC(module.mDrawType).c_str(), Hex(module.mDrawType).c_str());
    std::string caps;
    for (const std::string& c : module.mCapabilities) caps += (caps.empty() ? "" : ", ") + c;
    std::printf("  capabilities: %s\n", caps.empty() ? "none" : caps.c_str());
    const std::vector<Wrenfold::FileTypeInfo>& formats = module.mFileTypes;
    std::printf("  file types:%s\n", formats.empty() ? " none" : "");
    for (const Wrenfold::FileTypeInfo& format : formats) {
      std::printf("    %s  %s\n", FourCC(format.mFileType).c_str(), format.mDescription.c_str());
      std::string extensions;
      for (const std::string& e : Extensions(format.mExtensionPatterns)) extensions += (extensions.empty() ? "" : " ") + e;
      std::printf("      extensions: %s\n", extensions.empty() ? "none" : extensions.c_str());
      const std::string flags = FlagNames(format.mFlags);
      // The built texts live until the end of the whole call, so their c_str() pointers are valid
      // while printf reads them.
      std::printf("      flags:      %s%s%s\n", Hex(format.mFlags).c_str(), flags.empty() ? "" : " ",
                  flags.empty() ? "" : ("(" + flags + ")").c_str());
      for (const Wrenfold::FileSubTypeInfo& subType : format.mSubTypes)
        std::printf("      sub-type:   %s  %s\n", FourCC(subType.mCode).c_str(), subType.mName.c_str());
    }
  }
}

// Builds the whole document as one string and writes it at the end. The "first" flags put a comma
// before each element except the first, so none trails behind the last.
void PrintJson(const std::vector<Wrenfold::ImporterModuleInfo>& modules) {
  std::string out = "{\"modules\": [";
  bool firstModule = true;
  for (const Wrenfold::ImporterModuleInfo& module : modules) {
    out += firstModule ? "\n  {" : ",\n  {";
    firstModule = false;
    out += "\"title\": " + Json(module.mTitle);
    out += ", \"matchName\": " + Json(module.mMatchName);
    out += ", \"kind\": " + Json(module.mKind);
    if (module.mPath) out += ", \"path\": " + Json(*module.mPath);
    out += ", \"priority\": " + std::to_string(module.mPriority);
    // Codes go out both as text and as number, because the text may be the hex form when a
    // character is not printable.
    out += ", \"drawType\": " + Json(FourCC(module.mDrawType)) + ", \"drawTypeValue\": " + std::to_string(module.mDrawType);
    out += ", \"capabilities\": [";
    bool first = true;
    for (const std::string& c : module.mCapabilities) {
      out += (first ? "" : ", ") + Json(c);
      first = false;
    }
    out += "], \"fileTypes\": [";
    const std::vector<Wrenfold::FileTypeInfo>& formats = module.mFileTypes;
    // Used again for the file types; the loop over the capabilities may have left it false.
    first = true;
    for (const Wrenfold::FileTypeInfo& format : formats) {
      out += first ? "\n    {" : ",\n    {";
      first = false;
      out += "\"fileType\": " + Json(FourCC(format.mFileType)) + ", \"fileTypeValue\": " + std::to_string(format.mFileType);
      out += ", \"description\": " + Json(format.mDescription);
      out += ", \"extensions\": [";
      bool firstExtension = true;
      for (const std::string& e : Extensions(format.mExtensionPatterns)) {
        out += (firstExtension ? "" : ", ") + Json(e);
        firstExtension = false;
      }
      out += "], \"flags\": " + std::to_string(format.mFlags) + ", \"subTypes\": [";
      bool firstSubType = true;
      for (const Wrenfold::FileSubTypeInfo& subType : format.mSubTypes) {
        out += std::string(firstSubType ? "" : ", ") + "{\"code\": " + Json(FourCC(subType.mCode)) +
               ", \"codeValue\": " + std::to_string(subType.mCode) + ", \"name\": " + Json(subType.mName) + "}";
        firstSubType = false;
      }
      out += "]}";
    }
    out += formats.empty() ? "]}" : "\n  ]}";
  }
  out += modules.empty() ? "]}\n" : "\n]}\n";
  std::fputs(out.c_str(), stdout);
}

// Has to run after the library is started and before an action asks it about modules or files. A
// plug-in that fails to load is told on stderr and does not change the exit status.
void LoadPlugins(const Options& options) {
  Wrenfold::PluginScan scan;
  std::function<void(const std::string&)> log;
  if (options.mVerbose) {
    // The loader itself says "cached" only when the store keeps the record.
    log = [](const std::string& line) { std::fprintf(stderr, "wrenfold-probe: %s\n", line.c_str()); };
    const std::string& path = scan.GetCachePath();
    if (path.empty())
      std::fprintf(stderr, "wrenfold-probe: capability cache (none: kept in memory)\n");
    else if (scan.IsCacheWritten())
      std::fprintf(stderr, "wrenfold-probe: capability cache %s\n", path.c_str());
    else
      std::fprintf(stderr, "wrenfold-probe: capability cache %s, not written this run\n", path.c_str());
  }
  // A hint and no more: the scan still runs, and the action goes on with the modules the library
  // has.
  if (options.mFolders.empty() && Wrenfold::GetPluginFolders().empty())
    Fail("no plug-in folders: set WRENFOLD_PLUGIN_PATH or give --plugin-path");
  for (const Wrenfold::PluginScanEntry& entry : scan.Run(options.mFolders, log)) {
    // Without --verbose there is no log, so failures are the one outcome told here. With it they
    // are not printed a second time.
    if (entry.mOutcome == Wrenfold::PluginOutcome::kFailed && !options.mVerbose)
      Fail("plug-in not loaded: " + entry.mPath + ": " + entry.mMessage);
  }
}

int List(const Options& options) {
  LoadPlugins(options);
  std::vector<Wrenfold::ImporterModuleInfo> modules;
  // False is an error, an empty list is not: PrintText then says that there are no modules and the
  // status stays 0.
  if (!Wrenfold::GetImporterModules(modules)) {
    Fail("the library has no importer factory");
    return kExitFailure;
  }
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
  // With no blank, find gives npos and substr takes the whole text. With "name a b" the name is
  // "name" and the argument "a b", as the first blank alone splits.
  const std::string name = options.mConsoleText.substr(0, blank);
  const std::string argument = blank == std::string::npos ? std::string() : options.mConsoleText.substr(blank + 1);
  const bool known = Wrenfold::RunConsoleCommand(name, argument, [](std::string_view text) {
    // The view need not end in a null character, which fputs needs, hence the copy into a string.
    std::fputs(std::string(text).c_str(), stdout);
  });
  if (!known) {
    Fail("no such console command: " + name);
    return kExitFailure;
  }
  return kExitOk;
}

// --- media files --------------------------------------------------------------------------------

// A value of a key=value line: backslashes, line breaks and other control characters escaped, so that
// one line stays one entry.
std::string Plain(const std::string& text) {
  std::string out;
  // Read as unsigned, so that the bytes of UTF-8 characters are not taken for negative values
  // below 0x20; they pass through unchanged. A carriage return becomes \x0D and a tab \x09.
  for (const unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// A whole rate without decimals, "44100"; another with three.
std::string Rate(double value) {
  char text[64];
  // A rate is whole when it survives the way to an integer and back: 44100 does, 47952.048 does
  // not and is printed with its three decimals. StreamSections looks for the point to tell the two
  // apart.
  if (value == static_cast<double>(static_cast<int64_t>(value)))
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  else
    std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

const char* SampleFormat(Wrenfold::AudioSampleType type) {
  // There is no default label, so a compiler that warns of unhandled enumerators will name this
  // switch when a type is added. BitsPerSample needs the same addition.
  switch (type) {
    case Wrenfold::AudioSampleType::kInt8: return "s8";
    case Wrenfold::AudioSampleType::kInt16: return "s16";
    case Wrenfold::AudioSampleType::kInt24: return "s24";
    case Wrenfold::AudioSampleType::kInt32: return "s32";
    case Wrenfold::AudioSampleType::kFloat32: return "flt";
    case Wrenfold::AudioSampleType::kFloat64: return "dbl";
    case Wrenfold::AudioSampleType::kUnknown: break;
  }
  return "unknown";
}

int BitsPerSample(Wrenfold::AudioSampleType type) {
  switch (type) {
    case Wrenfold::AudioSampleType::kInt8: return 8;
    case Wrenfold::AudioSampleType::kInt16: return 16;
    case Wrenfold::AudioSampleType::kInt24: return 24;
    // Whole numbers and floats of 32 bits give the same count; the sample format printed beside it
    // tells them apart.
    case Wrenfold::AudioSampleType::kInt32:
    case Wrenfold::AudioSampleType::kFloat32: return 32;
    case Wrenfold::AudioSampleType::kFloat64: return 64;
    case Wrenfold::AudioSampleType::kUnknown: break;
  }
  return 0;
}

const char* ChannelLayout(uint32_t channels) {
  // Judged by the number of channels alone: six are printed as 5.1, four as unknown.
  switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    default: return "unknown";
  }
}

const char* FieldOrderName(Wrenfold::FieldOrder order) {
  switch (order) {
    case Wrenfold::FieldOrder::kProgressive: return "progressive";
    case Wrenfold::FieldOrder::kUpperFirst: return "tt";
    case Wrenfold::FieldOrder::kLowerFirst: return "bb";
    case Wrenfold::FieldOrder::kUnknown: break;
  }
  return "unknown";
}

const char* AlphaName(Wrenfold::AlphaMode mode) {
  switch (mode) {
    case Wrenfold::AlphaMode::kStraight: return "straight";
    case Wrenfold::AlphaMode::kPremultiplied: return "premultiplied";
    case Wrenfold::AlphaMode::kIgnored: return "ignored";
    case Wrenfold::AlphaMode::kNone: break;
  }
  return "none";
}

// Printed as stored, without reducing it: 30000 and 1001 with '/' give "30000/1001".
std::string RatioText(const Wrenfold::Ratio& ratio, char separator) {
  return std::to_string(ratio.mNumerator) + separator + std::to_string(ratio.mDenominator);
}

// "2024-03-01T12:00:00Z".
std::string UTCDate(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[64];
  // A year out of range makes gmtime_r fail, and the plain number of seconds is then printed in
  // place of a date. Second 0 gives "1970-01-01T00:00:00Z".
  if (!gmtime_r(&time, &parts) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return std::to_string(seconds);
  return text;
}

// One entry of a section: the key and its value, the value a JSON number when it is one.
struct Field {
  std::string mKey;
  std::string mValue;
  // Decides whether JsonObject writes the value without quotes, so mValue must then be valid as a
  // JSON number. Number() sees to that by taking an integer.
  bool mNumber = false;
};
using Fields = std::vector<Field>;

Field Number(const std::string& key, int64_t value) { return {key, std::to_string(value), true}; }
Field Text(const std::string& key, const std::string& value) { return {key, value, false}; }

// The streams of a summary, video first, numbered across both kinds.
std::vector<Fields> StreamSections(const Wrenfold::MediaSummary& summary) {
  std::vector<Fields> sections;
  for (const Wrenfold::VideoStreamSummary& video : summary.mVideoStreams) {
    // The index is the number of sections made so far, read before this one is added: two video
    // streams and one audio stream get 0, 1 and 2. Frame counts and durations are stored as text
    // and so stand in quotes in JSON.
    sections.push_back({Number("index", static_cast<int64_t>(sections.size())), Text("codec_type", "video"),
                        Number("width", video.mWidth), Number("height", video.mHeight),
                        Text("sample_aspect_ratio", RatioText(video.mPixelAspectRatio, ':')),
                        Text("field_order", FieldOrderName(video.mFieldOrder)),
                        Text("r_frame_rate", RatioText(video.mFrameRate, '/')),
                        Text("alpha_mode", AlphaName(video.mAlpha)), Number("still", video.mStill ? 1 : 0),
                        Text("nb_frames", std::to_string(video.mDurationFrames)),
                        Text("duration", Decimal(video.mDurationSeconds))});
  }
  for (const Wrenfold::AudioStreamSummary& audio : summary.mAudioStreams) {
    Fields fields{Number("index", static_cast<int64_t>(sections.size())), Text("codec_type", "audio"),
                  Text("sample_fmt", SampleFormat(audio.mSampleType)),
                  Number("bits_per_sample", BitsPerSample(audio.mSampleType)),
                  Text("sample_rate", Rate(audio.mSampleRate)), Number("channels", audio.mChannels),
                  Text("channel_layout", ChannelLayout(audio.mChannels))};
    // The base is one sample, which can be written as a ratio just for a whole rate; another rate
    // gets no such line. At 44100 a duration_ts of 88200 with base 1/44100 is two seconds.
    if (const std::string rate = Rate(audio.mSampleRate); rate.find('.') == std::string::npos)
      fields.push_back(Text("time_base", "1/" + rate));
    fields.push_back(Number("duration_ts", audio.mDurationSamples));
    fields.push_back(Text("duration", Decimal(audio.mDurationSeconds)));
    sections.push_back(std::move(fields));
  }
  return sections;
}

// A four-character code may be padded with blanks: "MOV " is printed as "MOV". The hex form has
// none to lose.
std::string TrimmedFourCC(uint32_t code) {
  std::string text = FourCC(code);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

Fields FormatSection(const std::string& filename, const Wrenfold::MediaSummary& summary) {
  Fields fields{Text("filename", filename),
                Number("nb_streams", static_cast<int64_t>(summary.mVideoStreams.size() + summary.mAudioStreams.size())),
                Text("format_name", TrimmedFourCC(summary.mFileType)),
                Text("format_long_name", summary.mFormatDescription), Text("importer", summary.mModuleTitle)};
  if (summary.mModulePath) fields.push_back(Text("importer_path", *summary.mModulePath));
  fields.push_back(Text("start_time", Decimal(summary.mTimecode.mStartSeconds)));
  fields.push_back(Text("duration", Decimal(summary.mDurationSeconds)));
  return fields;
}

// Timecode and XMP metadata: the format's tags, each only when the file has it.
Fields TagFields(const Wrenfold::MediaSummary& summary) {
  Fields tags;
  // Drops empty values, so a missing tag means that the file gave no text for it.
  const auto add = [&tags](const char* key, const std::string& value) {
    if (!value.empty()) tags.push_back(Text(key, value));
  };
  const Wrenfold::MediaTimecode& timecode = summary.mTimecode;
  add("timecode", timecode.mStart);
  if (timecode.mAlternateStart) add("alternate_timecode", *timecode.mAlternateStart);
  const Wrenfold::MediaXMPProperties& xmp = summary.mXMP;
  add("tape_name", xmp.mTapeName);
  add("alternate_tape_name", xmp.mAlternateTapeName);
  add("log_comment", xmp.mLogComment);
  add("title", xmp.mTitle);
  add("description", xmp.mDescription);
  add("scene", xmp.mScene);
  add("shot_name", xmp.mShotName);
  add("comment", xmp.mComment);
  add("client", xmp.mClient);
  // Whether a date is there is asked of the optional and not of its value, so second 0 is printed
  // too. "good" appears when set and is left out otherwise.
  if (xmp.mShotDate) add("shot_date", UTCDate(*xmp.mShotDate));
  if (xmp.mGood) add("good", "1");
  return tags;
}

// Values go through Plain, so a line break in a title cannot look like a new key or a closing
// section. Keys are written as they are.
void PrintSection(const char* name, const Fields& fields, const Fields& tags = {}) {
  std::string out = std::string("[") + name + "]\n";
  for (const Field& field : fields) out += field.mKey + "=" + Plain(field.mValue) + "\n";
  for (const Field& tag : tags) out += "TAG:" + tag.mKey + "=" + Plain(tag.mValue) + "\n";
  out += std::string("[/") + name + "]\n";
  std::fputs(out.c_str(), stdout);
}

std::string JsonObject(const Fields& fields, const std::string& indent, const std::string& extra = {}) {
  std::string out = "{";
  bool first = true;
  for (const Field& field : fields) {
    out += (first ? "\n" : ",\n") + indent + "  " + Json(field.mKey) + ": " + (field.mNumber ? field.mValue : Json(field.mValue));
    first = false;
  }
  // extra is a finished member such as "tags": {...}, without a comma. It gets one here when
  // fields stand before it.
  if (!extra.empty()) out += (first ? "\n" : ",\n") + indent + "  " + extra;
  return out + "\n" + indent + "}";
}

std::string JsonSummary(const std::string& filename, const Wrenfold::MediaSummary& summary) {
  std::string streams = "[";
  bool first = true;
  for (const Fields& stream : StreamSections(summary)) {
    streams += (first ? "\n      " : ",\n      ") + JsonObject(stream, "      ");
    first = false;
  }
  streams += first ? "]" : "\n    ]";
  // Present even when the file has no tags, then as an object without members, so a reader can
  // rely on the key.
  const std::string tags = "\"tags\": " + JsonObject(TagFields(summary), "      ");
  return "{\n    \"streams\": " + streams + ",\n    \"format\": " + JsonObject(FormatSection(filename, summary), "    ", tags) +
         "\n  }";
}

// A failed file has an "error" member in place of "streams" and "format"; that is how a reader
// tells the two kinds of entry apart.
std::string JsonError(const std::string& filename, const Wrenfold::MediaOpenResult& result) {
  return "{\n    \"filename\": " + Json(filename) + ",\n    \"error\": {\"code\": " + std::to_string(result.mCode) +
         ", \"string\": " + Json(result.mReason) + "}\n  }";
}

// Opens each file in turn; a file that fails is named on stderr and the rest still go out.
int ProbeFiles(const Options& options) {
  LoadPlugins(options);
  int status = kExitOk;
  // Each file's entry goes out as soon as it is read, so a long batch holds only one in memory.
  bool firstEntry = true;
  if (options.mJson) std::fputs("{\"files\": [", stdout);
  // Has a name so that it lives to the end of the function and spans the opening of each file; an
  // unnamed object would be gone after this line.
  const Wrenfold::MediaOpenBatch batch;
  for (const std::string& file : options.mFiles) {
    // Made anew in each round, so nothing of the file before can show up in this one's entry.
    Wrenfold::MediaSummary summary;
    const Wrenfold::MediaOpenResult result = Wrenfold::OpenMediaSummary(file, summary, options.mRoad);
    if (!result.Succeeded()) {
      Fail(file + ": " + result.mReason);
      // Stays set when later files succeed, so one bad file is enough for status 1. In JSON the
      // failure is also an entry of the document.
      status = kExitFailure;
    }
    if (options.mJson) {
      std::fputs(firstEntry ? "\n  " : ",\n  ", stdout);
      std::fputs((result.Succeeded() ? JsonSummary(file, summary) : JsonError(file, result)).c_str(), stdout);
      firstEntry = false;
    } else if (result.Succeeded()) {
      for (const Fields& stream : StreamSections(summary)) PrintSection("STREAM", stream);
      PrintSection("FORMAT", FormatSection(file, summary), TagFields(summary));
    }
  }
  if (options.mJson) std::fputs(firstEntry ? "]}\n" : "\n]}\n", stdout);
  return status;
}

// The picture as an 8-bit RGBA PNG; the file is written beside and moved into place, so a failed
// write leaves no half picture under the name.
bool WritePng(const std::string& path, const Wrenfold::VideoFrameImage& image, std::string& error) {
  // In the same folder as the target, so that the rename stays within one file system and replaces
  // an older picture in one step.
  const std::string scratch = path + ".part";
  std::FILE* file = std::fopen(scratch.c_str(), "wb");
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool written = false;  // set between setjmp and a longjmp of libpng
  // On an error libpng jumps back to this test with a value other than 0, so the block is left and
  // written stays false. The jump runs no destructors, so create no object inside the block that
  // needs one. The setjmp has to stay in this function, whose frame is still live while libpng
  // works.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.mWidth), static_cast<png_uint_32>(image.mHeight), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);  // the library's pixels are B, G, R, A
    // Rows lie without gaps, four bytes to a pixel, so mPixels must hold width times height times
    // 4 bytes. The factors are widened first, because a large picture passes the range of 32 bits.
    for (int32_t y = 0; y < image.mHeight; ++y)
      png_write_row(png, image.mPixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.mWidth) * 4);
    png_write_end(png, info);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose stands first so that the file is closed after a failure too. Its result counts because
  // the last buffered bytes are written here, and a full disk may show up no earlier.
  written = std::fclose(file) == 0 && written;
  if (written && std::rename(scratch.c_str(), path.c_str()) == 0) return true;
  // errno belongs to the rename and is read before the remove below, which could change it.
  error = written ? std::strerror(errno) : "the PNG could not be written";
  std::remove(scratch.c_str());
  return false;
}

// Opens the one file, has inRead make the picture and writes it as a PNG to inPicture.
int WritePicture(const Options& options, const std::string& inPicture,
                 const std::function<Wrenfold::MediaOpenResult(const std::string&, Wrenfold::VideoFrameImage&)>& inRead) {
  LoadPlugins(options);
  const std::string& file = options.mFiles.front();
  Wrenfold::VideoFrameImage image;
  // inRead has to fill the image when it reports success. When it fails nothing is written, and a
  // picture already under that name stays as it was.
  const Wrenfold::MediaOpenResult result = inRead(file, image);
  if (!result.Succeeded()) {
    Fail(file + ": " + result.mReason);
    return kExitFailure;
  }
  std::string error;
  if (!WritePng(inPicture, image, error)) {
    Fail(inPicture + ": " + error);
    return kExitFailure;
  }
  return kExitOk;
}

// The file's audio conformed into the media cache; the progress goes to a terminal on stderr.
int Conform(const Options& options) {
  LoadPlugins(options);
  const std::string& file = options.mFiles.front();
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  // -1 means that nothing was printed yet. It lets 0% appear and keeps the closing line break away
  // when there was no progress line.
  int shown = -1;
  const auto progress = [&](double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    // Prints when the whole percent changes: 0.504 and 0.509 are both 50 and give one update. The
    // carriage return in the text then overwrites the line.
    if (!terminal || percent == shown) return;
    shown = percent;
    std::fprintf(stderr, "\rconforming %s: %3d%%", file.c_str(), percent);
  };
  Wrenfold::AudioConformResult conformed;
  const Wrenfold::MediaOpenResult result = Wrenfold::ConformAudio(file, options.mConformRate, conformed, progress);
  // Ends the progress line first, so that an error message starts on a line of its own.
  if (shown >= 0) std::fputs("\n", stderr);
  if (!result.Succeeded()) {
    Fail(file + ": " + result.mReason);
    return kExitFailure;
  }
  std::printf("cfa=%s\npek=%s\nconformed=%d\n", Plain(conformed.mConformedPath).c_str(),
              Plain(conformed.mPeakPath).c_str(), conformed.mConformed ? 1 : 0);
  return kExitOk;
}

int WriteFrame(const Options& options) {
  return WritePicture(options, options.mOutput, [&](const std::string& file, Wrenfold::VideoFrameImage& image) {
    return Wrenfold::ReadVideoFrame(file, options.mFrameSeconds, image);
  });
}

// The lanes of the channels top to bottom, each column painted from its smallest to its largest
// sample (full scale at the lane's edges) over a dark ground with a mid line.
Wrenfold::VideoFrameImage DrawWaveform(const Wrenfold::AudioWaveformPoints& points, uint32_t width, uint32_t height) {
  Wrenfold::VideoFrameImage image;
  image.mWidth = static_cast<int32_t>(width);
  image.mHeight = static_cast<int32_t>(height);
  // The sizes allowed on the command line reach 65536 x 16384 x 4 bytes, which is 2 to the 32nd,
  // so the product is formed in size_t.
  image.mPixels.assign(static_cast<size_t>(width) * height * 4, 0);
  // Does not check its coordinates; the loops below keep x under width and y under height. The
  // byte order is the one WritePng expects from the library's pictures.
  const auto paint = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* pixel = image.mPixels.data() + (static_cast<size_t>(y) * width + x) * 4;
    pixel[0] = b, pixel[1] = g, pixel[2] = r, pixel[3] = 255;
  };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) paint(x, y, 24, 24, 28);
  const uint32_t lanes = std::max<uint32_t>(1, points.mChannels);
  for (uint32_t c = 0; c < points.mChannels; ++c) {
    // Computed from the whole height each time, so one lane ends where the next begins and the
    // remainder is spread: 256 rows for 3 channels give 0 to 85, 85 to 170 and 170 to 256. The
    // product is formed in 64 bits so that it cannot overflow.
    const uint32_t top = static_cast<uint32_t>(static_cast<uint64_t>(height) * c / lanes);
    const uint32_t bottom = static_cast<uint32_t>(static_cast<uint64_t>(height) * (c + 1) / lanes);
    // With more channels than rows some lanes are empty, and rows - 1 would wrap around.
    // WriteWaveform refuses such a height before it comes here.
    if (bottom <= top) continue;
    const uint32_t rows = bottom - top;
    // Full scale +32767 on the lane's first row, -32767 on its last.
    const auto row = [&](int v) {
      // -32768 is drawn as -32767, so both directions are equally long. In a lane of 128 rows,
      // 32767 lands on row 0, 0 on 63.5 rounded to 64, and -32767 on 127.
      const double at = (32767.0 - std::clamp(v, -32767, 32767)) / 65534.0 * (rows - 1);
      return top + static_cast<uint32_t>(std::lround(at));
    };
    // Painted before the samples, so that they cover it. It remains visible in columns without
    // samples.
    for (uint32_t x = 0; x < width; ++x) paint(x, row(0), 70, 70, 80);
    // Stops at the shorter of the two: columns beyond the points keep the ground and the mid line.
    for (uint32_t x = 0; x < width && x < points.mPoints; ++x) {
      const int high = points.mMaxima[c][x], low = points.mMinima[c][x];
      if (high < low) continue;  // nothing drawn in the column
      // Larger values lie higher up and have smaller row numbers, so the run goes from high down
      // to low. Equal values still paint one pixel, and silence is a line on the middle row.
      for (uint32_t y = row(high); y <= row(low); ++y) paint(x, y, 90, 200, 120);
    }
  }
  return image;
}

int WriteWaveform(const Options& options) {
  return WritePicture(options, options.mWaveform, [&](const std::string& file, Wrenfold::VideoFrameImage& image) {
    Wrenfold::AudioWaveformPoints points;
    // Asks for one point per column, so that a point can be drawn at its own x.
    Wrenfold::MediaOpenResult result = Wrenfold::ReadAudioWaveform(file, options.mWidth, points);
    // With at least as many rows as channels, each lane gets one row or more. The good result is
    // replaced by an error, which WritePicture reports without writing a file.
    if (result.Succeeded() && points.mChannels > options.mHeight)
      result = {-1, std::to_string(points.mChannels) + " channels need a height of at least as many rows"};
    if (result.Succeeded()) image = DrawWaveform(points, options.mWidth, options.mHeight);
    return result;
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Comes before the library is started, so a usage error, the help and the version need no start
  // and no plug-ins.
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "Try 'wrenfold-probe --help' for more information.\n");
    return kExitUsage;
  }
  if (options.mHelp) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.mVersion) {
    std::printf("wrenfold-probe %s\n", Wrenfold::GetLibraryVersion().c_str());
    return kExitOk;
  }
  int status = kExitOk;
  // Kept apart from the second try: when the start itself fails, the function returns without
  // calling Shutdown.
  try {
    Wrenfold::Initialize();
  } catch (const std::exception& error) {
    Fail(std::string("the library did not start: ") + error.what());
    return kExitFailure;
  }
  try {
    // The order matters. Frame, conform and waveform also have a file in the list, so they are
    // asked before the plain probe of files. List needs no test, because ParseOptions leaves
    // nothing else over.
    status = options.mConsole          ? Console(options)
             : options.mFrame          ? WriteFrame(options)
             : options.mConform        ? Conform(options)
             : !options.mWaveform.empty() ? WriteWaveform(options)
             : !options.mFiles.empty() ? ProbeFiles(options)
                                       : List(options);
  } catch (const std::exception& error) {
    // Caught here so that control still reaches Shutdown. By then the action's own objects, such
    // as the scan or the batch, are already destroyed.
    Fail(error.what());
    status = kExitFailure;
  }
  Wrenfold::Shutdown();
  std::fflush(stdout);
  return status;
}
