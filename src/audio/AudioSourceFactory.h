#pragma once
// The audio source factory: a static singleton that builds rendered audio source files for the back
// end. It has no state of its own.
#include <string_view>

#include "hosting/StaticSingleton.h"

namespace Ost {

// The class-factory ID of the audio source factory.
inline const zepcore::utility::Guid kAudioSourceFactoryClassID{std::string_view("{5CC3ADF1-363F-4987-AA9F-D50918CFAE31}")};

// It has no id of its own: it answers Kiln::KilnUnknown only.
class AudioSourceFactory final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(AudioSourceFactory, Kiln::KilnUnknown)

 public:
  virtual Kiln::InterfaceRef<Kiln::KilnUnknown> GetSelfRef() { return Kiln::InterfaceRef<Kiln::KilnUnknown>(this); }
};

}  // namespace Ost

namespace Wrenfold {
// The one audio source factory, made on first use; the class factory hands out the same object.
void GetAudioSourceFactory(Kiln::InterfaceRef<Ost::AudioSourceFactory>& outFactory);
Kiln::InterfaceRef<Ost::AudioSourceFactory> GetAudioSourceFactory();
}  // namespace Wrenfold
