#pragma once
// The library's own frame object, seen by the other parts of the library.
#include <atomic>
#include <mutex>

#include "pictor/VideoFrame.h"

namespace PT {

// Rows start on this boundary, so row kernels may use aligned vector loads.
inline constexpr size_t kRowAlignment = 64;
// The widest and tallest frame there is.
inline constexpr Kiln::UInt32 kMaxFrameDimension = 1u << 16;

// Pixel blocks of freed frames wait here for the next frame of the same block size.
class FrameAllocator {
 public:
  static FrameAllocator& Instance();
  void* Allocate(size_t bytes);  // null when memory runs out
  void Free(void* block, size_t bytes);
  // Blocks kept for reuse, in bytes.
  size_t RetainedBytes();
  void Trim();

 private:
  struct Impl;
  Impl* mImpl = nullptr;
  FrameAllocator();
};

class VideoFrame final : public CL::IVideoFrame,
                         public IVideoFrameMemoryLayout,
                         public IVideoFrameMemoryAccess,
                         public IVideoFrameImportFailed {
  KILN_IMPLEMENT_UNKNOWN(CL::IVideoFrame, IVideoFrameMemoryLayout, IVideoFrameMemoryAccess, IVideoFrameImportFailed)
 public:
  // Null when the format or size is unusable or memory runs out.
  static VideoFrame* Create(const zepmediatypes::PixelFormat& format, Kiln::UInt32 width, Kiln::UInt32 height,
                            const zepmediatypes::PixelAspectRatio& ratio);
  // The library's frame behind an interface, or null for a frame of another kind.
  static VideoFrame* From(CL::IVideoFrame* frame) { return dynamic_cast<VideoFrame*>(frame); }
  ~VideoFrame() override;

  FrameRect GetBounds() const override { return {0, 0, mWidth, mHeight}; }
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() const override;
  void SetPixelAspectRatio(const zepmediatypes::PixelAspectRatio& ratio) override;
  zepmediatypes::PixelFormat GetPixelFormat() const override { return mFormat; }
  bool IsFinished() const override { return mFinished.load(std::memory_order_acquire); }
  void SetFinished(bool finished) override { mFinished.store(finished, std::memory_order_release); }
  zepmediatypes::FieldType GetFieldType() const override { return mFieldType.load(std::memory_order_relaxed); }
  void SetFieldType(zepmediatypes::FieldType fieldType) override { mFieldType.store(fieldType, std::memory_order_relaxed); }
  Kiln::SInt32 GetAlphaType() const override { return mAlphaType.load(std::memory_order_relaxed); }
  void SetAlphaType(Kiln::SInt32 alphaType) override { mAlphaType.store(alphaType, std::memory_order_relaxed); }
  bool HasAlpha() const override { return mHasAlpha; }
  Kiln::InterfaceRef<CL::IVideoFrame> GetScratchFrame() override;
  bool GetAlphaBounds(FrameRect& outBounds) const override;
  void SetAlphaBounds(const FrameRect& bounds) override;

  Kiln::SInt32 GetBytesPerPixel() const override { return mBytesPerPixel; }
  Kiln::SInt32 GetRowBytes() const override { return mRowBytes; }
  char* GetPixels() override { return mPixels; }
  void NotifyImportFailed() override { mImportFailed.store(true, std::memory_order_relaxed); }
  bool HasImportFailed() const override { return mImportFailed.load(std::memory_order_relaxed); }

  Kiln::SInt32 Width() const { return mWidth; }
  Kiln::SInt32 Height() const { return mHeight; }
  size_t ByteSize() const { return mBlockBytes; }
  // References held by anyone, the caller's included.
  Kiln::UInt32 ReferenceCount() const { return mKilnRefCount.load(std::memory_order_acquire); }
  // The shared cache counts the entries that hold the frame.
  void AddCacheHold() { mCacheHolds.fetch_add(1, std::memory_order_acq_rel); }
  void RemoveCacheHold() { mCacheHolds.fetch_sub(1, std::memory_order_acq_rel); }
  bool IsHeldByCache() const { return mCacheHolds.load(std::memory_order_acquire) > 0; }
  // The description (not the pixels) of another frame.
  void CopyDescriptionFrom(const VideoFrame& other);

 private:
  VideoFrame() = default;

  zepmediatypes::PixelFormat mFormat;
  Kiln::SInt32 mWidth = 0;
  Kiln::SInt32 mHeight = 0;
  Kiln::SInt32 mBytesPerPixel = 0;
  Kiln::SInt32 mRowBytes = 0;
  bool mHasAlpha = false;
  size_t mBlockBytes = 0;
  char* mPixels = nullptr;

  std::atomic<bool> mFinished{false};
  std::atomic<zepmediatypes::FieldType> mFieldType{zepmediatypes::kFieldType_Progressive};
  std::atomic<Kiln::SInt32> mAlphaType{0};
  std::atomic<bool> mImportFailed{false};
  std::atomic<Kiln::SInt32> mCacheHolds{0};

  mutable std::mutex mMutex;  // guards the two values below, which do not fit one atomic word
  zepmediatypes::PixelAspectRatio mRatio;
  bool mHasAlphaBounds = false;
  FrameRect mAlphaBounds;
};

}  // namespace PT
