#pragma once
// Frames for the tests and the bytes of their pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pictor/VideoFrame.h"

namespace PT::test {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

inline FrameRef MakeFrame(const zepmediatypes::PixelFormat& format, Kiln::UInt32 width, Kiln::UInt32 height) {
  FrameRef frame;
  EXPECT_GE(CreateVideoFrame(frame, format, width, height, zepmediatypes::kPixelAspectRatio_Square, true, false), 0);
  return frame;
}

inline char* PixelsOf(const FrameRef& frame) {
  return Kiln::InterfaceRef<IVideoFrameMemoryAccess>(frame)->GetPixels();
}
inline Kiln::SInt32 RowBytesOf(const FrameRef& frame) {
  return Kiln::InterfaceRef<IVideoFrameMemoryLayout>(frame)->GetRowBytes();
}
inline Kiln::SInt32 BytesPerPixelOf(const FrameRef& frame) {
  return Kiln::InterfaceRef<IVideoFrameMemoryLayout>(frame)->GetBytesPerPixel();
}

// The pixel bytes, row padding left out.
inline std::vector<unsigned char> BytesOf(const FrameRef& frame) {
  const FrameRect b = frame->GetBounds();
  const size_t row = size_t(b.Width()) * BytesPerPixelOf(frame);
  std::vector<unsigned char> bytes(row * b.Height());
  for (int y = 0; y < b.Height(); ++y) std::memcpy(&bytes[row * y], PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame), row);
  return bytes;
}

inline void FillBytes(const FrameRef& frame, unsigned seed) {
  std::mt19937 rng(seed);
  const FrameRect b = frame->GetBounds();
  const size_t row = size_t(b.Width()) * BytesPerPixelOf(frame);
  for (int y = 0; y < b.Height(); ++y) {
    unsigned char* p = reinterpret_cast<unsigned char*>(PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame));
    for (size_t i = 0; i < row; ++i) p[i] = static_cast<unsigned char>(rng());
  }
}

// Channel c of pixel (x, y) of a float frame.
inline float& FloatAt(const FrameRef& frame, int x, int y, int c) {
  return reinterpret_cast<float*>(PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame))[4 * x + c];
}
inline unsigned char& ByteAt(const FrameRef& frame, int x, int y, int c) {
  return reinterpret_cast<unsigned char*>(PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame))[4 * x + c];
}

}  // namespace PT::test
