// Plug-in memory blocks. Every block KsNewPtr made is listed in a table with the size asked for, and
// only the table decides what a pointer is: a plug-in may hand back anything (an address that was
// never mapped, a block it already freed, memory from malloc), and nothing around such a pointer may
// be read or freed.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "RuntimeLock.h"

namespace {

using pluginrt::ScopedLock;

// Blocks are spread over shards by address so that threads working on different blocks rarely meet
// at a lock.
constexpr unsigned kShardBits = 6;
constexpr size_t kShardCount = size_t{1} << kShardBits;
constexpr size_t kBlockAlignment = 16;

struct alignas(64) Shard {
  std::mutex mMutex;
  std::unordered_map<const void*, uint32_t> mSizes;  // guarded by mMutex
};

class BlockTable {
 public:
  // False when the entry could not be made.
  bool Add(const void* block, uint32_t size) {
    Shard& shard = ShardOf(block);
    ScopedLock lock(shard.mMutex, "PluginMemory::NewPtr");
    try {
      shard.mSizes.emplace(block, size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The size asked for, or 0 for a pointer that is not a live block.
  uint32_t Size(const void* block) {
    Shard& shard = ShardOf(block);
    ScopedLock lock(shard.mMutex, "PluginMemory::GetPtrSize");
    auto it = shard.mSizes.find(block);
    return it == shard.mSizes.end() ? 0 : it->second;
  }

  // Takes the block out of the table; false when it was not a live block.
  bool Remove(const void* block) {
    Shard& shard = ShardOf(block);
    ScopedLock lock(shard.mMutex, "PluginMemory::DisposePtr");
    return shard.mSizes.erase(block) != 0;
  }

 private:
  Shard& ShardOf(const void* block) {
    // Blocks are 16-byte aligned, so the low bits say nothing; a multiplicative hash mixes the rest.
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) >> 4;
    return mShards[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
  }

  Shard mShards[kShardCount];
};

// Never destroyed: plug-ins may still free blocks while the process shuts down.
BlockTable& Table() {
  static BlockTable* sTable = new BlockTable;
  return *sTable;
}

}  // namespace

char* KsNewPtr(uint32_t inSize) {
  void* block = nullptr;
  // At least one byte, so that every block has an address of its own.
  if (posix_memalign(&block, kBlockAlignment, inSize == 0 ? 1 : inSize) != 0) return nullptr;
  if (!Table().Add(block, inSize)) {
    std::free(block);
    return nullptr;
  }
  return static_cast<char*>(block);
}

uint32_t KsGetPtrSize(const char* inPtr) {
  if (inPtr == nullptr) return 0;
  return Table().Size(inPtr);
}

void KsDisposePtr(char* inPtr) {
  if (inPtr == nullptr) return;
  // Out of the table first: once freed, the address may come back from the next KsNewPtr.
  if (Table().Remove(inPtr)) std::free(inPtr);
}
