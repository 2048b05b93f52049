/*
 * Wraps the news of background audio work in small objects that take their payload in the
 * constructor and offer getters but no setters. Templates hold the shared payloads, a display name
 * or a renderable, each with or without a fraction done. They pass the final class down to
 * Kiln::MessageImpl as Derived, so two messages with the same payload are still separate types.
 * The final classes built on them add only the inherited constructors.
 */
#pragma once
// The messages the audio subsystem's background work posts to stations (audio/AudioStations.h).
// Each class's ID comes from its type name, computed once on first use.
#include "harrow/IAudioRenderable.h"
#include "kiln/Message.h"
#include <utility>

#include "kiln/Types.h"

namespace Ost {

// A message that carries the display name of the media being worked on.
template <class Derived>
class DisplayNameMessage : public Kiln::MessageImpl<Derived> {
 public:
  // Taken by value and moved, so a temporary string is not copied. The default argument also lets
  // the message be made without a name.
  explicit DisplayNameMessage(UTF16String inDisplayName = {}) : mDisplayName(std::move(inDisplayName)) {}
  const UTF16String& GetDisplayName() const { return mDisplayName; }

 private:
  UTF16String mDisplayName;
};

// ... and the fraction done.
template <class Derived>
class DisplayNameProgressMessage : public DisplayNameMessage<Derived> {
 public:
  // Hands on Derived, not its own type, so the message base sees the final class.
  explicit DisplayNameProgressMessage(UTF16String inDisplayName = {}, float inFractionDone = 0.0f)
      : DisplayNameMessage<Derived>(std::move(inDisplayName)), mFractionDone(inFractionDone) {}
  // The value as the sender gave it; no range is enforced here.
  float GetFractionDone() const { return mFractionDone; }

 private:
  float mFractionDone;
};

// A message that holds a counted reference to the renderable being rendered.
template <class Derived>
class RenderableMessage : public Kiln::MessageImpl<Derived> {
 public:
  // The reference is moved in, so the message takes over the count the parameter holds. The
  // default is an empty reference, which GetRenderable then returns.
  explicit RenderableMessage(Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable = {})
      : mRenderable(std::move(inRenderable)) {}
  // Returns a reference into the message; a receiver that needs the renderable for longer than the
  // message lives has to copy it.
  const Kiln::InterfaceRef<HW::IAudioRenderable>& GetRenderable() const { return mRenderable; }

 private:
  Kiln::InterfaceRef<HW::IAudioRenderable> mRenderable;
};

// The renderable counterpart of DisplayNameProgressMessage, with the same rules for the fraction.
template <class Derived>
class RenderableProgressMessage : public RenderableMessage<Derived> {
 public:
  explicit RenderableProgressMessage(Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable = {},
                                     float inFractionDone = 0.0f)
      : RenderableMessage<Derived>(std::move(inRenderable)), mFractionDone(inFractionDone) {}
  float GetFractionDone() const { return mFractionDone; }

 private:
  float mFractionDone;
};

class AudioConformationStarted final : public DisplayNameMessage<AudioConformationStarted> {
  using DisplayNameMessage::DisplayNameMessage;
};
class AudioConformationProgress final : public DisplayNameProgressMessage<AudioConformationProgress> {
  using DisplayNameProgressMessage::DisplayNameProgressMessage;
};
class AudioConformationFinished final : public DisplayNameMessage<AudioConformationFinished> {
  using DisplayNameMessage::DisplayNameMessage;
};
// Carries no payload, as does AudioConformationInitEnded: the type alone is the news.
class AudioConformationInitStarted final : public Kiln::MessageImpl<AudioConformationInitStarted> {};
class AudioConformationInitEnded final : public Kiln::MessageImpl<AudioConformationInitEnded> {};
class AudioPeakGenerationStarted final : public DisplayNameMessage<AudioPeakGenerationStarted> {
  using DisplayNameMessage::DisplayNameMessage;
};
class AudioPeakGenerationProgress final : public DisplayNameProgressMessage<AudioPeakGenerationProgress> {
  using DisplayNameProgressMessage::DisplayNameProgressMessage;
};
class AudioPeakGenerationFinished final : public DisplayNameMessage<AudioPeakGenerationFinished> {
  using DisplayNameMessage::DisplayNameMessage;
};
class RenderedAudioSourceProcessingStarted final : public RenderableMessage<RenderedAudioSourceProcessingStarted> {
  using RenderableMessage::RenderableMessage;
};
class RenderedAudioSourceProcessingProgress final
    : public RenderableProgressMessage<RenderedAudioSourceProcessingProgress> {
  using RenderableProgressMessage::RenderableProgressMessage;
};
class RenderedAudioSourceProcessingFinished final : public RenderableMessage<RenderedAudioSourceProcessingFinished> {
  using RenderableMessage::RenderableMessage;
};

// Stands apart from the templates because it reports a result code with a text and names no media
// or renderable.
class AudioSourceError final : public Kiln::MessageImpl<AudioSourceError> {
 public:
  explicit AudioSourceError(Kiln::SInt32 inResult = 0, UTF16String inText = {})
      : mResult(inResult), mText(std::move(inText)) {}
  Kiln::SInt32 GetResult() const { return mResult; }
  const UTF16String& GetText() const { return mText; }

 private:
  Kiln::SInt32 mResult;
  UTF16String mText;
};

}  // namespace Ost
