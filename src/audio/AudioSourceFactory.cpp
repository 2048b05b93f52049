#include "audio/AudioSourceFactory.h"

namespace Ost {

Kiln::SInt32 AudioSourceFactory::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (!outInterface) return zepcore::kResult_Failure;
  *outInterface = nullptr;
  if (inID != Kiln::KilnUnknown::GetInterfaceID()) return zepcore::kResult_InterfaceNotFound;
  *outInterface = static_cast<Kiln::KilnUnknown*>(this);
  AddRef();
  return zepcore::kResult_Success;
}

Kiln::InterfaceRef<Kiln::KilnUnknown> AudioSourceFactory::GetSelfRef() {
  return Kiln::InterfaceRef<Kiln::KilnUnknown>(this);
}

}  // namespace Ost

namespace Wrenfold {

void GetAudioSourceFactory(Kiln::InterfaceRef<Ost::AudioSourceFactory>& outFactory) {
  StaticSingleton<Ost::AudioSourceFactory>::Get(outFactory);
}

Kiln::InterfaceRef<Ost::AudioSourceFactory> GetAudioSourceFactory() {
  Kiln::InterfaceRef<Ost::AudioSourceFactory> factory;
  GetAudioSourceFactory(factory);
  return factory;
}

}  // namespace Wrenfold
