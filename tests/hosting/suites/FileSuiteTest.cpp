/*
 * Tests the file suite that the host offers to importer plug-ins, by having a loaded sample
 * plug-in call it. Each check goes through Run: a request is handed to the plug-in's library, a
 * static selector call makes the plug-in carry it out, and the recorded codes and raw buffer bytes
 * come back. Expected filter texts come from the host's own filter function, so both routes must
 * agree. The library has to be started and the samples loaded before a request can be sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hosting/ImportableFileTypeUtils.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "ost/IImporterFactory.h"
#include "ost/IImporterModulePrivate.h"
#include "support/SamplePlugins.h"
#include "support/TempDir.h"
#include "support/TestImporterControls.h"
#include "support/WrenfoldProbeKeel.h"
#include "trellis/PluginLoader.h"
#include "wrenfold/Wrenfold.h"

namespace {

using namespace std::string_literals;

constexpr int32_t kNoError = kKsSuiteErr_None;
constexpr int32_t kBadParameter = kKsSuiteErr_BadParameter;
constexpr int32_t kBufferTooSmall = kKsFileSuiteErr_BufferTooSmall;
constexpr int32_t kUnknownFileClass = kKsFileSuiteErr_UnknownFileClass;
constexpr int32_t kTrigger = kImpSel_GetVersion7;  // a static selector without a record

const std::string& kSamplePath = wftest::kSampleImporterPath;

// The library started in the video-editing application, with the two sample importers loaded.
class FileSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_VideoEditing, "Probe", "1", false});
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    wftest::LoadSamplePlugins(mFolder.Native("registry.sqlite3"));

    Kiln::InterfaceRef<Ost::IImporterFactory> factory(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
    ASSERT_TRUE(factory);
    Ost::MediaModuleList modules;
    factory->GetImporterModules(modules);
    // The module is found by its title; without a match mModule stays empty and the assertion
    // below stops the test.
    for (const auto& module : modules)
      if (module->GetTitle() == u"testimporter_sample") mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
    ASSERT_TRUE(mModule);

    mSuites = std::make_unique<wftest::TestImporterSuitesSymbols>(kSamplePath);
    ASSERT_TRUE(mSuites->IsAttached());
  }
  // Also runs after a failed assertion in SetUp, when mSuites and mModule may still be empty. Both
  // are let go before Shutdown so that neither is held while the library goes down.
  void TearDown() override {
    mSuites.reset();
    mModule.Reset();
    Wrenfold::Shutdown();
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }

  // Runs the operation inside a plug-in call of the sample importer.
  TestImporterSuiteResult Run(int32_t operation, int32_t argument, uint32_t bufferSize, int32_t version = 2,
                              const char* suite = kKsFileSuiteName) {
    TestImporterSuiteRequest request{};
    request.mSelector = kTrigger;
    request.mOperation = operation;
    // The request starts zeroed and its last byte is never copied over, so even a name that is cut
    // stays NUL-terminated.
    std::strncpy(request.mSuiteName, suite, sizeof request.mSuiteName - 1);
    request.mSuiteVersion = version;
    request.mArgument = argument;
    request.mBufferSize = bufferSize;
    mSuites->SetRequest(&request);
    mModule->CallImportModuleStatic(kTrigger, 0, 0);
    TestImporterSuiteResult result{};
    mSuites->GetResult(&result);
    // The result starts zeroed, so mRan tells a real answer from none. ASSERT would not compile
    // here, as it needs a function returning void.
    EXPECT_EQ(result.mRan, 1);
    return result;
  }

  // Takes a count because filter texts contain NULs, at which a plain C string would end.
  static std::string Bytes(const TestImporterSuiteResult& result, size_t count) {
    return std::string(reinterpret_cast<const char*>(result.mBuffer), count);
  }

  static std::string HostFilter(Ost::ImportableFileType kind) {
    UTF16String filter;
    Ost::ImportableFileTypeUtils::GetImportableFileFilter(kind, false, filter);
    return zepcore::UTF16ToCodePage(filter);
  }

  wftest::TempDir mFolder{"wf_suites"};
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
  std::unique_ptr<wftest::TestImporterSuitesSymbols> mSuites;
};

TEST_F(FileSuiteTest, FiltersOfBothVersionsFitABufferOneLongerThanTheText) {
  struct Case {
    int32_t mFileClass;
    Ost::ImportableFileType mKind;
  };
  for (int32_t version : {1, 2}) {
    for (const Case& c : {Case{0, Ost::kImportableFileType_StillImages}, Case{1, Ost::kImportableFileType_Audio},
                          Case{2, Ost::kImportableFileType_Movies},
                          Case{3, Ost::kImportableFileType_AllSupportedMedia}}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", class " + std::to_string(c.mFileClass));
      const std::string text = HostFilter(c.mKind);
      const uint32_t n = static_cast<uint32_t>(text.size());

      TestImporterSuiteResult length = Run(kTestImporterSuiteOp_GetFileFilterLength, c.mFileClass, 0, version);
      EXPECT_EQ(length.mHadBasicSuite, 1);
      EXPECT_EQ(length.mAcquireResult, kNoError);
      EXPECT_EQ(length.mReleaseResult, kNoError);
      EXPECT_EQ(length.mCallResult, kNoError);
      EXPECT_EQ(length.mLength, static_cast<int32_t>(n + 1));

      // A buffer of n bytes is one short, since the closing NUL needs a place too.
      TestImporterSuiteResult exact = Run(kTestImporterSuiteOp_GetFileFilter, c.mFileClass, n, version);
      EXPECT_EQ(exact.mCallResult, kBufferTooSmall);
      EXPECT_EQ(Bytes(exact, n), std::string(n, 'x'));  // untouched

      // The spare last byte keeps its x, which shows that the suite writes no more than the length
      // it reported.
      TestImporterSuiteResult fits = Run(kTestImporterSuiteOp_GetFileFilter, c.mFileClass, n + 2, version);
      EXPECT_EQ(fits.mCallResult, kNoError);
      EXPECT_EQ(Bytes(fits, n + 2), text + '\0' + 'x');  // the text and one NUL
    }
  }
  // The samples' movies: the category lists every format of both modules, in their order; the pieces
  // TMV (from *.TM2;*.TMV of the first) and TMV; (from *.TMV;*.TMW of the second) both count.
  const std::string movies = "Movie Files\0*.TMV;*.TM2;*.TMV;*.TMW;*.TAU;*.TST;*.mop;*.mopx;\0"s;
  // Compares the first 62 characters: 12 for the title and its NUL, 49 for the patterns, 1 for the
  // closing NUL.
  EXPECT_EQ(HostFilter(Ost::kImportableFileType_Movies).substr(0, movies.size()), movies);
}

// Unlike the filter's patterns, these lists are sorted, in upper case and free of repeats: both
// samples offer *.TMV, yet TMV appears once. The * of class 3 sorts before the letters.
TEST_F(FileSuiteTest, ExtensionsEndEachWithASemicolon) {
  struct Case {
    int32_t mFileClass;
    std::string mText;
  };
  // The audio and still kinds take every format of the one sample that has such a format.
  for (const Case& c : {Case{1, "TAU;TMV;TMW;TST;"}, Case{0, "TAU;TMV;TMW;TST;"},
                        Case{2, "MOP;MOPX;TAU;TM2;TMV;TMW;TST;"}, Case{3, "*;EDL;MOP;MOPX;TAU;TM2;TMV;TMW;TST;"}}) {
    SCOPED_TRACE(c.mFileClass);
    TestImporterSuiteResult length = Run(kTestImporterSuiteOp_GetFileExtensionsLength, c.mFileClass, 0);
    EXPECT_EQ(length.mCallResult, kNoError);
    // For class 1 the text has 16 characters, so the length is 17, a buffer of 16 is refused and
    // one of 17 is filled to its last byte.
    EXPECT_EQ(length.mLength, static_cast<int32_t>(c.mText.size() + 1));
    const uint32_t n = static_cast<uint32_t>(c.mText.size());
    EXPECT_EQ(Run(kTestImporterSuiteOp_GetFileExtensions, c.mFileClass, n).mCallResult, kBufferTooSmall);
    TestImporterSuiteResult fits = Run(kTestImporterSuiteOp_GetFileExtensions, c.mFileClass, n + 1);
    EXPECT_EQ(fits.mCallResult, kNoError);
    EXPECT_EQ(Bytes(fits, n + 1), c.mText + '\0');
  }
}

TEST_F(FileSuiteTest, BadArgumentsAndUnknownSuitesAreAnswered) {
  TestImporterSuiteResult length = Run(kTestImporterSuiteOp_GetFileFilterLength, 4, 0);
  EXPECT_EQ(length.mCallResult, kUnknownFileClass);
  EXPECT_EQ(length.mLength, 0);
  EXPECT_EQ(Run(kTestImporterSuiteOp_GetFileExtensionsLength, -1, 0).mCallResult, kUnknownFileClass);
  // The call that fills a buffer answers class 4 with the bad-parameter code, where the length
  // query above named the unknown class.
  EXPECT_EQ(Run(kTestImporterSuiteOp_GetFileFilter, 4, 512).mCallResult, kBadParameter);
  EXPECT_EQ(Run(kTestImporterSuiteOp_GetFileFilter, 0, 0).mCallResult, kBadParameter);  // null buffer, size 0
  EXPECT_EQ(Run(kTestImporterSuiteOp_GetFileExtensions, 1, 0).mCallResult, kBadParameter);

  TestImporterSuiteResult noVersion = Run(kTestImporterSuiteOp_Acquire, 0, 0, 3);
  // A known suite in version 3 and an unknown suite name give different codes. The casts bring the
  // unsigned constants to the signed type of the result.
  EXPECT_EQ(noVersion.mAcquireResult, static_cast<int32_t>(0x80010001u));
  EXPECT_EQ(noVersion.mGotTable, 0);
  EXPECT_EQ(Run(kTestImporterSuiteOp_Acquire, 0, 0, 1, "Kestrel No Such Suite").mAcquireResult,
            static_cast<int32_t>(0x80010000u));
}

TEST_F(FileSuiteTest, FileFilterCallbackFromInsideThePlugin) {
  const std::string allMedia = HostFilter(Ost::kImportableFileType_AllSupportedMedia);
  const uint32_t n = static_cast<uint32_t>(allMedia.size());
  // The callback numbers its kinds differently from the suite: 4 gives all supported media here
  // but is an unknown class there.
  TestImporterSuiteResult fits = Run(kTestImporterSuiteOp_FileFilterCallback, 4, n + 1);
  EXPECT_EQ(fits.mCallResult, 0);
  // The callback wants n + 1 bytes yet adds no NUL of its own, so the last byte keeps its x.
  EXPECT_EQ(Bytes(fits, n + 1), allMedia + 'x');  // exactly the text, embedded NULs included
  EXPECT_EQ(allMedia.substr(0, 20), "All Supported Media\0"s);

  TestImporterSuiteResult tooShort = Run(kTestImporterSuiteOp_FileFilterCallback, 4, n);
  EXPECT_EQ(tooShort.mCallResult, -1);
  // On failure the callback sets the first byte to NUL, leaving an empty string, whereas the suite
  // leaves a buffer that is too small untouched.
  EXPECT_EQ(Bytes(tooShort, 2), "\0x"s);
  TestImporterSuiteResult unknown = Run(kTestImporterSuiteOp_FileFilterCallback, 5, 64);
  EXPECT_EQ(unknown.mCallResult, -1);
  EXPECT_EQ(Bytes(unknown, 2), "\0x"s);
}

}  // namespace
