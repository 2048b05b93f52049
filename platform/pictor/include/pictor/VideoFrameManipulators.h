#pragma once
// Operations on the pixels of frames. Results: negative is failure.
#include "pictor/VideoFrame.h"

namespace PT::VideoFrameManipulators {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

// Alpha set to full or inverted, in place.
Kiln::SInt32 OpaqueAlpha(const FrameRef& frame);
Kiln::SInt32 InvertAlpha(const FrameRef& frame);
// The smallest rectangle that holds every pixel whose alpha is not 0; the empty rectangle when the
// frame is fully transparent.
Kiln::SInt32 CalculateAlphaBounds(const FrameRef& frame, FrameRect& outBounds);

// The whole source into the whole destination, converting the format and scaling as needed.
Kiln::SInt32 CopyFrame(const FrameRef& source, const FrameRef& destination, zepmediatypes::RenderQuality quality);

enum : Kiln::SInt32 { kCopyRect_Default = 3 };
// A rectangle of the source into a rectangle of the destination. Both must lie inside their frames.
// Below kRenderQuality_High the nearest source pixel is taken; from it on, a bilinear filter when
// enlarging and an area average when reducing, per direction. Custom formats are copied only as
// they are, same format, same size.
Kiln::SInt32 CopyRect(const FrameRef& source, const FrameRect& sourceRect, const FrameRef& destination,
                      const FrameRect& destinationRect, zepmediatypes::RenderQuality quality,
                      Kiln::SInt32 options = kCopyRect_Default);

// Each row of the field given (kDeinterlace_KeepUpper keeps the even rows, kDeinterlace_KeepLower the
// odd ones) stays; the rows between become the average of their neighbours in that field.
enum : Kiln::SInt32 { kDeinterlace_KeepUpper = 0, kDeinterlace_KeepLower = 1 };
Kiln::SInt32 DeinterlaceVideoFrame(const FrameRef& frame, Kiln::SInt32 mode);

// The odd rows (the lower field) of the second frame replace those of the first; same size and
// format.
Kiln::SInt32 MergePulldownFrames(const FrameRef& frame, const FrameRef& secondFrame);

}  // namespace PT::VideoFrameManipulators
