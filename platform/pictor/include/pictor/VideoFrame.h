#pragma once
// Video frames: packed pixels of one format with their description, counted like every interface.
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/FieldType.h"
#include "zepmediatypes/PixelFormat.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/RenderQuality.h"

namespace PT {

// Left, top, right, bottom; right and bottom lie just outside.
struct FrameRect {
  Kiln::SInt32 mLeft = 0;
  Kiln::SInt32 mTop = 0;
  Kiln::SInt32 mRight = 0;
  Kiln::SInt32 mBottom = 0;
  Kiln::SInt32 Width() const { return mRight - mLeft; }
  Kiln::SInt32 Height() const { return mBottom - mTop; }
  bool IsEmpty() const { return mRight <= mLeft || mBottom <= mTop; }
  friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

}  // namespace PT

namespace CL {

// The same constants under the media-foundation names.
using zepmediatypes::kPixelFormat_Any;
using zepmediatypes::kPixelFormat_BGRA_4444_16u;
using zepmediatypes::kPixelFormat_BGRA_4444_32f;
using zepmediatypes::kPixelFormat_BGRA_4444_8u;
using zepmediatypes::kPixelFormat_Invalid;
using zepmediatypes::kPixelFormat_VUYA_4444_32f;
using zepmediatypes::kPixelFormat_VUYA_4444_8u;

class IVideoFrame : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5A2A4FE9-EE01-4438-8F14-AA8946104D5F}")

  virtual PT::FrameRect GetBounds() const = 0;
  virtual zepmediatypes::PixelAspectRatio GetPixelAspectRatio() const = 0;
  virtual void SetPixelAspectRatio(const zepmediatypes::PixelAspectRatio& ratio) = 0;
  virtual zepmediatypes::PixelFormat GetPixelFormat() const = 0;
  // A finished frame is stamped for caching: changing it means a copy (PT::MakeWriteableVideoFrame).
  virtual bool IsFinished() const = 0;
  virtual void SetFinished(bool finished) = 0;
  virtual zepmediatypes::FieldType GetFieldType() const = 0;
  virtual void SetFieldType(zepmediatypes::FieldType fieldType) = 0;
  virtual Kiln::SInt32 GetAlphaType() const = 0;
  virtual void SetAlphaType(Kiln::SInt32 alphaType) = 0;
  // The pixels carry an alpha channel.
  virtual bool HasAlpha() const = 0;
  // A new frame of the same size, format and pixel aspect ratio.
  virtual Kiln::InterfaceRef<IVideoFrame> GetScratchFrame() = 0;
  // False when the frame has no alpha bounds.
  virtual bool GetAlphaBounds(PT::FrameRect& outBounds) const = 0;
  virtual void SetAlphaBounds(const PT::FrameRect& bounds) = 0;
};

}  // namespace CL

namespace PT {

class IVideoFrameMemoryLayout : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{282D21CF-D8DA-4E4F-82BE-6E9C176CA796}")

  virtual Kiln::SInt32 GetBytesPerPixel() const = 0;
  virtual Kiln::SInt32 GetRowBytes() const = 0;
};

class IVideoFrameMemoryAccess : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{58D1D4D6-E9FB-4FE0-A8BC-3A3C7634EB3B}")

  // The first pixel of the top row.
  virtual char* GetPixels() = 0;
};

class IVideoFrameImportFailed : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{A1489635-6B6B-47A6-8FB6-576F3E25BE56}")

  // Called on a frame whose import failed: its pixels are not a picture.
  virtual void NotifyImportFailed() = 0;
  virtual bool HasImportFailed() const = 0;
};

// A new frame; its pixels are undefined unless inClear. inReserved is false. Negative: no frame
// (a bad size or format, or no memory). Frames come from a pool that keeps freed pixel blocks.
Kiln::SInt32 CreateVideoFrame(Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, const zepmediatypes::PixelFormat& format,
                              Kiln::UInt32 width, Kiln::UInt32 height, const zepmediatypes::PixelAspectRatio& ratio,
                              bool inClear, bool inReserved);

// A frame the caller may change, to replace its own: the frame itself when the caller holds the only
// reference and it is neither finished nor held by the shared cache, else a copy (unfinished, with
// the same description). Empty when the copy cannot be made.
Kiln::InterfaceRef<CL::IVideoFrame> MakeWriteableVideoFrame(const Kiln::InterfaceRef<CL::IVideoFrame>& frame,
                                                            zepmediatypes::RenderQuality quality);

// How many copies MakeWriteableVideoFrame has made in this process.
Kiln::UInt64 GetWriteableCopyCount();

}  // namespace PT
