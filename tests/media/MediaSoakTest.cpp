// Many callers over the real test module at once: documents, clips, audio reads and video frames,
// cancels while the module still works, public objects let go with requests outstanding, and a module
// that answers inside the calls, later from its own thread, with failures, or twice. Whatever the
// interleaving, every request the host accepted is answered exactly once, one it refused never, and
// afterwards the module holds no handle and the registry no operation. Then the same over the
// library's shut-down and a new start.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "OpenedStreams.h"
#include "media/MediaImporterAudioStreamShim.h"
#include "media/MediaSDKSource.h"
#include "media/MediaSource.h"
#include "pictor/VideoFrame.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeMedia.h"
#include "trellis/PluginLoader.h"
#include "wrenfold/Wrenfold.h"
#include "zepmediatypes/FrameRate.h"

namespace wftest {
namespace {

using Wrenfold::IAudioMediaSource;
using Wrenfold::IVideoMediaSource;
using zepcore::utility::Guid;

constexpr Kiln::SInt32 kCancelled = static_cast<Kiln::SInt32>(0xA00704B1u);
constexpr Kiln::UInt32 kChannels = 2;
constexpr Kiln::UInt32 kWidth = 6, kHeight = 4;
constexpr Kiln::SInt64 kVideoTimeScale = 600;

// One request of one caller: what the host answered when it was made, and what its completion saw.
struct Slot {
  std::atomic<bool> mAccepted{false};
  std::atomic<int> mCalls{0};
  std::atomic<int> mResult{1};
  std::atomic<bool> mWrong{false};  // a success whose data is not the module's
  // Reads and frames: the operation id the request was given, and the one its completion named.
  std::atomic<Kiln::SInt64> mOperationID{0};
  std::atomic<Kiln::SInt64> mAnsweredID{0};
};

// A caller's slots and the event its completions signal.
class Ledger {
 public:
  explicit Ledger(size_t inCapacity) : mSlots(inCapacity) {}

  Slot& Next() {
    EXPECT_LT(mUsed, mSlots.size());
    return mSlots[mUsed++];
  }
  void Completed(Slot& ioSlot, int inResult, bool inWrong, Kiln::SInt64 inOperationID = 0) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ioSlot.mResult = inResult;
      ioSlot.mAnsweredID = inOperationID;
      if (inWrong) ioSlot.mWrong = true;
      ++ioSlot.mCalls;
    }
    mAnswered.notify_all();
  }
  // Until every accepted slot of [inFrom, end) has its answer; false when that takes past the limit.
  bool WaitFrom(size_t inFrom) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mAnswered.wait_for(lock, Scaled(std::chrono::seconds(60)), [&] {
      for (size_t i = inFrom; i < mUsed; ++i)
        if (mSlots[i].mAccepted && mSlots[i].mCalls == 0) return false;
      return true;
    });
  }
  size_t Used() const { return mUsed; }
  const std::vector<Slot>& Slots() const { return mSlots; }

 private:
  std::vector<Slot> mSlots;  // never grows: completions hold pointers into it
  size_t mUsed = 0;          // the caller's own
  std::mutex mMutex;
  std::condition_variable mAnswered;
};

boost::function<void(int)> Completion(Ledger& ioLedger, Slot& ioSlot) {
  return [&ioLedger, &ioSlot](int inResult) { ioLedger.Completed(ioSlot, inResult, false); };
}

// Checks a read's samples against the pattern of its source and range.
IAudioMediaSource::AudioCompletion AudioCompletion(Ledger& ioLedger, Slot& ioSlot, Kiln::UInt32 inSeed, Kiln::SInt64 inStart,
                                                   Kiln::UInt32 inCount) {
  return [&ioLedger, &ioSlot, inSeed, inStart, inCount](Kiln::SInt64 inID, IAudioMediaSource::AudioArrayPtr inSamples,
                                                        const Guid&, int inResult) {
    bool wrong = false;
    if (inResult == 0) {
      wrong = !inSamples || inSamples->mChannels.size() != kChannels;
      for (Kiln::UInt32 c = 0; !wrong && c < kChannels; ++c)
        for (Kiln::UInt32 f = 0; !wrong && f < inCount; ++f)
          wrong = inSamples->mChannels[c][f] != TestMediaAudioSample(inSeed, c, inStart + f);
    }
    ioLedger.Completed(ioSlot, inResult, wrong, inID);
  };
}

IVideoMediaSource::VideoCompletion VideoCompletion(Ledger& ioLedger, Slot& ioSlot, Kiln::UInt32 inSeed,
                                                   Kiln::SInt64 inTimeValue) {
  return [&ioLedger, &ioSlot, inSeed, inTimeValue](Kiln::SInt64 inID, Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                                                   const Guid&, int inResult) {
    bool wrong = false;
    if (inResult == 0) {
      const Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(inFrame);
      const Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(inFrame);
      wrong = !access || !layout;
      for (Kiln::UInt32 y = 0; !wrong && y < kHeight; ++y)
        for (Kiln::UInt32 x = 0; !wrong && x < kWidth; ++x)
          for (Kiln::UInt32 c = 0; !wrong && c < 4; ++c)
            wrong = static_cast<uint8_t>(access->GetPixels()[y * layout->GetRowBytes() + x * 4 + c]) !=
                    TestMediaPixelByte(inSeed, inTimeValue, x, y, c);
    }
    ioLedger.Completed(ioSlot, inResult, wrong, inID);
  };
}

// How the module answers in a round: clips inside the calls or on its threads (failing or not); reads
// and frames inside the calls or later from its delivering thread, with a result, once or twice, into
// the host's frames or its own.
struct RoundMode {
  int32_t mClips;
  int32_t mClipResult;
  int32_t mRequests;
  int32_t mRequestResult;
  bool mTwice;
  bool mModuleFrames;
};
constexpr RoundMode kRoundModes[] = {
    {kTestMediaCompletion_AtOnce, 0, kTestMediaRequests_AtOnce, 0, true, false},
    {kTestMediaCompletion_Thread, 0, kTestMediaRequests_Later, 0, false, false},
    {kTestMediaCompletion_Thread, kMIResult_Failed, kTestMediaRequests_Later, 0, false, false},
    {kTestMediaCompletion_Thread, 0, kTestMediaRequests_Later, 0, true, true},
    {kTestMediaCompletion_AtOnce, 0, kTestMediaRequests_Later, kMIResult_Failed, true, false},
    {kTestMediaCompletion_Thread, 0, kTestMediaRequests_AtOnce, kMIResult_Failed, false, true},
};
constexpr int kRoundModeCount = sizeof kRoundModes / sizeof kRoundModes[0];

// What a caller does with a clip's requests once they are made.
enum Plan { kWait, kCancel, kLetGo, kLetGoOfSources, kPlanCount };

// Every clip of the module: an audio stream "A" and a video stream "V", one source each.
void AddAudioAndVideo(TestMediaClipControls& ioClips, TestMediaControls& ioControl) {
  ksMediaImporterStreamRecord audio{};
  audio.mTime = {1, 48000, 1, 0, 0, 1, 96000};
  audio.mAudio.mSampleType = 6;
  audio.mAudio.mSampleFormat = 1;
  audio.mAudio.mChannelCount = kChannels;
  ksMediaImporterStreamRecord video{};
  video.mTime = {1, kVideoTimeScale, 25, 0, 0, 0, 0};
  video.mVideo.mHasSize = 1;
  video.mVideo.mWidth = kWidth;
  video.mVideo.mHeight = kHeight;
  ioClips.AddStream(kMIStreamKind_Audio, "A", &audio, "a");
  ioClips.AddStream(2, "V", &video, "v");
  ioControl.SetClipNames("clip");
}

class MediaSoakTest : public OpenedStreamsTest {
 protected:
  MediaSoakTest() { AddAudioAndVideo(mClips, Control()); }

  void Apply(const RoundMode& inMode) {
    for (uint32_t selector : {kMISel_OpenClip, kMISel_OpenStream, kMISel_OpenSource})
      mClips.SetCompletionMode(selector, inMode.mClips, selector == kMISel_OpenClip ? inMode.mClipResult : 0);
    Control().SetRequestMode(inMode.mRequests, inMode.mRequestResult);
    Control().SetDuplicateCompletions(inMode.mTwice);
    Control().SetVideoSupply(inMode.mModuleFrames, kKsPixelFormat_BGRA_4444_8u);
    mDeliverResult = inMode.mRequestResult;
  }

  // One clip of one caller, from the document's open to the plan's end. inNotify: the module's
  // delivering thread is to look at the requests held.
  void RunClip(Ledger& ioLedger, int inClip, Plan inPlan, std::counting_semaphore<>& inNotify) {
    const size_t first = ioLedger.Used();
    Kiln::InterfaceRef<Wrenfold::IMediaDocument> document =
        Wrenfold::CreateMediaDocumentFromFile("/media/soak" + std::to_string(inClip) + ".tmv", 0);
    Kiln::SInt64 id = 0;
    Slot& opened = ioLedger.Next();
    opened.mAccepted = document->Open(Completion(ioLedger, opened), id) == 0;
    Kiln::InterfaceRef<Wrenfold::IMediaClip> clip =
        Wrenfold::CreateMediaClipFromMediaDocument(document, Kiln::ImmutableString::CreateDynamic("clip"));
    if (!clip) {
      mWrong++;
      return;
    }
    Slot& ready = ioLedger.Next();
    ready.mAccepted = clip->RequestOperation(32, Completion(ioLedger, ready), id) == 0;
    if (inPlan == kLetGo && inClip % 8 == 2) {
      // Let go while the clip's own request is outstanding: its answer still comes, once.
      document.Reset();
      clip.Reset();
      return;
    }
    if (!ioLedger.WaitFrom(first)) mHung++;
    if (!ready.mAccepted || ready.mResult != 0) return;  // a failing round

    Kiln::InterfaceRef<Wrenfold::IMediaStream> audioStream = clip->GetStream(0), videoStream = clip->GetStream(1);
    if (!audioStream || !videoStream) {
      mWrong++;
      return;
    }
    Kiln::InterfaceRef<IAudioMediaSource> sound(audioStream->GetSource(0));
    Kiln::InterfaceRef<IVideoMediaSource> picture(videoStream->GetSource(0));
    if (!sound || !picture) {
      mWrong++;
      return;
    }
    const Kiln::UInt32 soundSeed = SeedOf(audioStream), pictureSeed = SeedOf(videoStream);
    const zepmediatypes::TickTime start(inClip * 10, zepmediatypes::kFrameRate_Audio48000);
    const zepmediatypes::TickTime other(inClip * 10 + 500, zepmediatypes::kFrameRate_Audio48000);

    // Two reads of one id (one module read while it is outstanding), one of another range, one whose
    // id is not its range's (refused), and a frame.
    Guid shared;
    if (sound->GetAudioRequestID(start, 64, shared) != 0) mWrong++;
    Kiln::SInt64 read = 0, joined = 0, single = 0, refused = 0, frame = 0;
    Slot& firstRead = ioLedger.Next();
    firstRead.mAccepted = sound->ReadAudioAsync(start, 64, AudioCompletion(ioLedger, firstRead, soundSeed, inClip * 10, 64),
                                                 shared, read) == 0;
    Slot& secondRead = ioLedger.Next();
    secondRead.mAccepted = sound->ReadAudioAsync(start, 64, AudioCompletion(ioLedger, secondRead, soundSeed, inClip * 10, 64),
                                                  shared, joined) == 0;
    Slot& otherRead = ioLedger.Next();
    otherRead.mAccepted = sound->ReadAudioAsync(other, 32,
                                                 AudioCompletion(ioLedger, otherRead, soundSeed, inClip * 10 + 500, 32),
                                                 Guid(), single) == 0;
    Slot& wrongID = ioLedger.Next();
    wrongID.mAccepted = sound->ReadAudioAsync(other, 64, AudioCompletion(ioLedger, wrongID, soundSeed, 0, 0), shared,
                                               refused) == 0;
    if (wrongID.mAccepted) mWrong++;
    Slot& fetched = ioLedger.Next();
    fetched.mAccepted = picture->RequestVideoFrame(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                                   VideoCompletion(ioLedger, fetched, pictureSeed, kVideoTimeScale),
                                                   Guid(), frame) == 0;
    if (!firstRead.mAccepted || !secondRead.mAccepted || !otherRead.mAccepted || !fetched.mAccepted) mWrong++;
    firstRead.mOperationID = read;
    secondRead.mOperationID = joined;
    otherRead.mOperationID = single;
    fetched.mOperationID = frame;

    switch (inPlan) {
      case kCancel:
        // While the module still holds them (when it holds requests at all): the callers hear at once.
        sound->CancelAudioRequest(single);
        picture->CancelVideoRequest(frame);
        sound->CancelAudioRequest(read);
        break;
      case kLetGo:
        sound.Reset();
        picture.Reset();
        audioStream.Reset();
        videoStream.Reset();
        clip.Reset();
        document.Reset();
        break;
      case kLetGoOfSources:
        ReadThroughShim(audioStream, soundSeed, inClip * 10 + 900);
        sound.Reset();
        picture.Reset();
        break;
      default:
        break;
    }
    inNotify.release();
    if (!ioLedger.WaitFrom(first)) mHung++;
  }

  // A blocking read through an audio stream shim that waits for no answer: one the module gives inside
  // the call brings the samples; else the shim gives up at once (cancels) and the caller gets
  // silence, and the module's late answer comes after the shim is gone.
  void ReadThroughShim(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream, Kiln::UInt32 inSeed, Kiln::SInt64 inStart) {
    const Kiln::InterfaceRef<Ost::MediaImporterAudioStreamShim> shim = Ost::MediaImporterAudioStreamShim::Create();
    shim->Initialize(inStream);
    WrenfoldProbe::SetAudioShimWait(*shim, 0);
    SN::AudioBuffer buffer(16, false);
    Fill(buffer, kChannels, 48);
    shim->GetAudio(CL::BinaryData(), buffer, zepmediatypes::TickTime(inStart, zepmediatypes::kFrameRate_Audio48000), false);
    const bool silent = buffer.GetChannel(0)[0] == 0.0f;
    for (Kiln::UInt32 c = 0; c < kChannels; ++c)
      for (Kiln::SInt64 f = 0; f < 48; ++f)
        if (buffer.GetChannel(c)[f] != (silent ? 0.0f : TestMediaAudioSample(inSeed, c, inStart + f))) {
          mWrong++;
          return;
        }
  }

  std::atomic<int32_t> mDeliverResult{0};
  std::atomic<int> mWrong{0}, mHung{0};
};

// 8 callers x 30 clips, the module changing how it answers between rounds, a thread of the module
// answering held requests while the callers cancel and let go.
TEST_F(MediaSoakTest, EveryAcceptedRequestIsAnsweredOnceWhateverTheModuleAndTheCallersDo) {
  constexpr int kThreads = 8, kRounds = 30, kSlotsPerClip = 7;
  int round = 0;
  Apply(kRoundModes[0]);
  std::barrier gate(kThreads, [&]() noexcept {
    mClips.JoinThreads();  // the clip opens of the round are answered: their threads end
    Apply(kRoundModes[++round % kRoundModeCount]);
  });

  std::counting_semaphore<> notify(0);
  std::atomic<bool> stop{false};
  std::thread deliverer([&] {
    for (;;) {
      notify.acquire();
      if (stop) return;
      Control().DeliverRequests(mDeliverResult);
    }
  });

  std::vector<std::unique_ptr<Ledger>> ledgers;
  for (int t = 0; t < kThreads; ++t) ledgers.push_back(std::make_unique<Ledger>(kRounds * kSlotsPerClip));
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const int clip = t * kRounds + r;
        RunClip(*ledgers[t], clip, static_cast<Plan>((t + r) % kPlanCount), notify);
        gate.arrive_and_wait();
      }
    });
  for (std::thread& caller : callers) caller.join();
  stop = true;
  notify.release();
  deliverer.join();

  // The answers still held go out late, to callers that cancelled or let go.
  Control().DeliverRequests(kMIResult_None);
  mClips.JoinThreads();
  EXPECT_EQ(Control().GetHeldRequestCount(), 0u);

  EXPECT_EQ(mWrong.load(), 0);
  EXPECT_EQ(mHung.load(), 0);
  int accepted = 0, refused = 0, cancelled = 0, failed = 0;
  for (const auto& ledger : ledgers)
    for (size_t i = 0; i < ledger->Used(); ++i) {
      const Slot& slot = ledger->Slots()[i];
      EXPECT_EQ(slot.mCalls.load(), slot.mAccepted ? 1 : 0) << "request " << i;
      EXPECT_FALSE(slot.mWrong) << "request " << i;
      EXPECT_EQ(slot.mAnsweredID.load(), slot.mOperationID.load()) << "request " << i;
      (slot.mAccepted ? accepted : refused)++;
      if (slot.mAccepted && slot.mResult == kCancelled) cancelled++;
      if (slot.mAccepted && slot.mResult != 0 && slot.mResult != kCancelled) failed++;
    }
  // The soak did what it says: requests were cancelled while outstanding, failed, and refused.
  EXPECT_GT(accepted, kThreads * kRounds * 2);
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(refused, 0);

  // Every clip is gone with its callers' references: nothing open in the module, nothing registered.
  for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
    EXPECT_EQ(mClips.GetOpenHandles(kind), 0u) << kind;
  EXPECT_EQ(mClips.GetHandleViolations(), 0u);
  EXPECT_EQ(WrenfoldProbe::RegisteredOperationCount(*mRegistry), 0u);
}

// A document of the module, opened; its clip, ready; the public sources of its two streams. Every
// answer comes inside the calls.
struct OpenedClip {
  explicit OpenedClip(const std::string& inPath) {
    document = Wrenfold::CreateMediaDocumentFromFile(inPath, 0);
    Kiln::SInt64 id = 0;
    int opened = -1, ready = -1;
    EXPECT_EQ(document->Open([&](int inResult) { opened = inResult; }, id), 0);
    clip = Wrenfold::CreateMediaClipFromMediaDocument(document, Kiln::ImmutableString::CreateDynamic("clip"));
    if (!clip) return;
    EXPECT_EQ(clip->RequestOperation(32, [&](int inResult) { ready = inResult; }, id), 0);
    EXPECT_EQ(opened + ready, 0) << inPath;
    sound = Kiln::InterfaceRef<IAudioMediaSource>(clip->GetStream(0)->GetSource(0));
    picture = Kiln::InterfaceRef<IVideoMediaSource>(clip->GetStream(1)->GetSource(0));
    EXPECT_TRUE(sound && picture) << inPath;
    soundSeed = SourceSeedOf(clip->GetStream(0));
    pictureSeed = SourceSeedOf(clip->GetStream(1));
  }
  // A read of frames [inStart, inStart + 64), counted in the slot.
  void Read(Ledger& ioLedger, Slot& ioSlot, Kiln::SInt64 inStart) {
    Kiln::SInt64 id = 0;
    ioSlot.mAccepted = sound->ReadAudioAsync(zepmediatypes::TickTime(inStart, zepmediatypes::kFrameRate_Audio48000), 64,
                                             AudioCompletion(ioLedger, ioSlot, soundSeed, inStart, 64), Guid(), id) == 0;
    ioSlot.mOperationID = id;
  }
  void Fetch(Ledger& ioLedger, Slot& ioSlot) {
    Kiln::SInt64 id = 0;
    ioSlot.mAccepted = picture->RequestVideoFrame(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                                  VideoCompletion(ioLedger, ioSlot, pictureSeed, kVideoTimeScale), Guid(), id) == 0;
    ioSlot.mOperationID = id;
  }
  void LetGo() {
    sound.Reset();
    picture.Reset();
    clip.Reset();
    document.Reset();
  }

  Kiln::InterfaceRef<Wrenfold::IMediaDocument> document;
  Kiln::InterfaceRef<Wrenfold::IMediaClip> clip;
  Kiln::InterfaceRef<IAudioMediaSource> sound;
  Kiln::InterfaceRef<IVideoMediaSource> picture;
  Kiln::UInt32 soundSeed = 0, pictureSeed = 0;
};

// The library shuts down while the module still holds reads, frames, a document's open and a clip's
// request, some of them over objects the caller let go and some over objects it keeps, and starts
// again. The module's late answers then reach no request of the new start, touch no freed buffer, and
// no old request is answered twice.
TEST(MediaShutdownTest, AnswersOutstandingAtTheShutDownReachNoRequestOfTheNextStart) {
  InFreshProcess([] {
    TempDir folder("wf-soak");
    const std::filesystem::path plugins = folder.Path() / "plugins";
    std::filesystem::create_directory(plugins);
    const std::string library = (plugins / "testmedia.so").string();
    std::filesystem::copy_file(TestPluginPath("testmedia"), library);
    Ost::PluginLoader::Options options;
    options.mFolders = {plugins.string()};
    options.mRegistryPath = folder.Native("registry.sqlite3");
    auto start = [&] {
      ASSERT_EQ(Wrenfold::Initialize(), 0);
      ASSERT_EQ(Ost::PluginLoader::LoadPlugins(options).size(), 1u);
    };
    start();
    TestMediaControls control(library);
    TestMediaClipControls clips(library);
    ASSERT_TRUE(control.IsAttached() && clips.IsAttached());
    AddAudioAndVideo(clips, control);

    Ledger ledger(16);
    Slot &keptRead = ledger.Next(), &keptFrame = ledger.Next(), &droppedRead = ledger.Next(),
         &droppedFrame = ledger.Next(), &lateOpen = ledger.Next(), &lateClip = ledger.Next();
    OpenedClip kept("/media/kept.tmv");
    {
      OpenedClip dropped("/media/dropped.tmv");
      control.SetRequestMode(kTestMediaRequests_Later, 0);
      kept.Read(ledger, keptRead, 100);
      kept.Fetch(ledger, keptFrame);
      dropped.Read(ledger, droppedRead, 200);
      dropped.Fetch(ledger, droppedFrame);
      Kiln::SInt64 id = 0;
      control.SetOpenMode(kTestMediaOpen_Later, 0);
      lateOpen.mAccepted = Wrenfold::CreateMediaDocumentFromFile("/media/late.tmv", 0)->Open(Completion(ledger, lateOpen), id) == 0;
      control.SetOpenMode(kTestMediaOpen_AtOnce, 0);
      clips.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_Later, 0);
      lateClip.mAccepted = Wrenfold::CreateMediaClipFromMediaDocument(dropped.document, Kiln::ImmutableString::CreateDynamic("clip"))
                               ->RequestOperation(32, Completion(ledger, lateClip), id) == 0;
      clips.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_AtOnce, 0);
    }
    for (const Slot* slot : {&keptRead, &keptFrame, &droppedRead, &droppedFrame, &lateOpen, &lateClip})
      ASSERT_TRUE(slot->mAccepted);
    // Letting go of a clip cancels what its sources wait for.
    EXPECT_EQ(droppedRead.mResult, kCancelled);
    EXPECT_EQ(droppedFrame.mResult, kCancelled);
    ASSERT_EQ(Wrenfold::Shutdown(), 0);

    start();
    {
      OpenedClip fresh("/media/fresh.tmv");
      Slot& freshRead = ledger.Next();
      fresh.Read(ledger, freshRead, 300);
      ASSERT_TRUE(freshRead.mAccepted);
      // The old answers come first, then the new read's.
      EXPECT_EQ(control.DeliverOpen(0), 1);
      EXPECT_EQ(clips.DeliverPending(kMISel_OpenClip), 1);
      EXPECT_EQ(control.DeliverRequests(0), 5u);
      clips.JoinThreads();
      EXPECT_EQ(freshRead.mCalls, 1);
      EXPECT_EQ(freshRead.mResult, 0);
      EXPECT_FALSE(freshRead.mWrong);
      EXPECT_EQ(freshRead.mAnsweredID.load(), freshRead.mOperationID.load());
    }
    // Every old request was answered once: what its caller let go of with 0xA00704B1 before the
    // shut-down, the rest by the module's own late answer, which reached its own request.
    for (const Slot* slot : {&keptRead, &keptFrame, &droppedRead, &droppedFrame, &lateOpen, &lateClip}) {
      EXPECT_EQ(slot->mCalls, 1);
      EXPECT_FALSE(slot->mWrong);
      EXPECT_EQ(slot->mAnsweredID.load(), slot->mOperationID.load());
    }
    for (const Slot* slot : {&keptRead, &keptFrame, &lateOpen, &lateClip}) EXPECT_EQ(slot->mResult, 0);
    kept.LetGo();
    ASSERT_EQ(Wrenfold::Shutdown(), 0);
    clips.JoinThreads();
    // Nothing waits any more: the registry went with the last shut-down, and the module holds nothing.
    EXPECT_EQ(Wrenfold::StaticSingleton<Wrenfold::AsyncOperationManager>::GetCount(),
              Wrenfold::StaticSingleton<Wrenfold::AsyncOperationManager>::kNoInstance);
    for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
      EXPECT_EQ(clips.GetOpenHandles(kind), 0u) << kind;
    EXPECT_EQ(clips.GetHandleViolations(), 0u);
  });
}

}  // namespace
}  // namespace wftest
