#include "pictor/KPix.h"

#include "VideoFrameImpl.h"
#include "pictor/PixelFormats.h"

namespace PT {

namespace {

// Tells this library's KPix handles from any other owner's.
const char kOwnerTag = 0;

void ReleaseFrame(void* owner) { static_cast<VideoFrame*>(owner)->Release(); }

KPix* NewKPix(VideoFrame* frame) {
  if (!frame) return nullptr;
  const Kiln::UInt32 sdkFormat = HWToSDKPixelFormat(frame->GetPixelFormat());
  const ksPixBufferDesc desc{frame->GetPixels(), frame->GetRowBytes(), frame->Width(), frame->Height(),
                             sdkFormat, frame, &kOwnerTag, &ReleaseFrame};
  frame->AddRef();
  KPix* pix = KsNewPixBuffer(&desc);
  if (!pix) frame->Release();
  return pix;
}

// The maker behind the SDK's kpixNew.
int32_t NewPluginKPix(int32_t width, int32_t height, uint32_t sdkFormat, KPix** outPix) {
  const zepmediatypes::PixelFormat format = SDKToHWPixelFormat(sdkFormat);
  if (!IsStandardHWPixelFormat(format)) return kKsPixErr_BadParameter;
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  if (CreateVideoFrame(frame, format, Kiln::UInt32(width), Kiln::UInt32(height), zepmediatypes::kPixelAspectRatio_Square,
                       false, false) < 0)
    return kKsPixErr_OutOfMemory;
  *outPix = NewKPix(VideoFrame::From(frame.Get()));
  return *outPix ? kKsPixErr_None : kKsPixErr_OutOfMemory;
}

const ksPixBufferHost kHost{&NewPluginKPix};

// Installed while the library is loaded, so plug-ins can make buffers from the host's start on.
struct HostInstaller {
  HostInstaller() { KsSetPixBufferHost(&kHost); }
  ~HostInstaller() { KsSetPixBufferHost(nullptr); }
} sInstaller;

VideoFrame* FrameOf(KPix* pix) { return static_cast<VideoFrame*>(KsGetPixBufferOwner(pix, &kOwnerTag)); }

}  // namespace

KPix* NewKPixFromVideoFrame(const Kiln::InterfaceRef<CL::IVideoFrame>& frame) {
  return NewKPix(VideoFrame::From(frame.Get()));
}

KPix* NewKPixFromVideoMemoryAccess(const Kiln::InterfaceRef<IVideoFrameMemoryAccess>& access) {
  return NewKPixFromVideoFrame(Kiln::InterfaceRef<CL::IVideoFrame>(access));
}

void DisposeKPixFromVideoFrame(KPix* pix) { kpixDispose(pix); }

Kiln::InterfaceRef<CL::IVideoFrame> GetVideoFrameFromKPix(KPix* pix) {
  return Kiln::InterfaceRef<CL::IVideoFrame>(FrameOf(pix));
}

Kiln::InterfaceRef<Kiln::KilnUnknown> GetKPixHandFrameMapping(KPix* pix) {
  VideoFrame* frame = FrameOf(pix);
  return Kiln::InterfaceRef<Kiln::KilnUnknown>(frame ? static_cast<CL::IVideoFrame*>(frame) : nullptr);
}

}  // namespace PT
