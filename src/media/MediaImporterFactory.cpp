#include "media/MediaImporterFactory.h"

#include <string_view>

namespace Wrenfold {
namespace {

// The identity of media-importer modules; anything else offered to AddModule is not ours.
const Kiln::Guid& MediaImporterModuleImplementationID() {
  static const Kiln::Guid sID{std::string_view("{FAC1000C-50E5-4776-B643-E8C75D6445B8}")};
  return sID;
}

}  // namespace

Kiln::CriticalSection& MediaImporterFactory::FactoryLock() {
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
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

void MediaImporterFactory::GetAllModules(std::vector<Kiln::InterfaceRef<Ost::IPluginModule>>& outModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "MediaImporterFactory::GetAllModules");
  outModules = mModules;
}

void GetMediaImporterFactory(Kiln::InterfaceRef<MediaImporterFactory>& outFactory) {
  StaticSingleton<MediaImporterFactory>::Get(outFactory);
}

}  // namespace Wrenfold
