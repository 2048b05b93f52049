#include "audio/AudioSourcePool.h"

namespace Wrenfold {

void GetAudioSourcePool(Kiln::InterfaceRef<Ost::AudioSourcePool>& outPool) {
  StaticSingleton<Ost::AudioSourcePool>::Get(outPool);
}

Kiln::InterfaceRef<Ost::AudioSourcePool> GetAudioSourcePool() { return StaticSingleton<Ost::AudioSourcePool>::Get(); }

}  // namespace Wrenfold
