#pragma once
// The audio source pool: a static singleton through which every request for the audio of one
// stream at one target rate shares one source. It holds its sources weakly.
#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"

namespace Ost {

class AudioSourcePool final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(AudioSourcePool, AudioSourcePool)

 public:
  // The class's own identity: answers the object itself.
  KILN_INTERFACE_ID("{A361843C-227D-4F1A-AE2C-F3A0BC4E4251}")

  virtual Kiln::InterfaceRef<AudioSourcePool> GetSelfRef() { return Kiln::GetSelfRef(this); }

 private:
  Kiln::CriticalSection mPoolLock;  // guards the entries
};

}  // namespace Ost

namespace Wrenfold {
// The one audio source pool, made on first use.
void GetAudioSourcePool(Kiln::InterfaceRef<Ost::AudioSourcePool>& outPool);
Kiln::InterfaceRef<Ost::AudioSourcePool> GetAudioSourcePool();
}  // namespace Wrenfold
