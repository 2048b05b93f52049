#pragma once
// The importer factory as hosts and the rest of the system see it: module lists and file-type
// questions. Reached with Kiln::CreateClassInstanceRef(kImporterFactoryClassID) and a query.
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

  // Every registered module, in order of registration.
  virtual void GetImporterModules(MediaModuleList& ioModules) = 0;
  // The modules whose media has no file.
  virtual void GetSyntheticImporterModules(MediaModuleList& ioModules) = 0;
  // The modules with at least one format of the kind.
  virtual void GetStillModules(MediaModuleList& ioModules) = 0;
  virtual void GetAudioOnlyModules(MediaModuleList& ioModules) = 0;
  virtual void GetAudioVideoModules(MediaModuleList& ioModules) = 0;
};

}  // namespace Ost
