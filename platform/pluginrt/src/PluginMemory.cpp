// Plug-in memory blocks: a 16-byte header in front of the caller's bytes keeps the size asked for
// and a tag, so a block can be measured and freed by whichever side receives it.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <cstdlib>
#include <cstring>

namespace {

struct BlockHeader {
  uint64_t mSize;
  uint32_t mTag;
  uint32_t mUnused;
};
static_assert(sizeof(BlockHeader) == 16, "keeps the caller's bytes 16-byte aligned");

// Tells our blocks from pointers a plug-in got elsewhere (malloc, a static buffer): freeing those
// through the header would corrupt the heap.
constexpr uint32_t kBlockTag = 0x4B735074u;  // "KsPt"
constexpr uint32_t kFreedTag = 0x6B734672u;

BlockHeader* HeaderOf(const char* ptr) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(ptr) - sizeof(BlockHeader));
}

}  // namespace

char* KsNewPtr(uint32_t inSize) {
  void* raw = std::malloc(sizeof(BlockHeader) + static_cast<size_t>(inSize));
  if (raw == nullptr) return nullptr;
  BlockHeader header{inSize, kBlockTag, 0};
  std::memcpy(raw, &header, sizeof header);
  return static_cast<char*>(raw) + sizeof(BlockHeader);
}

uint32_t KsGetPtrSize(const char* inPtr) {
  if (inPtr == nullptr) return 0;
  const BlockHeader* header = HeaderOf(inPtr);
  if (header->mTag != kBlockTag) return 0;
  return static_cast<uint32_t>(header->mSize);
}

void KsDisposePtr(char* inPtr) {
  if (inPtr == nullptr) return;
  BlockHeader* header = HeaderOf(inPtr);
  if (header->mTag != kBlockTag) return;
  header->mTag = kFreedTag;
  std::free(header);
}
