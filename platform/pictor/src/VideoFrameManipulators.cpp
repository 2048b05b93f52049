/*
 * Changes, measures and copies the pixels of frames in place, whichever class the frame has. Each
 * public function first turns its frames into PixelViews, through WritableViewOf for a frame it
 * writes, and fails before touching a pixel if that is refused. The format's traits then select
 * 8-bit, 16-bit or float code, which walks the rows by their byte stride. Copies between formats
 * or rectangles are left to ConvertPixels. Nothing here locks the pixels, so callers must keep
 * other threads off a frame being written.
 */
#include "pictor/VideoFrameManipulators.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "PixelConversion.h"
#include "VideoFrameImpl.h"

namespace PT::VideoFrameManipulators {

namespace {

using zepcore::kResult_Failure;
using zepcore::kResult_Success;

// The pixels of a frame of this library or of any frame that answers the two memory interfaces.
bool ViewOf(const FrameRef& frame, PixelView& view) {
  if (!frame) return false;
  // Create refuses empty sizes and missing pixels, so a frame of this library needs none of the
  // checks that follow for other kinds.
  if (VideoFrame* own = VideoFrame::From(frame.Get())) {
    view = {own->GetPixels(), own->GetRowBytes(), own->Width(), own->Height(), own->GetPixelFormat()};
    return true;
  }
  Kiln::InterfaceRef<IVideoFrameMemoryAccess> access(frame);
  Kiln::InterfaceRef<IVideoFrameMemoryLayout> layout(frame);
  if (!access || !layout || !access->GetPixels()) return false;
  const FrameRect b = frame->GetBounds();
  view = {access->GetPixels(), layout->GetRowBytes(), b.Width(), b.Height(), frame->GetPixelFormat()};
  return view.mWidth > 0 && view.mHeight > 0;
}

// Pixels in the shared cache are seen by every holder: they are changed only through a copy.
bool WritableViewOf(const FrameRef& frame, PixelView& view) {
  // A null frame gets through this test, since dynamic_cast of null gives null, and is refused by
  // ViewOf.
  VideoFrame* own = VideoFrame::From(frame.Get());
  if (own && own->IsHeldByCache()) return false;
  return ViewOf(frame, view);
}

// Right and bottom are exclusive: in a view 1920 wide, mRight may be 1920 but not 1921. An empty
// rectangle counts as outside.
bool Inside(const FrameRect& r, const PixelView& v) {
  return !r.IsEmpty() && r.mLeft >= 0 && r.mTop >= 0 && r.mRight <= v.mWidth && r.mBottom <= v.mHeight;
}

PixelRect ToPixelRect(const FrameRect& r) { return {r.mLeft, r.mTop, r.Width(), r.Height()}; }

enum class AlphaKind { k8, k16, k32f, kNone };

AlphaKind AlphaOf(const PixelView& v) {
  const zepmediatypes::PixelFormatTraits t = zepmediatypes::GetPixelFormatTraits(v.mFormat);
  if (!t.mHasAlpha) return AlphaKind::kNone;
  // Float is tested before the channel width, so a 32-bit float format never reaches the integer
  // choice below.
  if (t.mFloat) return AlphaKind::k32f;
  return t.mBitsPerChannel == 16 ? AlphaKind::k16 : AlphaKind::k8;
}

// Calls f(row, width) for every row; alpha is the fourth channel of every format.
template <class T, class F>
void ForEachAlpha(const PixelView& v, F f) {
  // The row number is widened before multiplying: row 40000 of a frame with 61440-byte rows starts
  // at byte 2457600000, beyond a 32-bit int.
  for (int y = 0; y < v.mHeight; ++y) f(y, reinterpret_cast<T*>(v.mPixels + std::ptrdiff_t(y) * v.mRowBytes));
}

template <class T, class F>
Kiln::SInt32 ChangeAlpha(const PixelView& v, F change) {
  ForEachAlpha<T>(v, [&](int, T* row) {
    for (int x = 0; x < v.mWidth; ++x) row[4 * x + 3] = change(row[4 * x + 3]);
  });
  return kResult_Success;
}

// Pixels already opaque are only read: a decoder's frame of a stream without alpha mostly is, and a
// read costs far less than writing back every line of the frame.
template <class T>
bool IsOpaqueRow(const T* row, int width, T opaque) {
  if constexpr (std::is_integral_v<T>) {
    // Opaque integer alpha has every bit set: one AND over whole pixels, with no branch a pixel.
    using Pixel = std::conditional_t<sizeof(T) == 1, std::uint32_t, std::uint64_t>;
    Pixel all = ~Pixel(0);
    for (int x = 0; x < width; ++x) {
      Pixel p;
      std::memcpy(&p, row + 4 * x, sizeof p);
      all &= p;
    }
    T alpha;
    // The alpha is picked by its place in memory, not by a shift, so the result is the same in
    // either byte order. Alphas 255 and 254 leave 254, which is not opaque.
    std::memcpy(&alpha, reinterpret_cast<const char*>(&all) + 3 * sizeof(T), sizeof alpha);
    return alpha == opaque;
  } else {
    // The AND would not do for floats: the bit patterns of 1.0 and 1.5 combine to that of 1.0, and
    // the row would pass as opaque. Comparing also lets the loop stop at the first other value.
    for (int x = 0; x < width; ++x)
      if (row[4 * x + 3] != opaque) return false;
    return true;
  }
}

// Bottom row first: a frame just drawn from the top has its last rows still in the caches.
template <class T>
Kiln::SInt32 MakeOpaque(const PixelView& v, T opaque) {
  for (int y = v.mHeight - 1; y >= 0; --y) {
    T* row = reinterpret_cast<T*>(v.mPixels + std::ptrdiff_t(y) * v.mRowBytes);
    if (IsOpaqueRow(row, v.mWidth, opaque)) continue;
    for (int x = 0; x < v.mWidth; ++x) row[4 * x + 3] = opaque;
  }
  return kResult_Success;
}

template <class T>
void AlphaBounds(const PixelView& v, FrameRect& out) {
  // The starting values lose to the first pixel found, and top stays -1 while no row has any
  // alpha. Non-zero alpha in columns 3 to 7 of rows 2 to 4 ends as {3, 2, 8, 5}, with right and
  // bottom exclusive.
  int left = v.mWidth, right = -1, top = -1, bottom = -1;
  ForEachAlpha<const T>(v, [&](int y, const T* row) {
    int first = -1, last = -1;
    for (int x = 0; x < v.mWidth; ++x)
      if (row[4 * x + 3] != T(0)) {
        if (first < 0) first = x;
        last = x;
      }
    // Leaves the lambda for this row only; the walk goes on with the next one.
    if (first < 0) return;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  });
  out = top < 0 ? FrameRect{} : FrameRect{left, top, right + 1, bottom + 1};
}

}  // namespace

Kiln::SInt32 OpaqueAlpha(const FrameRef& frame) {
  PixelView v;
  if (!WritableViewOf(frame, v)) return kResult_Failure;
  switch (AlphaOf(v)) {
    case AlphaKind::k8: return MakeOpaque<std::uint8_t>(v, 255);
    case AlphaKind::k16: return MakeOpaque<std::uint16_t>(v, 65535);
    case AlphaKind::k32f: return MakeOpaque<float>(v, 1.0f);
    case AlphaKind::kNone: break;
  }
  return kResult_Failure;
}

// Integer alpha comes back exactly when inverted twice: 200 becomes 55 and then 200 again. Float
// alpha is not clamped, so 1.5 becomes -0.5.
Kiln::SInt32 InvertAlpha(const FrameRef& frame) {
  PixelView v;
  if (!WritableViewOf(frame, v)) return kResult_Failure;
  switch (AlphaOf(v)) {
    case AlphaKind::k8: return ChangeAlpha<std::uint8_t>(v, [](std::uint8_t a) { return std::uint8_t(255 - a); });
    case AlphaKind::k16: return ChangeAlpha<std::uint16_t>(v, [](std::uint16_t a) { return std::uint16_t(65535 - a); });
    case AlphaKind::k32f: return ChangeAlpha<float>(v, [](float a) { return 1.0f - a; });
    case AlphaKind::kNone: break;
  }
  return kResult_Failure;
}

// Only reads, so a frame held by the cache is accepted. A fully transparent frame succeeds with a
// default FrameRect; on failure outBounds is left alone.
Kiln::SInt32 CalculateAlphaBounds(const FrameRef& frame, FrameRect& outBounds) {
  PixelView v;
  if (!ViewOf(frame, v)) return kResult_Failure;
  switch (AlphaOf(v)) {
    case AlphaKind::k8: AlphaBounds<std::uint8_t>(v, outBounds); return kResult_Success;
    case AlphaKind::k16: AlphaBounds<std::uint16_t>(v, outBounds); return kResult_Success;
    case AlphaKind::k32f: AlphaBounds<float>(v, outBounds); return kResult_Success;
    case AlphaKind::kNone: break;
  }
  return kResult_Failure;
}

Kiln::SInt32 CopyFrame(const FrameRef& source, const FrameRef& destination, zepmediatypes::RenderQuality quality) {
  PixelView s, d;
  if (!ViewOf(source, s) || !WritableViewOf(destination, d)) return kResult_Failure;
  return ConvertPixels(s, {0, 0, s.mWidth, s.mHeight}, d, {0, 0, d.mWidth, d.mHeight}, quality);
}

Kiln::SInt32 CopyRect(const FrameRef& source, const FrameRect& sourceRect, const FrameRef& destination,
                      const FrameRect& destinationRect, zepmediatypes::RenderQuality quality, Kiln::SInt32 /*options*/) {
  PixelView s, d;
  if (!ViewOf(source, s) || !WritableViewOf(destination, d)) return kResult_Failure;
  // Rectangles reaching outside their frame are refused, not clipped, so both are known to lie
  // within the pixels before ConvertPixels gets them.
  if (!Inside(sourceRect, s) || !Inside(destinationRect, d)) return kResult_Failure;
  return ConvertPixels(s, ToPixelRect(sourceRect), d, ToPixelRect(destinationRect), quality);
}

Kiln::SInt32 DeinterlaceVideoFrame(const FrameRef& frame, Kiln::SInt32 mode) {
  PixelView v;
  if (!WritableViewOf(frame, v) || (mode != kDeinterlace_KeepUpper && mode != kDeinterlace_KeepLower)) return kResult_Failure;
  const zepmediatypes::PixelFormatTraits t = zepmediatypes::GetPixelFormatTraits(v.mFormat);
  if (t.mBytesPerPixel == 0) return kResult_Failure;
  const int channels = v.mWidth * 4;
  auto row = [&](int y) { return v.mPixels + std::ptrdiff_t(y) * v.mRowBytes; };
  // Rows of the other field: between two kept rows their average, at an edge the one kept neighbour.
  for (int y = mode == kDeinterlace_KeepUpper ? 1 : 0; y < v.mHeight; y += 2) {
    // The neighbours are rows of the kept field, which this loop never writes, so working in place
    // is sound. With 5 rows and KeepLower, row 0 copies row 1, row 2 averages rows 1 and 3, and
    // row 4 copies row 3.
    const int above = y - 1, below = y + 1 < v.mHeight ? y + 1 : -1;
    // A frame of one row with KeepLower has no kept row to draw on; it stays as it is and the call
    // succeeds.
    if (above < 0 && below < 0) continue;
    if (above < 0 || below < 0) {
      std::memcpy(row(y), row(above < 0 ? below : above), size_t(v.mWidth) * t.mBytesPerPixel);
      continue;
    }
    if (t.mFloat) {
      auto* d = reinterpret_cast<float*>(row(y));
      const auto *a = reinterpret_cast<const float*>(row(above)), *b = reinterpret_cast<const float*>(row(below));
      for (int i = 0; i < channels; ++i) d[i] = 0.5f * (a[i] + b[i]);
    } else if (t.mBitsPerChannel == 16) {
      auto* d = reinterpret_cast<std::uint16_t*>(row(y));
      const auto *a = reinterpret_cast<const std::uint16_t*>(row(above)), *b = reinterpret_cast<const std::uint16_t*>(row(below));
      // The sum is formed in unsigned, so two values of 65535 do not overflow. Adding 1 rounds
      // halves up: 10 and 13 give 12.
      for (int i = 0; i < channels; ++i) d[i] = std::uint16_t((unsigned(a[i]) + b[i] + 1) >> 1);
    } else {
      auto* d = reinterpret_cast<std::uint8_t*>(row(y));
      const auto *a = reinterpret_cast<const std::uint8_t*>(row(above)), *b = reinterpret_cast<const std::uint8_t*>(row(below));
      for (int i = 0; i < channels; ++i) d[i] = std::uint8_t((unsigned(a[i]) + b[i] + 1) >> 1);
    }
  }
  return kResult_Success;
}

Kiln::SInt32 MergePulldownFrames(const FrameRef& frame, const FrameRef& secondFrame) {
  PixelView a, b;
  if (!WritableViewOf(frame, a) || !ViewOf(secondFrame, b)) return kResult_Failure;
  const zepmediatypes::PixelFormatTraits t = zepmediatypes::GetPixelFormatTraits(a.mFormat);
  // The rows are copied as raw bytes, so format and size must match exactly; the strides may
  // differ, as each frame steps by its own.
  if (a.mFormat != b.mFormat || a.mWidth != b.mWidth || a.mHeight != b.mHeight || t.mBytesPerPixel == 0)
    return kResult_Failure;
  // Odd rows come from the second frame and even rows stay. memmove is used because both
  // references may name the same frame, where source and destination coincide.
  for (int y = 1; y < a.mHeight; y += 2)
    std::memmove(a.mPixels + std::ptrdiff_t(y) * a.mRowBytes, b.mPixels + std::ptrdiff_t(y) * b.mRowBytes,
                 size_t(a.mWidth) * t.mBytesPerPixel);
  return kResult_Success;
}

}  // namespace PT::VideoFrameManipulators
