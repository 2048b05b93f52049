#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/ImporterFactory.h"
#include "keel/Keel.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/LoadedPlugin.h"
#include "support/SamplePlugins.h"
#include "support/TempDir.h"
#include "support/TestImporterControls.h"
#include "support/WrenfoldProbeKeel.h"
#include "trellis/PluginLoader.h"
#include "wrenfold/Wrenfold.h"

namespace {

const std::string& kSamplePath = wftest::kSampleImporterPath;

// The library started with the two sample importers really loaded (an empty capability store).
class LastShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_VideoEditing, "Probe", "1", false});
    ASSERT_EQ(Wrenfold::Initialize(), 0);
  }
  void TearDown() override {
    if (mStarted) Wrenfold::Shutdown();
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }

  void LoadSamples() { wftest::LoadSamplePlugins(mStore.Native("registry.sqlite3")); }

  void Shutdown() {
    mStarted = false;
    EXPECT_EQ(Wrenfold::Shutdown(), 0);
    EXPECT_EQ(Wrenfold::StaticSingleton<Ost::ImporterFactory>::GetCount(), -10000000);
  }

  wftest::TempDir mStore{"wf-shutdown"};
  bool mStarted = true;
};

// A plug-in that asks for the host's file filter while it is told to shut down reaches a factory
// that still stands and gets its answer (built on the factory being destroyed, the sanitizer build
// reports a bad vptr in the factory's destructor).
TEST_F(LastShutdownTest, PluginAskingForAFileFilterAtItsShutdownIsAnswered) {
  LoadSamples();
  wftest::TestImporterPlugin sample(kSamplePath);  // keeps the library in the process, to read its result after the shut-down
  ASSERT_TRUE(sample.IsAttached());
  TestImporterSuiteRequest request{};
  request.mSelector = kImpSel_Shutdown;
  request.mOperation = kTestImporterSuiteOp_FileFilterCallback;
  request.mArgument = 1;  // still images
  request.mBufferSize = 4096;
  sample.Suites().SetRequest(&request);

  Shutdown();
  TestImporterSuiteResult result{};
  sample.Suites().GetResult(&result);
  EXPECT_EQ(result.mRan, 1);
  EXPECT_EQ(result.mCallResult, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.mBuffer), 17), "Still Image Files");
  const wftest::SelectorLog log = sample.Main().CallLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kImpSel_Shutdown);
}

// A module registered as accelerator handler is let go too: its plug-in is shut down and unloaded.
TEST_F(LastShutdownTest, AcceleratorHandlersAreReleased) {
  {
    // Opened before the host loads it, to name the handler the plug-in writes at its start.
    void* handle = dlopen(kSamplePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    {
      wftest::TestImporterSymbols sample(kSamplePath);
      ASSERT_TRUE(sample.IsAttached());
      sample.Reset();
      sample.SetAcceleratorName(u"Sample.Accelerator");
    }
    LoadSamples();
    dlclose(handle);
  }
  ASSERT_TRUE(Ost::MediaAcceleratorDatabase::FindAcceleratorHandler(u"Sample.Accelerator"));
  ASSERT_TRUE(wftest::IsInProcess(kSamplePath));

  Shutdown();
  EXPECT_FALSE(Ost::MediaAcceleratorDatabase::FindAcceleratorHandler(u"Sample.Accelerator"));
  EXPECT_FALSE(wftest::IsInProcess(kSamplePath));
}

}  // namespace
