#include "audio/AudioSourceFactory.h"

namespace Wrenfold {

void GetAudioSourceFactory(Kiln::InterfaceRef<Ost::AudioSourceFactory>& outFactory) {
  StaticSingleton<Ost::AudioSourceFactory>::Get(outFactory);
}

Kiln::InterfaceRef<Ost::AudioSourceFactory> GetAudioSourceFactory() { return StaticSingleton<Ost::AudioSourceFactory>::Get(); }

}  // namespace Wrenfold
