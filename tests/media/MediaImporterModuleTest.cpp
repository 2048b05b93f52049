// The media-importer module with the real test module loaded through a plug-in record.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestMediaLibrary.h"
#include "kiln/RegistryKey.h"
#include "support/FreshProcess.h"
#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"
#include "tundra/TundraSupport.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

using Wrenfold::MediaImporterModule;
using FileTypeList = MediaImporterModule::FileTypeList;

// The test framework builds a new fixture for each test, so the settings and call counts of one
// test's library do not carry over into the next.
class MediaImporterModuleTest : public testing::Test {
 protected:
  TestMediaLibrary mMedia;
};

TEST_F(MediaImporterModuleTest, StartsOnTheFirstCallOfAnySelectorOnceAndKeepsWhatItDeclared) {
  // Three tokens make one pair, "tmv" with "Test Media"; the odd "tmw" at the end is dropped, so
  // the list expected below has a single entry.
  mMedia.Control().SetModuleText("tmv;Test Media;tmw");
  mMedia.Control().SetPriority(7);
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
  // Making a module sends nothing to the plug-in. Until the start, the priority reads 0 and the
  // file types are empty, so a caller cannot tell these from declared values without asking
  // IsStarted.
  EXPECT_FALSE(module->IsStarted());
  EXPECT_EQ(module->GetPriority(), 0u);
  EXPECT_TRUE(module->GetFileTypes().empty());

  // The first call sends the start-up selector and then its own, the second only its own. That
  // gives one start and two probes, and the answer returned is the probe's.
  EXPECT_EQ(module->CallModule(kMISel_ProbeDocument, nullptr, nullptr), 0);
  EXPECT_EQ(module->CallModule(kMISel_ProbeDocument, nullptr, nullptr), 0);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 1u);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_ProbeDocument), 2u);
  EXPECT_EQ(module->GetPriority(), 7u);
  EXPECT_EQ(module->GetFileTypes(), (FileTypeList{{"tmv", "Test Media"}}));
  EXPECT_EQ(mMedia.Control().CallRecordWasSound(), 1);

  // The loader's start of a started module: refused, cacheable untouched, nothing sent.
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Wrenfold/MediaImporterModuleTest");
  // True is the value a successful Load would overwrite with false, so finding it still true shows
  // that the refused start never wrote to it.
  bool cacheable = true;
  EXPECT_EQ(module->Startup(key, cacheable), zepcore::kResult_Failure);
  EXPECT_TRUE(cacheable);
  EXPECT_EQ(module->Load(key, cacheable), zepcore::kResult_Failure);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 1u);
  // There is no start from cached data: the answer is -1 whatever the key holds, in line with a
  // start that reports itself as not cacheable.
  EXPECT_EQ(module->LoadFromCache(key), -1);
  EXPECT_EQ(module->GetModuleType(), u"MediaImporter");
}

TEST_F(MediaImporterModuleTest, TheLoadersStartAnswersZeroAndIsNotCacheable) {
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Wrenfold/MediaImporterModuleTest");
  // Starts out true so that the false below can only come from Load.
  bool cacheable = true;
  EXPECT_EQ(module->Load(key, cacheable), 0);
  EXPECT_FALSE(cacheable);
  EXPECT_TRUE(module->IsStarted());
}

TEST_F(MediaImporterModuleTest, AFailedStartSendsNothingElseKeepsNothingAndIsTriedAgain) {
  // The start's own answer is converted and returned as the result of the call that triggered it,
  // and that call's selector is never sent: the probe count stays 0.
  mMedia.Control().SetAnswer(kMISel_Startup, kMIResult_Unsupported);
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
  EXPECT_EQ(module->CallModule(kMISel_ProbeDocument, nullptr, nullptr), zepcore::kResult_Unsupported);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_ProbeDocument), 0u);
  EXPECT_FALSE(module->IsStarted());
  EXPECT_TRUE(module->GetFileTypes().empty());

  // A failed start is not remembered. The next call tries again, so the start count is 2, one
  // failed and one good, while the probe has been sent just once.
  mMedia.Control().SetAnswer(kMISel_Startup, kMIResult_None);
  EXPECT_EQ(module->CallModule(kMISel_ProbeDocument, nullptr, nullptr), 0);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 2u);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_ProbeDocument), 1u);
  // With no text set by the test, the test module declares two pairs, which the module took over
  // only from the start that succeeded.
  EXPECT_EQ(module->GetFileTypes().size(), 2u);
}

TEST_F(MediaImporterModuleTest, EveryModuleAnswerMapsToItsResultCode) {
  struct Case {
    int32_t mAnswer;
    Kiln::SInt32 mResult;
  };
  // The answers written as bare numbers have no code of their own and fall back to the one for
  // kMIResult_Failed. With 1 and 400 among them, a positive answer does not pass for success. The
  // codes have their top bit set, so they are negative as SInt32.
  const Case cases[] = {
      {kMIResult_None, 0},
      {kMIResult_Failed, static_cast<Kiln::SInt32>(0xA00F0001u)},
      {kMIResult_OutOfMemory, static_cast<Kiln::SInt32>(0xA00F0006u)},
      {kMIResult_Error, static_cast<Kiln::SInt32>(0xA00704B0u)},
      {kMIResult_Unsupported, static_cast<Kiln::SInt32>(0xA0070077u)},
      {kMIResult_Cancelled, static_cast<Kiln::SInt32>(0xA00704B1u)},
      {-6, static_cast<Kiln::SInt32>(0xA00F0001u)},
      {1, static_cast<Kiln::SInt32>(0xA00F0001u)},
      {400, static_cast<Kiln::SInt32>(0xA00F0001u)},
  };
  // Started beforehand, so the answer set for each case reaches the caller from kMISel_GetClipInfo
  // and no start comes between.
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeStartedModule();
  for (const Case& c : cases) {
    mMedia.Control().SetAnswer(kMISel_GetClipInfo, c.mAnswer);
    // Checks the conversion twice, through a whole call and on its own, so CallModule may add
    // nothing to what ConvertModuleResult returns.
    EXPECT_EQ(module->CallModule(kMISel_GetClipInfo, nullptr, nullptr), c.mResult) << "answer " << c.mAnswer;
    EXPECT_EQ(MediaImporterModule::ConvertModuleResult(c.mAnswer), c.mResult) << "answer " << c.mAnswer;
  }
}

TEST_F(MediaImporterModuleTest, OnlyAStartedModuleIsShutDownWhenItGoes) {
  // The temporary is the only reference, so the module goes at once. It never started, and the
  // plug-in hears of neither a start nor a shut-down.
  mMedia.MakeModule().Reset();
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 0u);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Shutdown), 0u);

  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeStartedModule();
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Shutdown), 0u);
  // Letting go of the last reference is what sends the shut-down; there is no separate call for
  // it. Starts and shut-downs pair up, one each.
  module.Reset();
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Shutdown), 1u);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 1u);
}

TEST_F(MediaImporterModuleTest, ANonZeroStressHookAnswersUnconvertedInsteadOfThePlugin) {
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
  // The hook is asked before the plug-in for each call's selector. Zero means it has no answer and
  // the plug-in is called; anything else ends the call there.
  Ost::ModuleStressTester::SetHook([](Kiln::SInt32 inSelector, intptr_t, intptr_t) {
    return inSelector == kMISel_OpenClip ? 12345 : 0;
  });
  // 12345 comes back as it is. Had it gone through the conversion, it would have turned into a
  // failure code, as 400 does in the table of answers.
  EXPECT_EQ(module->CallModule(kMISel_OpenClip, nullptr, nullptr), 12345);
  EXPECT_EQ(module->CallModule(kMISel_CloseClip, nullptr, nullptr), 0);
  // The hook is set through a static function and not on this module, so one left in place would
  // also answer calls in later tests.
  Ost::ModuleStressTester::SetHook({});
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 1u) << "the start is not the hook's";
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_OpenClip), 0u);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_CloseClip), 1u);
}

TEST_F(MediaImporterModuleTest, NamesComeFromTheLibraryAndAModuleWithoutOneThrows) {
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
  UTF16String title, match;
  module->GetTitle(title);
  module->GetMatchName(match);
  EXPECT_EQ(title, u"testmedia");
  EXPECT_EQ(match, u"testmedia");

  // Made without a plug-in library behind it. Both names and every call need that library, so they
  // throw instead of returning an empty name or an error code.
  auto bare = Kiln::MakeRef<MediaImporterModule, MediaImporterModule>();
  EXPECT_THROW(bare->GetTitle(title), Kiln::NullInterfaceException);
  EXPECT_THROW(bare->GetMatchName(match), Kiln::NullInterfaceException);
  EXPECT_THROW(bare->CallModule(kMISel_Startup, nullptr, nullptr), Kiln::NullInterfaceException);
}

TEST(MediaImporterModuleTextTest, ModuleTextsSplitIntoPairs) {
  const FileTypeList kAll{{"*", "All Files"}};
  struct Case {
    const char* mText;
    FileTypeList mPairs;
  };
  // Tokens are taken between semicolons and joined two by two. The default pair stands in only
  // where there is no token at all: "a" has one token and gives an empty list, while ";x" stops at
  // its leading separator and gives the default.
  const Case cases[] = {
      {"a;A;b;B", {{"a", "A"}, {"b", "B"}}},
      {"a;A;b", {{"a", "A"}}},      // an odd last token is dropped
      {"a", {}},                    // one token: no pair, and no default either
      {"", kAll},
      {";x", kAll},                 // a leading separator: no token at all
      {";;", kAll},
      {"a;;;A", {{"a", "A"}}},      // a run of separators is one
      {"a;A;", {{"a", "A"}}},
      {".mov;Movie", {{".mov", "Movie"}}},  // kept as written
  };
  for (const Case& c : cases) EXPECT_EQ(MediaImporterModule::ParseModuleText(c.mText), c.mPairs) << '"' << c.mText << '"';
}

// Eight threads make their first call while the start is held inside the plug-in: one start.
TEST_F(MediaImporterModuleTest, RacingFirstCallsStartThePluginOnce) {
  constexpr int kThreads = 8;
  Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
  // Must come before the first thread, or the start could be over before the others have begun.
  mMedia.Control().HoldStart();
  // Preset to -1, so a thread that never stored its result cannot pass for the expected 0. Each
  // thread writes its own element, so the vector needs no lock.
  std::vector<Kiln::SInt32> results(kThreads, -1);
  std::mutex mutex;
  std::condition_variable launched;
  int calling = 0;
  std::vector<std::thread> threads;
  const auto call = [&](int index) {
    {
      // Counted just before the call, since a thread blocked inside it could no longer report. A
      // full count means that all eight are at the call or in it.
      std::lock_guard<std::mutex> lock(mutex);
      ++calling;
    }
    launched.notify_all();
    results[index] = module->CallModule(kMISel_ProbeDocument, nullptr, nullptr);
  };
  threads.emplace_back(call, 0);
  // The other threads are launched only once the first is inside the plug-in's start, so they make
  // their calls while a start is under way and not before it.
  mMedia.Control().WaitStartEntered();
  for (int i = 1; i < kThreads; ++i) threads.emplace_back(call, i);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before sleeping, so notifications sent before this wait are not
    // lost.
    launched.wait(lock, [&] { return calling == kThreads; });
  }
  // Only now may the start finish. Released earlier, it could end before the late threads call,
  // and the test would no longer show a race.
  mMedia.Control().ReleaseStart();
  for (std::thread& thread : threads) thread.join();

  for (Kiln::SInt32 result : results) EXPECT_EQ(result, 0);
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_Startup), 1u);
  // The threads that waited for the start still send their own selector afterwards: one start,
  // eight probes.
  EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_ProbeDocument), static_cast<uint32_t>(kThreads));
  EXPECT_EQ(module->GetFileTypes().size(), 2u);
}

// Crashes run in a process of their own: the fault is caught, but what it left half done stays.
TEST_F(MediaImporterModuleTest, ACrashInTheModuleAnswersFailureAndIsReported) {
  InFreshProcess([&] {
    // Started first, so that the crash falls into the probe itself and not into the start before
    // it.
    Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeStartedModule();
    // Leaves the list empty, so the single report found below belongs to this crash.
    Ost::ClearPluginCrashReports();
    mMedia.Control().SetCrashSelector(kMISel_ProbeDocument);
    EXPECT_EQ(module->CallModule(kMISel_ProbeDocument, nullptr, nullptr), zepcore::kResult_Failure);
    const std::vector<Ost::PluginCrashReport> reports = Ost::GetPluginCrashReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mKind, u"MediaImporter");
    EXPECT_EQ(reports[0].mTitle, u"testmedia");

    mMedia.Control().SetCrashSelector(kTestMediaNoSelector);
    EXPECT_EQ(module->CallModule(kMISel_ProbeDocument, nullptr, nullptr), 0) << "the module stays usable";
  });
}

TEST_F(MediaImporterModuleTest, ACrashInTheStartLeavesTheModuleNotStarted) {
  InFreshProcess([&] {
    Kiln::InterfaceRef<MediaImporterModule> module = mMedia.MakeModule();
    mMedia.Control().SetCrashSelector(kMISel_Startup);
    // The call needs a start first, and the start crashes. The caller gets the failure, its own
    // selector is never sent, and the crash is reported like one in any other call.
    EXPECT_EQ(module->CallModule(kMISel_GetClipInfo, nullptr, nullptr), zepcore::kResult_Failure);
    EXPECT_FALSE(module->IsStarted());
    EXPECT_EQ(mMedia.Control().GetCallCount(kMISel_GetClipInfo), 0u);
    EXPECT_EQ(Ost::GetPluginCrashReports().size(), 1u);
  });
}

// The host's functions behind the module's suites fail the step instead of throwing into the module.
TEST(MediaImporterSuitesTest, AHostFailureInsideASuiteCallIsAnsweredNotThrown) {
  InFreshProcess([] {
    ASSERT_EQ(Wrenfold::RegisterMediaImporterSuites(), 0);
    // Static, because the host is handed over as a pointer and must outlive the call that sets it.
    // The lambda captures nothing, so it converts to the plain function pointer the table wants.
    static const ksPixBufferHost sThrowingHost{[](int32_t, int32_t, uint32_t, KPix**) -> int32_t {
      throw std::bad_alloc();
    }};
    KsSetPixBufferHost(&sThrowingHost);
    const void* table = nullptr;
    ASSERT_EQ(Ost::TundraSupport::SDKCallback_GetTUBasicSuite(kKsKPixSuiteName, 1, &table), 0);
    const auto* pixels = static_cast<const ksKPixSuite1*>(table);
    // Any address but null will do, as it is never read through. It makes the null check after the
    // failed New meaningful: New has to clear the result itself.
    KPix* pix = reinterpret_cast<KPix*>(&table);
    EXPECT_EQ(pixels->New(4, 4, kKsPixelFormat_BGRA_4444_8u, &pix), kMIHostFailure);
    EXPECT_EQ(pix, nullptr);

    ASSERT_EQ(Ost::TundraSupport::SDKCallback_GetTUBasicSuite(kKsSDKStringSuiteName, 1, &table), 0);
    const auto* strings = static_cast<const ksSDKStringSuite1*>(table);
    ksSDKString text;
    // The length counts the three characters alone. The copy buffer is exactly as long, so GetText
    // fills it without a terminator and answers the number of characters.
    ASSERT_EQ(strings->New("abc", 3, &text), 0);
    char copy[3];
    EXPECT_EQ(strings->GetText(&text, copy, sizeof copy), 3);
    strings->Dispose(&text);
    // A disposed string answers -1 instead of a length, although the handle variable itself is
    // still there.
    EXPECT_EQ(strings->GetText(&text, copy, sizeof copy), -1);
    EXPECT_EQ(Ost::TundraSupport::SDKCallback_GetTUBasicSuite("No Such Suite", 1, &table), kKsSuiteErr_SuiteNotFound);
  });
}

}  // namespace
}  // namespace wftest
