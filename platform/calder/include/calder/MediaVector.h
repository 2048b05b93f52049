#pragma once
// A purgeable cache of a fixed number of entries, each empty or holding one item, whose items the
// media manager may purge at any time. No lock is taken: each entry has a state word that readers
// (Get), a writer (Set) and purges (Purge, Clear) change atomically, so a purge never frees an item a
// reader is copying.
//
// The item type T: copyable; default-constructed it is the empty item; it answers GetMediaBytes()
// (the bytes it holds, reported to the media manager) and GetMediaPriority().
#include <atomic>
#include <memory>

#include "calder/MediaManager.h"
#include "kiln/Backoff.h"
#include "zepcore/Contract.h"

namespace CL {

template <class T>
class MediaVector final : public IMediaMap {
  KILN_IMPLEMENT_UNKNOWN(IMediaMap)

 public:
  // The state word: readers inside Get in the low 16 bits, a writer inside Set adds kWriter, a purge
  // or clear inside adds kPurging, and kPresent means the entry holds an item.
  static constexpr Kiln::UInt32 kReaderMask = 0x0000FFFFu;
  static constexpr Kiln::UInt32 kWriter = 0x00010000u;
  static constexpr Kiln::UInt32 kPurging = 0x01000000u;
  static constexpr Kiln::UInt32 kPresent = 0x80000000u;
  static constexpr Kiln::UInt32 kPurgingMask = 0x7F000000u;

  // The vector registers with inManager (the process's media manager unless a test brings its own).
  static Kiln::InterfaceRef<MediaVector> Create(Kiln::InterfaceRef<MediaManager> inManager = GetMediaManager()) {
    return Kiln::InterfaceRef<MediaVector>(new MediaVector(std::move(inManager)));
  }

  // Makes inSize empty entries; only once, before the vector is shared.
  bool Resize(size_t inSize) {
    if (!ZEP_INPUT_CONTRACT(mSize == 0) || !ZEP_INPUT_CONTRACT(inSize > 0)) return false;
    mEntries = std::make_unique<Entry[]>(inSize);
    mSize = inSize;
    return true;
  }
  size_t GetSize() const { return mSize; }

  // Stores the item in an empty entry nobody else writes or purges; otherwise changes nothing.
  void Set(size_t inKey, const T& inItem) {
    if (!ZEP_INPUT_CONTRACT(inKey < mSize)) return;
    Entry& entry = mEntries[inKey];
    const Kiln::UInt32 old = entry.mState.fetch_add(kWriter, std::memory_order_acq_rel);
    const bool stored = old < kWriter;
    if (stored) {
      entry.mItem = inItem;
      entry.mState.fetch_add(kPresent, std::memory_order_acq_rel);
      // Reported under the writer mark: a clear that came between the mark and the report would
      // withdraw the entry before the report and leave the manager counting an item that is gone.
      mManager->RegisterEntry(inKey, inItem.GetMediaBytes(), static_cast<Kiln::SInt32>(inItem.GetMediaPriority()), 0,
                              GetSelfRef());
    }
    entry.mState.fetch_sub(kWriter, std::memory_order_acq_rel);
    if (!stored) return;
    // Once the writer mark is gone, so that the purge this sets off can take the item.
    mManager->PurgeOverBudget();
  }

  // Copies the item out when the entry holds one that nobody writes or purges.
  bool Get(size_t inKey, T& outItem) {
    if (!ZEP_INPUT_CONTRACT(inKey < mSize)) return false;
    Entry& entry = mEntries[inKey];
    const Kiln::UInt32 old = entry.mState.fetch_add(1, std::memory_order_acq_rel);
    const bool found = (old & ~kReaderMask) == kPresent;
    if (found) {
      outItem = entry.mItem;
      mManager->TouchEntry(inKey, GetSelfRef());
    }
    entry.mState.fetch_sub(1, std::memory_order_acq_rel);
    return found;
  }

  // The media manager's request: empties the entry unless a reader, writer or other purge is inside.
  void Purge(Kiln::UInt64 inKey) override {
    if (!ZEP_INPUT_CONTRACT(inKey < mSize)) return;
    Entry& entry = mEntries[inKey];
    T release;  // the item goes after the entry is open again
    const Kiln::UInt32 old = entry.mState.fetch_add(kPurging, std::memory_order_acq_rel);
    bool kept = false;
    if ((old & kReaderMask) == 0 && (old & ~kReaderMask) == kPresent) {
      release = std::move(entry.mItem);
      entry.mItem = T();
      entry.mState.fetch_add(kPresent, std::memory_order_acq_rel);  // clears the present bit
      // A request the manager made before the entry was cleared and set anew arrives late: the
      // item it takes is registered again. Withdrawn under the purge mark, so no new item is.
      mManager->WithdrawEntry(inKey, GetSelfRef());
    } else if ((old & kPresent) != 0 && (old & kPurgingMask) == 0) {
      kept = true;  // busy: the item stays, and only writers of empty entries write items
    }
    // The manager forgot the entry when it chose it; one that stays must count against the budget.
    if (kept)
      mManager->RegisterEntry(inKey, entry.mItem.GetMediaBytes(),
                              static_cast<Kiln::SInt32>(entry.mItem.GetMediaPriority()), 0, GetSelfRef());
    entry.mState.fetch_sub(kPurging, std::memory_order_acq_rel);
  }

  // Empties every entry and withdraws it from the media manager.
  void Clear() {
    for (size_t key = 0; key < mSize; ++key) {
      Entry& entry = mEntries[key];
      T release;
      const Kiln::UInt32 old = entry.mState.fetch_add(kPurging, std::memory_order_acq_rel);
      if ((old & ~kReaderMask) == kPresent) {
        mManager->WithdrawEntry(key, GetSelfRef());
        // Readers that came in before the mark may still be copying the item; later ones keep off.
        Kiln::Backoff backoff;
        while ((entry.mState.load(std::memory_order_acquire) & kReaderMask) != 0) backoff.Pause();
        release = std::move(entry.mItem);
        entry.mItem = T();
        entry.mState.fetch_add(kPresent, std::memory_order_acq_rel);
      }
      entry.mState.fetch_sub(kPurging, std::memory_order_acq_rel);
    }
  }

  zepcore::utility::Guid GetIdentity() const override { return mIdentity; }
  Kiln::InterfaceRef<IMediaMap> GetSelfRef() override { return Kiln::InterfaceRef<IMediaMap>(this); }

 private:
  struct Entry {
    T mItem;
    std::atomic<Kiln::UInt32> mState{0};
  };

  explicit MediaVector(Kiln::InterfaceRef<MediaManager> inManager)
      : mManager(std::move(inManager)), mIdentity(mManager->NewIdentity()) {}
  ~MediaVector() override = default;

  const Kiln::InterfaceRef<MediaManager> mManager;
  const zepcore::utility::Guid mIdentity;
  std::unique_ptr<Entry[]> mEntries;
  size_t mSize = 0;
};

}  // namespace CL
