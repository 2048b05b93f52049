/*
 * Pulls consecutive buffers from a renderable, keeping the position as a frame count at the
 * mixer's own rate. The constructor turns the start time into that count, Start checks the setup
 * and fixes the buffer size, and each GetNextBuffer after that renders at the position and moves
 * it on.
 */
#include "osprey/CompilerMixer.h"

#include "calder/MediaTypes.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

CompilerMixer::CompilerMixer(Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable,
                             zepmediatypes::FrameRate inSampleRate, Kiln::UInt32 inChannelType,
                             zepmediatypes::TickTime inStart, Kiln::UInt32)
    : mRenderable(std::move(inRenderable)),
      mSampleRate(inSampleRate),
      mChannelCount(CL::GetChannelCountForChannelType(static_cast<Kiln::SInt32>(inChannelType))),
      mPosition(inSampleRate > zepmediatypes::kFrameRate_Zero ? inStart.ToFrame64(inSampleRate) : 0) {}

CompilerMixer::~CompilerMixer() = default;

Kiln::SInt32 CompilerMixer::Start(Kiln::UInt32 inFramesPerBuffer, const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                                  const Kiln::ImmutableString&) {
  // The abort is looked at only here; it is not kept for GetNextBuffer.
  if (inAbort && inAbort->IsAborted()) return kResult_MixerAborted;
  if (!mRenderable || inFramesPerBuffer == 0 || mChannelCount == 0 || !(mSampleRate > zepmediatypes::kFrameRate_Zero))
    return zepcore::kResult_Failure;
  zepmediatypes::FrameRate rate;
  mRenderable->GetFrameRate(rate);
  if (rate != mSampleRate) return zepcore::kResult_Failure;
  mFramesPerBuffer = inFramesPerBuffer;
  mStarted = true;
  return zepcore::kResult_Success;
}

Kiln::SInt32 CompilerMixer::GetNextBuffer(SN::AudioBuffer& ioBuffer) {
  if (ioBuffer.GetNumChannels() != mChannelCount || ioBuffer.GetNumFrames() != Kiln::SInt64(mFramesPerBuffer))
    ioBuffer.Init(mChannelCount, mFramesPerBuffer);
  if (!mStarted) {
    ioBuffer.Zero();
    return zepcore::kResult_Failure;
  }
  const Kiln::SInt32 result = mRenderable->RenderAudio(zepmediatypes::TickTime(mPosition, mSampleRate), ioBuffer);
  // The position moves on whatever the render answered, so a failed buffer is not asked for again:
  // from frame 1000 with 512 frames per buffer, the next call renders at 1512.
  mPosition += mFramesPerBuffer;
  return result;
}

}  // namespace Ost
