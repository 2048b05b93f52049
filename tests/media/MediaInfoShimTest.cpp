// Media-importer modules on the importer road: the importer factory opens a file through a module
// shim, which drives a document and its first clip and hands out media information over the clip.
// Over the real test module added to the real factories.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "OpenedStreams.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterFactory.h"
#include "kiln/StationRegistry.h"
#include "media/MediaImporterMediaInfoShim.h"
#include "media/MediaImporterModuleShim.h"
#include "sonnet/AudioSource.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeMedia.h"

namespace wftest {
namespace {

using MediaInfoRef = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>;
using Group = std::pair<Kiln::SInt64, Kiln::SInt64>;

constexpr Kiln::SInt32 kFailure = static_cast<Kiln::SInt32>(0xA00F0001u);
constexpr Kiln::SInt32 kUnsupported = static_cast<Kiln::SInt32>(0xA0070077u);
constexpr uint32_t kVideoKind = 2;
const zepcore::utility::Guid kOtherMediaType{std::string_view("{0D5E8A41-7C2B-4F96-A3E1-5B9C64D270F8}")};

// Held before the module is added, so that its shim is registered with the factory the test uses.
struct HeldImporterFactory {
  HeldImporterFactory() { Wrenfold::GetImporterFactory(mImporterFactory); }
  Kiln::InterfaceRef<Ost::ImporterFactory> mImporterFactory;
};

class MediaInfoShimTest : protected HeldImporterFactory, public OpenedStreamsTest {
 protected:
  MediaInfoShimTest() {
    Ost::MediaModuleList modules;
    mImporterFactory->GetImporterModules(modules);
    for (const auto& module : modules)
      if (auto shim = Kiln::QueryConcrete<Ost::MediaImporterModuleShim>(module)) mShim = shim;
    EXPECT_TRUE(mShim);
    mMedia.Control().SetClipNames("clip");
  }
  ~MediaInfoShimTest() override {
    mClips.JoinThreads();
    EXPECT_EQ(mClips.GetHandleViolations(), 0u);
  }

  // Streams of the kinds, in order, in every clip; each with one source.
  void AddStreams(const std::vector<uint32_t>& inKinds) {
    for (size_t i = 0; i < inKinds.size(); ++i) {
      const std::string name = "s" + std::to_string(i);
      const ksMediaImporterStreamRecord record = Audio(96000);
      mClips.AddStream(inKinds[i], name.c_str(), &record, (name + "src").c_str());
    }
  }

  // Through the importer factory, as the host opens a file.
  Kiln::SInt32 Open(const UTF16String& inPath, MediaInfoRef& outInfo) {
    bool poolFlag = true;
    CL::BinaryData prefs;
    HW::Deprecated::MetadataMap metadata;
    return mImporterFactory->CreateMediaInfo(inPath, zepmediatypes::kFrameRate_VideoPAL,
                                             zepmediatypes::kFrameRate_Audio48000, {}, {}, false, poolFlag, outInfo,
                                             prefs, metadata, false, false);
  }
  // Straight through the shim.
  Kiln::SInt32 OpenByShim(const UTF16String& inPath, MediaInfoRef& outInfo) {
    bool poolFlag = true;
    CL::BinaryData prefs;
    HW::Deprecated::MetadataMap metadata;
    return mShim->CreateMediaInfo(outInfo, inPath, 0, prefs, metadata, zepmediatypes::kFrameRate_VideoPAL,
                                  zepmediatypes::kFrameRate_Audio48000, {}, {}, {}, poolFlag, false, false);
  }

  // Every group, then what a group index past the last writes: nothing.
  static std::vector<Group> Groups(HW::Deprecated::IMediaInfo& inInfo) {
    std::vector<Group> groups(inInfo.GetStreamGroupCount());
    for (Kiln::UInt64 g = 0; g < groups.size(); ++g) inInfo.GetStreamGroupIndices(g, groups[g].first, groups[g].second);
    Group past{99, 99};
    inInfo.GetStreamGroupIndices(groups.size(), past.first, past.second);
    if (past != Group{99, 99}) groups.push_back(past);
    return groups;
  }

  Kiln::InterfaceRef<Ost::MediaImporterModuleShim> mShim;
};

TEST_F(MediaInfoShimTest, StreamsAreCountedByTypeAndGroupedInPairs) {
  struct Case {
    std::vector<uint32_t> kinds;
    std::vector<Group> groups;
    Kiln::UInt64 audio, video;
  };
  const uint32_t A = kMIStreamKind_Audio, V = kVideoKind;
  const std::vector<Case> cases = {
      {{A, V, A, V}, {{0, 1}, {2, 3}}, 2, 2},
      {{V, A}, {{1, 0}}, 1, 1},
      {{A, A, V}, {{0, -1}, {1, 2}}, 2, 1},
      {{V, V}, {{-1, 0}, {-1, 1}}, 0, 2},
      {{}, {}, 0, 0},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    mMedia.Control().Reset();
    mMedia.Control().SetClipNames("clip");
    AddStreams(cases[c].kinds);
    MediaInfoRef info;
    ASSERT_EQ(Open(u"/media/take" + zepcore::UTF8ToUTF16(std::to_string(c)) + u".tmv", info), 0) << c;
    ASSERT_TRUE(info) << c;
    EXPECT_EQ(Groups(*info), cases[c].groups) << c;
    EXPECT_EQ(info->GetStreamCount(CL::kMediaType_Audio), cases[c].audio) << c;
    EXPECT_EQ(info->GetStreamCount(CL::kMediaType_Video), cases[c].video) << c;
    EXPECT_EQ(info->GetImplementationID(), Ost::MediaImporterModuleShim::GetInterfaceID());
    info.Reset();
    mClips.JoinThreads();
    EXPECT_EQ(mClips.GetOpenHandles(kTestMediaHandle_Clip), 0u) << c;
  }
  // The clip was asked for public bit 5, plug-in bit 4.
  EXPECT_EQ(mClips.GetLastAskedMask(kMISel_OpenClip) & 0x10u, 0x10u);
}

TEST_F(MediaInfoShimTest, TheInformationAnswersForItsClipAndDisposesItsStation) {
  AddStreams({kMIStreamKind_Audio, kVideoKind});
  MediaInfoRef info;
  ASSERT_EQ(OpenByShim(u"/media/take.tmv", info), 0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetInstanceString(), u"/media/take.tmv");

  Kiln::ImmutableString station;
  info->GetStationName(station);
  EXPECT_TRUE(Kiln::StationRegistry::IsRegistered(station));

  CL::BinaryData state;
  info->GetModificationState(state);
  const UTF16String text = zepcore::UTF8ToUTF16(zepcore::utility::Guid().AsString());
  ASSERT_EQ(state.GetSize(), text.size() * 2);

  Kiln::InterfaceRef<CL::ISource> source;
  const zepmediatypes::FrameRate rate = zepmediatypes::kFrameRate_Audio48000;
  // A type that is neither audio nor video, and a stream past the clip's, make nothing and say so.
  EXPECT_EQ(info->CreateSourceForStream(kOtherMediaType, 0, {}, rate, {}, source), kUnsupported);
  EXPECT_EQ(info->CreateSourceForStream(CL::kMediaType_Audio, 2, {}, rate, {}, source), kUnsupported);
  info->GetStreams(source, CL::kMediaType_Video, 7);
  EXPECT_FALSE(source);

  // An audio source made over the clip's audio stream reads the module's samples.
  ASSERT_EQ(info->CreateSourceForStream(CL::kMediaType_Audio, 0, {}, rate, {}, source), 0x20070000);
  Kiln::InterfaceRef<SN::ISequentialAudioSource> audio(source);
  ASSERT_TRUE(audio);
  SN::AudioBuffer buffer(16, false);
  Fill(buffer, 2, 300);
  EXPECT_EQ(audio->GetNextAudio(CL::BinaryData(), buffer, false), 0);
  ExpectPattern(buffer, SeedOf(WrenfoldProbe::MediaInfoClip(*Kiln::QueryConcrete<Ost::MediaImporterMediaInfoShim>(info))->GetStream(0)), 0, 300, 0);
  info->GetStreams(source, CL::kMediaType_Video, 1);
  EXPECT_TRUE(source);
  audio.Reset();
  source.Reset();

  // The station goes with the information.
  info.Reset();
  EXPECT_FALSE(Kiln::StationRegistry::IsRegistered(station));
}

// The module answers through completions it never delivers (or delivers too late).
TEST_F(MediaInfoShimTest, AnAnswerThatDoesNotComeInTimeFailsTheOpen) {
  WrenfoldProbe::SetShimRequestTimeout(*mShim, std::chrono::milliseconds(20));
  AddStreams({kMIStreamKind_Audio});
  struct Case {
    const char* what;
    bool holdDocument;
  };
  for (const Case& c : {Case{"document open", true}, Case{"clip request", false}}) {
    mMedia.Control().SetOpenMode(c.holdDocument ? kTestMediaOpen_Later : kTestMediaOpen_AtOnce, 0);
    mClips.SetCompletionMode(kMISel_OpenClip,
                                c.holdDocument ? kTestMediaCompletion_AtOnce : kTestMediaCompletion_Later, 0);
    MediaInfoRef info;
    EXPECT_EQ(OpenByShim(u"/media/late.tmv", info), kFailure) << c.what;
    EXPECT_FALSE(info) << c.what;
    // The late answer reaches a request nobody waits for any more.
    if (c.holdDocument)
      EXPECT_NE(mMedia.Control().DeliverOpen(0), 0) << c.what;
    else
      EXPECT_NE(mClips.DeliverPending(kMISel_OpenClip), 0) << c.what;
  }
  // An answer in time still opens.
  mMedia.Control().SetOpenMode(kTestMediaOpen_AtOnce, 0);
  mClips.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_Thread, 0);
  WrenfoldProbe::SetShimRequestTimeout(*mShim, Scaled(std::chrono::seconds(60)));
  MediaInfoRef info;
  EXPECT_EQ(OpenByShim(u"/media/late.tmv", info), 0);
  EXPECT_TRUE(info);
}

// Two opens on one shim at once: the second is answered while the first still waits, and each gets
// its own answer.
TEST_F(MediaInfoShimTest, ConcurrentOpensOnOneShimGetTheirOwnResults) {
  AddStreams({kMIStreamKind_Audio, kVideoKind});
  mMedia.Control().SetOpenMode(kTestMediaOpen_Later, 0);
  Kiln::SInt32 first = 1, second = 1;
  MediaInfoRef firstInfo, secondInfo;
  std::thread one([&] { first = OpenByShim(u"/media/one.tmv", firstInfo); });
  while (mMedia.Control().GetCallCount(kMISel_OpenDocument) < 1) std::this_thread::yield();
  std::thread two([&] { second = OpenByShim(u"/media/two.tmv", secondInfo); });
  while (mMedia.Control().GetCallCount(kMISel_OpenDocument) < 2) std::this_thread::yield();

  EXPECT_NE(mMedia.Control().DeliverOpen(kMIResult_Unsupported), 0);  // the first open's, the oldest
  one.join();
  EXPECT_NE(mMedia.Control().DeliverOpen(0), 0);
  two.join();
  EXPECT_LT(first, 0);
  EXPECT_FALSE(firstInfo);
  EXPECT_EQ(second, 0);
  ASSERT_TRUE(secondInfo);
  EXPECT_EQ(secondInfo->GetStreamGroupCount(), 1u);
}

TEST_F(MediaInfoShimTest, AModuleThatRejectsTheFileFailsTheOpen) {
  mMedia.Control().SetOpenMode(kTestMediaOpen_AtOnce, kMIResult_Unsupported);
  MediaInfoRef info;
  EXPECT_LT(Open(u"/media/other.tmv", info), 0);
  EXPECT_FALSE(info);
}

// The registry goes (as at shut-down) while the module still holds a clip's request, and a new one
// comes (as at the next start). The old request's late answer must reach nobody, not the new
// registry's request that happens to carry the same operation id.
TEST_F(MediaInfoShimTest, ALateAnswerFromBeforeANewRegistryReachesNoNewRequest) {
  AddStreams({kMIStreamKind_Audio});
  // The old request is to fail when it is answered, the new one to succeed.
  mClips.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_Later, kMIResult_Failed);
  WrenfoldProbe::SetShimRequestTimeout(*mShim, std::chrono::milliseconds(20));
  MediaInfoRef info;
  EXPECT_EQ(OpenByShim(u"/media/before.tmv", info), kFailure);
  mRegistry.Reset();
  Wrenfold::GetAsyncOperationManager(mRegistry);

  mClips.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_Later, kMIResult_None);
  WrenfoldProbe::SetShimRequestTimeout(*mShim, Scaled(std::chrono::seconds(60)));
  Kiln::SInt32 result = 1;
  std::thread after([&] { result = OpenByShim(u"/media/after.tmv", info); });
  while (mClips.GetPendingCount(kMISel_OpenClip) < 2) std::this_thread::yield();
  EXPECT_EQ(mClips.DeliverPending(kMISel_OpenClip), 1);  // the old request's failure
  EXPECT_EQ(mClips.DeliverPending(kMISel_OpenClip), 1);
  after.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(info);
}

// 8 threads open 240 clips through the one shim, round by round; between rounds the module changes
// how it answers: inside the calls, on its own threads, or failing the clip's open on its threads.
// Every open gets the answer of its round, every accepted source reads the module's samples, and
// afterwards no module handle is open and no operation is left registered.
TEST_F(MediaInfoShimTest, ManyThreadsOpenManyClipsWhileTheModuleChangesHowItAnswers) {
  constexpr int kThreads = 8, kRounds = 30;
  AddStreams({kMIStreamKind_Audio, kVideoKind, kMIStreamKind_Audio});
  WrenfoldProbe::SetShimRequestTimeout(*mShim, Scaled(std::chrono::seconds(60)));
  enum Mode { kAtOnce, kOnThreads, kFailing };
  Mode mode = kAtOnce;
  auto apply = [&](int inRound) {
    mode = static_cast<Mode>(inRound % 3);
    const int32_t how = mode == kAtOnce ? kTestMediaCompletion_AtOnce : kTestMediaCompletion_Thread;
    for (uint32_t selector : {kMISel_OpenClip, kMISel_OpenStream, kMISel_OpenSource})
      mClips.SetCompletionMode(selector, how, selector == kMISel_OpenClip && mode == kFailing ? kMIResult_Failed : 0);
  };
  apply(0);
  int round = 0;
  std::barrier gate(kThreads, [&]() noexcept { apply(++round); });

  std::atomic<int> opened{0}, failed{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const Mode expected = mode;
        MediaInfoRef info;
        const UTF16String path = u"/media/soak" + zepcore::UTF8ToUTF16(std::to_string(t * kRounds + r)) + u".tmv";
        const Kiln::SInt32 result = OpenByShim(path, info);
        if (expected == kFailing) {
          (result < 0 && !info ? failed : wrong)++;
        } else if (result != 0 || !info || Groups(*info) != std::vector<Group>{{0, 1}, {2, -1}}) {
          wrong++;
        } else {
          Kiln::InterfaceRef<CL::ISource> source;
          info->CreateSourceForStream(CL::kMediaType_Audio, 2, {}, zepmediatypes::kFrameRate_Audio48000, {}, source);
          Kiln::InterfaceRef<SN::ISequentialAudioSource> audio(source);
          SN::AudioBuffer buffer(16, false);
          Fill(buffer, 2, 64);
          if (!audio || audio->GetNextAudio(CL::BinaryData(), buffer, false) != 0) wrong++;
          const Kiln::UInt32 seed = SeedOf(
              WrenfoldProbe::MediaInfoClip(*Kiln::QueryConcrete<Ost::MediaImporterMediaInfoShim>(info))->GetStream(2));
          for (Kiln::SInt64 f = 0; f < 64; ++f)
            if (buffer.GetChannel(1)[f] != TestMediaAudioSample(seed, 1, f)) {
              wrong++;
              break;
            }
          opened++;
        }
        gate.arrive_and_wait();
      }
    });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(opened.load() + failed.load(), kThreads * kRounds);
  EXPECT_EQ(failed.load(), kThreads * (kRounds / 3));
  mClips.JoinThreads();
  for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
    EXPECT_EQ(mClips.GetOpenHandles(kind), 0u) << kind;
  EXPECT_EQ(WrenfoldProbe::RegisteredOperationCount(*mRegistry), 0u);
}

}  // namespace
}  // namespace wftest
