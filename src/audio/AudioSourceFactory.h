#pragma once
// The audio source factory: a static singleton that builds rendered audio source files for the back
// end. It has no state of its own, so its operations may run on any thread at once.
#include <string_view>

#include "harrow/SourceFactory.h"
#include "hosting/StaticSingleton.h"

namespace Ost {

// The class-factory ID of the audio source factory.
inline const zepcore::utility::Guid kAudioSourceFactoryClassID{std::string_view("{5CC3ADF1-363F-4987-AA9F-D50918CFAE31}")};

class AudioSourceFactory final : public HW::Deprecated::ISourceFactory {
  WRENFOLD_STATIC_SINGLETON(AudioSourceFactory, HW::Deprecated::ISourceFactory)

 public:
  void CreateSource(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                    Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable, zepmediatypes::TickTime inDuration,
                    zepmediatypes::TickTime inStartTime, zepmediatypes::FrameRate inSampleRate,
                    const UTF16String& inDisplayName) override;
  void CreateSourceAtPath(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                          Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable, zepmediatypes::TickTime inDuration,
                          zepmediatypes::FrameRate inSampleRate, const UTF16String& inDisplayName,
                          const UTF16String& inFilePath) override;
  void ReopenSourceAtPath(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                          Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable, zepmediatypes::TickTime inDuration,
                          zepmediatypes::FrameRate inSampleRate, const UTF16String& inDisplayName,
                          const UTF16String& inFilePath) override;
  Kiln::InterfaceRef<HW::Deprecated::ISourceFactory> GetSelfRef() override {
    return Kiln::InterfaceRef<HW::Deprecated::ISourceFactory>(this);
  }
};

}  // namespace Ost

namespace Wrenfold {
// The one audio source factory, made on first use; the class factory hands out the same object.
void GetAudioSourceFactory(Kiln::InterfaceRef<Ost::AudioSourceFactory>& outFactory);
Kiln::InterfaceRef<Ost::AudioSourceFactory> GetAudioSourceFactory();
}  // namespace Wrenfold
