/*
 * Names the audio subsystem's two stations through function-local statics, each built once on
 * first call even when threads race, and passes messages on to the user-interface thread.
 */
#include "audio/AudioStations.h"

#include "kiln/StationUtils.h"

namespace Ost {

const Kiln::ImmutableString& ConformedAudioStation() {
  static const Kiln::ImmutableString sName("Ost.Station.ConformedAudio");
  return sName;
}

const Kiln::ImmutableString& RenderedAudioSourceStation() {
  static const Kiln::ImmutableString sName("Ost.Station.RenderedAudioSource");
  return sName;
}

Kiln::SInt32 PostAudioMessage(const Kiln::ImmutableString& inStation, const Kiln::Message& inMessage) {
  return Kiln::StationUtils::PostMessageToUIThread(inStation, inMessage, false);
}

}  // namespace Ost
