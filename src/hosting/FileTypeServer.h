#pragma once
// Which importer modules open a file type or a path, and in which order. File types are four-character
// codes in signed 32-bit integers. The server has no lock: the importer factory calls every operation
// under its own lock, which also covers the extension cache that the const path query fills.
#include <map>
#include <utility>
#include <vector>

#include "kiln/KilnUnknown.h"
#include "ost/IMediaModule.h"

namespace Ost {

class FileTypeServer {
 public:
  struct CrossReference {
    Kiln::UInt32 mDrawType = 0;
    Kiln::UInt32 mFlags = 0;
    Kiln::InterfaceRef<IMediaModule> mModule;  // never empty
  };

  struct FileTypeInfo {
    std::vector<CrossReference> mCrossReferences;  // in order of registration; the first gives the flags
    std::vector<UTF16String> mExtensions;          // upper case with their dot (".ABC"); duplicates kept
  };

  using ModuleForType = std::pair<Kiln::SInt32, Kiln::InterfaceRef<IMediaModule>>;

  FileTypeServer();
  ~FileTypeServer();
  FileTypeServer(const FileTypeServer&) = delete;
  FileTypeServer& operator=(const FileTypeServer&) = delete;

  void AddExtension(Kiln::SInt32 inFileType, const UTF16String& inExtension);
  // An empty module breaks the input contract and adds no cross reference.
  void AddCrossReference(Kiln::SInt32 inFileType, Kiln::SInt32 inDrawType, Kiln::SInt32 inFlags,
                         Kiln::InterfaceRef<IMediaModule> inModule);

  // The smallest file type listing the extension (any case); 0 when none does.
  Kiln::SInt32 FindFileTypeFromExtension(const UTF16String& inExtension) const;
  // The first extension of the type; empty when the type is unknown or has none.
  UTF16String FindExtensionFromFileType(Kiln::SInt32 inFileType) const;
  // inPriority -1: the module of the highest priority (the earliest of equals); any other value: the first
  // module of exactly that priority.
  Kiln::InterfaceRef<IMediaModule> FindModuleByPriority(Kiln::SInt32 inFileType, Kiln::SInt32 inPriority) const;
  // The best module strictly below inPriority.
  Kiln::InterfaceRef<IMediaModule> FindNextModuleByPriority(Kiln::SInt32 inFileType, Kiln::SInt32 inPriority) const;

  bool ImporterIsStill(Kiln::SInt32 inFileType) const;
  bool ImporterIsAudioOnly(Kiln::SInt32 inFileType) const;
  bool ImporterIsAudioVideo(Kiln::SInt32 inFileType) const;
  bool ImporterCanWriteMetaData(Kiln::SInt32 inFileType) const;
  bool ImporterIsSynthetic(Kiln::SInt32 inFileType) const;

  // Every (file type, module) that opens the path's extension, highest priority first. The answer for
  // an extension is computed once and kept for the server's life.
  void GetPriorityOrderedModulesByFilePath(const UTF16String& inPath, std::vector<ModuleForType>& outModules) const;

 private:
  using PriorityMap = std::multimap<Kiln::SInt32, ModuleForType>;

  // Exact search, then (when asked) the type with its bytes reversed; null when neither is known.
  const FileTypeInfo* FindRecord(Kiln::SInt32 inFileType, bool inRetryReversed) const;
  FileTypeInfo& FindOrCreateRecord(Kiln::SInt32 inFileType);
  void AddCrossReferenceEntry(FileTypeInfo& ioInfo, CrossReference inEntry);
  // Flags of the type's first cross reference.
  bool FirstFlagsHave(Kiln::SInt32 inFileType, Kiln::UInt32 inFlag, bool inRetryReversed) const;
  // Whether one of the module's own formats names the extension.
  static bool ModuleMatchesFileName(const Kiln::InterfaceRef<IMediaModule>& inModule, const UTF16String& inExtension);

  std::map<Kiln::SInt32, FileTypeInfo> mFileTypes;
  mutable std::map<UTF16String, PriorityMap> mExtensionCache;
};

}  // namespace Ost
