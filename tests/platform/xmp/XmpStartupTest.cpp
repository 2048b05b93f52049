/*
 * Checks how the start and end calls of the metadata and file classes turn into exempi's own init
 * and terminate. A probe reports whether exempi runs and how often it was started and ended, and
 * the fixture turns those running totals into per-test counts. Sequences of starts and ends, a
 * forced failure and competing threads must each leave exempi stopped with its counts balanced.
 * Namespace registration, which needs a started core, and the application name, which does not,
 * are checked as well.
 */
#include <exempi/xmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "support/WrenfoldProbeXmp.h"

namespace {

using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using DocOps = TXMPDocOps<std::string>;
using wftest::WrenfoldProbe;

// Every test starts and must end with exempi stopped; counts are compared as deltas.
class XmpStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(WrenfoldProbe::IsExempiStarted());
    TakeBaseline();
  }
  // Separate from SetUp so that a test looping over cases can count anew for each one.
  void TakeBaseline() {
    mInits = WrenfoldProbe::ExempiInitCount();
    mTerminates = WrenfoldProbe::ExempiTerminateCount();
  }
  void TearDown() override { EXPECT_FALSE(WrenfoldProbe::IsExempiStarted()); }

  // Unsigned subtraction gives the right difference even if the probe's counter wraps around.
  uint32_t Inits() const { return WrenfoldProbe::ExempiInitCount() - mInits; }
  uint32_t Terminates() const { return WrenfoldProbe::ExempiTerminateCount() - mTerminates; }

  uint32_t mInits = 0;
  uint32_t mTerminates = 0;
};

// Reads dc:format from a tiny packet through exempi itself; works only while exempi really runs.
std::string ParseAndReadFormat() {
  static const char kPacket[] =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='video/mp4'/>"
      "</rdf:RDF></x:xmpmeta>";
  XmpPtr xmp = xmp_new(kPacket, std::strlen(kPacket));
  // The two marker texts differ from each other and from a real value, so a failed comparison
  // tells which step went wrong.
  if (xmp == nullptr) return "<parse failed>";
  XmpStringPtr value = xmp_string_new();
  std::string result = xmp_get_property(xmp, "http://purl.org/dc/elements/1.1/", "format", value, nullptr)
                           ? xmp_string_cstr(value)
                           : "<no property>";
  // The text was already copied into result, which matters because the pointer from
  // xmp_string_cstr belongs to value.
  xmp_string_free(value);
  xmp_free(xmp);
  return result;
}

TEST_F(XmpStartup, CoreStartIsRealAndRestartable) {
  // The second round catches a start that works only once per process. The baseline is taken once
  // before the loop, so both counts equal the round number.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(Meta::Initialize());
    EXPECT_TRUE(WrenfoldProbe::IsExempiStarted());
    EXPECT_EQ(ParseAndReadFormat(), "video/mp4");
    Meta::Terminate();
    EXPECT_FALSE(WrenfoldProbe::IsExempiStarted());
    EXPECT_EQ(Inits(), static_cast<uint32_t>(round));
    EXPECT_EQ(Terminates(), static_cast<uint32_t>(round));
  }
}

// Core and file-handler starts share exempi's one init/terminate pair.
TEST_F(XmpStartup, NestedAndMixedStartsStayBalanced) {
  // One call and the state expected right after it, so a stop that comes too early or too late is
  // caught at its own step.
  struct Step {
    char op;  // M/m: core start/end, F/f: file handlers start/end
    bool runningAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t inits;
    uint32_t terminates;
  };
  // The expectations amount to one count per kind that never drops below zero, with exempi running
  // while either is above it. In the extra core end case, M and F give one each, the first m
  // empties the core count, the second m is ignored, and f stops exempi: one init and one
  // terminate.
  const std::vector<Case> cases = {
      {"nested core", {{'M', true}, {'M', true}, {'m', true}, {'m', false}}, 1, 1},
      {"core then files, core ends first", {{'M', true}, {'F', true}, {'m', true}, {'f', false}}, 1, 1},
      {"files alone", {{'F', true}, {'f', false}}, 1, 1},
      {"ends without starts", {{'m', false}, {'f', false}}, 0, 0},
      {"extra core end does not stop the files", {{'M', true}, {'F', true}, {'m', true}, {'m', true}, {'f', false}}, 1, 1},
      {"files end does not stand in for a core end", {{'M', true}, {'f', true}, {'m', false}}, 1, 1},
      {"stop and start again", {{'M', true}, {'m', false}, {'F', true}, {'f', false}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the whole test if a case left exempi running, since the counts of later cases would
    // then mislead.
    ASSERT_FALSE(WrenfoldProbe::IsExempiStarted());
    TakeBaseline();
    for (const Step& s : c.steps) {
      switch (s.op) {
        case 'M': ASSERT_TRUE(Meta::Initialize()); break;
        case 'm': Meta::Terminate(); break;
        case 'F': ASSERT_TRUE(Files::Initialize(0)); break;
        case 'f': Files::Terminate(); break;
      }
      EXPECT_EQ(WrenfoldProbe::IsExempiStarted(), s.runningAfter) << "after " << s.op;
    }
    EXPECT_EQ(Inits(), c.inits);
    EXPECT_EQ(Terminates(), c.terminates);
  }
}

// Start-up keeps its "core started" flag across a failed restart and terminates on it later;
// that terminate must not end a start it never made.
TEST_F(XmpStartup, FailedCoreStartTouchesNothing) {
  // A full start and end first, so the failed start below is a restart and the expected totals
  // stay at one each.
  ASSERT_TRUE(Meta::Initialize());
  Meta::Terminate();
  WrenfoldProbe::FailNextMetaInitialize();
  EXPECT_FALSE(Meta::Initialize());
  EXPECT_FALSE(WrenfoldProbe::IsExempiStarted());
  Meta::Terminate();
  EXPECT_EQ(Inits(), 1u);
  EXPECT_EQ(Terminates(), 1u);

  // The switch is spent, and file handlers never heeded it.
  WrenfoldProbe::FailNextMetaInitialize();
  ASSERT_TRUE(Files::Initialize(0));
  // The file start above left the switch armed, so this core start uses it up and the next one
  // succeeds.
  EXPECT_FALSE(Meta::Initialize());
  EXPECT_TRUE(Meta::Initialize());
  Meta::Terminate();
  // The core's end must leave exempi running for the file handlers, which still hold their start.
  EXPECT_TRUE(WrenfoldProbe::IsExempiStarted());
  Files::Terminate();
}

TEST_F(XmpStartup, ConcurrentStartsAndEndsBalance) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. Even threads use the core and
    // odd ones the file handlers, so both kinds compete for the one init.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          if (Meta::Initialize()) Meta::Terminate();
        } else {
          if (Files::Initialize(0)) Files::Terminate();
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(WrenfoldProbe::IsExempiStarted());
  // There are 1600 start and end pairs, but overlapping ones share an init, so the exact number
  // depends on timing. Only a lower bound and the balance can be checked.
  EXPECT_GE(Inits(), 1u);
  EXPECT_EQ(Inits(), Terminates());
}

TEST_F(XmpStartup, RegisterNamespace) {
  std::string prefix = "unchanged";
  // Before the core is started the call must throw and leave the caller's prefix as it was.
  EXPECT_THROW(Meta::RegisterNamespace("http://ns.wrenfold.test/early/", "wfEarly", &prefix), Xmp::XmpError);
  EXPECT_EQ(prefix, "unchanged");

  ASSERT_TRUE(Meta::Initialize());
  EXPECT_TRUE(Meta::RegisterNamespace("http://ns.wrenfold.test/one/", "wfOne", &prefix));
  EXPECT_EQ(prefix, "wfOne:");
  XmpStringPtr uri = xmp_string_new();
  // Asks exempi directly, so the registration must have reached the library. This function is
  // given the prefix without its colon.
  ASSERT_TRUE(xmp_prefix_namespace_uri("wfOne", uri));
  EXPECT_STREQ(xmp_string_cstr(uri), "http://ns.wrenfold.test/one/");
  xmp_string_free(uri);

  // A taken prefix is no error: the namespace gets another one.
  EXPECT_FALSE(Meta::RegisterNamespace("http://ns.wrenfold.test/two/", "wfOne", &prefix));
  // The false result above reports only that the suggested prefix was not used; the prefix
  // actually assigned is in the output string.
  EXPECT_FALSE(prefix.empty());
  EXPECT_NE(prefix, "wfOne:");
  // The output pointer is optional.
  EXPECT_TRUE(Meta::RegisterNamespace("http://ns.wrenfold.test/three/", "wfThree", nullptr));

  try {
    Meta::RegisterNamespace("", "wfEmpty", &prefix);
    ADD_FAILURE() << "an empty namespace URI was accepted";
  } catch (const Xmp::XmpError& e) {
    EXPECT_EQ(e.GetID(), 101);  // bad schema
  }
  EXPECT_THROW(Meta::RegisterNamespace(nullptr, "wfNull", &prefix), Xmp::XmpError);
  // Ends the core start made in this test, as TearDown expects exempi to be stopped.
  Meta::Terminate();
}

// The name is kept by DocOps itself and can be set before a start. The second value holds
// non-ASCII UTF-8 bytes that must come back unchanged, and null resets the name to empty.
TEST_F(XmpStartup, AppNameIsStoredWithoutAStartedLibrary) {
  DocOps::SetAppName("Wrenfold Probe 1.2");
  EXPECT_EQ(DocOps::GetAppName(), "Wrenfold Probe 1.2");
  DocOps::SetAppName("Caf\xC3\xA9 2");
  EXPECT_EQ(DocOps::GetAppName(), "Caf\xC3\xA9 2");
  DocOps::SetAppName(nullptr);
  EXPECT_EQ(DocOps::GetAppName(), "");
}

}  // namespace
