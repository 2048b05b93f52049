// Pixel buffers and their wrappers. A KPix only describes pixels its owner keeps (the host's frame
// library); the runtime reads the description and tells the owner when the handle goes, so plug-ins
// need nothing but this library.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "RuntimeLock.h"

struct KPix {
  ksPixBufferDesc mDesc;
  std::atomic<int32_t> mLocks{0};
};

namespace {

using pluginrt::ScopedLock;

std::atomic<const ksPixBufferHost*> sHost{nullptr};

bool RectInside(const ksPixRect& r, const KPix& pix) {
  return r.mLeft >= 0 && r.mTop >= 0 && r.mLeft < r.mRight && r.mTop < r.mBottom && r.mRight <= pix.mDesc.mWidth &&
         r.mBottom <= pix.mDesc.mHeight;
}

// Wrapper numbers 1-65535 index the slots; freed numbers are handed out again, last freed first.
class WrapperTable {
 public:
  static constexpr uint32_t kCapacity = 0xFFFF;

  WrapperTable() { mFree.reserve(kCapacity); }

  ksPixWrapper Add(KPix* pix, const ksPixRect& rect) {
    ScopedLock lock(mMutex, "PixelBuffer::pwNew");
    uint32_t number;
    if (!mFree.empty()) {
      number = mFree.back();
      mFree.pop_back();
    } else if (mSlots.size() < kCapacity) {
      try {
        mSlots.push_back({});
      } catch (const std::bad_alloc&) {
        return kKsPixWrapper_None;
      }
      number = static_cast<uint32_t>(mSlots.size());
    } else {
      return kKsPixWrapper_None;
    }
    mSlots[number - 1] = {pix, rect};
    return static_cast<ksPixWrapper>(number);
  }

  bool Find(ksPixWrapper number, KPix** pix, ksPixRect* rect) {
    ScopedLock lock(mMutex, "PixelBuffer::pwGet");
    const Slot* slot = SlotOf(number);
    if (!slot) return false;
    if (pix) *pix = slot->mPix;
    if (rect) *rect = slot->mRect;
    return true;
  }

  void Remove(ksPixWrapper number) {
    ScopedLock lock(mMutex, "PixelBuffer::pwDispose");
    Slot* slot = SlotOf(number);
    if (!slot) return;
    *slot = {};
    // Room for every number was reserved when its slot was made, so this cannot throw.
    mFree.push_back(number);
  }

 private:
  struct Slot {
    KPix* mPix = nullptr;
    ksPixRect mRect{};
  };

  Slot* SlotOf(ksPixWrapper number) {
    if (number == kKsPixWrapper_None || number > mSlots.size()) return nullptr;
    Slot* slot = &mSlots[number - 1];
    return slot->mPix ? slot : nullptr;
  }

  std::mutex mMutex;
  std::vector<Slot> mSlots;     // guarded by mMutex; a slot with a null KPix is free
  std::vector<uint32_t> mFree;  // guarded by mMutex
};

// Never destroyed: plug-ins may still dispose wrappers while the process shuts down.
WrapperTable& Wrappers() {
  static WrapperTable* sTable = new WrapperTable;
  return *sTable;
}

}  // namespace

KPix* KsNewPixBuffer(const ksPixBufferDesc* inDesc) {
  if (!inDesc) return nullptr;
  KPix* pix = new (std::nothrow) KPix;
  if (!pix) return nullptr;
  pix->mDesc = *inDesc;
  return pix;
}

void* KsGetPixBufferOwner(KPix* inPix, const void* inOwnerTag) {
  if (!inPix || inPix->mDesc.mOwnerTag != inOwnerTag) return nullptr;
  return inPix->mDesc.mOwner;
}

void KsSetPixBufferHost(const ksPixBufferHost* inHost) { sHost.store(inHost, std::memory_order_release); }

int32_t kpixNew(int32_t inWidth, int32_t inHeight, uint32_t inPixelFormat, KPix** outPix) {
  if (!outPix) return kKsPixErr_BadParameter;
  *outPix = nullptr;
  if (inWidth < 1 || inHeight < 1) return kKsPixErr_BadParameter;
  const ksPixBufferHost* host = sHost.load(std::memory_order_acquire);
  if (!host || !host->mNew) return kKsPixErr_NoHost;
  return host->mNew(inWidth, inHeight, inPixelFormat, outPix);
}

void kpixDispose(KPix* inPix) {
  if (!inPix) return;
  if (inPix->mDesc.mRelease) inPix->mDesc.mRelease(inPix->mDesc.mOwner);
  delete inPix;
}

char* kpixGetPixels(KPix* inPix) { return inPix ? inPix->mDesc.mPixels : nullptr; }

int32_t kpixGetRowbytes(KPix* inPix) { return inPix ? inPix->mDesc.mRowbytes : 0; }

void kpixGetBounds(KPix* inPix, ksPixRect* outBounds) {
  if (!outBounds) return;
  *outBounds = inPix ? ksPixRect{0, 0, inPix->mDesc.mWidth, inPix->mDesc.mHeight} : ksPixRect{0, 0, 0, 0};
}

uint32_t kpixGetPixelFormat(KPix* inPix) { return inPix ? inPix->mDesc.mPixelFormat : kKsPixelFormat_None; }

int32_t kpixLockPixels(KPix* inPix) {
  if (!inPix) return kKsPixErr_BadParameter;
  inPix->mLocks.fetch_add(1, std::memory_order_relaxed);
  return kKsPixErr_None;
}

int32_t kpixUnlockPixels(KPix* inPix) {
  if (!inPix) return kKsPixErr_BadParameter;
  int32_t locks = inPix->mLocks.load(std::memory_order_relaxed);
  do {
    if (locks <= 0) return kKsPixErr_NotLocked;
  } while (!inPix->mLocks.compare_exchange_weak(locks, locks - 1, std::memory_order_relaxed));
  return kKsPixErr_None;
}

int32_t pwNew(ksPixWrapper* outWrapper, const ksPixRect* inRect, KPix* inPix, int32_t inReserved) {
  if (!outWrapper) return kKsPixErr_BadParameter;
  *outWrapper = kKsPixWrapper_None;
  if (!inRect || !inPix || inReserved != 0 || !RectInside(*inRect, *inPix)) return kKsPixErr_BadParameter;
  *outWrapper = Wrappers().Add(inPix, *inRect);
  return *outWrapper == kKsPixWrapper_None ? kKsPixErr_OutOfMemory : kKsPixErr_None;
}

KPix* pwGetKPix(ksPixWrapper inWrapper) {
  KPix* pix = nullptr;
  Wrappers().Find(inWrapper, &pix, nullptr);
  return pix;
}

void pwGetRect(ksPixWrapper inWrapper, ksPixRect* outRect) {
  if (!outRect) return;
  if (!Wrappers().Find(inWrapper, nullptr, outRect)) *outRect = {0, 0, 0, 0};
}

void pwDispose(ksPixWrapper inWrapper, int32_t /*inMode*/) {
  Wrappers().Remove(inWrapper);
}
