#include "media/MediaImporterFactory.h"

#include <string_view>

#include "kiln/CriticalSection.h"

namespace Wrenfold {
namespace {

// The identity of media-importer modules; anything else offered to AddModule is not ours.
const Kiln::Guid& MediaImporterModuleImplementationID() {
  static const Kiln::Guid sID{std::string_view("{FAC1000C-50E5-4776-B643-E8C75D6445B8}")};
  return sID;
}

// Guards the module list; it outlives every instance.
Kiln::CriticalSection& FactoryLock() {
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
}

}  // namespace

Kiln::SInt32 MediaImporterFactory::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  return Kiln::QueryInterfaceHelper<MediaImporterFactory, Ost::IPluginModuleFactory, MediaImporterFactory>(
      this, inID, outInterface);
}

// Media-importer modules are not built yet, so no library is taken.
void MediaImporterFactory::CreateModule(Kiln::InterfaceRef<Ost::IPluginModule>& outModule,
                                        const Kiln::InterfaceRef<Ost::IPlugin>&) {
  outModule.Reset();
}

void MediaImporterFactory::ProbeModule(Kiln::InterfaceRef<Ost::IPluginModule>& outModule,
                                       const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary, const void*,
                                       Kiln::UInt32& outKind) {
  outKind = 0;
  outModule.Reset();
  if (!inLibrary) throw Kiln::NullInterfaceException();
}

void MediaImporterFactory::AddModule(const Kiln::InterfaceRef<Ost::IPluginModule>& inModule) {
  if (!inModule) return;
  void* probe = nullptr;
  if (inModule->QueryInterface(MediaImporterModuleImplementationID(), &probe) < 0 || !probe) return;
  inModule->Release();  // the answer's reference; the vector takes its own
  Kiln::CriticalSectionLock lock(FactoryLock(), "MediaImporterFactory::AddModule");
  mModules.push_back(inModule);
}

Kiln::InterfaceRef<MediaImporterFactory> MediaImporterFactory::GetSelfRef() {
  return Kiln::InterfaceRef<MediaImporterFactory>(this);
}

void MediaImporterFactory::GetAllModules(std::vector<Kiln::InterfaceRef<Ost::IPluginModule>>& outModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "MediaImporterFactory::GetAllModules");
  outModules = mModules;
}

void GetMediaImporterFactory(Kiln::InterfaceRef<MediaImporterFactory>& outFactory) {
  StaticSingleton<MediaImporterFactory>::Get(outFactory);
}

}  // namespace Wrenfold
