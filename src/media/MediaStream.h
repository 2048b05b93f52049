#pragma once
// The public face of a clip's stream: a small counted object the clip makes each time a caller asks
// for a stream. It forwards to the internal stream and keeps the clip (and so the stream's place in
// it) alive while it lives.
#include <boost/function.hpp>

#include "media/MediaSDKStream.h"

namespace Wrenfold {

class IMediaStream : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{9413EA14-81A8-44A0-9E22-4B75B4151A7B}")

  // Never set: state 4, not valid.
  virtual OptionalValue<zepcore::utility::Guid> GetPrimaryGuid() = 0;
  virtual OptionalValue<zepcore::utility::Guid> GetSecondaryGuid() = 0;
  // CL::kMediaType_Audio or CL::kMediaType_Video.
  virtual zepcore::utility::Guid GetMediaType() = 0;
  // The stream's properties object itself, refilled by every record; empty when there is none.
  virtual Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() = 0;
  // 0 and not valid before the first record; then the number of sources.
  virtual OptionalValue<Kiln::UInt64> GetSourceCount() = 0;
  // A new public source over the internal source at the index, owned by this stream; empty past the
  // list or before the first record.
  virtual Kiln::InterfaceRef<IMediaSource> GetSource(Kiln::UInt64 inIndex) = 0;
  // As MediaSDKStream::RequestOperation.
  virtual Kiln::SInt32 RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                        Kiln::SInt64& outOperationID) = 0;
};

class MediaStream final : public IMediaStream {
  KILN_IMPLEMENT_UNKNOWN(IMediaStream, MediaStream)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{3FE31B27-7064-49E9-A83F-D2401873F7E2}")

  // Once, right after construction: the internal stream and the clip that made this object.
  void Initialize(const Kiln::InterfaceRef<MediaSDKStream>& inStream, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner);

  OptionalValue<zepcore::utility::Guid> GetPrimaryGuid() override { return Stream().GetPrimaryGuid(); }
  OptionalValue<zepcore::utility::Guid> GetSecondaryGuid() override { return Stream().GetSecondaryGuid(); }
  zepcore::utility::Guid GetMediaType() override { return Stream().GetMediaType(); }
  Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() override { return Stream().GetProperties(); }
  OptionalValue<Kiln::UInt64> GetSourceCount() override { return Stream().GetSourceCount(); }
  Kiln::InterfaceRef<IMediaSource> GetSource(Kiln::UInt64 inIndex) override {
    return CreateMediaSource(Stream().GetSDKSource(inIndex), Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IMediaStream*>(this)));
  }
  Kiln::SInt32 RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                Kiln::SInt64& outOperationID) override {
    return Stream().RequestOperation(inPublicMask, inCompletion, outOperationID);
  }

  // The internal stream; Kiln::NullInterfaceException before Initialize.
  MediaSDKStream& Stream() const { return *mStream; }
  const Kiln::InterfaceRef<Kiln::KilnUnknown>& GetOwner() const { return mOwner; }

 private:
  Kiln::InterfaceRef<MediaSDKStream> mStream;
  Kiln::InterfaceRef<Kiln::KilnUnknown> mOwner;
};

}  // namespace Wrenfold
