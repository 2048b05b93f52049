// Instance quieting: the unquiet periods of an importer instance, closing idle instances and reopening
// them on demand, the registry of open instances and the pass that decides which to close.
#include "hosting/InstanceQuieting.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "calder/FileManager.h"
#include "hosting/ImporterInstance.h"
#include "importers/ImporterErrors.h"
#include "importers/MetadataService.h"
#include "tundra/MemoryResourceCache.h"
#include "zepcore/Contract.h"
#include "zepcore/HighPrecisionTime.h"

namespace Ost {
namespace {

using zepcore::utility::HighPrecisionTime;

constexpr Kiln::SInt32 kFailure = zepcore::kResult_Failure;
constexpr Kiln::SInt32 kSuccessNoResult = zepcore::kResult_SuccessNoResult;
constexpr Kiln::SInt32 kInUse = zepcore::kResult_InUse;
constexpr Kiln::SInt32 kNotIdle = zepcore::kResult_NotIdle;
constexpr int kQuietRounds = 10;
constexpr Kiln::UInt32 kQuietTimeoutMs = 1000;

constexpr Kiln::SInt32 kDefaultCloseAlways = 300;
constexpr Kiln::SInt32 kDefaultCloseIfContention = 15;
constexpr Kiln::SInt32 kDefaultInstancesBeforeContention = 5;
constexpr Kiln::SInt32 kDefaultMinimumDelay = 1;

std::atomic<Kiln::SInt32> sCloseAlwaysTimeoutInSeconds{kDefaultCloseAlways};
std::atomic<Kiln::SInt32> sCloseIfContentionTimeoutInSeconds{kDefaultCloseIfContention};
std::atomic<Kiln::SInt32> sNumberOfInstancesBeforeContention{kDefaultInstancesBeforeContention};
std::atomic<Kiln::SInt32> sMinimumDelayBetweenFlushesInSeconds{kDefaultMinimumDelay};
Kiln::CriticalSection sSettingsLock;
bool sSettingsRead WF_GUARDED_BY(sSettingsLock) = false;

std::atomic<Kiln::SInt64> sPassCount{0};
std::atomic<Kiln::UInt64> sLastPassTime{0};

struct InstanceRegistry {
  Kiln::CriticalSection mLock;
  std::map<Kiln::UInt64, Kiln::WeakReference<Kiln::KilnUnknown>> mEntries WF_GUARDED_BY(mLock);
};

// Never destroyed: instances leave it while the process exits.
InstanceRegistry& GetInstanceRegistry() {
  static InstanceRegistry* sRegistry = new InstanceRegistry();
  return *sRegistry;
}

double SecondsBetween(Kiln::UInt64 inEarlier, Kiln::UInt64 inLater) {
  // A use recorded after the pass read the clock is no idle time at all, not a wrapped-around one.
  if (inEarlier >= inLater) return 0.0;
  return static_cast<double>(HighPrecisionTime::ConvertToNanos(inLater - inEarlier)) / 1e9;
}

}  // namespace

Kiln::SInt32 ReadDebugDatabaseInteger(const zepcore::debug::DebugDatabase& inDatabase, std::string_view inKey,
                                      Kiln::SInt32 inDefault) {
  const UTF8String text = inDatabase.GetEntry(inKey, std::to_string(inDefault));
  const int64_t value = zepcore::debug::ParseIntegerSetting(text, INT32_MIN, INT32_MAX);
  return static_cast<Kiln::SInt32>(value);
}

QuietSettings GetQuietSettings() {
  return QuietSettings{sCloseAlwaysTimeoutInSeconds.load(), sCloseIfContentionTimeoutInSeconds.load(),
                       sNumberOfInstancesBeforeContention.load(), sMinimumDelayBetweenFlushesInSeconds.load()};
}

void ImporterInstance::ReadQuietSettings() {
  const zepcore::debug::DebugDatabase& database = zepcore::debug::DebugDatabase::Instance();
  const auto read = [&](std::atomic<Kiln::SInt32>& ioSetting, std::string_view inKey) {
    ioSetting.store(ReadDebugDatabaseInteger(database, inKey, ioSetting.load()));
  };
  read(sCloseAlwaysTimeoutInSeconds, "CloseAlwaysTimeoutInSeconds");
  read(sCloseIfContentionTimeoutInSeconds, "CloseIfContentionTimeoutInSeconds");
  read(sNumberOfInstancesBeforeContention, "NumberOfInstancesBeforeContention");
  read(sMinimumDelayBetweenFlushesInSeconds, "MinimumDelayBetweenFlushesInSeconds");
}

void ImporterInstance::ResetQuieting() {
  {
    Kiln::CriticalSectionLock lock(sSettingsLock, "ImporterInstance::ResetQuieting");
    sSettingsRead = false;
  }
  sCloseAlwaysTimeoutInSeconds.store(kDefaultCloseAlways);
  sCloseIfContentionTimeoutInSeconds.store(kDefaultCloseIfContention);
  sNumberOfInstancesBeforeContention.store(kDefaultInstancesBeforeContention);
  sMinimumDelayBetweenFlushesInSeconds.store(kDefaultMinimumDelay);
  sLastPassTime.store(0);
}

Kiln::SInt32 ImporterInstance::UnquietPeriodBegin(bool inReadWrite, bool inNoReopen, bool inFailIfReopening) {
  const bool entered = mUsage.Enter();

  if (!entered) {
    if (inNoReopen) return kFailure;
    if (mReopening.exchange(1) == 1 && inFailIfReopening) return kFailure;
  }

  MetadataService::BeginFileUse(mNormalizedPath);

  if (!entered) {
    Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::UnquietPeriodBegin");
    if (mUsage.BeginReopen()) {
      const Kiln::SInt32 result = mFileInfoRead ? Reopen(inReadWrite) : OpenAndReadFileInfoLocked(inReadWrite);
      if (result < 0) {
        if (mOpenInPlugin) {
          // The plug-in refused to close the file it opened for this period: open and idle, as a
          // quiet whose close fails leaves it.
          if (mExtraMemorySize != 0) mMemoryItemID = AddExtraMemoryItemLocked();
          mUsage.Opened();
        } else {
          mUsage.FailReopen();  // still quiet: the next period tries again
        }
        mReopening.store(0);
        MetadataService::EndFileUse(mNormalizedPath);
        return result;
      }
      if (mExtraMemorySize != 0) mMemoryItemID = AddExtraMemoryItemLocked();
      mUsage.CompleteReopen();  // this period
    }
    mReopening.store(0);
  }

  Touch();
  mIdleEvent.Reset();
  TouchExtraMemoryItem();
  return kSuccessNoResult;
}

void ImporterInstance::TouchExtraMemoryItem() {
  // The item changes under the instance lock (the cache's callback, a quiet). Waiting for the lock
  // here could wait for a whole plug-in call, or for the importer that shares it, so a busy lock
  // skips this touch. Only the cache's order of use suffers: this period keeps the instance in use,
  // so a callback meanwhile adds the item again instead of quieting it.
  if (!mLock) return;
  Kiln::CriticalSectionTryLock lock(InstanceLock(), "ImporterInstance::UnquietPeriodBegin");
  if (!lock) return;
  InstanceLock().AssertHeld();
  if (mExtraMemorySize != 0) TundraSupport::MemoryResourceCache::GetMemoryResourceCache()->TouchItem(mMemoryItemID);
}

void ImporterInstance::UnquietPeriodEnd() {
  Touch();
  if (mUsage.Leave()) mIdleEvent.Set();
  MetadataService::EndFileUse(mNormalizedPath);
}

void ImporterInstance::Touch() {
  mLastUse.exchange(HighPrecisionTime::GetTickCount());
  FlushIdleInstances(true);
  if (!mLock) return;
  Kiln::CriticalSectionTryLock lock(InstanceLock(), "ImporterInstance::Touch");
  if (!lock) return;
  InstanceLock().AssertHeld();
  if (mRegisteredWithFileManager) CL::FileManager::TouchOpenFile(static_cast<CL::IOpenFileOwner*>(this), 0);
}

Kiln::SInt32 ImporterInstance::QuietIfPossible(bool inFlag) {
  Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::QuietIfPossible");
  if (mUsage.IsQuiet()) return 0;
  if (!mUsage.ClaimQuiet()) return kInUse;
  return QuietSynchronousB(inFlag, kQuietTimeoutMs);
}

Kiln::SInt32 ImporterInstance::QuietSynchronousB(bool, Kiln::UInt32 inTimeoutMs) {
  const int32_t timeoutMs = static_cast<int32_t>(std::min<Kiln::UInt32>(inTimeoutMs, INT32_MAX));
  for (int round = 0; round < kQuietRounds; ++round) {
    if (!mIdleEvent.Wait(timeoutMs)) return kNotIdle;
    Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::QuietSynchronousB");
    if (mUsage.Value() == InstanceUsage::kQuiet) return 0;
    if (mUsage.CompleteQuiet()) return FinishQuietLocked();
  }
  return kNotIdle;
}

Kiln::SInt32 ImporterInstance::FinishQuietLocked() {
  // Quiet under the lock: no period can run now, so nobody is inside the reader.
  const intptr_t reader = mAsyncPrivate.exchange(0, std::memory_order_acq_rel);
  const ksAsyncReaderEntryFunc entry = mAsyncEntry.exchange(nullptr, std::memory_order_acq_rel);
  if (reader != 0 && entry) {
    CallAsyncEntry(entry, kImpAsyncMode_Flush, reinterpret_cast<void*>(reader));
    CallAsyncEntry(entry, kImpAsyncMode_Close, reinterpret_cast<void*>(reader));
  }

  zepcore::contract::Check(static_cast<bool>(mModule), zepcore::contract::Kind::Input, "mModule != NULL", __FILE__,
                           __LINE__);
  const Kiln::SInt32 sdk = CloseTheFileLocked();
  if (sdk != kImpErr_None) {
    // The plug-in still has the file open: the instance is open and idle, as it was.
    mUsage.Opened();
    return ImporterErrorToKilnResult(sdk);
  }
  return kSuccessNoResult;
}

Kiln::SInt32 ImporterInstance::CloseTheFileLocked() {
  // A plug-in may open a file and keep no private data for it; that file needs its close too.
  if (mPrivateData || mOpenInPlugin) {
    const Kiln::SInt32 sdk = mModule->CallImportModuleInstance(
        CL::BinaryData(), kImpSel_CloseFile, reinterpret_cast<intptr_t>(&mFileRef),
        reinterpret_cast<intptr_t>(mPrivateData), zepcore::utility::kNullGuid, 0);
    if (sdk != kImpErr_None) return sdk;  // still open: every registration stays
    mOpenInPlugin = false;
  }
  if (mRegisteredWithFileManager) {
    UnregisterInstance();
    CL::FileManager::UnregisterOpenFile(static_cast<CL::IOpenFileOwner*>(this));
    mRegisteredWithFileManager = false;
  }
  if (mExtraMemorySize != 0) {
    TundraSupport::MemoryResourceCache::GetMemoryResourceCache()->RemoveItem(mMemoryItemID);
    mExtraMemorySize = 0;
    mMemoryItemID = 0;
  }
  return kImpErr_None;
}

Kiln::SInt32 ImporterInstance::CloseOpenFile(Kiln::SInt32 inFlag) {
  if (inFlag != 0) return -1;
  if (!mLock) return -1;
  Kiln::CriticalSectionTryLock lock(InstanceLock(), "ImporterInstance::CloseOpenFile");
  if (!lock) return -1;
  return QuietIfPossible(false);
}

void ImporterInstance::QuietExtraMemoryItem(Kiln::UInt32 inItemID, Kiln::UInt64) {
  Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::QuietExtraMemoryItem");
  // The cache takes an item out before it calls back; meanwhile a quiet and a reopen may have made a
  // new one. That one is still in the cache and the reopened file holds no memory of the old.
  if (inItemID != mMemoryItemID) return;
  const Kiln::UInt64 size = mExtraMemorySize;
  mExtraMemorySize = 0;  // the cache has taken the item out already: the quiet must not remove it
  const Kiln::SInt32 result = QuietIfPossible(false);
  if (result < 0) {
    mExtraMemorySize = size;
    mMemoryItemID = size != 0 ? AddExtraMemoryItemLocked() : 0;
  } else {
    mMemoryItemID = 0;
  }
}

void ImporterInstance::RegisterInstance() {
  FlushIdleInstances(false);
  {
    Kiln::CriticalSectionLock lock(sSettingsLock, "ImporterInstance::RegisterInstance");
    if (!sSettingsRead) {
      ReadQuietSettings();
      sSettingsRead = true;
    }
  }
  InstanceRegistry& registry = GetInstanceRegistry();
  Kiln::WeakReference<Kiln::KilnUnknown> weak = GetWeakReference();
  Kiln::CriticalSectionLock lock(registry.mLock, "ImporterInstance::RegisterInstance");
  auto [it, inserted] = registry.mEntries.emplace(reinterpret_cast<uintptr_t>(this), weak);
  // An entry at this address that is not this instance's belongs to one that died without a quiet.
  if (!inserted && it->second.GetBroker() != weak.GetBroker()) it->second = weak;
}

void ImporterInstance::UnregisterInstance() {
  InstanceRegistry& registry = GetInstanceRegistry();
  Kiln::WeakReference<Kiln::KilnUnknown> removed;  // released after the lock
  Kiln::CriticalSectionLock lock(registry.mLock, "ImporterInstance::UnregisterInstance");
  auto it = registry.mEntries.find(reinterpret_cast<uintptr_t>(this));
  if (it == registry.mEntries.end()) return;
  removed = std::move(it->second);
  registry.mEntries.erase(it);
}

bool ImporterInstance::IsInInstanceRegistry() {
  InstanceRegistry& registry = GetInstanceRegistry();
  Kiln::CriticalSectionLock lock(registry.mLock, "ImporterInstance::IsInInstanceRegistry");
  return registry.mEntries.count(reinterpret_cast<uintptr_t>(this)) != 0;
}

size_t ImporterInstance::InstanceRegistrySize() {
  InstanceRegistry& registry = GetInstanceRegistry();
  Kiln::CriticalSectionLock lock(registry.mLock, "ImporterInstance::InstanceRegistrySize");
  return registry.mEntries.size();
}

void ImporterInstance::FlushIdleInstances(bool inNonBlocking) {
  if (sPassCount.fetch_add(1) + 1 != 1) {
    sPassCount.fetch_sub(1);
    return;
  }
  const QuietSettings settings = GetQuietSettings();
  const Kiln::UInt64 now = HighPrecisionTime::GetTickCount();
  const Kiln::UInt64 lastPass = sLastPassTime.load();
  const double elapsed =
      static_cast<double>(HighPrecisionTime::ConvertToNanos(now - lastPass)) / 1e9;
  if (static_cast<float>(settings.mMinimumDelayBetweenFlushesInSeconds) > elapsed) {
    sPassCount.fetch_sub(1);
    return;
  }
  {
    IdleList idle;
    CollectIdleInstances(idle, inNonBlocking);
    QuietInstancesIdleLongerThan(idle, settings.mCloseAlwaysTimeoutInSeconds);
    const size_t kept = static_cast<size_t>(std::max(0, settings.mNumberOfInstancesBeforeContention));
    if (idle.size() > kept) {
      auto first = idle.begin();
      std::advance(first, kept);
      idle.erase(idle.begin(), first);  // the least idle stay open
      QuietInstancesIdleLongerThan(idle, settings.mCloseIfContentionTimeoutInSeconds);
    }
  }
  sLastPassTime.store(HighPrecisionTime::GetTickCount());
  sPassCount.fetch_sub(1);
}

void ImporterInstance::CollectIdleInstances(IdleList& ioList, bool inNonBlocking) {
  InstanceRegistry& registry = GetInstanceRegistry();
  // Released after the registry lock: a last reference must not destroy an instance under it.
  std::vector<Kiln::InterfaceRef<Kiln::KilnUnknown>> found;
  Kiln::CriticalSectionTryLock tried(registry.mLock, "ImporterInstance::CollectIdleInstances");
  if (!tried && inNonBlocking) return;
  Kiln::CriticalSectionLock lock(registry.mLock, "ImporterInstance::CollectIdleInstances");
  const Kiln::UInt64 now = HighPrecisionTime::GetTickCount();
  found.reserve(registry.mEntries.size());
  for (const auto& [address, weak] : registry.mEntries) {
    found.push_back(weak.GetStrongRef());
    Kiln::InterfaceRef<ImporterInstance> instance = Kiln::QueryConcrete<ImporterInstance>(found.back());
    if (!instance) continue;  // gone; its entry stays
    const double idleSeconds = SecondsBetween(instance->mLastUse.load(), now);
    ioList.emplace(idleSeconds, std::move(instance));
  }
}

void ImporterInstance::QuietInstancesIdleLongerThan(IdleList& ioList, Kiln::SInt32 inSeconds) {
  const auto first = ioList.upper_bound(static_cast<double>(inSeconds));
  for (auto it = first; it != ioList.end(); ++it) it->second->CloseOpenFile(0);
  ioList.erase(first, ioList.end());
}

}  // namespace Ost
