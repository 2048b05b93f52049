#include "pictor/KPix.h"

#include "VideoFrameImpl.h"
#include "pictor/PixelFormats.h"

namespace PT {

namespace {

// Tells this library's KPix handles from any other owner's.
const char kOwnerTag = 0;

void ReleaseFrame(void* owner) { static_cast<VideoFrame*>(owner)->Release(); }
void RetainFrame(void* owner) { static_cast<VideoFrame*>(owner)->AddRef(); }

KPix* NewKPix(VideoFrame* frame) {
  if (!frame) return nullptr;
  const Kiln::UInt32 sdkFormat = HWToSDKPixelFormat(frame->GetPixelFormat());
  // A plug-in could not tell what the pixels are.
  if (sdkFormat == kKsPixelFormat_None) return nullptr;
  const ksPixBufferDesc desc{frame->GetPixels(), frame->GetRowBytes(), frame->Width(), frame->Height(),
                             sdkFormat, frame, &kOwnerTag, &ReleaseFrame, &RetainFrame};
  frame->AddRef();
  KPix* pix = KsNewPixBuffer(&desc);
  if (!pix) frame->Release();
  return pix;
}

// The maker behind the SDK's kpixNew.
int32_t NewPluginKPix(int32_t width, int32_t height, uint32_t sdkFormat, KPix** outPix) {
  const zepmediatypes::PixelFormat format = SDKToHWPixelFormat(sdkFormat);
  if (!IsStandardHWPixelFormat(format) || Kiln::UInt32(width) > kMaxFrameDimension ||
      Kiln::UInt32(height) > kMaxFrameDimension)
    return kKsPixErr_BadParameter;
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

// The frame behind a KPix of this library, with a reference the caller now holds.
Kiln::InterfaceRef<CL::IVideoFrame> FrameOf(KPix* pix) {
  return Kiln::InterfaceRef<CL::IVideoFrame>::Attach(static_cast<VideoFrame*>(KsGetPixBufferOwner(pix, &kOwnerTag)));
}

}  // namespace

KPix* NewKPixFromVideoFrame(const Kiln::InterfaceRef<CL::IVideoFrame>& frame) {
  return NewKPix(VideoFrame::From(frame.Get()));
}

KPix* NewKPixFromVideoMemoryAccess(const Kiln::InterfaceRef<IVideoFrameMemoryAccess>& access) {
  return NewKPixFromVideoFrame(Kiln::InterfaceRef<CL::IVideoFrame>(access));
}

void DisposeKPixFromVideoFrame(KPix* pix) { kpixDispose(pix); }

Kiln::InterfaceRef<CL::IVideoFrame> GetVideoFrameFromKPix(KPix* pix) { return FrameOf(pix); }

Kiln::InterfaceRef<Kiln::KilnUnknown> GetKPixHandFrameMapping(KPix* pix) {
  const Kiln::InterfaceRef<CL::IVideoFrame> frame = FrameOf(pix);
  return Kiln::InterfaceRef<Kiln::KilnUnknown>(frame.Get());
}

}  // namespace PT
