/*
 * Turns requests for audio sources into RenderedAudioSourceFile objects. The three operations hand
 * their arguments to a static creator of that class and put the result, seen as
 * SN::IAudioSourceFile, into the caller's reference. The two accessors at the end give out the
 * same single factory object, one by filling a reference and one by returning it.
 */
#include "audio/AudioSourceFactory.h"

#include "audio/RenderedAudioSourceFile.h"

namespace Ost {
namespace {

// The created source as the back end takes it: its SN::IAudioSourceFile, or nothing.
Kiln::InterfaceRef<SN::IAudioSourceFile> AsSourceFile(const Kiln::InterfaceRef<RenderedAudioSourceFile>& inSource) {
  return Kiln::InterfaceRef<SN::IAudioSourceFile>(inSource);
}

}  // namespace

// The one request that carries a start time and no file path.
void AudioSourceFactory::CreateSource(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                                      Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable,
                                      zepmediatypes::TickTime inDuration, zepmediatypes::TickTime inStartTime,
                                      zepmediatypes::FrameRate inSampleRate, const UTF16String& inDisplayName) {
  // Whatever outSource referred to before is replaced, also when the creator gives nothing.
  outSource = AsSourceFile(
      RenderedAudioSourceFile::CreateFromGenerator(inRenderable, inDuration, inStartTime, inSampleRate, inDisplayName));
}

// The creator takes the path before the display name, the reverse of this signature. Both are
// UTF16String, so a swap would compile without a warning.
void AudioSourceFactory::CreateSourceAtPath(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                                            Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable,
                                            zepmediatypes::TickTime inDuration, zepmediatypes::FrameRate inSampleRate,
                                            const UTF16String& inDisplayName, const UTF16String& inFilePath) {
  outSource = AsSourceFile(RenderedAudioSourceFile::CreateFromGeneratorAtPath(inFilePath, inDisplayName, inRenderable,
                                                                              inDuration, inSampleRate));
}

// Differs from CreateSourceAtPath only in the creator it calls; the same reversed order of path
// and name applies.
void AudioSourceFactory::ReopenSourceAtPath(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                                            Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable,
                                            zepmediatypes::TickTime inDuration, zepmediatypes::FrameRate inSampleRate,
                                            const UTF16String& inDisplayName, const UTF16String& inFilePath) {
  outSource = AsSourceFile(RenderedAudioSourceFile::ReopenFromGeneratorAtPath(inFilePath, inDisplayName, inRenderable,
                                                                              inDuration, inSampleRate));
}

}  // namespace Ost

namespace Wrenfold {

void GetAudioSourceFactory(Kiln::InterfaceRef<Ost::AudioSourceFactory>& outFactory) {
  StaticSingleton<Ost::AudioSourceFactory>::Get(outFactory);
}

Kiln::InterfaceRef<Ost::AudioSourceFactory> GetAudioSourceFactory() { return StaticSingleton<Ost::AudioSourceFactory>::Get(); }

}  // namespace Wrenfold
