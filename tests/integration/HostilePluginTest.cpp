// The host against the hostile importer, through the real loader and the real importer module: wild
// and foreign sub-type blocks leave the host standing with no sub-types, and abort() inside a plug-in
// call costs that call (answer 5 and a crash report), not the process.
#include <csignal>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "HostilePluginFixture.h"
#include "pictor/KPix.h"

namespace wftest {
namespace {

using Outcome = Ost::PluginLoader::Outcome;

void ExpectOneReport() {
  const std::vector<Ost::PluginCrashReport> reports = Ost::GetPluginCrashReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].mKind, u"Importer");
  EXPECT_EQ(reports[0].mTitle, u"hostile");
}

struct SubTypeCase {
  const char* mName;
  int32_t mKind;
  size_t mSubTypesKept;
};
// By name: the bytes gtest prints otherwise hold a pointer and padding, which change from build to
// build and would end up in the CTest names.
void PrintTo(const SubTypeCase& inCase, std::ostream* os) { *os << inCase.mName; }

class HostileSubTypeBlock : public HostilePluginFixture, public testing::WithParamInterface<SubTypeCase> {};

TEST_P(HostileSubTypeBlock, ScanSurvivesTheBlockAndKeepsOnlyRealSubTypes) {
  constexpr int32_t kFormats = 2;
  constexpr uint32_t kEntries = 3;
  Control().SetFormatCount(kFormats);
  Control().SetSubTypes(GetParam().mKind, kEntries, 8);

  const Ost::PluginLoader::Entry entry = Scan();
  EXPECT_EQ(entry.mOutcome, Outcome::kLoaded) << entry.mMessage;
  const Kiln::InterfaceRef<Ost::LocalImporterModule> module = ScannedModule();
  ASSERT_TRUE(module);
  EXPECT_EQ(Control().GetCallCount(kImpSel_GetSubTypes), kFormats);

  std::vector<Ost::FileDesc> formats;
  module->GetSupportedFileTypes(formats);
  ASSERT_EQ(formats.size(), static_cast<size_t>(kFormats));
  for (int32_t i = 0; i < kFormats; ++i) {
    EXPECT_EQ(formats[i].mFileType, static_cast<Kiln::UInt32>(HOSTILE_FILE_TYPE + i));
    EXPECT_EQ(formats[i].mSubTypes.size(), GetParam().mSubTypesKept);
  }
  EXPECT_TRUE(Ost::GetPluginCrashReports().empty());

  // The module asked again, outside the scan.
  Kiln::SInt32 fileType = 0, flags = 0;
  UTF16String name, shortName;
  std::array<char, 256> extensions{};
  std::vector<Ost::FileDescSubType> subTypes;
  EXPECT_EQ(module->GetIndFormat(1, fileType, flags, name, shortName, extensions, subTypes), kImpErr_None);
  EXPECT_EQ(fileType, HOSTILE_FILE_TYPE + 1);
  EXPECT_EQ(subTypes.size(), GetParam().mSubTypesKept);

  // Memory the host did not make is not the host's to free: the plug-in finds it as it left it.
  if (GetParam().mKind == kHostileSubTypes_Malloc) {
    EXPECT_EQ(Control().GetMallocBlockCount(), kFormats + 1);
    EXPECT_EQ(Control().GetIntactMallocBlockCount(), kFormats + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostileSubTypeBlock,
                         testing::Values(SubTypeCase{"Valid", kHostileSubTypes_Valid, 3},
                                         SubTypeCase{"WildPointer", kHostileSubTypes_Wild, 0},
                                         SubTypeCase{"FreedBlock", kHostileSubTypes_Freed, 0},
                                         SubTypeCase{"MallocBlock", kHostileSubTypes_Malloc, 0}),
                         [](const testing::TestParamInfo<SubTypeCase>& info) { return info.param.mName; });

using HostileAbort = HostilePluginFixture;

TEST_F(HostileAbort, AbortInACallAnswersFiveWithAReportAndTheModuleGoesOn) {
  const Ost::PluginLoader::Entry entry = Scan();
  ASSERT_EQ(entry.mOutcome, Outcome::kLoaded) << entry.mMessage;
  const Kiln::InterfaceRef<Ost::LocalImporterModule> module = ScannedModule();
  ASSERT_TRUE(module);
  const int32_t listedBefore = Control().GetCallCount(kImpSel_GetIndFormat);

  ksIndFormatRecord record;
  std::memset(&record, 0, sizeof record);
  Control().SetAbortSelector(kImpSel_GetIndFormat);
  EXPECT_EQ(module->CallImportModule(kImpSel_GetIndFormat, 0, reinterpret_cast<intptr_t>(&record)),
            kImpResult_Crashed);
  ExpectOneReport();

  Control().SetAbortSelector(-1);
  EXPECT_EQ(module->CallImportModule(kImpSel_GetIndFormat, 0, reinterpret_cast<intptr_t>(&record)), kImpErr_None);
  EXPECT_EQ(record.mFileType, HOSTILE_FILE_TYPE);
  EXPECT_EQ(Control().GetCallCount(kImpSel_GetIndFormat), listedBefore + 2) << "both calls reached the plug-in";
  ExpectOneReport();
}

TEST_F(HostileAbort, AbortInTheStartFailsTheLoadAndNothingElse) {
  Control().SetAbortSelector(kImpSel_Startup);
  const Ost::PluginLoader::Entry entry = Scan();
  // A module whose start failed loads without a result, and the factory leaves it out.
  EXPECT_EQ(entry.mResult, zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(ScannedModule());
  EXPECT_EQ(Control().GetCallCount(kImpSel_Startup), 1);
  EXPECT_EQ(Control().GetCallCount(kImpSel_GetIndFormat), 0);
  ExpectOneReport();
}

TEST_F(HostileAbort, AbortInTheSubTypeListCostsOnlyTheSubTypes) {
  Control().SetAbortSelector(kImpSel_GetSubTypes);
  const Ost::PluginLoader::Entry entry = Scan();
  EXPECT_EQ(entry.mOutcome, Outcome::kLoaded) << entry.mMessage;
  const Kiln::InterfaceRef<Ost::LocalImporterModule> module = ScannedModule();
  ASSERT_TRUE(module);
  std::vector<Ost::FileDesc> formats;
  module->GetSupportedFileTypes(formats);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].mFileType, static_cast<Kiln::UInt32>(HOSTILE_FILE_TYPE));
  EXPECT_TRUE(formats[0].mSubTypes.empty());
  ExpectOneReport();
}

struct KPixMisuse {
  const char* mName;
  int32_t mMisuse;
};
void PrintTo(const KPixMisuse& inCase, std::ostream* os) { *os << inCase.mName; }

class HostileKPix : public HostilePluginFixture, public testing::WithParamInterface<KPixMisuse> {};

// A plug-in's stale pixel-buffer handles are errors on its side and on the host's, never memory.
TEST_P(HostileKPix, StaleHandlesNameNothingOnEitherSide) {
  ASSERT_EQ(Scan().mOutcome, Outcome::kLoaded);
  KPix* stale = nullptr;
  EXPECT_EQ(Control().MisuseKPix(GetParam().mMisuse, &stale), 0);
  ASSERT_NE(stale, nullptr);
  // Handed to the host after its dispose: no frame behind it, and a further dispose is ignored.
  EXPECT_FALSE(PT::GetVideoFrameFromKPix(stale));
  EXPECT_FALSE(PT::GetKPixHandFrameMapping(stale));
  PT::DisposeKPixFromVideoFrame(stale);
  EXPECT_EQ(kpixGetPixels(stale), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Misuses, HostileKPix,
                         testing::Values(KPixMisuse{"DisposeTwice", kHostileKPix_DisposeTwice},
                                         KPixMisuse{"UseAfterDispose", kHostileKPix_UseAfterDispose},
                                         KPixMisuse{"WrapperAfterDispose", kHostileKPix_WrapperAfterDispose}),
                         [](const testing::TestParamInfo<KPixMisuse>& info) { return info.param.mName; });

using HostileAbortDeathTest = HostilePluginFixture;

// Outside a call of the host, the plug-in's abort() is an abort like any other.
TEST_F(HostileAbortDeathTest, AbortOutsideAHostCallEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Scan();
        Control().AbortNow();
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace wftest
