#include "audio/AudioSourcePool.h"

namespace Ost {

Kiln::SInt32 AudioSourcePool::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  return Kiln::QueryInterfaceHelper<AudioSourcePool, AudioSourcePool>(this, inID, outInterface);
}

Kiln::InterfaceRef<AudioSourcePool> AudioSourcePool::GetSelfRef() { return Kiln::InterfaceRef<AudioSourcePool>(this); }

}  // namespace Ost

namespace Wrenfold {

void GetAudioSourcePool(Kiln::InterfaceRef<Ost::AudioSourcePool>& outPool) {
  StaticSingleton<Ost::AudioSourcePool>::Get(outPool);
}

Kiln::InterfaceRef<Ost::AudioSourcePool> GetAudioSourcePool() {
  Kiln::InterfaceRef<Ost::AudioSourcePool> pool;
  GetAudioSourcePool(pool);
  return pool;
}

}  // namespace Wrenfold
