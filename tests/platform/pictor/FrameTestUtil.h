/*
 * Supplies the frame tests with frames, access to their pixels and a frame class of its own kind.
 * MakeFrame creates a frame through the library, and the accessors reach its memory by asking the
 * frame for its layout and memory interfaces, so they also work on a ForeignFrame. Rows are found
 * by stepping from the first pixel by the signed row bytes, which may include padding or be
 * negative.
 */
#pragma once
// Frames for the tests and the bytes of their pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pictor/VideoFrame.h"

namespace PT::test {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

inline FrameRef MakeFrame(const zepmediatypes::PixelFormat& format, Kiln::UInt32 width, Kiln::UInt32 height) {
  FrameRef frame;
  // A failed creation marks the test as failed but does not stop it, so the caller still gets the
  // reference back and goes on.
  EXPECT_GE(CreateVideoFrame(frame, format, width, height, zepmediatypes::kPixelAspectRatio_Square, true, false), 0);
  return frame;
}

// The interface reference is gone when this returns, so the caller's frame must outlive the
// pointer.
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
  // The result is packed without gaps, while the source advances by its own row bytes. The
  // ptrdiff_t keeps that step signed and wide enough for tall frames.
  for (int y = 0; y < b.Height(); ++y) std::memcpy(&bytes[row * y], PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame), row);
  return bytes;
}

inline void FillBytes(const FrameRef& frame, unsigned seed) {
  std::mt19937 rng(seed);
  const FrameRect b = frame->GetBounds();
  const size_t row = size_t(b.Width()) * BytesPerPixelOf(frame);
  for (int y = 0; y < b.Height(); ++y) {
    unsigned char* p = reinterpret_cast<unsigned char*>(PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame));
    // One draw for each byte, cut to its low 8 bits. The same seed, format and size give the same
    // pixels, and padding is not touched.
    for (size_t i = 0; i < row; ++i) p[i] = static_cast<unsigned char>(rng());
  }
}

// Channel c of pixel (x, y) of a float frame.
inline float& FloatAt(const FrameRef& frame, int x, int y, int c) {
  // The index counts floats, four to a pixel: x = 2, c = 1 is float 9 of the row.
  return reinterpret_cast<float*>(PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame))[4 * x + c];
}
// Fits formats with four channels of one byte; in wider formats the index would land inside
// another channel.
inline unsigned char& ByteAt(const FrameRef& frame, int x, int y, int c) {
  return reinterpret_cast<unsigned char*>(PixelsOf(frame) + ptrdiff_t(y) * RowBytesOf(frame))[4 * x + c];
}

// A frame of another library over memory of its own: only the frame and the two memory interfaces.
// With negative row bytes its rows run upwards in memory (the first pixel is in the last row of the
// block).
class ForeignFrame final : public CL::IVideoFrame, public IVideoFrameMemoryLayout, public IVideoFrameMemoryAccess {
  KILN_IMPLEMENT_UNKNOWN(CL::IVideoFrame, IVideoFrameMemoryLayout, IVideoFrameMemoryAccess)
 public:
  static FrameRef Make(const zepmediatypes::PixelFormat& format, int width, int height, int bytesPerPixel,
                       int rowBytes) {
    return Kiln::MakeRef<CL::IVideoFrame, ForeignFrame>(format, width, height, bytesPerPixel, rowBytes);
  }
  // bytesPerPixel is kept as given and may be 0, since the size of the memory depends on the row
  // bytes and the height alone. The vector starts out zeroed.
  ForeignFrame(const zepmediatypes::PixelFormat& format, int width, int height, int bytesPerPixel, int rowBytes)
      : mFormat(format), mWidth(width), mHeight(height), mBytesPerPixel(bytesPerPixel), mRowBytes(rowBytes),
        mMemory(size_t(std::abs(rowBytes)) * height) {}

  FrameRect GetBounds() const override { return {0, 0, mWidth, mHeight}; }
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() const override { return zepmediatypes::kPixelAspectRatio_Square; }
  // Setters of this class ignore their argument, so the getters keep giving fixed answers.
  void SetPixelAspectRatio(const zepmediatypes::PixelAspectRatio&) override {}
  zepmediatypes::PixelFormat GetPixelFormat() const override { return mFormat; }
  bool IsFinished() const override { return false; }
  void SetFinished(bool) override {}
  zepmediatypes::FieldType GetFieldType() const override { return zepmediatypes::kFieldType_Progressive; }
  void SetFieldType(zepmediatypes::FieldType) override {}
  Kiln::SInt32 GetAlphaType() const override { return 0; }
  void SetAlphaType(Kiln::SInt32) override {}
  bool HasAlpha() const override { return true; }
  // A new frame of the same shape with zeroed memory; the pixels are not copied.
  FrameRef GetScratchFrame() override { return Make(mFormat, mWidth, mHeight, mBytesPerPixel, mRowBytes); }
  bool GetAlphaBounds(FrameRect&) const override { return false; }
  void SetAlphaBounds(const FrameRect&) override {}
  Kiln::SInt32 GetBytesPerPixel() const override { return mBytesPerPixel; }
  Kiln::SInt32 GetRowBytes() const override { return mRowBytes; }
  char* GetPixels() override {
    // With row bytes of -48 and 6 rows, the first pixel is at byte 240 and row 5 ends up at byte
    // 0, so each row stays inside the block.
    return mRowBytes < 0 ? mMemory.data() + size_t(-mRowBytes) * (mHeight - 1) : mMemory.data();
  }

 private:
  zepmediatypes::PixelFormat mFormat;
  int mWidth, mHeight, mBytesPerPixel, mRowBytes;
  std::vector<char> mMemory;
};

}  // namespace PT::test
