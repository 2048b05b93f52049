/*
 * Writes into a media file's XMP which application made it and where its project lies, and later
 * uses that record to start the application again. The embedding functions write the running
 * host's atom or the project path. The invoking functions fill an empty atom with ReadFromXMP,
 * then FindApplication looks for a table row that fits it and whose program can be found. The
 * built-in rows serve both directions: they supply the atoms that are written and the first rows
 * that are searched.
 */
#include "importers/CreatorAtom.h"

#include <fstream>

#include "calder/BinaryData.h"
#include "harrow/MediaInfo.h"
#include "hosting/ImporterFactory.h"
#include "importers/FileImporter.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "os/Launch.h"
#include "ost/IImporterFactory.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/DebugDatabase.h"

namespace Ost {
namespace {

constexpr const char* kCreatorApplicationsSetting = "CREATOR_APPLICATIONS_FILE";
// Neither struct depends on the platform the code runs on: WriteToXMP fills both, and ReadFromXMP
// needs fields from both.
constexpr const char* kWindowsAtom = "windowsAtom";
constexpr const char* kMacAtom = "macAtom";

// The array size of 5 is four characters plus the terminator, so a code of another length does not
// compile. The first character lands in the highest byte: "odoc" gives 0x6F646F63. The casts to
// unsigned char keep a character above 0x7F from spreading its sign bit over the others.
constexpr Kiln::UInt32 FourCC(const char (&inCode)[5]) {
  return static_cast<Kiln::UInt32>(static_cast<unsigned char>(inCode[0])) << 24 |
         static_cast<Kiln::UInt32>(static_cast<unsigned char>(inCode[1])) << 16 |
         static_cast<Kiln::UInt32>(static_cast<unsigned char>(inCode[2])) << 8 |
         static_cast<Kiln::UInt32>(static_cast<unsigned char>(inCode[3]));
}

// The host applications: what their atoms hold and how they are started.
struct BuiltInRow {
  const char* mExtension;
  // Used twice: written into the atom as its invocation flags, and passed as the one argument of
  // the application's table row.
  const char* mFlags;
  Kiln::UInt32 mApplicationCode;
  Kiln::UInt32 mEventCode;
  // A bare program name, which FindApplication resolves through wfos::FindExecutable before use.
  const char* mProgram;
};
constexpr BuiltInRow kMoraine{".mrnproj", "--edit-original", FourCC("MRNE"), FourCC("odoc"), "moraine"};
constexpr BuiltInRow kFennel{".fnlproj", "--edit-original", FourCC("FNEL"), FourCC("odoc"), "fennel"};
constexpr BuiltInRow kKestrel{".ksproj", "--edit-original", FourCC("KSTR"), FourCC("odoc"), "kestrel"};
constexpr const BuiltInRow* kBuiltInRows[] = {&kMoraine, &kFennel, &kKestrel};

const char* CreatorNS() { return Xmp::SchemaURI(Xmp::Schema::kCreatorAtom); }

// The integer calls of the XMP object take a property path, not a struct and a field name, so the
// path has to be composed first.
std::string FieldPath(const char* inStruct, const char* inField) {
  return TXMPMeta<std::string>::ComposeStructFieldPath(CreatorNS(), inStruct, CreatorNS(), inField);
}

// Empty fields are kept, because a row may leave out its extension or code: "a", tab, tab, "b"
// gives three fields, the middle one empty. An empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& inLine) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = inLine.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(inLine.substr(start, tab - start));
  fields.push_back(inLine.substr(start));
  return fields;
}

// Four characters, or empty for none; anything else names no code.
bool ParseCode(const std::string& inText, Kiln::UInt32& outCode) {
  outCode = 0;
  if (inText.empty()) return true;
  if (inText.size() != 4) return false;
  // Packs in the same byte order as FourCC, so "MRNE" read from the file equals FourCC("MRNE").
  for (char c : inText) outCode = outCode << 8 | static_cast<unsigned char>(c);
  return true;
}

// Two empty extensions do not match. Otherwise an atom without an extension would fit a table row
// that has only a code.
bool SameExtension(const std::string& inA, const std::string& inB) {
  return !inA.empty() && zepcore::utility::EqualsIgnoreCase(inA, inB);
}

}  // namespace

// --- the atom ------------------------------------------------------------------------------------

CreatorAtom::CreatorAtom(const char* inExtension, const char* inFlags, Kiln::UInt32 inApplicationCode,
                         Kiln::UInt32 inEventCode)
    : mApplicationCode(inApplicationCode),
      mEventCode(inEventCode),
      mExtension(inExtension ? inExtension : ""),
      mInvocationFlags(inFlags ? inFlags : "") {}

CreatorAtom::~CreatorAtom() = default;

MoraineEditOriginal::MoraineEditOriginal()
    : CreatorAtom(kMoraine.mExtension, kMoraine.mFlags, kMoraine.mApplicationCode, kMoraine.mEventCode) {}
FennelEditOriginal::FennelEditOriginal()
    : CreatorAtom(kFennel.mExtension, kFennel.mFlags, kFennel.mApplicationCode, kFennel.mEventCode) {}
KestrelEditOriginal::KestrelEditOriginal()
    : CreatorAtom(kKestrel.mExtension, kKestrel.mFlags, kKestrel.mApplicationCode, kKestrel.mEventCode) {}

// Everything is read into locals first, so an atom with a missing field leaves the members as they
// were.
bool CreatorAtom::ReadFromXMP(XMPMetaRef inXMP) {
  std::string extension;
  std::string flags;
  int64_t applicationCode = 0;
  int64_t eventCode = 0;
  const bool found = inXMP->GetProperty(CreatorNS(), FieldPath(kWindowsAtom, "extension").c_str(), &extension) &&
                     inXMP->GetProperty(CreatorNS(), FieldPath(kWindowsAtom, "invocationFlags").c_str(), &flags) &&
                     inXMP->GetProperty_Int64(CreatorNS(), FieldPath(kMacAtom, "applicationCode").c_str(),
                                              &applicationCode) &&
                     inXMP->GetProperty_Int64(CreatorNS(), FieldPath(kMacAtom, "invocationAppleEvent").c_str(),
                                              &eventCode);
  if (!found) return false;
  mExtension = extension;
  mInvocationFlags = flags;
  // Only the low 32 bits are kept, so a code stored as a negative number gives back its bit
  // pattern: -1 becomes 0xFFFFFFFF.
  mApplicationCode = static_cast<Kiln::UInt32>(applicationCode);
  mEventCode = static_cast<Kiln::UInt32>(eventCode);
  std::string tool;
  // A missing tool name does not fail the read; the atom then keeps the name it had, which is
  // empty for a new one.
  if (inXMP->GetProperty(Xmp::SchemaURI(Xmp::Schema::kXMP), "CreatorTool", &tool)) mCreatorTool = tool;
  return true;
}

void CreatorAtom::WriteToXMP(XMPMetaRef inXMP) {
  // Tested before the first write, so a refused atom leaves the XMP unchanged. FindApplication
  // could not match such an atom anyway.
  if (mExtension.empty() && mApplicationCode == 0) throw invalid_creator_atom_exception();
  inXMP->SetStructField(CreatorNS(), kWindowsAtom, CreatorNS(), "extension", mExtension.c_str());
  inXMP->SetStructField(CreatorNS(), kWindowsAtom, CreatorNS(), "invocationFlags", mInvocationFlags.c_str());
  inXMP->SetProperty_Int64(CreatorNS(), FieldPath(kMacAtom, "applicationCode").c_str(), mApplicationCode);
  inXMP->SetProperty_Int64(CreatorNS(), FieldPath(kMacAtom, "invocationAppleEvent").c_str(), mEventCode);
}

std::vector<CreatorAtom::Application> CreatorAtom::GetApplicationTable() {
  std::vector<Application> table;
  for (const BuiltInRow* row : kBuiltInRows)
    table.push_back({row->mExtension, row->mApplicationCode, row->mProgram, {row->mFlags}});
  const UTF8String file = zepcore::debug::DebugDatabase::Instance().GetEntry(kCreatorApplicationsSetting, "");
  if (file.empty()) return table;
  // A file that cannot be opened ends the loop at once and leaves just the built-in rows.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> fields = SplitTabs(line);
    Application row;
    // The size test must come first, since the others index fields 1 and 2. A code that is neither
    // empty nor four characters long drops the whole row.
    if (fields.size() < 3 || !ParseCode(fields[1], row.mApplicationCode) || fields[2].empty()) continue;
    row.mExtension = fields[0];
    if (row.mExtension.empty() && row.mApplicationCode == 0) continue;  // a row that nothing could match
    row.mProgram = fields[2];
    // With exactly three fields, begin() + 3 is the end and the argument list stays empty.
    row.mArguments.assign(fields.begin() + 3, fields.end());
    table.push_back(std::move(row));
  }
  return table;
}

bool CreatorAtom::FindApplication(Application& outApplication) const {
  if (mExtension.empty() && mApplicationCode == 0) return false;
  // The table is a fresh copy that lives as long as the loop, so a row can be changed and moved
  // out of it.
  for (Application& row : GetApplicationTable()) {
    // Either key is enough. A zero code means none, so two zero codes are not a match.
    const bool matches = SameExtension(mExtension, row.mExtension) ||
                         (mApplicationCode != 0 && mApplicationCode == row.mApplicationCode);
    if (!matches) continue;
    row.mProgram = wfos::FindExecutable(row.mProgram);
    // A matching row without a program does not end the search. If "moraine" is not found, a later
    // row from the file for ".mrnproj" can still supply another program.
    if (row.mProgram.empty()) continue;
    outApplication = std::move(row);
    return true;
  }
  return false;
}

// Makes the full search and drops the row. The headless state is tested in Launch, not here.
bool CreatorAtom::CanLaunch() {
  Application application;
  return FindApplication(application);
}

void CreatorAtom::Launch(const UTF16String& inMediaPath) {
  Application application;
  // Searches again instead of relying on an earlier CanLaunch, so that it has the row and the
  // resolved program at hand.
  if (Keel::GetIsHeadless() || !FindApplication(application)) throw launch_failed_exception();
  std::vector<std::string> arguments = application.mArguments;
  // The path follows the row's own arguments as one separate argument, so spaces in it do not
  // split it. An empty path adds nothing.
  if (!inMediaPath.empty()) arguments.push_back(zepcore::UTF16ToUTF8(inMediaPath));
  if (wfos::LaunchApplication(application.mProgram, arguments) != 0) throw launch_failed_exception();
}

// --- exported functions --------------------------------------------------------------------------

void EmbedCreatorAtom(XMPMetaRef inXMP) {
  if (!inXMP) return;
  switch (static_cast<Kiln::SInt32>(Keel::GetApplicationType())) {
    case 1: MoraineEditOriginal().WriteToXMP(inXMP); break;
    case 2: FennelEditOriginal().WriteToXMP(inXMP); break;
    case 5: KestrelEditOriginal().WriteToXMP(inXMP); break;
    default: break;
  }
}

Kiln::SInt32 InvokeEmbeddedCreator(XMPMetaRef inXMP, const UTF16String& inMediaPath) {
  try {
    if (!inXMP) return zepcore::kResult_Failure;
    CreatorAtom atom(nullptr, nullptr, 0, 0);
    // Launch runs only after both tests pass; whatever it or the XMP object throws becomes the
    // failure result below.
    if (!atom.ReadFromXMP(inXMP) || !atom.CanLaunch()) return zepcore::kResult_Failure;
    atom.Launch(inMediaPath);
    return zepcore::kResult_Success;
  } catch (...) {
    return zepcore::kResult_Failure;
  }
}

bool CanInvokeEmbeddedCreator(XMPMetaRef inXMP) {
  if (!inXMP) return false;
  CreatorAtom atom(nullptr, nullptr, 0, 0);
  return atom.ReadFromXMP(inXMP) && atom.CanLaunch();
}

UTF16String GetEmbeddedCreatorName(XMPMetaRef inXMP) {
  if (!inXMP) return {};
  CreatorAtom atom(nullptr, nullptr, 0, 0);
  if (!atom.ReadFromXMP(inXMP) || !atom.CanLaunch()) return {};
  // The name is the XMP creator tool, not the program of the matching row, so it can be empty even
  // for an application that can be launched.
  return zepcore::UTF8ToUTF16(atom.GetCreatorName());
}

void EmbedProjectPath(XMPMetaRef inXMP, const UTF16String& inProjectPath) {
  if (!inXMP) return;
  const char* dynamicMedia = Xmp::SchemaURI(Xmp::Schema::kDynamicMedia);
  inXMP->SetStructField(dynamicMedia, "projectRef", dynamicMedia, "type", "movie");
  // The path shares the struct with the atom's extension but needs no atom. A struct that holds
  // just the path does not satisfy ReadFromXMP.
  inXMP->SetStructField(CreatorNS(), kWindowsAtom, CreatorNS(), "uncProjectPath",
                        zepcore::UTF16ToUTF8(inProjectPath).c_str());
}

UTF16String GetEmbeddedProjectPath(XMPMetaRef inXMP) {
  if (!inXMP) return {};
  std::string path;
  if (!inXMP->GetStructField(CreatorNS(), kWindowsAtom, CreatorNS(), "uncProjectPath", &path)) return {};
  return zepcore::UTF8ToUTF16(path);
}

// Opens the file as media only to get at its XMP packet, then passes the parsed packet to the
// overload above. An exception on the way, such as one from parsing a malformed packet, ends as an
// empty path.
UTF16String GetEmbeddedProjectPath(const UTF16String& inMediaPath) {
  try {
    Kiln::InterfaceRef<ImporterFactory> factory(Kiln::CreateClassInstanceRef(kImporterFactoryClassID));
    if (!factory) return {};
    bool poolFlag = false;
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> media;
    CL::BinaryData prefs;
    MetadataMap metadata;
    const Kiln::SInt32 result = factory->CreateMediaInfo(
        inMediaPath, zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kFrameRate_Audio32000, FrameRect{0, 0, 640, 480},
        zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, media, prefs, metadata, true, false);
    if (result < 0 || !Kiln::InterfaceRef<HW::Deprecated::IMediaMetaData>(media)) return {};
    Kiln::InterfaceRef<FileImporter> importer(media);
    if (!importer) return {};
    CL::BinaryData packet;
    // A negative result and an empty packet are treated alike, so the parser gets only a packet
    // with content.
    if (importer->GetXMPBinary(0, 0, 0, packet) < 0 || packet.IsEmpty()) return {};
    TXMPMeta<std::string> xmp(static_cast<const char*>(packet.GetData()), static_cast<size_t>(packet.GetSize()));
    return GetEmbeddedProjectPath(&xmp);
  } catch (...) {
    return {};
  }
}

}  // namespace Ost
