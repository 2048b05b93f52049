#pragma once
// Plug-in pixel buffers (KPix, declared by the plug-in SDK header) over the library's frames. A KPix
// holds a reference to its frame; the frame outlives the KPix as long as someone else holds one.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include "pictor/VideoFrame.h"

namespace PT {

// A new KPix over the frame's pixels, or null (no frame, a frame of another kind, no memory).
KPix* NewKPixFromVideoFrame(const Kiln::InterfaceRef<CL::IVideoFrame>& frame);
KPix* NewKPixFromVideoMemoryAccess(const Kiln::InterfaceRef<IVideoFrameMemoryAccess>& access);
// Frees a KPix made here or by kpixNew; the frame survives while referenced elsewhere.
void DisposeKPixFromVideoFrame(KPix* pix);
// A counted reference to the frame behind a KPix of this library; empty for any other.
Kiln::InterfaceRef<CL::IVideoFrame> GetVideoFrameFromKPix(KPix* pix);
Kiln::InterfaceRef<Kiln::KilnUnknown> GetKPixHandFrameMapping(KPix* pix);

}  // namespace PT
