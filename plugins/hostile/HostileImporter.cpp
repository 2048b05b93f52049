// The hostile importer: a plug-in built from the SDK header and the plug-in runtime alone that answers
// the way a broken one does. It hands the host wild and foreign pointers, aborts inside a call, fails
// the file-info call after a good open, and lists more sub-types than any cache should hold, while it
// counts what the host does with its files. HostileImporterControl.h says what each setting does.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HostileImporterControl.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

// Serves the host's selector calls through xImportEntry, which counts a call, aborts if that
// selector is armed, and otherwise passes p1 and p2 to the handler for it. The handlers take their
// behaviour from atomic settings that the exported Hostile_ functions store, and keep their open
// files, private data and malloc'ed blocks in tables under gMutex, where the exported getters read
// them. Hostile_Reset brings both settings and tables back to the start. The pixel-buffer misuse
// at the end stands apart: it uses none of this state and reports through its return value.
WF_DECLARE_IMPT_DRAW_TYPE(HOSTILE_DRAW_TYPE);

namespace {

constexpr uint32_t kSubTypeBase = 0x53000000u;  // 'S' and the entry's number
constexpr uint32_t kMaxNameUnits = 255;         // leaves the terminator in the 256-unit field
constexpr int64_t kFirstFileRef = 0x10000;

// The settings are separate atomics, so handlers read them without gMutex. A setter that stores
// several, such as Hostile_SetSubTypes, has full effect only on calls that begin after it returns.
std::atomic<int32_t> gCacheable{0};
std::atomic<int32_t> gAbortSelector{-1};
std::atomic<int32_t> gFormatCount{1};
std::atomic<int32_t> gSubTypeKind{kHostileSubTypes_Valid};
std::atomic<uint32_t> gSubTypeEntries{2};
std::atomic<uint32_t> gNameUnits{8};
std::atomic<int32_t> gInfoAnswer{kImpErr_None};
std::atomic<int32_t> gNoPrivateData{0};
std::atomic<int32_t> gCalls[kHostileMaxSelector];

// Keeps the entry count and name length the block was filled with, so IsIntact can rebuild its
// contents after the settings have changed.
struct MallocBlock {
  char* mMemory;
  uint32_t mEntries;
  uint32_t mNameUnits;
};

// The malloc'ed blocks the host was handed; the plug-in frees them, at the latest when it unloads.
struct MallocBlocks : std::vector<MallocBlock> {
  ~MallocBlocks() { FreeAll(); }
  void FreeAll() {
    for (const MallocBlock& block : *this) std::free(block.mMemory);
    // Emptying the list keeps the destructor from freeing the same blocks again after a reset.
    clear();
  }
};

// Guards everything below. No path that aborts holds it.
std::mutex gMutex;
MallocBlocks gMallocBlocks;
std::map<int64_t, int> gOpenFiles;  // file reference -> descriptor
// Goes up by one with each successful open and starts over only at a reset. A closed reference
// therefore cannot match a later file, as a descriptor number reused by the system could.
int64_t gNextFileRef = kFirstFileRef;
int32_t gMaxOpen = 0;
int32_t gOpens = 0;
int32_t gCloses = 0;
int32_t gForeignRefs = 0;
// The blocks made by OpenFile and not yet released; membership decides whether DisposePrivateData
// may delete a pointer.
std::set<void*> gLivePrivate;

using Lock = std::lock_guard<std::mutex>;

// A counter of the control interface, read under the lock.
template <typename Read>
int32_t ReadLocked(Read read) {
  // The lock is held while the callable runs, so a container's size is not read during a change by
  // another thread.
  Lock lock(gMutex);
  return static_cast<int32_t>(read());
}

size_t BlockBytes(uint32_t entries) { return static_cast<size_t>(entries) * sizeof(ksSubTypeEntry); }

// Entry i: sub-type 'S' + i, named by its number padded with 'x' to the asked length.
void FillEntries(char* memory, uint32_t entries, uint32_t nameUnits) {
  for (uint32_t i = 0; i < entries; ++i) {
    ksSubTypeEntry entry;
    // Clears padding and unused name units as well: IsIntact compares whole entries byte by byte,
    // and the name needs its terminating zero.
    std::memset(&entry, 0, sizeof entry);
    entry.mSubType = kSubTypeBase + i;
    const std::string number = std::to_string(i);
    size_t length = 0;
    for (; length < number.size(); ++length) entry.mName[length] = static_cast<ksUTF16Char>(number[length]);
    // Padding starts after the digits and stops at the asked length: entry 12 with 8 units becomes
    // 12xxxxxx. With 1 unit it stays 12, since the number is not cut, which keeps names distinct.
    for (; length < std::min(nameUnits, kMaxNameUnits); ++length) entry.mName[length] = u'x';
    std::memcpy(memory + BlockBytes(i), &entry, sizeof entry);
  }
}

bool IsIntact(const MallocBlock& block) {
  // At least one byte, so data() points at real storage for a block of no entries; such a block
  // compares zero bytes and counts as intact.
  std::vector<char> expected(std::max<size_t>(BlockBytes(block.mEntries), 1));
  FillEntries(expected.data(), block.mEntries, block.mNameUnits);
  return std::memcmp(expected.data(), block.mMemory, BlockBytes(block.mEntries)) == 0;
}

int32_t Start(ksImportInfoRecord* info) {
  if (info) info->mPriority = 10;
  return gCacheable.load() ? kImpResult_StartupCacheable : kImpErr_None;
}

int32_t ListFormat(intptr_t index, ksIndFormatRecord* record) {
  // With the default count of 1, index 0 is described and index 1 ends the list. A null record
  // also ends it, as there is nothing to fill.
  if (index < 0 || index >= gFormatCount.load() || !record) return kImpResult_EndOfList;
  const std::string number = std::to_string(index);
  record->mFileType = HOSTILE_FILE_TYPE + static_cast<int32_t>(index);
  record->mFlags = kImpFormat_AudioVideo;
  std::snprintf(record->mFormatName, sizeof record->mFormatName, "Hostile format %s", number.c_str());
  // One extension and the empty text that ends the list.
  std::snprintf(record->mExtensions, sizeof record->mExtensions - 1, "hs%s", number.c_str());
  return kImpErr_None;
}

int32_t ListSubTypes(char** out) {
  if (!out) return kImpErr_None;
  const uint32_t entries = std::min<uint32_t>(gSubTypeEntries.load(), kHostileMaxSubTypes);
  const uint32_t nameUnits = gNameUnits.load();
  const uint32_t bytes = static_cast<uint32_t>(BlockBytes(entries));
  switch (gSubTypeKind.load()) {
    case kHostileSubTypes_Wild:
      *out = reinterpret_cast<char*>(uintptr_t{0x1000});
      return kImpErr_None;
    case kHostileSubTypes_Malloc: {
      // malloc(0) may return null, which the next line would take for lack of memory, so at least
      // one byte is asked for.
      char* block = static_cast<char*>(std::malloc(std::max<size_t>(bytes, 1)));
      if (!block) return kImpErr_OutOfMemory;
      FillEntries(block, entries, nameUnits);
      // Taken only after the fill, so a large block does not hold up other calls. The block is
      // listed before the host gets its address.
      Lock lock(gMutex);
      gMallocBlocks.push_back({block, entries, nameUnits});
      *out = block;
      return kImpErr_None;
    }
    // The valid kind has no label of its own and arrives here through default, as does any
    // unlisted number. The freed kind differs only in disposing the block before its address is
    // stored.
    case kHostileSubTypes_Freed:
    default: {
      char* block = KsNewPtr(bytes);
      if (!block) return kImpErr_OutOfMemory;
      FillEntries(block, entries, nameUnits);
      if (gSubTypeKind.load() == kHostileSubTypes_Freed) KsDisposePtr(block);
      *out = block;
      return kImpErr_None;
    }
  }
}


// p1: where the file reference goes; p2: the open record.
int32_t OpenFile(int64_t* fileRef, ksOpenFileRecord* record) {
  if (!fileRef || !record) return kHostileErr_OpenFailed;
  const int fd = ::open(wfplugin::UTF16ToUTF8(record->mPath).c_str(), (record->mReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return kHostileErr_OpenFailed;
  // The open itself runs outside the lock; the number, the table entry and the counters then
  // change together.
  Lock lock(gMutex);
  const int64_t ref = gNextFileRef++;
  gOpenFiles.emplace(ref, fd);
  ++gOpens;
  // Taken after the insert, so the peak includes this file: a second file opened while one is open
  // makes it 2.
  gMaxOpen = std::max(gMaxOpen, static_cast<int32_t>(gOpenFiles.size()));
  *fileRef = ref;
  // Private data the record already carries is kept, so reopening with the same record makes no
  // second block.
  if (!record->mPrivateData && !gNoPrivateData.load()) {
    void* data = new int32_t(static_cast<int32_t>(ref));
    gLivePrivate.insert(data);
    record->mPrivateData = data;
  }
  return kImpErr_None;
}

int32_t GetInfo(const ksFileRecord* file, ksFileInfoRecord* info) {
  // A reference of -1 is left out of the count; any other number absent from the table is counted,
  // including one already closed.
  if (file && file->mFileRef != -1) {
    Lock lock(gMutex);
    if (!gOpenFiles.count(file->mFileRef)) ++gForeignRefs;
  }
  if (info) {
    info->mHasVideo = 1;
    info->mFrameWidth = 64;
    info->mFrameHeight = 48;
    info->mPixelDepth = 24;
    info->mPixelAspectNum = 1;
    info->mPixelAspectDen = 1;
    // A scale of 25 with a sample size of 1 gives 25 frames a second, so the duration of 10 lasts
    // 0.4 seconds.
    info->mVideoTimeScale = 25;
    info->mVideoSampleSize = 1;
    info->mVideoDuration = 10;
  }
  return gInfoAnswer.load();
}

int32_t CloseFile(const int64_t* fileRef) {
  Lock lock(gMutex);
  // A null pointer is treated like an unknown reference: it is counted as foreign and still
  // answered with success. Closing one file twice thus adds one to gCloses and one to
  // gForeignRefs.
  const auto it = fileRef ? gOpenFiles.find(*fileRef) : gOpenFiles.end();
  if (it == gOpenFiles.end()) {
    ++gForeignRefs;
    return kImpErr_None;
  }
  ::close(it->second);
  gOpenFiles.erase(it);
  ++gCloses;
  return kImpErr_None;
}

int32_t DisposePrivateData(void* data) {
  Lock lock(gMutex);
  // erase returns 1 only for a block still in the set, so null, a foreign pointer or a second
  // release of the same block deletes nothing.
  if (gLivePrivate.erase(data)) delete static_cast<int32_t*>(data);
  return kImpErr_None;
}

}  // namespace

int32_t xImportEntry(int32_t selector, ksImportHostRecord*, intptr_t p1, intptr_t p2) {
  // The range check protects the array index. Counting comes before the dispatch, so selectors
  // answered as unsupported are counted too.
  if (selector >= 0 && selector < kHostileMaxSelector) gCalls[selector].fetch_add(1);
  // Comes before any handler runs, so the abort happens without gMutex held.
  if (selector == gAbortSelector.load()) std::abort();
  switch (selector) {
    case kImpSel_Startup:
      return Start(reinterpret_cast<ksImportInfoRecord*>(p1));
    // Releases nothing: files and private data the host left behind can still be counted after
    // shutdown.
    case kImpSel_Shutdown:
      return kImpErr_None;
    case kImpSel_GetVersion8:
      return kImpResult_Version8;
    case kImpSel_GetIndFormat:
      return ListFormat(p1, reinterpret_cast<ksIndFormatRecord*>(p2));
    case kImpSel_GetSubTypes:
      return ListSubTypes(reinterpret_cast<char**>(p2));
    case kImpSel_OpenFile:
      return OpenFile(reinterpret_cast<int64_t*>(p1), reinterpret_cast<ksOpenFileRecord*>(p2));
    case kImpSel_GetInfo:
      return GetInfo(reinterpret_cast<const ksFileRecord*>(p1), reinterpret_cast<ksFileInfoRecord*>(p2));
    case kImpSel_CloseFile:
      return CloseFile(reinterpret_cast<const int64_t*>(p1));
    case kImpSel_DisposeFilePrivate:
      return DisposePrivateData(reinterpret_cast<void*>(p2));
    default:
      return kImpErr_Unsupported;
  }
}

WF_PLUGIN_API void Hostile_Reset(void) {
  gCacheable.store(0);
  gAbortSelector.store(-1);
  gFormatCount.store(1);
  gSubTypeKind.store(kHostileSubTypes_Valid);
  gSubTypeEntries.store(2);
  gNameUnits.store(8);
  gInfoAnswer.store(kImpErr_None);
  gNoPrivateData.store(0);
  for (std::atomic<int32_t>& calls : gCalls) calls.store(0);
  Lock lock(gMutex);
  gMallocBlocks.FreeAll();
  for (const auto& [ref, fd] : gOpenFiles) ::close(fd);
  gOpenFiles.clear();
  for (void* data : gLivePrivate) delete static_cast<int32_t*>(data);
  gLivePrivate.clear();
  // Numbers are handed out again from 0x10000, so a reference kept from before the reset could
  // name a newly opened file. This is why the host must hold none at this point.
  gNextFileRef = kFirstFileRef;
  gMaxOpen = gOpens = gCloses = gForeignRefs = 0;
}

WF_PLUGIN_API void Hostile_SetCacheable(int32_t cacheable) { gCacheable.store(cacheable); }

WF_PLUGIN_API void Hostile_SetAbortSelector(int32_t selector) { gAbortSelector.store(selector); }

WF_PLUGIN_API void Hostile_AbortNow(void) { std::abort(); }

WF_PLUGIN_API void Hostile_SetFormatCount(int32_t count) {
  // Out-of-range counts are pulled to the nearest limit: -5 becomes 0 and 5000 becomes 1024.
  gFormatCount.store(std::clamp<int32_t>(count, 0, kHostileMaxFormats));
}

WF_PLUGIN_API void Hostile_SetSubTypes(int32_t kind, uint32_t entries, uint32_t nameUnits) {
  gSubTypeKind.store(kind);
  gSubTypeEntries.store(std::min<uint32_t>(entries, kHostileMaxSubTypes));
  gNameUnits.store(std::min(nameUnits, kMaxNameUnits));
}

WF_PLUGIN_API int32_t Hostile_GetMallocBlockCount(void) {
  return ReadLocked([] { return gMallocBlocks.size(); });
}

WF_PLUGIN_API int32_t Hostile_GetIntactMallocBlockCount(void) {
  // The lock stays held while every kept block is rebuilt and compared, so opens, closes and
  // resets wait for it.
  return ReadLocked([] { return std::count_if(gMallocBlocks.begin(), gMallocBlocks.end(), IsIntact); });
}

WF_PLUGIN_API void Hostile_SetInfoAnswer(int32_t answer) { gInfoAnswer.store(answer); }

WF_PLUGIN_API void Hostile_SetNoPrivateData(int32_t noPrivateData) { gNoPrivateData.store(noPrivateData); }

WF_PLUGIN_API int32_t Hostile_GetOpenFileCount(void) {
  return ReadLocked([] { return gOpenFiles.size(); });
}

WF_PLUGIN_API int32_t Hostile_GetMaxOpenFileCount(void) {
  return ReadLocked([] { return gMaxOpen; });
}

WF_PLUGIN_API int32_t Hostile_GetOpenCallCount(void) {
  return ReadLocked([] { return gOpens; });
}

WF_PLUGIN_API int32_t Hostile_GetCloseCallCount(void) {
  return ReadLocked([] { return gCloses; });
}

WF_PLUGIN_API int32_t Hostile_GetForeignFileRefCount(void) {
  return ReadLocked([] { return gForeignRefs; });
}

WF_PLUGIN_API int32_t Hostile_GetLivePrivateDataCount(void) {
  return ReadLocked([] { return gLivePrivate.size(); });
}

WF_PLUGIN_API int32_t Hostile_GetCallCount(int32_t selector) {
  return selector >= 0 && selector < kHostileMaxSelector ? gCalls[selector].load() : 0;
}

namespace {

// What the calls on a disposed buffer answered: 0 when each answered as for null.
int32_t ProbeStale(KPix* stale) {
  if (kpixGetPixels(stale) != nullptr) return kHostileKPix_AnsweredPixels;
  if (kpixGetRowbytes(stale) != 0) return kHostileKPix_AnsweredRowbytes;
  // Preset to ones so that a call that leaves the rectangle untouched is noticed; an answer as for
  // null has to write zeros.
  ksPixRect bounds{1, 1, 1, 1};
  kpixGetBounds(stale, &bounds);
  if (bounds.mRight != 0 || bounds.mBottom != 0) return kHostileKPix_AnsweredBounds;
  if (kpixGetPixelFormat(stale) != kKsPixelFormat_None) return kHostileKPix_AnsweredFormat;
  // The unlock is tried only once the lock has been refused.
  if (kpixLockPixels(stale) != kKsPixErr_BadParameter || kpixUnlockPixels(stale) != kKsPixErr_BadParameter)
    return kHostileKPix_AnsweredLock;
  const ksPixRect rect{0, 0, 2, 2};
  // Any value other than kKsPixWrapper_None would do: pwNew must both fail and overwrite it to
  // pass.
  ksPixWrapper wrapper = 77;
  if (pwNew(&wrapper, &rect, stale, 0) != kKsPixErr_BadParameter || wrapper != kKsPixWrapper_None)
    return kHostileKPix_AnsweredWrapper;
  return 0;
}

}  // namespace

WF_PLUGIN_API int32_t Hostile_MisuseKPix(int32_t misuse, KPix** outStale) {
  *outStale = nullptr;
  KPix* pix = nullptr;
  const int32_t made = kpixNew(8, 4, kKsPixelFormat_BGRA_4444_8u, &pix);
  if (made != kKsPixErr_None) return made;
  *outStale = pix;
  switch (misuse) {
    case kHostileKPix_DisposeTwice:
      kpixDispose(pix);
      kpixDispose(pix);
      return ProbeStale(pix);
    case kHostileKPix_UseAfterDispose:
      kpixDispose(pix);
      return ProbeStale(pix);
    case kHostileKPix_WrapperAfterDispose: {
      const ksPixRect rect{1, 1, 8, 4};
      ksPixWrapper wrapper = kKsPixWrapper_None;
      if (pwNew(&wrapper, &rect, pix, 0) != kKsPixErr_None) return kHostileKPix_AnsweredWrapper;
      kpixDispose(pix);
      int32_t answer = 0;
      // Ones again, so a rectangle that pwGetRect does not clear shows up as a nonzero right edge.
      ksPixRect kept{1, 1, 1, 1};
      pwGetRect(wrapper, &kept);
      if (pwGetKPix(wrapper) != nullptr) answer = kHostileKPix_AnsweredWrappedKPix;
      else if (kept.mRight != 0) answer = kHostileKPix_AnsweredWrappedRect;
      // The wrapper is released whatever it answered. The buffer's own calls are probed only when
      // the wrapper's answers passed, so the first deviation is the one reported.
      pwDispose(wrapper, kKsPixWrapper_Dispose);
      return answer ? answer : ProbeStale(pix);
    }
  }
  // Reached only for an unlisted misuse: the buffer is disposed once and the caller gets null
  // instead of a stale handle.
  kpixDispose(pix);
  *outStale = nullptr;
  return kKsPixErr_BadParameter;
}
