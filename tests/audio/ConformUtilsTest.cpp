// The conform walks over small real project models (clips, nested sequences, bins, selections) whose
// media read scripted conformed sources: the answers, the conforms made, the progress levels, the
// worker-thread pause around each conform, and the waits for pending media.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ScriptedAudioSource.h"
#include "ScriptedConformedSource.h"
#include "ToneStream.h"
#include "audio/AudioStations.h"
#include "audio/ConformedAudioSourceFile.h"
#include "audio/AudioSourceQueue.h"
#include "calder/MediaTypes.h"
#include "harrow/Sequence.h"
#include "kiln/Listener.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "kiln/ThreadManager.h"
#include "library/ConformUtils.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/FakeMediaInfo.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeLibrary.h"
#include "wrenfold/Wrenfold.h"

namespace {

using wftest::ScriptedConformedSource;
using Conform = ScriptedConformedSource::Conform;
using zepmediatypes::TickTime;

// Shared by the clip durations and the track positions below, so that a clip 1000 samples long
// ends exactly where the next one in its sequence begins.
const zepmediatypes::FrameRate kRate = zepmediatypes::kFrameRate_Audio48000;

// Logs the progress calls ("B3" begins a level of 3, "A" advances, "E" ends) and answers cancelled at
// the advance numbered mCancelAt (from 1; 0 never).
struct Progress final : HW::IProgress {
  // The tests keep the interface reference that MakeRef returns and read these fields through a
  // raw pointer into it, so that reference has to outlive the pointer.
  KILN_IMPLEMENT_UNKNOWN(HW::IProgress)
  std::string mLog;
  int mAdvances = 0;
  int mCancelAt = 0;
  // Levels begun less levels ended. Zero after a walk means every begin had its end, on early
  // returns and exceptions as well. It can't tell a wrong order, which is why the failure messages
  // print mLog.
  int mOpen = 0;
  void BeginLevel(Kiln::UInt32, Kiln::UInt32 inCount) override {
    mLog += "B" + std::to_string(inCount);
    ++mOpen;
  }
  bool Advance(Kiln::UInt32) override {
    mLog += "A";
    // The count rises before the comparison, so the first call compares 1, and a mCancelAt of 0
    // can't match. Only the one matching call answers true. A caller that ignored it would be told
    // to go on and would show up as a higher mAdvances.
    return ++mAdvances == mCancelAt;
  }
  void EndLevel() override {
    mLog += "E";
    --mOpen;
  }
};

// Without inInfo the medium has no media information, which is enough for the conform walks. The
// pending tests pass a fake one, because that is where they script the pending state.
Kiln::InterfaceRef<HW::IClip> ClipOf(const Kiln::InterfaceRef<CL::ISource>& inSource,
                                     const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inInfo = {}) {
  return HW::CreateMediaClip(HW::Deprecated::CreateSourceMedia(inSource, inInfo), TickTime(1000, kRate));
}

// Clips alternate between audio tracks 0 and 1 and follow each other in time: three clips land on
// tracks 0, 1, 0 at samples 0, 1000 and 2000. With two clips, a walk has to look at both tracks to
// see both, which the two-clip cases rely on.
Kiln::InterfaceRef<HW::Sequence> SequenceOf(const std::vector<Kiln::InterfaceRef<HW::IClip>>& inClips) {
  Kiln::InterfaceRef<HW::Sequence> sequence = HW::Sequence::Create(kRate, 1);
  for (size_t i = 0; i < inClips.size(); ++i)
    sequence->AddClip(CL::kMediaType_Audio, Kiln::UInt32(i % 2), inClips[i], TickTime(int64_t(i) * 1000, kRate));
  return sequence;
}

Kiln::InterfaceRef<HW::IProjectItem> ItemOf(const Kiln::InterfaceRef<HW::IClip>& inClip) {
  return HW::CreateClipProjectItem(HW::CreateMasterClipOfClip(inClip));
}

using Walked = std::variant<Kiln::InterfaceRef<HW::IClip>, Kiln::InterfaceRef<HW::IMasterClip>,
                            Kiln::InterfaceRef<HW::IChildClip>, Kiln::InterfaceRef<HW::IProjectItemSelection>,
                            Kiln::InterfaceRef<HW::ISequence>, Kiln::InterfaceRef<HW::ITrackItemSelection>,
                            Kiln::InterfaceRef<HW::IProject>>;

// The visitor is compiled for each alternative of Walked, so the static type of the held reference
// picks the NeedsConform overload. An alternative added to the variant needs an overload that
// accepts it, or this stops compiling.
bool Walk(const Walked& inWhat, bool inConformNow, const Kiln::InterfaceRef<HW::IProgress>& inProgress) {
  return std::visit(
      [&](const auto& what) { return Ost::ConformUtils::NeedsConform(what, inConformNow, {}, {}, inProgress); }, inWhat);
}

// The sources of a case, made anew for each.
struct Sources {
  // The flag passed to Create is whether the source starts complete. The two incomplete sources
  // are separate objects so that a case can tell one conform from two.
  Kiln::InterfaceRef<ScriptedConformedSource> mComplete = ScriptedConformedSource::Create(true);
  Kiln::InterfaceRef<ScriptedConformedSource> mFirst = ScriptedConformedSource::Create(false);
  Kiln::InterfaceRef<ScriptedConformedSource> mSecond = ScriptedConformedSource::Create(false);
  Kiln::InterfaceRef<ScriptedConformedSource> mFailing = ScriptedConformedSource::Create(false, Conform::kFails);
  // An audio source that is no conformed source.
  Kiln::InterfaceRef<CL::ISource> mOther{wftest::ScriptedAudioSource::Create()};

  // Each call makes a new clip over the same source, so a conform reached through any of these
  // clips is counted by that one source.
  Kiln::InterfaceRef<HW::IClip> Complete() { return ClipOf(Kiln::InterfaceRef<CL::ISource>(mComplete)); }
  Kiln::InterfaceRef<HW::IClip> First() { return ClipOf(Kiln::InterfaceRef<CL::ISource>(mFirst)); }
  Kiln::InterfaceRef<HW::IClip> Second() { return ClipOf(Kiln::InterfaceRef<CL::ISource>(mSecond)); }
  Kiln::InterfaceRef<HW::IClip> Failing() { return ClipOf(Kiln::InterfaceRef<CL::ISource>(mFailing)); }
  Kiln::InterfaceRef<HW::IClip> Other() { return ClipOf(mOther); }
  // Sums the conforms over the four scripted sources. mOther is left out because it is no
  // conformed source and has no such count.
  int Conforms() const {
    return mComplete->GetConforms() + mFirst->GetConforms() + mSecond->GetConforms() + mFailing->GetConforms();
  }
};

// One row of the table. mBuild is a function rather than a finished model because the table is
// initialised before any test runs, while the models are to be built inside the test, after SetUp,
// over sources of its own. mExpected is what the walk answers at its end: with mConformNow set, a
// source conformed successfully no longer counts as needing it.
struct WalkCase {
  const char* mName;
  std::function<Walked(Sources&)> mBuild;
  bool mConformNow;
  bool mExpected;
  int mConforms;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WalkCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const WalkCase& inCase, std::ostream* os) { *os << inCase.mName; }

// Wraps the clip in three sequences, each holding the next as a sequence clip, and returns the
// outermost. The walk has to descend through two sequence clips before it meets the medium.
Kiln::InterfaceRef<HW::ISequence> Nested(Kiln::InterfaceRef<HW::IClip> inInnermost) {
  auto inner = SequenceOf({std::move(inInnermost)});
  auto middle = SequenceOf({HW::CreateSequenceClip(inner)});
  return SequenceOf({HW::CreateSequenceClip(middle)});
}

// Cases that only look (mConformNow false) expect no conforms, whatever they find. Several rows
// work as pairs: a clip of a sequence passed on its own is not entered, but the same kind of clip
// inside a sequence is, and bins are skipped in a selection but searched in a project.
const WalkCase kWalkCases[] = {
    {"CompleteClip", [](Sources& s) -> Walked { return s.Complete(); }, true, false, 0},
    {"OtherSourceClip", [](Sources& s) -> Walked { return s.Other(); }, true, false, 0},
    {"IncompleteClipFound", [](Sources& s) -> Walked { return s.First(); }, false, true, 0},
    {"IncompleteClipConformed", [](Sources& s) -> Walked { return s.First(); }, true, false, 1},
    {"FailedConformStillNeeded", [](Sources& s) -> Walked { return s.Failing(); }, true, true, 1},
    {"ClipOfASequenceIsNotEntered",
     [](Sources& s) -> Walked { return HW::CreateSequenceClip(SequenceOf({s.First()})); }, false, false, 0},
    {"MasterClip", [](Sources& s) -> Walked { return HW::CreateMasterClipOfClip(s.First()); }, false, true, 0},
    {"ChildClip", [](Sources& s) -> Walked { return HW::CreateChildClip(s.First()); }, false, true, 0},
    {"SequenceAtDepthThree", [](Sources& s) -> Walked { return Nested(s.First()); }, false, true, 0},
    {"SequenceOfCompleteAndOther",
     [](Sources& s) -> Walked { return Kiln::InterfaceRef<HW::ISequence>(SequenceOf({s.Complete(), s.Other()})); },
     false, false, 0},
    {"SequenceTwoConformed",
     [](Sources& s) -> Walked { return Kiln::InterfaceRef<HW::ISequence>(SequenceOf({s.First(), s.Second()})); },
     true, false, 2},
    {"SequenceStopsAtFailedConform",
     [](Sources& s) -> Walked {
       // The order matters: the failing source comes first, so a walk that went on after the
       // failure would also conform mFirst and make two conforms instead of one.
       return Kiln::InterfaceRef<HW::ISequence>(SequenceOf({s.Failing(), s.First()}));
     },
     true, true, 1},
    {"TrackItemSelectionOfNestedSequence",
     [](Sources& s) -> Walked {
       // The complete clip lies on track 0 and the sequence clip on track 1, so items have to be
       // gathered from both tracks. The only incomplete source is inside the nested sequence, so a
       // true answer proves that the walk entered it.
       auto outer = SequenceOf({s.Complete(), HW::CreateSequenceClip(SequenceOf({s.First()}))});
       std::vector<Kiln::InterfaceRef<HW::ITrackItem>> items;
       for (const auto& track : outer->GetAudioTracks()) items.insert(items.end(), track.begin(), track.end());
       return HW::CreateTrackItemSelection(items);
     },
     false, true, 0},
    {"ProjectItemSelectionOfClip",
     [](Sources& s) -> Walked { return HW::CreateProjectItemSelection({ItemOf(s.Complete()), ItemOf(s.First())}); },
     false, true, 0},
    {"ProjectItemSelectionSkipsBinsAndSequences",
     [](Sources& s) -> Walked {
       // Both entries hide an incomplete source, one in a bin and one in a sequence, so entering
       // either would turn the answer to true.
       auto sequenceItem = ItemOf(HW::CreateSequenceClip(SequenceOf({s.Second()})));
       return HW::CreateProjectItemSelection({HW::CreateBin({ItemOf(s.First())}), sequenceItem});
     },
     false, false, 0},
    {"ProjectLooksIntoBins",
     [](Sources& s) -> Walked {
       // The incomplete source sits two bins deep behind a complete item, so the walk has to go
       // past the first item and recurse into bins.
       return HW::CreateProjectOfItems({ItemOf(s.Complete()), HW::CreateBin({HW::CreateBin({ItemOf(s.First())})})});
     },
     false, true, 0},
    {"ProjectLooksIntoSequences",
     [](Sources& s) -> Walked { return HW::CreateProjectOfItems({ItemOf(HW::CreateSequenceClip(Nested(s.First())))}); },
     false, true, 0},
    {"ProjectConformsAll",
     [](Sources& s) -> Walked {
       return HW::CreateProjectOfItems({ItemOf(s.First()), HW::CreateBin({ItemOf(s.Second())})});
     },
     true, false, 2},
};

// Also used by plain TEST_F tests below. Those have no parameter and must not call GetParam.
class ConformWalkTest : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override { ASSERT_EQ(Wrenfold::Initialize(), 0); }
  void TearDown() override { Wrenfold::Shutdown(); }
};

TEST_P(ConformWalkTest, AnswersConformsAndBalancesProgress) {
  const WalkCase& c = GetParam();
  Sources sources;
  const Walked walked = c.mBuild(sources);
  auto progress = Kiln::MakeRef<HW::IProgress, Progress>();
  auto* log = static_cast<Progress*>(progress.Get());
  EXPECT_EQ(Walk(walked, c.mConformNow, progress), c.mExpected);
  EXPECT_EQ(sources.Conforms(), c.mConforms);
  EXPECT_EQ(log->mOpen, 0) << log->mLog;
  // A failed conform advances too: FailedConformStillNeeded expects one conform and one advance,
  // although the answer stays true.
  EXPECT_EQ(log->mAdvances, c.mConforms) << log->mLog;  // one advance per conform made
  // A source that was not conformed had no moment at which a pause could be recorded, so it passes
  // on the zero count.
  for (const auto* source : {sources.mFirst.Get(), sources.mSecond.Get(), sources.mFailing.Get()})
    EXPECT_TRUE(source->GetConforms() == 0 || source->WasPausedDuringConform());
  EXPECT_FALSE(wftest::WrenfoldProbe::WorkerThreadsPaused());
  // Without a progress the answer is the same.
  Sources again;
  // The first walk may have completed its sources, and a second walk over them would then have
  // nothing left to conform. A new set makes this walk do the same work without a progress.
  EXPECT_EQ(Walk(c.mBuild(again), c.mConformNow, {}), c.mExpected);
}

// The names become part of the test names, so each mName has to be unique and made of letters,
// digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Models, ConformWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(ConformWalkTest, AnEmptyProjectAsksNoProgress) {
  auto progress = Kiln::MakeRef<HW::IProgress, Progress>();
  EXPECT_FALSE(Ost::ConformUtils::NeedsConform(HW::CreateProjectOfItems({}), true, {}, {}, progress));
  // The log is compared rather than mOpen, because a level begun and ended again would also leave
  // mOpen at zero.
  EXPECT_EQ(static_cast<Progress*>(progress.Get())->mLog, "");
}

// A conform that throws leaves no worker paused and no progress level open; scopes nest, and the
// threads resume only when the outermost ends.
TEST_F(ConformWalkTest, WorkersResumeOnEveryWayOut) {
  auto throwing = ScriptedConformedSource::Create(false, Conform::kThrows);
  auto sequence = SequenceOf({ClipOf(Kiln::InterfaceRef<CL::ISource>(throwing))});
  auto progress = Kiln::MakeRef<HW::IProgress, Progress>();
  EXPECT_THROW(Ost::ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::ISequence>(sequence), true, {}, {}, progress),
               std::runtime_error);
  EXPECT_TRUE(throwing->WasPausedDuringConform());
  EXPECT_FALSE(wftest::WrenfoldProbe::WorkerThreadsPaused());
  EXPECT_FALSE(Wrenfold::GetAudioSourceQueue()->IsPaused());
  EXPECT_EQ(static_cast<Progress*>(progress.Get())->mOpen, 0);

  {
    // The conform inside opens a pause of its own within this one, so its end must leave the
    // threads paused until this scope closes.
    Ost::ScopedWorkerThreadPause outer;
    auto source = ScriptedConformedSource::Create(false);
    EXPECT_FALSE(Ost::ConformUtils::NeedsConform(ClipOf(Kiln::InterfaceRef<CL::ISource>(source)), true, {}, {}, {}));
    EXPECT_TRUE(source->WasPausedDuringConform());
    EXPECT_TRUE(wftest::WrenfoldProbe::WorkerThreadsPaused());  // the inner scope did not end the outer
  }
  EXPECT_FALSE(wftest::WrenfoldProbe::WorkerThreadsPaused());
}

TEST_F(ConformWalkTest, MissingLinksThrowAndEndTheLevelsBegun) {
  struct NoContent final : HW::IClip {
    KILN_IMPLEMENT_UNKNOWN(HW::IClip)
    Kiln::InterfaceRef<HW::IClipContent> GetContent() override { return {}; }
    TickTime GetDuration() override { return TickTime(1, kRate); }
  };
  auto sequence = SequenceOf({Kiln::MakeRef<HW::IClip, NoContent>()});
  auto progress = Kiln::MakeRef<HW::IProgress, Progress>();
  EXPECT_THROW(Ost::ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::ISequence>(sequence), false, {}, {}, progress),
               Kiln::NullInterfaceException);
  // Two levels of one step each were open when the missing content was met. Both end as the
  // exception passes through, and there is no "A" because nothing was conformed.
  EXPECT_EQ(static_cast<Progress*>(progress.Get())->mLog, "B1B1EE");
  EXPECT_THROW(Ost::ConformUtils::NeedsConform(Kiln::InterfaceRef<HW::IClip>(), false, {}, {}, {}),
               Kiln::NullInterfaceException);
  // An offline medium needs nothing.
  EXPECT_FALSE(Ost::ConformUtils::NeedsConform(HW::CreateMediaClip({}), false, {}, {}, {}));
}

// A real conformed source of a 44.1 kHz stream at the sequence's 48 kHz: found, conformed by the walk
// on this thread, and not needed afterwards.
TEST_F(ConformWalkTest, TheWalkConformsARealConformedSource) {
  wftest::TempDir cache{"wf-conform-walk"};
  ::setenv("WRENFOLD_MEDIA_CACHE_DIR", cache.Native().c_str(), 1);
  Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
  auto stream = Kiln::InterfaceRef<wftest::ToneStream>(new wftest::ToneStream({}));
  Kiln::InterfaceRef<SN::IAudioSource> source = Ost::ConformedAudioSourceFile::Create(
      Kiln::InterfaceRef<SN::IAudioSource>(stream), CL::BinaryData(), kRate, u"Take",
      Kiln::Guid(std::string_view("{6D1F0E2A-3B4C-4D5E-8F60-718293A4B5C6}")),
      Kiln::Guid(std::string_view("{0F1E2D3C-4B5A-4968-8776-65544332211F}")), u"", 0, Ost::ConformedAudioStation());
  ASSERT_TRUE(source);
  Kiln::InterfaceRef<SN::IAudioSourceFile> file(source);
  // The checks below mean something only if the source starts incomplete, hence an assertion that
  // stops the test.
  ASSERT_FALSE(file->IsComplete(false));
  Kiln::InterfaceRef<HW::ISequence> sequence(SequenceOf({ClipOf(Kiln::InterfaceRef<CL::ISource>(source))}));
  EXPECT_TRUE(Ost::ConformUtils::NeedsConform(sequence, false, {}, {}, {}));
  EXPECT_FALSE(Ost::ConformUtils::NeedsConform(sequence, true, {}, {}, {}));
  EXPECT_TRUE(file->IsComplete(false));
  // Shows that the conform really read the stream. The two counters are added because either way
  // of reading will do.
  EXPECT_GT(stream->mRandomReads + stream->mSequentialReads, 0);
  EXPECT_FALSE(Ost::ConformUtils::NeedsConform(sequence, false, {}, {}, {}));
  EXPECT_FALSE(wftest::WrenfoldProbe::WorkerThreadsPaused());
  ::unsetenv("WRENFOLD_MEDIA_CACHE_DIR");
}

// --- waiting for pending media ---

struct PendingCase {
  const char* mName;
  int mPendingChecks;  // how many times IsPending answers true before it answers false (-1: always)
  bool mNested;        // the medium sits two sequences down
  int mCancelAt;
  std::optional<std::chrono::milliseconds> mLimit;
  bool mExpected;
  int mAdvances;
};

void PrintTo(const PendingCase& inCase, std::ostream* os) { *os << inCase.mName; }

// The sequence under test holds two clips, and a wait that runs to its end advances once for each,
// giving 2. Cancelling at the first advance stops at 1. With a limit of zero the wait gives up on
// the first clip, before any advance.
const PendingCase kPendingCases[] = {
    {"NothingPending", 0, false, 0, std::nullopt, true, 2},
    {"PendingForAWhile", 2, false, 0, std::nullopt, true, 2},
    {"NestedPendingForAWhile", 2, true, 0, std::nullopt, true, 2},
    {"CancelledAtTheFirstAdvance", 0, false, 1, std::nullopt, false, 1},
    {"TimeLimitEndsAnEndlessWait", -1, false, 0, std::chrono::milliseconds(0), false, 0},
    {"TimeLimitEndsANestedWait", -1, true, 0, std::chrono::milliseconds(0), false, 0},
};

class WaitForPendingMediaTest : public ::testing::TestWithParam<PendingCase> {};

TEST_P(WaitForPendingMediaTest, WaitsUntilNothingIsPending) {
  const PendingCase& c = GetParam();
  int checks = 0;
  auto info = wftest::FakeMediaInfo::Make(u"/media/pending.wav");
  static_cast<wftest::FakeMediaInfo*>(info.Get())->mIsPending = [&] {
    // With mPendingChecks at 2 the first two calls answer true and raise checks to 1 and 2, and
    // later calls answer false without counting. The endless case returns before counting, so
    // checks stays 0.
    if (c.mPendingChecks < 0) return true;
    if (checks == c.mPendingChecks) return false;
    ++checks;
    return true;
  };
  auto pendingClip = ClipOf(Kiln::InterfaceRef<CL::ISource>(ScriptedConformedSource::Create(true)), info);
  auto clip = c.mNested ? HW::CreateSequenceClip(Nested(pendingClip)) : pendingClip;
  // The second clip has neither source nor media information. It is there to be passed over
  // without a wait, and it accounts for the second advance.
  auto sequence = SequenceOf({clip, ClipOf({})});
  auto progress = Kiln::MakeRef<HW::IProgress, Progress>();
  auto* log = static_cast<Progress*>(progress.Get());
  log->mCancelAt = c.mCancelAt;
  EXPECT_EQ(Ost::ConformUtils::WaitForPendingMedia(Kiln::InterfaceRef<HW::ISequence>(sequence), progress, c.mLimit),
            c.mExpected);
  EXPECT_EQ(log->mAdvances, c.mAdvances) << log->mLog;  // nested waits report nothing
  EXPECT_EQ(log->mOpen, 0) << log->mLog;
  // A wait that returned too early would leave checks below the scripted number. The maximum turns
  // the endless case's -1 into the 0 it expects.
  EXPECT_EQ(checks, std::max(c.mPendingChecks, 0));
}

INSTANTIATE_TEST_SUITE_P(Sequences, WaitForPendingMediaTest, ::testing::ValuesIn(kPendingCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// On the main thread the posted user-interface messages are delivered between checks: here the
// message is what ends the wait.
TEST(WaitForPendingMedia, OnTheMainThreadPostedMessagesAreDelivered) {
  Kiln::ThreadManager::SetMainThread();
  struct Ready : Kiln::Listener {
    bool mReady = false;
    void ReceiveMessage(const Kiln::Message&) override { mReady = true; }
  } ready;
  struct Note final : Kiln::MessageImpl<Note> {};
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.Pending");
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &ready), 0);
  auto info = wftest::FakeMediaInfo::Make(u"/media/pending.wav");
  // Only the delivery of the message can turn this false, so the wait can succeed only if it
  // delivers messages itself. No time limit is passed below.
  static_cast<wftest::FakeMediaInfo*>(info.Get())->mIsPending = [&] { return !ready.mReady; };
  ASSERT_GE(Kiln::StationUtils::PostMessageToUIThread(station, Note()), 0);
  auto sequence = SequenceOf({ClipOf({}, info)});
  EXPECT_TRUE(Ost::ConformUtils::WaitForPendingMedia(Kiln::InterfaceRef<HW::ISequence>(sequence), {}));
  EXPECT_TRUE(ready.mReady);
  // The listener is a local object, so it is taken off the station before it goes out of scope,
  // and the station is disposed of after that.
  Kiln::StationUtils::RemoveListener(station, &ready);
  Kiln::StationRegistry::DisposeStation(station);
}

}  // namespace
