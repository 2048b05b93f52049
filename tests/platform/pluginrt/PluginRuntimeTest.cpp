/*
 * Exercises the runtime that plug-ins link against: selector names, memory blocks, class data and
 * the start of real plug-ins. The memory tests rest on one rule: KsGetPtrSize and KsDisposePtr act
 * on a live block from KsNewPtr and leave other pointers alone, whichever thread calls. Class data
 * is a process-wide table from class ID to pointer, so what one test or plug-in stores is still
 * there for the next. The TestPlugin fixture loads a library, reads the draw type from its
 * resource and calls its entry point with a host record that leads to that same table.
 */
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace {

// Logs of plug-in calls print selectors by these names.
TEST(SelectorNames, NamedSelectorsAnswerTheirConstantAndOthersNull) {
  const std::pair<int32_t, const char*> named[] = {{kImpSel_Startup, "kImpSel_Startup"},
                                                   {kImpSel_GetInfo, "kImpSel_GetInfo"},
                                                   {kImpSel_CreateAsyncReader, "kImpSel_CreateAsyncReader"},
                                                   {kImpSel_GetFixedColorProfiles, "kImpSel_GetFixedColorProfiles"}};
  for (const auto& [selector, name] : named) EXPECT_STREQ(ksImpSelectorName(selector), name);
  // A number without a name gives null, not a placeholder text, so a caller that prints the name
  // must handle null.
  for (int32_t selector : {-1, 2, 3, 53, 59, 400}) EXPECT_EQ(ksImpSelectorName(selector), nullptr) << selector;
}

TEST(PluginMemory, BlocksKnowTheSizeAskedFor) {
  // The sizes include both sides of the 16-byte alignment: a block of 17 must report 17, not a
  // rounded 32.
  const uint32_t kSizes[] = {0, 1, 15, 16, 17, 516, 2 * 516, 4096, 64u << 20};
  for (uint32_t size : kSizes) {
    SCOPED_TRACE(size);
    char* block = KsNewPtr(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(KsGetPtrSize(block), size);
    // For size 0 the index size - 1 would wrap to 4294967295, so an empty block is measured but
    // not touched.
    if (size > 0) {
      std::memset(block, 0xA5, size);  // the whole block is ours to write
      EXPECT_EQ(static_cast<unsigned char>(block[size - 1]), 0xA5);
    }
    KsDisposePtr(block);
  }
}

TEST(PluginMemory, ZeroSizedBlocksAreDistinct) {
  char* a = KsNewPtr(0);
  char* b = KsNewPtr(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both blocks are still live here; after a dispose the same address could properly be handed out
  // again.
  EXPECT_NE(a, b);
  KsDisposePtr(a);
  KsDisposePtr(b);
}

// Pointers a plug-in may hand back as if they were blocks. None may be measured, and none freed: the
// runtime must not even read the memory around them.
TEST(PluginMemory, PointersKsNewPtrDidNotMakeAnswerZeroAndAreLeftAlone) {
  EXPECT_EQ(KsGetPtrSize(nullptr), 0u);
  KsDisposePtr(nullptr);

  // Sixteen bytes that look like a block header holding a size and a tag.
  struct Lookalike {
    uint64_t mSize;
    uint32_t mTag;
    uint32_t mUnused;
  };
  // The fields take 8 + 4 + 4 = 16 bytes, so an address just behind a copy keeps the 16-byte
  // alignment of the copy and looks like a real block by that measure as well.
  const Lookalike lookalike{64, 0x4B735074u, 0};

  char* freed = KsNewPtr(32);
  ASSERT_NE(freed, nullptr);
  KsDisposePtr(freed);

  char* plain = static_cast<char*>(std::malloc(64));
  char* disguised = static_cast<char*>(std::malloc(sizeof lookalike + 64));
  ASSERT_TRUE(plain && disguised);
  std::memset(plain, 0x5A, 64);
  std::memcpy(disguised, &lookalike, sizeof lookalike);

  char* block = KsNewPtr(64);  // a live block whose first bytes look like a header
  ASSERT_NE(block, nullptr);
  std::memcpy(block, &lookalike, sizeof lookalike);

  alignas(16) static char staticBuffer[64];
  std::memcpy(staticBuffer, &lookalike, sizeof lookalike);

  const struct {
    const char* mName;
    char* mPointer;
  } kCases[] = {
      {"address never mapped", reinterpret_cast<char*>(uintptr_t{0x1000})},
      {"block already disposed", freed},
      {"malloc'ed memory", plain},
      {"malloc'ed memory behind a lookalike header", disguised + sizeof lookalike},
      {"inside a live block, behind a lookalike header", block + sizeof lookalike},
      {"static buffer behind a lookalike header", staticBuffer + sizeof lookalike},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(KsGetPtrSize(c.mPointer), 0u);
    KsDisposePtr(c.mPointer);
    // The second call shows that a refused pointer is refused again and that the first call
    // changed nothing about it.
    KsDisposePtr(c.mPointer);
  }

  // Nothing was freed: the memory is still the owner's to use and to free once.
  std::memset(plain, 0xA5, 64);
  std::memset(disguised, 0xA5, sizeof lookalike + 64);
  std::free(plain);
  std::free(disguised);
  // Disposing a pointer into the middle of this block must not have released the block itself or
  // changed its size.
  EXPECT_EQ(KsGetPtrSize(block), 64u);
  std::memset(block, 0xA5, 64);
  KsDisposePtr(block);
  EXPECT_EQ(KsGetPtrSize(block), 0u);
}

// Blocks cross threads: one side makes them, the other measures and frees them, while other threads
// ask about pointers that are no blocks.
TEST(PluginMemory, ThreadsMakeMeasureAndFreeEachOthersBlocks) {
  constexpr int kPairs = 4;
  constexpr int kBlocks = 2000;
  std::vector<std::vector<char*>> made(kPairs, std::vector<char*>(kBlocks));
  // Slots 0-3 belong to the making threads, 4-7 to the freeing threads and 8 to the thread that
  // asks about foreign addresses. No two threads write one slot, so plain ints are enough.
  std::vector<int> wrongSizes(2 * kPairs + 1, 0);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kBlocks; ++i) {
        // The size follows from the list and the index, so the freeing thread can work it out
        // again: list 1, block 150 gives 2150 % 700 = 50. Zero sizes occur too.
        const uint32_t size = static_cast<uint32_t>((p * kBlocks + i) % 700);
        char* block = KsNewPtr(size);
        if (block == nullptr || KsGetPtrSize(block) != size) ++wrongSizes[p];
        made[p][i] = block;
      }
    });
  }
  // Every list must be complete before another thread reads it; the join also makes the stored
  // pointers visible to the second group.
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  for (int p = 0; p < kPairs; ++p) {
    // Each list is freed by another thread than the one that made it.
    threads.emplace_back([&, p] {
      // Thread 0 frees list 1 and thread 3 wraps round to list 0, so each list has exactly one
      // thread that frees it.
      const int from = (p + 1) % kPairs;
      for (int i = 0; i < kBlocks; ++i) {
        char* block = made[from][i];
        const uint32_t size = static_cast<uint32_t>((from * kBlocks + i) % 700);
        if (KsGetPtrSize(block) != size) ++wrongSizes[kPairs + p];
        KsDisposePtr(block);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kBlocks; ++i) {
      // The addresses run from 0x1000 to 0x1000 + 16 * 1999 = 0x8CF0. They are asked about while
      // the other threads change the set of live blocks.
      if (KsGetPtrSize(reinterpret_cast<const char*>(uintptr_t{0x1000} + 16 * static_cast<uintptr_t>(i))) != 0)
        ++wrongSizes[2 * kPairs];
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongSizes, std::vector<int>(2 * kPairs + 1, 0));
  for (int p = 0; p < kPairs; ++p) EXPECT_EQ(KsGetPtrSize(made[p][0]), 0u) << "freed";
}

TEST(ClassData, OnePointerPerClassID) {
  int first = 1, second = 2, third = 3;
  // Class data lasts as long as the process: each run of this test takes IDs no run took before.
  static uint32_t sRun = 0;
  // A run takes two neighbouring IDs: the first 0x7E570000 and 0x7E570001, the next 0x7E570002 and
  // 0x7E570003.
  const uint32_t idA = 0x7E570000u + 2 * sRun++, idB = idA + 1;
  EXPECT_EQ(GetClassData(idA), nullptr);
  EXPECT_EQ(SetClassData(idA, &first), kImpErr_None);
  EXPECT_EQ(SetClassData(idB, &second), kImpErr_None);
  EXPECT_EQ(GetClassData(idA), &first);
  EXPECT_EQ(GetClassData(idB), &second);
  // Setting an ID again replaces its pointer and leaves the neighbouring ID as it was.
  EXPECT_EQ(SetClassData(idA, &third), kImpErr_None);
  EXPECT_EQ(GetClassData(idA), &third);
  EXPECT_EQ(GetClassData(idB), &second);
  // Storing null is allowed and then reads the same as an ID that was never set.
  EXPECT_EQ(SetClassData(idB, nullptr), kImpErr_None);
  EXPECT_EQ(GetClassData(idB), nullptr);
}

TEST(ClassData, ThreadsSettingTheirOwnClasses) {
  constexpr int kThreads = 8;
  constexpr uint32_t kBase = 0x7E580000u;
  std::vector<int> values(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has its own range of IDs: thread 2 uses offsets 2000 to 2199. The threads
        // share the table but never an entry.
        SetClassData(kBase + static_cast<uint32_t>(t * 1000 + i), &values[t]);
        EXPECT_EQ(GetClassData(kBase + static_cast<uint32_t>(t * 1000 + i)), &values[t]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(GetClassData(kBase + static_cast<uint32_t>(t * 1000 + 199)), &values[t]);
}

// Plug-ins built from the header, loaded the way the host loads them.
class TestPlugin : public ::testing::Test {
 protected:
  struct Loaded {
    // Nothing closes this handle, so the plug-in stays mapped until the process ends and pointers
    // into it remain valid.
    void* mHandle = nullptr;
    ksImportEntryFunc mEntry = nullptr;
    const unsigned char* mResource = nullptr;
    uint32_t mResourceSize = 0;
  };

  static Loaded Load(const char* path) {
    Loaded loaded;
    loaded.mHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded and an
    // empty Loaded goes back, so callers check mEntry before they use it.
    EXPECT_NE(loaded.mHandle, nullptr) << dlerror();
    if (loaded.mHandle == nullptr) return loaded;
    loaded.mEntry = reinterpret_cast<ksImportEntryFunc>(dlsym(loaded.mHandle, WF_IMPORT_ENTRY_NAME));
    loaded.mResource = static_cast<const unsigned char*>(dlsym(loaded.mHandle, WF_IMPT_RESOURCE_SYMBOL));
    // The symbol is the address of a variable holding the size. Without that symbol the size stays
    // 0.
    auto* size = static_cast<const uint32_t*>(dlsym(loaded.mHandle, WF_IMPT_RESOURCE_SIZE_SYMBOL));
    if (size != nullptr) loaded.mResourceSize = *size;
    return loaded;
  }

  // The draw type from the resource: 4 bytes are the value, a longer resource has it at byte 2.
  static uint32_t DrawType(const Loaded& loaded) {
    const unsigned char* p =
        loaded.mResourceSize == kImptDrawTypeSize ? loaded.mResource : loaded.mResource + kImptLongDrawTypeOffset;
    // The bytes are joined lowest first whatever the byte order of the machine: 44 33 22 11 gives
    // 0x11223344. The resource must have been found, as p is read unchecked.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }

  int32_t Start(const Loaded& loaded, ksImportInfoRecord& info) {
    // The record is cleared on every start, so values found in it afterwards were set below or by
    // the plug-in.
    std::memset(&info, 0, sizeof info);
    info.mDrawType = DrawType(loaded);
    info.mKeepLoaded = 1;
    // The record carries only a pointer; the plug-in writes its name into the fixture's buffer,
    // where the test reads it.
    info.mAcceleratorHandlerName = mName;
    return loaded.mEntry(kImpSel_Startup, &mHost, reinterpret_cast<intptr_t>(&info), 0);
  }

  const ksClassDataFuncs mClassData{&SetClassData, &GetClassData};
  const ksImportHostCallbacks mCallbacks{&mClassData, nullptr};
  // mHost points to mCallbacks, which points to mClassData. All are members, so the chain is valid
  // for the whole test and ends with it.
  ksImportHostRecord mHost{kImportHostInterfaceVersion, &mCallbacks, nullptr};
  ksUTF16Char mName[kImportAcceleratorNameLength] = {};
};

// Each plug-in's resource as the loader reads it and its first start.
struct PluginCase {
  const char* mName;
  const char* mPath;
  uint32_t mResourceSize;
  uint32_t mDrawType;
  int32_t mStartAnswer;
};
// GoogleTest finds this overload by argument type and prints the short name instead of the raw
// bytes of the struct.
void PrintTo(const PluginCase& inCase, std::ostream* os) { *os << inCase.mName; }

class TestPluginResource : public TestPlugin, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(TestPluginResource, ResourceNamesTheDrawTypeAndThePluginStarts) {
  const PluginCase& c = GetParam();
  Loaded plugin = Load(c.mPath);
  ASSERT_NE(plugin.mEntry, nullptr);
  ASSERT_NE(plugin.mResource, nullptr);
  // The sizes 4 and 6 take the two branches of DrawType. The assertions come first because
  // DrawType reads through the resource pointer.
  ASSERT_EQ(plugin.mResourceSize, c.mResourceSize);
  EXPECT_EQ(DrawType(plugin), c.mDrawType);
  ksImportInfoRecord info;
  EXPECT_EQ(Start(plugin, info), c.mStartAnswer);
  // The plug-in stored this pointer through the host's callbacks, under its own draw type as class
  // ID.
  EXPECT_NE(GetClassData(c.mDrawType), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plugins, TestPluginResource,
                         ::testing::Values(PluginCase{"C", WF_TEST_PLUGIN_C, 4, 0x43504C47u, kImpResult_StartupCacheable},
                                           PluginCase{"Cxx", WF_TEST_PLUGIN_CXX, 6, 0x11223344u, kImpErr_None}),
                         [](const ::testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.mName); });

TEST_F(TestPlugin, CPluginKeepsClassData) {
  Loaded plugin = Load(WF_TEST_PLUGIN_C);
  ASSERT_NE(plugin.mEntry, nullptr);
  ksImportInfoRecord info;
  // The plug-in counts its starts in its class data, which outlives this test.
  EXPECT_EQ(Start(plugin, info), kImpResult_StartupCacheable);
  // The count need not be 1, since an earlier test in this process may have started the same
  // plug-in; only the step to the next start is fixed.
  const int32_t starts = info.mPriority;
  EXPECT_GE(starts, 1);
  EXPECT_EQ(info.mCanCopy, 1);
  EXPECT_EQ(std::u16string(mName), u"CPlug");
  EXPECT_EQ(Start(plugin, info), kImpResult_StartupCacheable);
  EXPECT_EQ(info.mPriority, starts + 1);  // the plug-in found its class data again
}

TEST_F(TestPlugin, BlockFromThePluginIsMeasuredAndFreedByTheHost) {
  Loaded plugin = Load(WF_TEST_PLUGIN_C);
  ASSERT_NE(plugin.mEntry, nullptr);
  char* block = nullptr;
  // The last argument is the address of the pointer that the plug-in fills with a block it
  // allocates; the caller then owns that block.
  ASSERT_EQ(plugin.mEntry(kImpSel_GetSubTypes, &mHost, 0x41424344, reinterpret_cast<intptr_t>(&block)),
            kImpErr_None);
  ASSERT_NE(block, nullptr);
  // The number of entries comes from the block's size. Plug-in and host must therefore share one
  // record of live blocks: a separate one would not know this block and would answer 0.
  ASSERT_EQ(KsGetPtrSize(block) / sizeof(ksSubTypeEntry), 2u);
  const auto* entries = reinterpret_cast<const ksSubTypeEntry*>(block);
  EXPECT_EQ(entries[0].mSubType, 0x41424344u);
  EXPECT_EQ(entries[1].mSubType, 0x41424345u);
  EXPECT_EQ(entries[1].mName[0], u'b');
  KsDisposePtr(block);
}

TEST_F(TestPlugin, CxxPluginReportsItsPriority) {
  Loaded plugin = Load(WF_TEST_PLUGIN_CXX);
  ASSERT_NE(plugin.mEntry, nullptr);
  ksImportInfoRecord info;
  EXPECT_EQ(Start(plugin, info), kImpErr_None);
  // Start cleared the field, so the negative value came from the plug-in and priorities are
  // signed.
  EXPECT_EQ(info.mPriority, -1);
}

}  // namespace
