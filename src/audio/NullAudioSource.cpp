/*
 * Supplies an audio source that has a real stream's channel type and duration but answers each
 * read with silence. Create builds the object and runs Initialize, which takes the format from the
 * source stream and publishes the full duration at once. From then on the three read methods go
 * through one helper and touch neither the stream nor the block cache.
 */
#include "audio/NullAudioSource.h"

#include "zepcore/Contract.h"

namespace Ost {
namespace {

// Marks the buffer as changed after clearing it, and hands back the caller's result code, since
// the read methods report success differently.
Kiln::SInt32 Silence(SN::AudioBuffer& ioBuffer, Kiln::SInt32 inResult) {
  ioBuffer.Zero();
  ioBuffer.ContentChanged();
  return inResult;
}

}  // namespace

Kiln::SInt32 NullAudioSource::Create(Kiln::InterfaceRef<SN::IAudioSource> inSource, const CL::BinaryData& inMediaData,
                                     const zepmediatypes::FrameRate& inTargetRate,
                                     Kiln::InterfaceRef<SN::IAudioSource>& outSource, const UTF16String&,
                                     const UTF16String&, Kiln::UInt64, const Kiln::ImmutableString& inSourceStation) {
  // The reference owns the object from the start, so a failed or throwing Initialize releases it.
  Kiln::InterfaceRef<NullAudioSource> source(new NullAudioSource());
  const Kiln::SInt32 result = source->Initialize(inSource, inMediaData, inTargetRate, inSourceStation);
  if (zepcore::ResultSucceeded(result)) outSource = Kiln::InterfaceRef<SN::IAudioSource>(source);
  return result;
}

Kiln::SInt32 NullAudioSource::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  // Only this class's own ID is answered here, with a reference the caller must release; other
  // IDs, and a null outInterface, go on to the base class.
  if (outInterface && inID == GetInterfaceID()) {
    *outInterface = this;
    AddRef();
    return zepcore::kResult_Success;
  }
  return AudioSourceImpl::QueryInterface(inID, outInterface);
}

Kiln::SInt32 NullAudioSource::Initialize(const Kiln::InterfaceRef<SN::IAudioSource>& inSource,
                                         const CL::BinaryData& inMediaData, const zepmediatypes::FrameRate& inTargetRate,
                                         const Kiln::ImmutableString& inSourceStation) {
  ZEP_INPUT_CONTRACT(inSource != nullptr);
  ZEP_INPUT_CONTRACT(!inSourceStation.IsEmpty());
  mSourceStream = inSource;
  mSourceStation = inSourceStation;
  const Kiln::InterfaceRef<CL::ISource> stream(mSourceStream);
  if (!stream) throw Kiln::NullInterfaceException();
  const zepmediatypes::TickTime duration = stream->GetDuration();
  // The base takes the target rate, not the stream's own, while channel type and duration come
  // from the stream. It must succeed before the duration is published and the cache is sized.
  const Kiln::SInt32 result = AudioSourceImpl::Initialize(mSourceStream->GetChannelType(), inTargetRate, duration);
  if (zepcore::ResultFailed(result)) {
    PostError(result, GetStationName());
    return result;
  }
  mMediaData = inMediaData;
  // The whole stream counts as available; the cache stays empty.
  SetPublishedConformedDuration(duration);
  GetBlockCache()->Resize(GetBlockCount());
  // Create passes this code on, so its callers should test for success in general and not compare
  // with kResult_Success.
  return zepcore::kResult_SuccessNoResult;
}

Kiln::SInt32 NullAudioSource::ReadCachedAudio(zepmediatypes::TickTime, SN::AudioBuffer& ioBuffer) {
  return Silence(ioBuffer, zepcore::kResult_Success);
}

Kiln::SInt32 NullAudioSource::ReadCachedAudioReentrant(zepmediatypes::TickTime, SN::AudioBuffer& ioBuffer) {
  return Silence(ioBuffer, zepcore::kResult_Success);
}

// Unlike the cached reads, this reports kResult_SuccessNoResult, although the buffer has been
// filled with silence.
Kiln::SInt32 NullAudioSource::GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime, bool) {
  return Silence(ioBuffer, zepcore::kResult_SuccessNoResult);
}

}  // namespace Ost
