#pragma once
// The stations of the audio subsystem's background work, registered at library start-up.
#include "kiln/ImmutableString.h"
#include "kiln/Message.h"

namespace Ost {

// Conforming and peak generation; the default of the conform and peak steps.
const Kiln::ImmutableString& ConformedAudioStation();
// Rendered audio; the default of the render step.
const Kiln::ImmutableString& RenderedAudioSourceStation();

// Hands a clone of the message to the station's listeners, later, on the user-interface thread; the
// caller's message may go away at once. Answers the posting's result.
Kiln::SInt32 PostAudioMessage(const Kiln::ImmutableString& inStation, const Kiln::Message& inMessage);

}  // namespace Ost
