// The importer's frame caches: the frame cache of each video stream, reached by the plug-in's stream
// index, and the raw-data cache of frames the plug-in files under keys of its own.
#include <map>
#include <vector>

#include "calder/MediaManager.h"
#include "importers/Importer.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// Also the answer when the stream index leads to no video stream or when no frame is passed in,
// not just for a cache miss.
constexpr Kiln::SInt32 kNotInCaches = static_cast<Kiln::SInt32>(0xA0070015u);
constexpr Kiln::SInt32 kMediaManagerPriority = 5;

Kiln::UInt64 FrameBytes(const Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>& inFrame) {
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(inFrame);
  const Kiln::InterfaceRef<CL::IVideoFrame> frame(inFrame);
  if (!layout || !frame) return 0;
  // Row bytes can be negative, so the size uses their magnitude: -7680 bytes over 1080 rows gives
  // 8294400. Widening to 64 bits comes before the negation and the product, which keeps both from
  // overflowing 32 bits.
  const Kiln::SInt64 rowBytes = layout->GetRowBytes() < 0 ? -Kiln::SInt64(layout->GetRowBytes()) : layout->GetRowBytes();
  const Kiln::SInt64 rows = frame->GetBounds().Height();
  return rows > 0 ? Kiln::UInt64(rowBytes * rows) : 0;
}

// Entries by the plug-in's key, and by the ID the media manager knows them by.
class ImporterRawDataCache final : public CL::IMediaMap {
  KILN_IMPLEMENT_UNKNOWN(CL::IMediaMap)

 public:
  ImporterRawDataCache() : mMediaManager(CL::GetMediaManager()), mIdentity(mMediaManager->NewIdentity()) {}

  // Works from the entry ID back to the plug-in's key, then drops both records. An ID that was
  // already purged or cleared is ignored.
  void Purge(Kiln::UInt64 inEntryID) override {
    // Declared before the lock, so it is destroyed after it: if this was the last reference, the
    // frame is freed without mLock held.
    Frame release;  // goes after the lock
    Kiln::CriticalSectionLock lock(mLock, "Importer::RawDataCache::Purge");
    const auto id = mKeysByID.find(inEntryID);
    if (id == mKeysByID.end()) return;
    const auto entry = mEntries.find(id->second);
    if (entry != mEntries.end()) {
      release = std::move(entry->second.mFrame);
      mEntries.erase(entry);
    }
    mKeysByID.erase(id);
  }
  zepcore::utility::Guid GetIdentity() const override { return mIdentity; }
  Kiln::InterfaceRef<CL::IMediaMap> GetSelfRef() override { return Kiln::InterfaceRef<CL::IMediaMap>(this); }

  using Frame = Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>;

  void Add(const Frame& inFrame, Kiln::SInt32 inKey) {
    {
      Kiln::CriticalSectionLock lock(mLock, "Importer::RawDataCache::Add");
      // IDs start at 1 and are not reused. Adding key 7 twice takes IDs 1 and 2, but the second
      // call returns with nothing registered and no purge, and the next new key gets ID 3.
      const Kiln::UInt64 id = ++mLastID;
      // A frame already kept under the key stays; the ID is used up all the same.
      if (!mEntries.emplace(inKey, RawData{inKey, id, inFrame}).second) return;
      mKeysByID[id] = inKey;
      // Registered while mLock is still held, so that a Clear on another thread cannot empty the
      // maps between the insertion and the registration and leave the manager with a stale entry.
      mMediaManager->RegisterEntry(id, FrameBytes(inFrame), kMediaManagerPriority, 0, GetSelfRef());
    }
    // Outside every cache's lock: a purge takes the lock of the cache it empties.
    mMediaManager->PurgeOverBudget();
  }

  bool Find(Kiln::SInt32 inKey, Frame& outFrame) {
    Kiln::CriticalSectionLock lock(mLock, "Importer::RawDataCache::Find");
    const auto it = mEntries.find(inKey);
    if (it == mEntries.end()) return false;
    // The caller gets its own reference, so the frame outlives a later purge of the entry. On a
    // miss outFrame is left as it was.
    outFrame = it->second.mFrame;
    mMediaManager->TouchEntry(it->second.mID, GetSelfRef());
    return true;
  }

  void Clear() {
    std::map<Kiln::SInt32, RawData> release;  // the frames go after the lock
    Kiln::CriticalSectionLock lock(mLock, "Importer::RawDataCache::Clear");
    // Each ID is withdrawn before the maps are emptied. mLastID keeps counting, so a late Purge
    // with an old ID cannot hit a frame added afterwards.
    for (const auto& [id, key] : mKeysByID) mMediaManager->WithdrawEntry(id, GetSelfRef());
    mKeysByID.clear();
    release.swap(mEntries);
  }

 private:
  struct RawData {
    Kiln::SInt32 mKey;
    Kiln::UInt64 mID;
    Frame mFrame;
  };

  ~ImporterRawDataCache() override = default;

  const Kiln::InterfaceRef<CL::MediaManager> mMediaManager;
  const zepcore::utility::Guid mIdentity;
  Kiln::CriticalSection mLock;
  // Outside the lock the two maps match one to one: each entry's mID leads back to its key in
  // mKeysByID. Code that changes one must change the other.
  std::map<Kiln::SInt32, RawData> mEntries;     // guarded by mLock
  std::map<Kiln::UInt64, Kiln::SInt32> mKeysByID;  // guarded by mLock
  Kiln::UInt64 mLastID = 0;                     // guarded by mLock
};

// The cast is unchecked, so the map passed in must come from MakeRawDataCache. A null one throws.
ImporterRawDataCache& RawCacheOf(const Kiln::InterfaceRef<CL::IMediaMap>& inCache) {
  if (!inCache) throw Kiln::NullInterfaceException();
  return static_cast<ImporterRawDataCache&>(*inCache.Get());
}

}  // namespace

// Goes from the stream index to the group's second number, which is the position in mVideoStreams;
// a negative or out-of-range position gives an empty reference. The result holds its own
// reference, so callers use the stream after the lock is released.
Kiln::InterfaceRef<VideoImporterStream> Importer::VideoStreamOfGroup(Kiln::UInt64 inStreamIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::VideoStreamOfGroup");
  if (inStreamIndex >= mStreamGroups.size()) return {};
  const Kiln::SInt64 video = mStreamGroups[inStreamIndex].second;
  if (video < 0 || static_cast<Kiln::UInt64>(video) >= mVideoStreams.size()) return {};
  return mVideoStreams[static_cast<size_t>(video)];
}

Kiln::SInt32 Importer::AddFrameToCache(Kiln::InterfaceRef<CL::IVideoFrame> inFrame, Kiln::UInt64 inStreamIndex,
                                       Kiln::SInt32 inFrameNumber, CL::BinaryData inPrivateData,
                                       zepmediatypes::ColorProfile inColorProfile) {
  const Kiln::InterfaceRef<VideoImporterStream> stream = VideoStreamOfGroup(inStreamIndex);
  if (!stream || !inFrame) return kNotInCaches;
  return stream->AddFrameToCache(inFrame, inFrameNumber, inPrivateData, inColorProfile);
}

Kiln::SInt32 Importer::GetFrameFromCache(Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, Kiln::UInt64 inStreamIndex,
                                         Kiln::SInt32 inFrameNumber, HW::FrameFormat inFormat,
                                         CL::BinaryData inPrivateData, zepmediatypes::ColorProfile inColorProfile) {
  const Kiln::InterfaceRef<VideoImporterStream> stream = VideoStreamOfGroup(inStreamIndex);
  if (!stream) return kNotInCaches;
  HW::FrameFormat format = inFormat;
  // Works on a copy of the requested format, and the lookup below uses whatever format this call
  // leaves in it.
  stream->SelectPixelFormat(zepmediatypes::kTime_Zero, format, inPrivateData);
  return stream->GetFrameFromCache(outFrame, inFrameNumber, format, inPrivateData, inColorProfile);
}

// Reports success even when the key was already taken and the earlier frame stayed.
Kiln::SInt32 Importer::AddRawFrameToCache(Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> inFrame, Kiln::SInt32 inKey) {
  RawCacheOf(mRawDataCache).Add(inFrame, inKey);
  return zepcore::kResult_SuccessNoResult;
}

Kiln::SInt32 Importer::GetRawFrameFromCache(Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>& outFrame,
                                            Kiln::SInt32 inKey) {
  return RawCacheOf(mRawDataCache).Find(inKey, outFrame) ? zepcore::kResult_SuccessNoResult : kNotInCaches;
}

Kiln::InterfaceRef<CL::IMediaMap> Importer::MakeRawDataCache() {
  return Kiln::InterfaceRef<CL::IMediaMap>(new ImporterRawDataCache());
}

// Does nothing when there is no cache yet, where the add and get calls above would throw.
void Importer::ClearRawDataCache() {
  if (mRawDataCache) RawCacheOf(mRawDataCache).Clear();
}

}  // namespace Ost
