#pragma once
// A plug-in module of a kind no importer factory makes: a factory takes it and lists it nowhere.
#include "trellis/PluginModule.h"

namespace wftest {

class ForeignPluginModule final : public Ost::IPluginModule {
  KILN_IMPLEMENT_UNKNOWN(Ost::IPluginModule)

 public:
  static Kiln::InterfaceRef<Ost::IPluginModule> Make() { return Kiln::MakeRef<Ost::IPluginModule, ForeignPluginModule>(); }

  UTF16String GetModuleType() override { return u"Foreign"; }
  Kiln::SInt32 Load(Kiln::RegistryKey&, bool&) override { return 0; }
  Kiln::SInt32 LoadFromCache(Kiln::RegistryKey&) override { return 0; }
  Kiln::InterfaceRef<Ost::IPluginModule> GetSelfRef() override { return Kiln::InterfaceRef<Ost::IPluginModule>(this); }
};

}  // namespace wftest
