// Pixel buffers and their wrappers. A KPix only describes pixels its owner keeps (the host's frame
// library); the runtime reads the description and tells the owner when the handle goes, so plug-ins
// need nothing but this library.
//
// A KPix handle is a number, never an address: only the table of live buffers says what it names. A
// plug-in may dispose a buffer twice, use it after the dispose or keep a wrapper of it; such a handle
// names nothing and every call answers as for null. Numbers are not used again, so a stale handle
// never names a later buffer.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "RuntimeLock.h"

namespace {

using pluginrt::ScopedLock;

std::atomic<const ksPixBufferHost*> sHost{nullptr};

struct PixRecord {
  ksPixBufferDesc mDesc;
  int32_t mLocks = 0;
};

class PixTable {
 public:
  // Null when memory runs out.
  KPix* Add(const ksPixBufferDesc& desc) {
    ScopedLock lock(mMutex, "PixelBuffer::KsNewPixBuffer");
    try {
      const uintptr_t number = mNext;
      mLive.emplace(number, PixRecord{desc, 0});
      mNext += kStride;
      return reinterpret_cast<KPix*>(number);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The description of a live buffer; false for a handle that names none.
  bool Find(KPix* pix, ksPixBufferDesc* desc) {
    ScopedLock lock(mMutex, "PixelBuffer::Find");
    const PixRecord* record = RecordOf(pix);
    if (!record) return false;
    *desc = record->mDesc;
    return true;
  }

  // The owner with its tag, retained while the buffer cannot go away underneath.
  void* RetainOwner(KPix* pix, const void* tag) {
    ScopedLock lock(mMutex, "PixelBuffer::KsGetPixBufferOwner");
    const PixRecord* record = RecordOf(pix);
    if (!record || record->mDesc.mOwnerTag != tag) return nullptr;
    if (record->mDesc.mRetain) record->mDesc.mRetain(record->mDesc.mOwner);
    return record->mDesc.mOwner;
  }

  // Takes a live buffer out; false for a handle that names none.
  bool Remove(KPix* pix, ksPixBufferDesc* desc) {
    ScopedLock lock(mMutex, "PixelBuffer::kpixDispose");
    auto it = mLive.find(reinterpret_cast<uintptr_t>(pix));
    if (it == mLive.end()) return false;
    *desc = it->second.mDesc;
    mLive.erase(it);
    return true;
  }

  // Adds delta to the lock count, which never goes below 0.
  int32_t ChangeLocks(KPix* pix, int32_t delta) {
    ScopedLock lock(mMutex, "PixelBuffer::kpixLockPixels");
    PixRecord* record = RecordOf(pix);
    if (!record) return kKsPixErr_BadParameter;
    if (record->mLocks + delta < 0) return kKsPixErr_NotLocked;
    record->mLocks += delta;
    return kKsPixErr_None;
  }

 private:
  // Numbers look like aligned addresses far above small integers, so a wrapper number or a count
  // passed by mistake names nothing.
  static constexpr uintptr_t kFirst = 0x10000;
  static constexpr uintptr_t kStride = 16;

  PixRecord* RecordOf(KPix* pix) {
    auto it = mLive.find(reinterpret_cast<uintptr_t>(pix));
    return it == mLive.end() ? nullptr : &it->second;
  }

  std::mutex mMutex;
  std::unordered_map<uintptr_t, PixRecord> mLive;  // guarded by mMutex
  uintptr_t mNext = kFirst;                        // guarded by mMutex
};

// Never destroyed: plug-ins may still dispose buffers while the process shuts down.
PixTable& Pixes() {
  static PixTable* sTable = new PixTable;
  return *sTable;
}

bool RectInside(const ksPixRect& r, const ksPixBufferDesc& desc) {
  return r.mLeft >= 0 && r.mTop >= 0 && r.mLeft < r.mRight && r.mTop < r.mBottom && r.mRight <= desc.mWidth &&
         r.mBottom <= desc.mHeight;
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
  return Pixes().Add(*inDesc);
}

void* KsGetPixBufferOwner(KPix* inPix, const void* inOwnerTag) { return Pixes().RetainOwner(inPix, inOwnerTag); }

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
  ksPixBufferDesc desc;
  // Outside the table's lock: the owner may free its pixels.
  if (Pixes().Remove(inPix, &desc) && desc.mRelease) desc.mRelease(desc.mOwner);
}

namespace {

// The description of a live buffer, or the zero one that null answers with.
ksPixBufferDesc DescOf(KPix* inPix) {
  ksPixBufferDesc desc{nullptr, 0, 0, 0, kKsPixelFormat_None, nullptr, nullptr, nullptr, nullptr};
  if (inPix) Pixes().Find(inPix, &desc);
  return desc;
}

}  // namespace

char* kpixGetPixels(KPix* inPix) { return DescOf(inPix).mPixels; }

int32_t kpixGetRowbytes(KPix* inPix) { return DescOf(inPix).mRowbytes; }

void kpixGetBounds(KPix* inPix, ksPixRect* outBounds) {
  if (!outBounds) return;
  const ksPixBufferDesc desc = DescOf(inPix);
  *outBounds = ksPixRect{0, 0, desc.mWidth, desc.mHeight};
}

uint32_t kpixGetPixelFormat(KPix* inPix) { return DescOf(inPix).mPixelFormat; }

int32_t kpixLockPixels(KPix* inPix) { return Pixes().ChangeLocks(inPix, 1); }

int32_t kpixUnlockPixels(KPix* inPix) { return Pixes().ChangeLocks(inPix, -1); }

int32_t pwNew(ksPixWrapper* outWrapper, const ksPixRect* inRect, KPix* inPix, int32_t inReserved) {
  if (!outWrapper) return kKsPixErr_BadParameter;
  *outWrapper = kKsPixWrapper_None;
  ksPixBufferDesc desc;
  if (!inRect || inReserved != 0 || !Pixes().Find(inPix, &desc) || !RectInside(*inRect, desc))
    return kKsPixErr_BadParameter;
  *outWrapper = Wrappers().Add(inPix, *inRect);
  return *outWrapper == kKsPixWrapper_None ? kKsPixErr_OutOfMemory : kKsPixErr_None;
}

// A wrapper whose buffer was disposed names nothing, though its number stays taken until pwDispose.
KPix* pwGetKPix(ksPixWrapper inWrapper) {
  KPix* pix = nullptr;
  ksPixBufferDesc desc;
  if (!Wrappers().Find(inWrapper, &pix, nullptr) || !Pixes().Find(pix, &desc)) return nullptr;
  return pix;
}

void pwGetRect(ksPixWrapper inWrapper, ksPixRect* outRect) {
  if (!outRect) return;
  if (!pwGetKPix(inWrapper) || !Wrappers().Find(inWrapper, nullptr, outRect)) *outRect = {0, 0, 0, 0};
}

void pwDispose(ksPixWrapper inWrapper, int32_t /*inMode*/) {
  Wrappers().Remove(inWrapper);
}
