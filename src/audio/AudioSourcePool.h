#pragma once
// The audio source pool: a static singleton through which every request for the audio of one
// stream at one target rate shares one source. It holds its sources weakly.
#include <map>

#include "audio/AudioSourceImpl.h"
#include "calder/BinaryData.h"
#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"
#include "kiln/WeakReference.h"

namespace Ost {

class AudioSourcePool final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(AudioSourcePool, AudioSourcePool)

 public:
  // The class's own identity: answers the object itself.
  KILN_INTERFACE_ID("{A361843C-227D-4F1A-AE2C-F3A0BC4E4251}")

  virtual Kiln::InterfaceRef<AudioSourcePool> GetSelfRef() { return Kiln::GetSelfRef(this); }

  // Registers the source under the request; a source without a weak reference is not added. Equal
  // requests add entries of their own. Entries whose sources have gone are swept here.
  void AddSource(const Kiln::InterfaceRef<AudioSourceImpl>& inSource, const Kiln::Guid& inMediaGuid,
                 Kiln::UInt64 inStreamIndex, const zepmediatypes::FrameRate& inRate,
                 const zepmediatypes::TickTime& inDuration, const Kiln::Guid& inContentGuid,
                 const CL::BinaryData& inMediaData) WF_EXCLUDES(mPoolLock);
  // The first live source of an entry that fits the request; empty when none does.
  void FindSource(Kiln::InterfaceRef<AudioSourceImpl>& outSource, const Kiln::Guid& inMediaGuid,
                  Kiln::UInt64 inStreamIndex, const zepmediatypes::FrameRate& inRate,
                  const zepmediatypes::TickTime& inDuration, const Kiln::Guid& inContentGuid,
                  const CL::BinaryData& inMediaData) WF_EXCLUDES(mPoolLock);
  // Takes out the first entry that fits, live or not.
  void RemoveSource(const Kiln::Guid& inMediaGuid, Kiln::UInt64 inStreamIndex, const zepmediatypes::FrameRate& inRate,
                    const zepmediatypes::TickTime& inDuration, const Kiln::Guid& inContentGuid,
                    const CL::BinaryData& inMediaData) WF_EXCLUDES(mPoolLock);

 private:
  struct Entry {
    Kiln::WeakReference<Kiln::KilnUnknown> mSource;
    zepmediatypes::FrameRate mRate;
    zepmediatypes::TickTime mDuration;
    UTF16String mStreamIndex;  // decimal digits
    Kiln::Guid mContentGuid;
    CL::BinaryData mMediaData;
  };
  using Entries = std::multimap<Kiln::Guid, Entry>;

  // The first entry of the media that fits the request, from inFrom on.
  Entries::iterator FindFittingLocked(Entries::iterator inFrom, Entries::iterator inEnd, Kiln::UInt64 inStreamIndex,
                                      const zepmediatypes::FrameRate& inRate, const zepmediatypes::TickTime& inDuration,
                                      const Kiln::Guid& inContentGuid, const CL::BinaryData& inMediaData)
      WF_REQUIRES(mPoolLock);

  Kiln::CriticalSection mPoolLock;
  Entries mEntries WF_GUARDED_BY(mPoolLock);
};

}  // namespace Ost

namespace Wrenfold {
// The one audio source pool, made on first use.
void GetAudioSourcePool(Kiln::InterfaceRef<Ost::AudioSourcePool>& outPool);
Kiln::InterfaceRef<Ost::AudioSourcePool> GetAudioSourcePool();
}  // namespace Wrenfold
