#pragma once
// The back end's factory of audio sources rendered from an audio renderable.
#include "harrow/IAudioRenderable.h"
#include "kiln/KilnUnknown.h"
#include "sonnet/AudioSource.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace HW::Deprecated {

// Each create operation answers the new source through outSource, empty when it could not be made.
class ISourceFactory : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{8CB557CD-DF46-4F00-9260-857E0FDC6572}")

  virtual void CreateSource(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                            Kiln::InterfaceRef<IAudioRenderable> inRenderable, zepmediatypes::TickTime inDuration,
                            zepmediatypes::TickTime inStartTime, zepmediatypes::FrameRate inSampleRate,
                            const UTF16String& inDisplayName) = 0;
  // At a given path.
  virtual void CreateSourceAtPath(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                                  Kiln::InterfaceRef<IAudioRenderable> inRenderable, zepmediatypes::TickTime inDuration,
                                  zepmediatypes::FrameRate inSampleRate, const UTF16String& inDisplayName,
                                  const UTF16String& inFilePath) = 0;
  // The source of an earlier render at the path, when it still holds the renderable's content.
  virtual void ReopenSourceAtPath(Kiln::InterfaceRef<SN::IAudioSourceFile>& outSource,
                                  Kiln::InterfaceRef<IAudioRenderable> inRenderable, zepmediatypes::TickTime inDuration,
                                  zepmediatypes::FrameRate inSampleRate, const UTF16String& inDisplayName,
                                  const UTF16String& inFilePath) = 0;
  virtual Kiln::InterfaceRef<ISourceFactory> GetSelfRef() = 0;
};

}  // namespace HW::Deprecated
