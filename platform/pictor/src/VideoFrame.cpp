/*
 * Makes video frames whose pixel blocks come from one process-wide pool, sorted by exact block
 * size. Create checks format and size, takes a block and fills in the frame; the destructor hands
 * the block back under the same byte count, so blocks pass from frame to frame with their old
 * pixels still in them. MakeWriteableVideoFrame returns the given frame when no one else holds it,
 * and otherwise a copy of its pixels and description.
 */
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "VideoFrameImpl.h"
#include "pictor/VideoFrameManipulators.h"
#include "zepcore/ScopedLock.h"

namespace PT {

namespace {

// Frames are made per call on the hot paths; the pool keeps this many bytes of freed blocks.
constexpr size_t kMaxRetainedBytes = size_t{256} << 20;

std::atomic<Kiln::UInt64> sWriteableCopies{0};

// A 100-pixel row at 4 bytes a pixel takes 400 bytes and becomes (400 + 63) / 64 * 64 = 448.
size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

}  // namespace

struct FrameAllocator::Impl {
  std::mutex mMutex;
  std::unordered_map<size_t, std::vector<void*>> mFree;  // guarded by mMutex; by block size
  size_t mRetained = 0;                                  // guarded by mMutex
};

FrameAllocator::FrameAllocator() : mImpl(new Impl) {}

// Never destroyed: frames may be freed while the process shuts down.
FrameAllocator& FrameAllocator::Instance() {
  static FrameAllocator* sAllocator = new FrameAllocator;
  return *sAllocator;
}

void* FrameAllocator::Allocate(size_t bytes) {
  {
    zepcore::ScopedLock lock(mImpl->mMutex, "FrameAllocator::Allocate");
    auto it = mImpl->mFree.find(bytes);
    // A list emptied by earlier calls stays in the map, so finding the size does not yet mean
    // there is a block.
    if (it != mImpl->mFree.end() && !it->second.empty()) {
      void* block = it->second.back();
      it->second.pop_back();
      mImpl->mRetained -= bytes;
      return block;
    }
  }
  return std::aligned_alloc(kRowAlignment, RoundUp(bytes, kRowAlignment));
}

void FrameAllocator::Free(void* block, size_t bytes) {
  if (!block) return;
  {
    zepcore::ScopedLock lock(mImpl->mMutex, "FrameAllocator::Free");
    // A 1920x1080 frame at 4 bytes a pixel takes 8294400 bytes, so 32 such blocks fit under the
    // limit and the next one goes back to the system.
    if (mImpl->mRetained + bytes <= kMaxRetainedBytes) {
      // Growing the map or the list can run out of memory. The block is then freed below instead,
      // so the frame destructor that calls this meets no exception from it; mRetained grows only
      // once the block is in the list.
      try {
        mImpl->mFree[bytes].push_back(block);
        mImpl->mRetained += bytes;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  std::free(block);
}

size_t FrameAllocator::RetainedBytes() {
  zepcore::ScopedLock lock(mImpl->mMutex, "FrameAllocator::RetainedBytes");
  return mImpl->mRetained;
}

void FrameAllocator::Trim() {
  std::unordered_map<size_t, std::vector<void*>> blocks;
  {
    zepcore::ScopedLock lock(mImpl->mMutex, "FrameAllocator::Trim");
    // The lists are swapped out under the lock and freed after it, so other threads can allocate
    // while a large pool is released.
    blocks.swap(mImpl->mFree);
    mImpl->mRetained = 0;
  }
  for (auto& [size, list] : blocks)
    for (void* b : list) std::free(b);
}

VideoFrame* VideoFrame::Create(const zepmediatypes::PixelFormat& format, Kiln::UInt32 width, Kiln::UInt32 height,
                               const zepmediatypes::PixelAspectRatio& ratio) {
  const zepmediatypes::PixelFormatTraits traits = zepmediatypes::GetPixelFormatTraits(format);
  if (traits.mBytesPerPixel == 0 || width == 0 || height == 0 || width > kMaxFrameDimension || height > kMaxFrameDimension)
    return nullptr;
  const size_t rowBytes = RoundUp(size_t{width} * traits.mBytesPerPixel, kRowAlignment);
  // The dimension limit keeps these sizes in range: 65536 pixels of 16 bytes make a row of 1048576
  // bytes, which still fits the signed 32-bit mRowBytes.
  const size_t bytes = rowBytes * height;
  char* pixels = static_cast<char*>(FrameAllocator::Instance().Allocate(bytes));
  if (!pixels) return nullptr;
  VideoFrame* frame = new (std::nothrow) VideoFrame;
  if (!frame) {
    FrameAllocator::Instance().Free(pixels, bytes);
    return nullptr;
  }
  frame->mFormat = format;
  frame->mWidth = static_cast<Kiln::SInt32>(width);
  frame->mHeight = static_cast<Kiln::SInt32>(height);
  frame->mBytesPerPixel = traits.mBytesPerPixel;
  frame->mRowBytes = static_cast<Kiln::SInt32>(rowBytes);
  frame->mHasAlpha = traits.mHasAlpha;
  frame->mBlockBytes = bytes;
  frame->mPixels = pixels;
  frame->mRatio = ratio;
  return frame;
}

// mBlockBytes must stay the size given to Allocate, because the pool files the block under it.
VideoFrame::~VideoFrame() { FrameAllocator::Instance().Free(mPixels, mBlockBytes); }

zepmediatypes::PixelAspectRatio VideoFrame::GetPixelAspectRatio() const {
  zepcore::ScopedLock lock(mMutex, "VideoFrame::GetPixelAspectRatio");
  return mRatio;
}

void VideoFrame::SetPixelAspectRatio(const zepmediatypes::PixelAspectRatio& ratio) {
  zepcore::ScopedLock lock(mMutex, "VideoFrame::SetPixelAspectRatio");
  mRatio = ratio;
}

bool VideoFrame::GetAlphaBounds(FrameRect& outBounds) const {
  zepcore::ScopedLock lock(mMutex, "VideoFrame::GetAlphaBounds");
  if (mHasAlphaBounds) outBounds = mAlphaBounds;
  return mHasAlphaBounds;
}

void VideoFrame::SetAlphaBounds(const FrameRect& bounds) {
  zepcore::ScopedLock lock(mMutex, "VideoFrame::SetAlphaBounds");
  mAlphaBounds = bounds;
  mHasAlphaBounds = true;
}

Kiln::InterfaceRef<CL::IVideoFrame> VideoFrame::GetScratchFrame() {
  VideoFrame* scratch = Create(mFormat, mWidth, mHeight, GetPixelAspectRatio());
  return Kiln::InterfaceRef<CL::IVideoFrame>(scratch);
}

// Each getter releases the other frame's lock before the setter takes this one's, so the two locks
// are never held together. The finished flag is not carried over: a copy starts unfinished and can
// still be written.
void VideoFrame::CopyDescriptionFrom(const VideoFrame& other) {
  SetPixelAspectRatio(other.GetPixelAspectRatio());
  SetFieldType(other.GetFieldType());
  SetAlphaType(other.GetAlphaType());
  FrameRect bounds;
  if (other.GetAlphaBounds(bounds)) SetAlphaBounds(bounds);
  if (other.HasImportFailed()) NotifyImportFailed();
}

Kiln::SInt32 CreateVideoFrame(Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, const zepmediatypes::PixelFormat& format,
                              Kiln::UInt32 width, Kiln::UInt32 height, const zepmediatypes::PixelAspectRatio& ratio,
                              bool inClear, bool /*inReserved*/) {
  outFrame = nullptr;
  VideoFrame* frame = VideoFrame::Create(format, width, height, ratio);
  if (!frame) return zepcore::kResult_OutOfMemory;
  // A recycled block holds an earlier frame's pixels, so without inClear the content is arbitrary.
  // ByteSize includes the row padding, which is cleared too.
  if (inClear) std::memset(frame->GetPixels(), 0, frame->ByteSize());
  outFrame = Kiln::InterfaceRef<CL::IVideoFrame>(frame);
  return zepcore::kResult_Success;
}

Kiln::InterfaceRef<CL::IVideoFrame> MakeWriteableVideoFrame(const Kiln::InterfaceRef<CL::IVideoFrame>& frame,
                                                            zepmediatypes::RenderQuality quality) {
  if (!frame) return nullptr;
  VideoFrame* own = VideoFrame::From(frame.Get());
  // All four conditions matter: a finished, cached or otherwise referenced frame may be read by
  // someone else. The one reference allowed is the caller's own, so holding a second one forces a
  // copy.
  if (own && !own->IsFinished() && !own->IsHeldByCache() && own->ReferenceCount() == 1) return frame;

  const FrameRect bounds = frame->GetBounds();
  Kiln::InterfaceRef<CL::IVideoFrame> copy;
  if (CreateVideoFrame(copy, frame->GetPixelFormat(), bounds.Width(), bounds.Height(), frame->GetPixelAspectRatio(),
                       false, false) < 0)
    return nullptr;
  if (VideoFrameManipulators::CopyFrame(frame, copy, quality) < 0) return nullptr;
  VideoFrame* target = VideoFrame::From(copy.Get());
  if (own) {
    target->CopyDescriptionFrom(*own);
  } else {
    target->SetFieldType(frame->GetFieldType());
    target->SetAlphaType(frame->GetAlphaType());
    FrameRect alphaBounds;
    if (frame->GetAlphaBounds(alphaBounds)) target->SetAlphaBounds(alphaBounds);
  }
  sWriteableCopies.fetch_add(1, std::memory_order_relaxed);
  return copy;
}

Kiln::UInt64 GetWriteableCopyCount() { return sWriteableCopies.load(std::memory_order_relaxed); }

}  // namespace PT
