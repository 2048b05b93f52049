#pragma once
// The importer factory as hosts and the rest of the system see it: module registration, module lists
// and file-type questions. Reached with Kiln::CreateClassInstanceRef(kImporterFactoryClassID) and a
// query.
#include <string_view>
#include <vector>

#include "kiln/KilnUnknown.h"
#include "ost/IMediaModule.h"

namespace Ost {

// The class-factory ID of the importer factory.
inline const zepcore::utility::Guid kImporterFactoryClassID{std::string_view("{ABBB22E3-1D4D-4c87-8BFF-3162577F0528}")};

using MediaModuleList = std::vector<Kiln::InterfaceRef<IMediaModule>>;

// Every list appends to the caller's vector without clearing it; an empty module in the factory's
// list throws Kiln::NullInterfaceException.
class IImporterFactory : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{8DB73A9C-526F-4145-B454-98603C920FC2}")

  // Registers a module that is no plug-in module: its formats' extensions and cross references, then
  // the module itself. An empty module throws Kiln::NullInterfaceException.
  virtual void RegisterImporterModule(const Kiln::InterfaceRef<IMediaModule>& inModule) = 0;
  // The modules that open the path's extension, highest priority first, once per file type.
  virtual void GetModulesForPath(MediaModuleList& ioModules, const UTF16String& inPath) = 0;
  // Every registered module, in order of registration.
  virtual void GetImporterModules(MediaModuleList& ioModules) = 0;
  // The modules whose media has no file.
  virtual void GetSyntheticImporterModules(MediaModuleList& ioModules) = 0;
  // The modules with at least one format of the kind.
  virtual void GetStillModules(MediaModuleList& ioModules) = 0;
  virtual void GetAudioOnlyModules(MediaModuleList& ioModules) = 0;
  virtual void GetAudioVideoModules(MediaModuleList& ioModules) = 0;
  // The module of a draw type given as decimal text (also with its bytes reversed), else the best
  // module of the file type of that number; empty when neither exists. Text that does not read as
  // a number reads as 0.
  virtual void FindModuleForIDString(Kiln::InterfaceRef<IMediaModule>& outModule, const UTF16String& inNumber) = 0;
  virtual bool ImporterIsStill(Kiln::SInt32 inFileType) = 0;
  // Whether the file type of the path's extension is a still type; false for an unknown extension.
  virtual bool ImporterIsStillForPath(const UTF16String& inPath) = 0;
  // Whether a no-file module has the draw type given as decimal text, else whether the file type of
  // that number is made by one.
  virtual bool ImporterIsSynthetic(const UTF16String& inNumber) = 0;
  // Importers opened from now on are not pooled; pooled ones stay.
  virtual void StopPoolingImporters() = 0;
};

}  // namespace Ost
