/*
 * Checks the callback that writes the file filter of a numbered kind into a caller's buffer. The
 * fixture starts the library and takes the callback from the suite record; the tests then call it
 * with buffers of chosen sizes and compare the return code, the copied bytes and those left
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keel/Keel.h"
#include "trellis/PluginSuite.h"
#include "wrenfold/Wrenfold.h"
#include "support/WrenfoldProbeKeel.h"

namespace {

using namespace std::string_literals;

// The callback as plug-ins reach it, through the suite record; no importer is registered.
class FileFilterCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Initialize, so that the start-up already sees these application data.
    wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_VideoEditing, "Probe", "1", false});
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    mCallback = Ost::GetPluginSuitePtr()->mUtilityFuncs->mFileFilterCallback;
    ASSERT_NE(mCallback, nullptr);
  }
  void TearDown() override {
    Wrenfold::Shutdown();
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }

  // Calls with a buffer of exactly size bytes, pre-filled so that untouched bytes show.
  int Call(uint32_t kind, uint32_t size, std::string& outBuffer) {
    outBuffer.assign(size, 'x');
    return mCallback(kind, outBuffer.data(), size);
  }

  Ost::PluginFileFilterCallback mCallback = nullptr;
};

TEST_F(FileFilterCallbackTest, KindsGiveTheirFiltersIntoABufferOneLonger) {
  // The s suffix keeps the embedded NULs; without it the string would end at the first one.
  // Adjacent literals are joined first, so one suffix covers them all.
  const std::string allSupportedMedia =
      "All Supported Media\0*.mop;*.mopx;\0"
      "Norwick Moraine Projects (*.mop)\0*.mop\0"
      "Norwick Moraine Projects (*.mopx)\0*.mopx\0"
      "CMX3600 EDLs (*.edl)\0*.edl\0"
      "All Files (*.*)\0*.*\0\0"s;
  struct Case {
    uint32_t mKind;
    std::string mFilter;
  };
  for (const Case& c : {Case{1, "Still Image Files\0\0\0"s}, Case{2, "Audio Files\0\0\0"s},
                        Case{3, "Movie Files\0*.mop;*.mopx;\0\0"s}, Case{4, allSupportedMedia}}) {
    SCOPED_TRACE(c.mKind);
    // The callback wants one byte more than it copies: "Audio Files" with its three NULs is 14
    // bytes long, so a size of 15 succeeds and 14 answers -1.
    const uint32_t length = static_cast<uint32_t>(c.mFilter.size());
    std::string buffer;
    EXPECT_EQ(Call(c.mKind, length + 1, buffer), 0);
    EXPECT_EQ(buffer.substr(0, length), c.mFilter);
    EXPECT_EQ(buffer[length], 'x');  // exactly the filter's bytes are copied

    // One byte too short: nothing copied but a cleared first byte.
    EXPECT_EQ(Call(c.mKind, length, buffer), -1);
    EXPECT_EQ(buffer, '\0' + std::string(length - 1, 'x'));
  }
}

TEST_F(FileFilterCallbackTest, UnknownKindsAndEmptyBuffersAnswerMinusOne) {
  for (uint32_t kind : {0u, 5u, 6u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(kind);
    std::string buffer;
    EXPECT_EQ(Call(kind, 512, buffer), -1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
  }
  // With a size of zero not even the first byte may be cleared, and a null buffer is refused
  // whatever size is given.
  std::string buffer = "x";
  EXPECT_EQ(mCallback(1, buffer.data(), 0), -1);
  EXPECT_EQ(buffer, "x");
  EXPECT_EQ(mCallback(1, nullptr, 512), -1);
}

}  // namespace
