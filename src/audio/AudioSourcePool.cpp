/*
 * Lets equal requests share one audio source without keeping it alive: entries sit in a multimap
 * under the media identity and hold weak references. One scan, used by both finding and removing,
 * decides whether an entry fits a request. Finding and adding lock separately, so two threads that
 * both find nothing may both add, and the multimap then keeps both entries. The entry of a source
 * that has gone stays until the next add sweeps it out or a remove takes it.
 */
#include "audio/AudioSourcePool.h"

#include <cstring>
#include <sstream>

namespace Ost {
namespace {

// The stream index as the pool compares it: its decimal text.
UTF16String StreamIndexText(Kiln::UInt64 inStreamIndex) {
  std::ostringstream text;
  text << inStreamIndex;
  const std::string digits = text.str();
  return UTF16String(digits.begin(), digits.end());
}

}  // namespace

AudioSourcePool::Entries::iterator AudioSourcePool::FindFittingLocked(
    Entries::iterator inFrom, Entries::iterator inEnd, Kiln::UInt64 inStreamIndex, const zepmediatypes::FrameRate& inRate,
    const zepmediatypes::TickTime& inDuration, const Kiln::Guid& inContentGuid, const CL::BinaryData& inMediaData) {
  const UTF16String streamIndex = StreamIndexText(inStreamIndex);
  for (auto it = inFrom; it != inEnd; ++it) {
    const Entry& entry = it->second;
    // The sizes are compared before the bytes, so memcmp stays inside both buffers. Empty data
    // skips memcmp, which needs valid pointers even for a length of zero.
    if (entry.mStreamIndex == streamIndex && entry.mRate == inRate && entry.mContentGuid == inContentGuid &&
        entry.mMediaData.GetSize() == inMediaData.GetSize() && entry.mDuration == inDuration &&
        (inMediaData.GetSize() == 0 ||
         std::memcmp(entry.mMediaData.GetData(), inMediaData.GetData(), inMediaData.GetSize()) == 0))
      return it;
  }
  return inEnd;
}

void AudioSourcePool::AddSource(const Kiln::InterfaceRef<AudioSourceImpl>& inSource, const Kiln::Guid& inMediaGuid,
                                Kiln::UInt64 inStreamIndex, const zepmediatypes::FrameRate& inRate,
                                const zepmediatypes::TickTime& inDuration, const Kiln::Guid& inContentGuid,
                                const CL::BinaryData& inMediaData) {
  // Made before the lock is taken, so this call into the source does not run under mPoolLock.
  Kiln::WeakReference<Kiln::KilnUnknown> weak = Kiln::MakeWeakReference(inSource);
  if (weak.IsEmpty()) return;
  Kiln::CriticalSectionLock lock(mPoolLock, "AudioSourcePool::AddSource");
  // Entries outlive their sources; without a sweep the pool would grow with every source ever made.
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    if (it->second.mSource.IsExpired())
      it = mEntries.erase(it);
    else
      ++it;
  }
  mEntries.emplace(inMediaGuid, Entry{std::move(weak), inRate, inDuration, StreamIndexText(inStreamIndex), inContentGuid,
                                      inMediaData});
}

void AudioSourcePool::FindSource(Kiln::InterfaceRef<AudioSourceImpl>& outSource, const Kiln::Guid& inMediaGuid,
                                 Kiln::UInt64 inStreamIndex, const zepmediatypes::FrameRate& inRate,
                                 const zepmediatypes::TickTime& inDuration, const Kiln::Guid& inContentGuid,
                                 const CL::BinaryData& inMediaData) {
  Kiln::InterfaceRef<AudioSourceImpl> found;
  {
    Kiln::CriticalSectionLock lock(mPoolLock, "AudioSourcePool::FindSource");
    outSource.Reset();
    auto [it, end] = mEntries.equal_range(inMediaGuid);
    // Equal requests can have several entries and an earlier one may have lost its source, so the
    // search goes on behind each entry that no longer yields one. With two fitting entries, the
    // first expired and the second alive, the second is answered.
    for (it = FindFittingLocked(it, end, inStreamIndex, inRate, inDuration, inContentGuid, inMediaData); it != end;
         it = FindFittingLocked(std::next(it), end, inStreamIndex, inRate, inDuration, inContentGuid, inMediaData)) {
      found = Kiln::QueryConcrete<AudioSourceImpl>(it->second.mSource);
      if (found) break;
    }
  }
  outSource = std::move(found);
}

void AudioSourcePool::RemoveSource(const Kiln::Guid& inMediaGuid, Kiln::UInt64 inStreamIndex,
                                   const zepmediatypes::FrameRate& inRate, const zepmediatypes::TickTime& inDuration,
                                   const Kiln::Guid& inContentGuid, const CL::BinaryData& inMediaData) {
  Entries::node_type removed;  // a source's last weak count goes after the lock
  Kiln::CriticalSectionLock lock(mPoolLock, "AudioSourcePool::RemoveSource");
  auto [from, end] = mEntries.equal_range(inMediaGuid);
  // The request picks the entry, not a source: with equal entries, the one taken out may belong to
  // another source than the caller has in mind.
  const auto it = FindFittingLocked(from, end, inStreamIndex, inRate, inDuration, inContentGuid, inMediaData);
  if (it != end) removed = mEntries.extract(it);
}

}  // namespace Ost

namespace Wrenfold {

void GetAudioSourcePool(Kiln::InterfaceRef<Ost::AudioSourcePool>& outPool) {
  StaticSingleton<Ost::AudioSourcePool>::Get(outPool);
}

Kiln::InterfaceRef<Ost::AudioSourcePool> GetAudioSourcePool() { return StaticSingleton<Ost::AudioSourcePool>::Get(); }

}  // namespace Wrenfold
