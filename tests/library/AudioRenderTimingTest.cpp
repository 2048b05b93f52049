// The audio-render timing test: its statistics, and the test itself as start-up registers it, run
// from the test registry over a WAV file the set-up writes, read through the sndfile importer.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "library/TimingStatistics.h"
#include "ostfoundation/OstTests.h"
#include "support/SoundFiles.h"
#include "support/TempDir.h"
#include "wrenfold/Hosting.h"
#include "wrenfold/Wrenfold.h"
#include "zepcore/Contract.h"
#include "zepcore/DebugDatabase.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TimingStatistics, OutliersAreSplitAroundTheMeanByTheRatio) {
  Ost::TimingStatistics statistics;
  for (const int64_t ticks : {100, 100, 100, 200}) statistics.AddSample(ticks);
  // Mean 125, bounds 112 and 138: nothing is kept.
  for (int pass = 0; pass < 2; ++pass) {
    statistics.RemoveOutliers(0.9);
    EXPECT_EQ(statistics.GetKeptCount(), 0u);
    EXPECT_EQ(statistics.GetLowCount(), 3u);
    EXPECT_EQ(statistics.GetHighCount(), 1u);
  }
  EXPECT_EQ(statistics.GetMinimum(), 100);
  EXPECT_EQ(statistics.GetMaximum(), 200);
  std::ostringstream report;
  statistics.Report(report);
  const double frequency = Ost::TimingStatistics::GetFrequency();
  std::ostringstream expected;
  expected << "The average time without outliers was 0\n"
           << "The high average time was " << 200 / frequency << "\n"
           << "The low average time was " << 100 / frequency << "\n"
           << "The max time was " << 200 / frequency << "\n"
           << "The min time was " << 100 / frequency << "\n"
           << "The count without outliers was 0\nThe high count was 1\nThe low count was 3\n";
  EXPECT_EQ(report.str(), expected.str());

  // Integer means; samples within the bounds stay, in their order.
  Ost::TimingStatistics kept;
  for (const int64_t ticks : {10, 11, 12, 30}) kept.AddSample(ticks);
  kept.RemoveOutliers(0.5);  // mean 15 (63 / 4), bounds 7 and 30
  EXPECT_EQ(kept.GetKeptCount(), 4u);
  EXPECT_DOUBLE_EQ(kept.GetMeanSeconds(), 15 / frequency);
  kept.Clear();
  EXPECT_EQ(kept.GetKeptCount(), 0u);
  EXPECT_EQ(kept.GetMinimum(), 0);
  EXPECT_EQ(kept.GetMaximum(), 0);
}

TEST(TimingStatistics, ARatioOutsideZeroToOneIsAContractViolation) {
  zepcore::contract::ScopedRecordingSink sink;
  Ost::TimingStatistics statistics;
  statistics.RemoveOutliers(0.0);
  statistics.RemoveOutliers(1.5);
  statistics.RemoveOutliers(1.0);
  const std::vector<zepcore::contract::Report> reports = sink.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].mCondition, "inRatio > 0");
  EXPECT_EQ(reports[1].mCondition, "inRatio <= 1");
}

// The library started, the sndfile importer scanned, the application placed so that its test file is
// <dir>/TestFiles/Test.wav.
class AudioRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    Wrenfold::PluginScan scan;
    scan.Run({WRENFOLD_SNDFILE_PLUGIN_DIR}, {});
    zepcore::debug::DebugDatabase::Instance().SetEntry("APPLICATION_PATH", mDir.Native("Maker/Program/bin/app"));
    std::filesystem::create_directories(mDir.Native("TestFiles"));
  }
  void TearDown() override {
    zepcore::debug::DebugDatabase::Instance().ClearEntry("APPLICATION_PATH");
    Wrenfold::Shutdown();
  }

  // The results and the trace of the registered case.
  std::pair<std::vector<Kiln::TestResult>, std::string> Run() {
    Kiln::TestContext context;
    std::vector<Kiln::TestResult> results;
    for (const Kiln::TestResult& result : Ost::OstTests::RunAll(context))
      if (result.mName == "importer/AudioRender") results.push_back(result);
    return {results, context.GetTrace()};
  }

  wftest::TempDir mDir{"wf-timing"};
};

TEST_F(AudioRenderTest, ReadsTheReferenceFileAndReportsItsTimes) {
  constexpr sf_count_t kFrames = 48000 / 4 + 10;  // the last read starts inside the file and runs past it
  ASSERT_TRUE(wftest::WriteSound(mDir.Native("TestFiles/Test.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, kFrames));
  const auto [results, trace] = Run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].mPassed) << results[0].mMessage;

  std::cout << trace;  // the figures, for whoever reads the test's output
  const std::vector<std::string> lines = Lines(trace);
  const char* const heads[] = {"The average search time was ",       "The average time without outliers was ",
                               "The high average time was ",         "The low average time was ",
                               "The max time was ",                  "The min time was ",
                               "The count without outliers was ",    "The high count was ",
                               "The low count was "};
  ASSERT_EQ(lines.size(), std::size(heads)) << trace;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i];
  // Nine timed rounds of every 64-frame read of the file.
  const auto count = [&](size_t line) { return std::stoll(lines[line].substr(std::strlen(heads[line]))); };
  EXPECT_EQ(count(6) + count(7) + count(8), 9 * ((kFrames + 63) / 64));
}

TEST_F(AudioRenderTest, WithoutTheReferenceFileTheTestEndsQuietly) {
  const auto [results, trace] = Run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].mPassed) << results[0].mMessage;
  EXPECT_EQ(trace, "");
}

}  // namespace
