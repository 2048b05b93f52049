// Clips, their streams and the opening of their sources, over the real test module added to the real
// media-importer factory: the request queue, the stream steps, the properties the records bring and
// the order in which the module sees its handles closed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestMediaLibrary.h"
#include "calder/MediaTypes.h"
#include "media/AsyncOperationManager.h"
#include "media/MediaClip.h"
#include "media/MediaNotifications.h"
#include "support/TestMediaClipControls.h"
#include "support/TimeScale.h"

namespace wftest {
namespace {

using Wrenfold::IMediaClip;
using Wrenfold::IMediaDocument;
using Wrenfold::IMediaStream;

constexpr Kiln::SInt32 kBusy = static_cast<Kiln::SInt32>(0xA00704B2u);
constexpr Kiln::SInt32 kNoRecord = static_cast<Kiln::SInt32>(0xA00704B3u);
constexpr Kiln::SInt32 kModuleError = static_cast<Kiln::SInt32>(0xA00704B0u);
constexpr Kiln::SInt32 kFailure = static_cast<Kiln::SInt32>(0xA00F0001u);
// Public masks: bit 5 is plug-in bit 4, bit 6 plug-in bit 5.
constexpr Kiln::UInt32 kAskA = 32;
constexpr Kiln::UInt32 kAskB = 64;

// The results the completions of requests were called with, in order; waits for a number of them.
class Results {
 public:
  boost::function<void(int)> Completion(int inTag = 0) {
    return [this, inTag](int inResult) {
      std::lock_guard<std::mutex> lock(mMutex);
      mResults.push_back({inTag, inResult});
      mChanged.notify_all();
    };
  }
  std::vector<std::pair<int, int>> Taken() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResults;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResults.size();
  }
  // False when they did not come in the limit (a hang).
  bool WaitFor(size_t inCount) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, Scaled(std::chrono::seconds(60)), [&] { return mResults.size() >= inCount; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::pair<int, int>> mResults;
};

ksMediaImporterStreamRecord AudioRecord() {
  ksMediaImporterStreamRecord record{};
  record.mTime.mHasRate = 1;
  record.mTime.mTimeScale = 48000;
  record.mTime.mFrameDuration = 1;
  record.mTime.mHasLength = 1;
  record.mTime.mLength = 96000;
  record.mAudio.mSampleType = 2;
  record.mAudio.mSampleFormat = 1;
  record.mAudio.mChannelCount = 2;
  return record;
}

ksMediaImporterStreamRecord VideoRecord() {
  ksMediaImporterStreamRecord record{};
  record.mTime.mHasRate = 1;
  record.mTime.mTimeScale = 25;
  record.mTime.mFrameDuration = 1;
  record.mTime.mHasDuration = 1;
  record.mTime.mDuration = 2 * zepmediatypes::kTicksPerSecond;
  record.mVideo = {1, 1920, 1080, 0, 0, 0, 1, 1, 1, 1, 9, 1, 2};  // alpha code 9 is not the module's
  return record;
}

class MediaClipTest : public testing::Test {
 protected:
  // The factory and the registry as the library's start holds them.
  MediaClipTest() : mControls(TestPluginPath("testmedia")) {
    Wrenfold::GetAsyncOperationManager(mRegistry);
    Wrenfold::GetMediaImporterFactory(mFactory);
    mFactory->AddModule(Wrenfold::MediaImporterFactory::ModuleRef(static_cast<Ost::IPluginModule*>(mMedia.MakeStartedModule().Get())));
    EXPECT_TRUE(mControls.IsAttached());
  }
  ~MediaClipTest() override {
    mControls.JoinThreads();
    EXPECT_EQ(mControls.GetHandleViolations(), 0u);
  }

  // An audio stream "A" with the source "a1" and a video stream "V" with "v1", in every clip.
  void AddAudioAndVideo() {
    const ksMediaImporterStreamRecord audio = AudioRecord();
    const ksMediaImporterStreamRecord video = VideoRecord();
    mControls.AddStream(kMIStreamKind_Audio, "A", &audio, "a1");
    mControls.AddStream(2, "V", &video, "v1");
  }

  // An opened document with the clips, and its clip of the name.
  Kiln::InterfaceRef<IMediaClip> OpenClip(const std::string& inClips = "clip", const std::string& inName = "clip") {
    mMedia.Control().SetClipNames(inClips.c_str());
    if (!mDocument) {
      mDocument = Wrenfold::CreateMediaDocumentFromFile("/media/take.tmv", 0);
      Results opened;
      Kiln::SInt64 id = 0;
      EXPECT_EQ(mDocument->Open(opened.Completion(), id), 0);
      EXPECT_EQ(opened.Taken(), (std::vector<std::pair<int, int>>{{0, 0}}));
    }
    Kiln::InterfaceRef<IMediaClip> clip =
        Wrenfold::CreateMediaClipFromMediaDocument(mDocument, Kiln::ImmutableString::CreateDynamic(inName));
    EXPECT_TRUE(clip);
    return clip;
  }

  uint32_t Calls(uint32_t inSelector) { return mMedia.Control().GetCallCount(inSelector); }

  // A clip of an audio and a video stream whose first request (tag 1) has completed.
  Kiln::InterfaceRef<IMediaClip> OpenedClip(Results& ioResults) {
    AddAudioAndVideo();
    Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
    Kiln::SInt64 id = 0;
    EXPECT_EQ(clip->RequestOperation(kAskA, ioResults.Completion(1), id), 0);
    EXPECT_EQ(ioResults.Count(), 1u);
    return clip;
  }

  Kiln::InterfaceRef<Wrenfold::AsyncOperationManager> mRegistry;
  Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> mFactory;
  TestMediaLibrary mMedia;
  TestMediaClipControls mControls;
  Kiln::InterfaceRef<IMediaDocument> mDocument;
};

TEST_F(MediaClipTest, RequestsAreServedInOrderAndReadyBitsCompleteAtOnce) {
  AddAudioAndVideo();
  mControls.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_Later, kMIResult_None);
  Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
  EXPECT_EQ(clip->GetStreamCount().mState, Wrenfold::kValueState_NeverSet);

  Results results;
  Kiln::SInt64 first = 0;
  Kiln::SInt64 second = 0;
  ASSERT_EQ(clip->RequestOperation(kAskA, results.Completion(1), first), 0);
  ASSERT_EQ(clip->RequestOperation(kAskA, results.Completion(2), second), 0);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(Calls(kMISel_OpenClip), 1u);  // the second waits for the first
  EXPECT_EQ(mControls.GetLastAskedMask(kMISel_OpenClip), Wrenfold::PublicToSDKInfoMask(kAskA));
  EXPECT_EQ(results.Count(), 0u);

  ASSERT_EQ(mControls.DeliverPending(kMISel_OpenClip), 1);
  // Both complete, in order, the second without a module call: the open made its bits ready.
  EXPECT_EQ(results.Taken(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  EXPECT_EQ(Calls(kMISel_OpenClip), 1u);
  EXPECT_EQ(Calls(kMISel_RefreshClip), 0u);
  EXPECT_EQ(Calls(kMISel_OpenStream), 2u);
  EXPECT_EQ(Calls(kMISel_OpenSource), 2u);
  EXPECT_EQ(clip->GetStreamCount().mValue, 2u);
  EXPECT_TRUE(clip->GetStreamCount().mValid);

  // Mask 0 on an opened clip: complete inside the call, the id written.
  Kiln::SInt64 third = 0;
  ASSERT_EQ(clip->RequestOperation(0, results.Completion(3), third), 0);
  EXPECT_GT(third, second);
  EXPECT_EQ(results.Count(), 3u);

  // More bits: a refresh, asking for the bits held too; the streams and their sources are kept.
  mControls.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_AtOnce, kMIResult_None);
  Kiln::InterfaceRef<IMediaStream> before = clip->GetStream(0);
  Kiln::SInt64 fourth = 0;
  ASSERT_EQ(clip->RequestOperation(kAskB, results.Completion(4), fourth), 0);
  EXPECT_EQ(results.Taken().back(), (std::pair<int, int>{4, 0}));
  EXPECT_EQ(Calls(kMISel_RefreshClip), 1u);
  EXPECT_EQ(mControls.GetLastAskedMask(kMISel_RefreshClip), Wrenfold::PublicToSDKInfoMask(kAskA | kAskB));
  EXPECT_EQ(Calls(kMISel_OpenStream), 2u);
  EXPECT_EQ(Calls(kMISel_RefreshStream), 2u);
  EXPECT_EQ(Calls(kMISel_OpenSource), 2u);
  EXPECT_EQ(&Kiln::QueryConcrete<Wrenfold::MediaStream>(before)->Stream(),
            &Kiln::QueryConcrete<Wrenfold::MediaStream>(clip->GetStream(0))->Stream());
  EXPECT_FALSE(clip->GetStream(2));
}

TEST_F(MediaClipTest, ARequestNeverOpenedSendsTheOpenEvenForMaskZero) {
  Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
  Results results;
  Kiln::SInt64 id = 0;
  ASSERT_EQ(clip->RequestOperation(0, results.Completion(), id), 0);
  EXPECT_EQ(Calls(kMISel_OpenClip), 1u);
  // A clip of no streams completes once its files are read.
  EXPECT_EQ(results.Taken(), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(Calls(kMISel_GetClipFiles), 1u);
  EXPECT_EQ(clip->RequestOperation(kAskA, boost::function<void(int)>(), id), kFailure);
}

// A failure anywhere in the open is stored: the request and every queued one get it, later requests
// answer it at once, and the module sees each handle closed once, children first.
TEST_F(MediaClipTest, FailuresAreStoredAndTheClipIsClosedOnce) {
  struct Case {
    const char* mName;
    void (*mSetUp)(TestMediaClipControls&, TestMediaLibrary&);
    int32_t mOpenAnswer;       // what the open's completion hands over
    Kiln::UInt32 mClosesAtFailure;  // of the clip, when the failure comes
  };
  const Case cases[] = {
      {"stream info of the second stream",
       [](TestMediaClipControls& c, TestMediaLibrary&) { c.SetIndexAnswer(kMISel_GetStreamInfo, 1, kMIResult_Error); },
       kMIResult_None, 1},
      {"clip files", [](TestMediaClipControls&, TestMediaLibrary& m) { m.Control().SetAnswer(kMISel_GetClipFiles, kMIResult_Error); },
       kMIResult_None, 1},
      {"open of the first stream",
       [](TestMediaClipControls& c, TestMediaLibrary&) { c.SetStreamAnswer(0, kMISel_OpenStream, kMIResult_Error); },
       kMIResult_None, 0},
      {"source info of the second stream",
       [](TestMediaClipControls& c, TestMediaLibrary&) { c.SetStreamAnswer(1, kMISel_GetSourceInfo, kMIResult_Error); },
       kMIResult_None, 0},
      {"open of the second stream's source",
       [](TestMediaClipControls& c, TestMediaLibrary&) { c.SetStreamAnswer(1, kMISel_OpenSource, kMIResult_Error); },
       kMIResult_None, 0},
      {"the open's answer", [](TestMediaClipControls&, TestMediaLibrary&) {}, kMIResult_Error, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    mMedia.Control().Reset();
    mDocument = nullptr;
    AddAudioAndVideo();
    c.mSetUp(mControls, mMedia);
    // The open answers later, so that the second request waits in the queue.
    mControls.SetCompletionMode(kMISel_OpenClip, kTestMediaCompletion_Later, c.mOpenAnswer);
    Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
    Results results;
    Kiln::SInt64 id = 0;
    ASSERT_EQ(clip->RequestOperation(kAskA, results.Completion(1), id), 0);
    ASSERT_EQ(clip->RequestOperation(kAskA, results.Completion(2), id), 0);
    ASSERT_EQ(mControls.DeliverPending(kMISel_OpenClip), 1);
    ASSERT_EQ(results.Count(), 2u);
    const int failure = results.Taken()[0].second;
    EXPECT_LT(failure, 0);
    EXPECT_EQ(results.Taken()[1].second, failure);  // the queued request too
    EXPECT_EQ(Calls(kMISel_CloseClip), c.mClosesAtFailure);

    // Stored for the clip's life, answered at once without a completion.
    EXPECT_EQ(clip->RequestOperation(0, results.Completion(3), id), failure);
    EXPECT_EQ(results.Count(), 2u);
    if (c.mClosesAtFailure) {
      EXPECT_EQ(clip->GetStreamCount().mState, Wrenfold::kValueState_NeverSet);
      EXPECT_FALSE(clip->GetStreamCount().mValid);
    }

    clip = nullptr;
    mDocument = nullptr;
    // The answer of the open failed: nothing was open.
    const bool opened = c.mOpenAnswer == kMIResult_None;
    EXPECT_EQ(Calls(kMISel_CloseClip), opened ? 1u : 0u);
    for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
      EXPECT_EQ(mControls.GetOpenHandles(kind), 0u) << kind;
    EXPECT_EQ(mControls.GetHandleViolations(), 0u);
    EXPECT_EQ(mMedia.Control().GetLiveHostTexts(), 0u);
  }
}

// A refresh that fails closes the clip in the module, its streams first; nothing is closed twice
// when the clip goes later.
TEST_F(MediaClipTest, ARefreshThatFailsClosesEverythingOnce) {
  Results results;
  Kiln::InterfaceRef<IMediaClip> clip = OpenedClip(results);
  Kiln::SInt64 id = 0;
  Kiln::InterfaceRef<IMediaStream> stream = clip->GetStream(0);
  mControls.SetIndexAnswer(kMISel_GetStreamInfo, 1, kMIResult_Error);
  ASSERT_EQ(clip->RequestOperation(kAskB, results.Completion(2), id), 0);
  EXPECT_EQ(results.Taken(), (std::vector<std::pair<int, int>>{{1, 0}, {2, kModuleError}}));
  EXPECT_EQ(Calls(kMISel_CloseStream), 2u);
  EXPECT_EQ(Calls(kMISel_CloseClip), 1u);
  // The closed stream takes no more requests.
  EXPECT_EQ(stream->RequestOperation(kAskA, results.Completion(3), id), kBusy);
  clip = nullptr;
  stream = nullptr;
  EXPECT_EQ(Calls(kMISel_CloseSource), 2u);
  EXPECT_EQ(Calls(kMISel_CloseStream), 2u);
  EXPECT_EQ(Calls(kMISel_CloseClip), 1u);
  EXPECT_EQ(mControls.GetHandleViolations(), 0u);
}

// A stream's refresh outstanding when its last holder lets the clip go: the late answer finds the
// closed stream and is dropped, the caller's completion is not called.
TEST_F(MediaClipTest, AnAnswerAfterTheStreamClosedReachesNothing) {
  Results results;
  Kiln::InterfaceRef<IMediaClip> clip = OpenedClip(results);
  Kiln::SInt64 id = 0;
  Kiln::InterfaceRef<IMediaStream> stream = clip->GetStream(0);
  mControls.SetCompletionMode(kMISel_RefreshStream, kTestMediaCompletion_Later, kMIResult_None);
  ASSERT_EQ(stream->RequestOperation(kAskB, results.Completion(2), id), 0);
  clip = nullptr;
  stream = nullptr;
  EXPECT_EQ(Calls(kMISel_CloseClip), 1u);
  ASSERT_EQ(mControls.DeliverPending(kMISel_RefreshStream), 1);
  EXPECT_EQ(results.Count(), 1u);
  EXPECT_EQ(Calls(kMISel_GetSourceInfo), 2u);  // the late answer listed nothing
}

TEST_F(MediaClipTest, TheRequestEndsWhenItsLastStreamHasReported) {
  AddAudioAndVideo();
  mControls.SetCompletionMode(kMISel_OpenStream, kTestMediaCompletion_Later, kMIResult_None);
  mControls.SetStreamAnswer(1, kMISel_OpenStream, kMIResult_Error);  // fails as it is started
  Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
  Results results;
  Kiln::SInt64 id = 0;
  ASSERT_EQ(clip->RequestOperation(kAskA, results.Completion(1), id), 0);
  // The first stream is still opening: the failure of the second waits for it, while later requests
  // learn it at once.
  EXPECT_EQ(results.Count(), 0u);
  EXPECT_EQ(clip->RequestOperation(kAskA, results.Completion(2), id), kModuleError);
  ASSERT_EQ(mControls.DeliverPending(kMISel_OpenStream), 1);
  EXPECT_EQ(results.Taken(), (std::vector<std::pair<int, int>>{{1, kModuleError}}));
  // The first stream opened its source and holds its record: both are closed before the clip.
  clip = nullptr;
  const std::vector<uint32_t> log = mControls.CallLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(log.end() - 3, log.end()),
            (std::vector<uint32_t>{kMISel_CloseSource, kMISel_CloseStream, kMISel_CloseClip}));
}

TEST_F(MediaClipTest, StreamsReportTheirRecordsProperties) {
  Results results;
  Kiln::InterfaceRef<IMediaClip> clip = OpenedClip(results);

  Kiln::InterfaceRef<IMediaStream> audio = clip->GetStream(0);
  Kiln::InterfaceRef<IMediaStream> video = clip->GetStream(1);
  ASSERT_TRUE(audio && video);
  EXPECT_EQ(audio->GetMediaType(), CL::kMediaType_Audio);
  EXPECT_EQ(video->GetMediaType(), CL::kMediaType_Video);
  EXPECT_FALSE(audio->GetPrimaryGuid().mValid);
  EXPECT_EQ(audio->GetSourceCount().mValue, 1u);

  // Each call gives a new public stream over the same properties object.
  EXPECT_EQ(audio->GetProperties().Get(), clip->GetStream(0)->GetProperties().Get());
  Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties> sound(audio->GetProperties());
  ASSERT_TRUE(sound);
  const auto duration = audio->GetProperties()->GetDuration();
  EXPECT_EQ(duration.mState, Wrenfold::kValueState_Derived);
  EXPECT_EQ(duration.mValue.GetTicks(), 2 * zepmediatypes::kTicksPerSecond);
  EXPECT_EQ(sound->GetChannelLabels().mValue, (std::vector<Kiln::UInt32>{100, 101}));

  Kiln::InterfaceRef<Wrenfold::IVideoMediaSourceProperties> picture(video->GetProperties());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->GetSecondFrameSize().mState, Wrenfold::kValueState_Derived);
  EXPECT_EQ(picture->GetSecondFrameSize().mValue, (Wrenfold::MediaFrameSize{1920, 1080}));
  EXPECT_FALSE(picture->GetAlphaType().mValid);
  EXPECT_EQ(picture->GetFieldType().mValue, 2u);
  EXPECT_EQ(video->GetProperties()->GetFrameRate().mValue, zepmediatypes::kFrameRate_VideoPAL);

  // The sources' records bring their own properties.
  Kiln::InterfaceRef<Wrenfold::MediaSDKSource> source = Kiln::QueryConcrete<Wrenfold::MediaStream>(audio)->Stream().GetSDKSource(0);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->HasRecord());
  EXPECT_EQ(Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties>(source->GetProperties())->GetChannelCount().mValue, 2u);
  EXPECT_NE(source->GetProperties().Get(), audio->GetProperties().Get());
}

TEST_F(MediaClipTest, StreamRequestsNeedARecordAndARefreshKeepsKnownSources) {
  AddAudioAndVideo();
  mControls.SetStreamSources(0, "a1;a2");
  mControls.SetCompletionMode(kMISel_OpenStream, kTestMediaCompletion_Later, kMIResult_None);
  Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
  Results clipResults;
  Kiln::SInt64 id = 0;
  ASSERT_EQ(clip->RequestOperation(kAskA, clipResults.Completion(), id), 0);
  Kiln::InterfaceRef<IMediaStream> stream = clip->GetStream(0);
  ASSERT_TRUE(stream);

  Results results;
  Kiln::SInt64 streamID = -7;
  EXPECT_EQ(stream->RequestOperation(kAskA, results.Completion(1), streamID), kNoRecord);
  EXPECT_EQ(stream->GetSourceCount().mState, Wrenfold::kValueState_NeverSet);
  EXPECT_FALSE(Kiln::QueryConcrete<Wrenfold::MediaStream>(stream)->Stream().GetSDKSource(0));
  while (mControls.DeliverPending(kMISel_OpenStream) == 1) {
  }
  ASSERT_EQ(clipResults.Count(), 1u);
  Wrenfold::MediaSDKStream& internal = Kiln::QueryConcrete<Wrenfold::MediaStream>(stream)->Stream();
  Kiln::InterfaceRef<Wrenfold::MediaSDKSource> kept = internal.GetSDKSource(0);

  // Every asked bit held: at once, the id left as it was.
  EXPECT_EQ(stream->RequestOperation(kAskA, results.Completion(1), streamID), 0);
  EXPECT_EQ(streamID, -7);
  EXPECT_EQ(stream->RequestOperation(kAskA, boost::function<void(int)>(), streamID), kFailure);

  // More bits: a refresh. While it waits, another request is refused.
  mControls.SetCompletionMode(kMISel_RefreshStream, kTestMediaCompletion_Later, kMIResult_None);
  mControls.SetStreamSources(0, "a1;a3");
  ASSERT_EQ(stream->RequestOperation(kAskB, results.Completion(2), streamID), 0);
  EXPECT_GT(streamID, 0);
  EXPECT_EQ(stream->RequestOperation(kAskB, results.Completion(3), streamID), kBusy);
  EXPECT_EQ(mControls.GetLastAskedMask(kMISel_RefreshStream), Wrenfold::PublicToSDKInfoMask(kAskA | kAskB));
  ASSERT_EQ(mControls.DeliverPending(kMISel_RefreshStream), 1);
  EXPECT_EQ(results.Taken(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  // The known source is the same object; only the new name was opened.
  EXPECT_EQ(internal.GetSDKSource(0).Get(), kept.Get());
  EXPECT_EQ(internal.GetSDKSource(1)->GetName().ToUTF8String(), "a3");
  EXPECT_EQ(Calls(kMISel_OpenSource), 4u);  // a1, a2, v1, then a3
  EXPECT_EQ(stream->GetSourceCount().mValue, 2u);

  // Whoever still holds a source, the module sees it closed before its stream and clip.
  clip = nullptr;
  stream = nullptr;
  kept = nullptr;
  for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
    EXPECT_EQ(mControls.GetOpenHandles(kind), 0u) << kind;
}

TEST_F(MediaClipTest, TeardownClosesSourcesStreamsClipThenDocument) {
  Results results;
  Kiln::InterfaceRef<IMediaClip> clip = OpenedClip(results);
  Kiln::InterfaceRef<IMediaStream> stream = clip->GetStream(1);
  clip = nullptr;
  EXPECT_EQ(Calls(kMISel_CloseClip), 0u);  // the public stream holds the clip
  stream = nullptr;
  mDocument = nullptr;
  const std::vector<uint32_t> log = mControls.CallLog();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(log.end() - 5, log.end()),
            (std::vector<uint32_t>{kMISel_CloseSource, kMISel_CloseStream, kMISel_CloseSource, kMISel_CloseStream,
                                   kMISel_CloseClip}));
  EXPECT_EQ(Calls(kMISel_CloseDocument), 1u);
  for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
    EXPECT_EQ(mControls.GetOpenHandles(kind), 0u) << kind;
  EXPECT_EQ(mMedia.Control().GetLiveHostTexts(), 0u);
}

// The 65th stream of a clip shares its lock with the first. The module answers the first 64 opens on
// a thread of its own from inside the 65th open, and waits for those answers: with a lock held across
// the dispatch or the module call, the answer of the first stream could never get in.
TEST_F(MediaClipTest, SixtyFiveStreamsSharingALockFinish) {
  for (int index = 0; index < 65; ++index) {
    const ksMediaImporterStreamRecord audio = AudioRecord();
    mControls.AddStream(kMIStreamKind_Audio, ("s" + std::to_string(index)).c_str(), &audio, "src");
  }
  mControls.SetCompletionMode(kMISel_OpenStream, kTestMediaCompletion_Later, kMIResult_None);
  mControls.DeliverInsideCall(kMISel_OpenStream, 65);
  Kiln::InterfaceRef<IMediaClip> clip = OpenClip();
  Results results;
  std::thread requester([&] {
    Kiln::SInt64 id = 0;
    EXPECT_EQ(clip->RequestOperation(kAskA, results.Completion(), id), 0);
    EXPECT_EQ(mControls.DeliverPending(kMISel_OpenStream), 1);  // the 65th
  });
  const bool finished = results.WaitFor(1);
  if (!finished) {
    std::fprintf(stderr, "the clip's request hung\n");
    std::abort();  // the requester cannot be joined
  }
  requester.join();
  EXPECT_EQ(results.Taken(), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(Calls(kMISel_OpenSource), 65u);
  clip = nullptr;
  EXPECT_EQ(Calls(kMISel_CloseStream), 65u);
}

// Many clips at once, on caller threads and answered on module threads: the pooled locks wrap
// around, and every request completes exactly once.
TEST_F(MediaClipTest, SeventyClipsInParallelComplete) {
  AddAudioAndVideo();
  for (uint32_t selector : {kMISel_OpenClip, kMISel_OpenStream, kMISel_OpenSource})
    mControls.SetCompletionMode(selector, kTestMediaCompletion_Thread, kMIResult_None);
  constexpr int kClips = 70;
  std::string names;
  for (int index = 0; index < kClips; ++index) names += (index ? ";c" : "c") + std::to_string(index);
  OpenClip(names, "c0");
  std::vector<Kiln::InterfaceRef<IMediaClip>> clips;
  for (int index = 0; index < kClips; ++index)
    clips.push_back(Wrenfold::CreateMediaClipFromMediaDocument(mDocument, mDocument->GetClipName(index)));
  Results results;
  std::vector<std::thread> callers;
  for (int thread = 0; thread < 7; ++thread) {
    callers.emplace_back([&, thread] {
      for (int index = thread; index < kClips; index += 7) {
        Kiln::SInt64 id = 0;
        EXPECT_EQ(clips[index]->RequestOperation(kAskA, results.Completion(index), id), 0);
        EXPECT_EQ(clips[index]->RequestOperation(0, results.Completion(index), id), 0);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  if (!results.WaitFor(2 * kClips)) {
    std::fprintf(stderr, "the clips' requests hung\n");
    std::abort();
  }
  mControls.JoinThreads();
  EXPECT_EQ(results.Count(), 2u * kClips);
  for (const auto& [clip, result] : results.Taken()) EXPECT_EQ(result, 0) << clip;
  clips.clear();
  mDocument = nullptr;
  EXPECT_EQ(Calls(kMISel_CloseClip), static_cast<uint32_t>(kClips));
  for (uint32_t kind : {kTestMediaHandle_Clip, kTestMediaHandle_Stream, kTestMediaHandle_Source})
    EXPECT_EQ(mControls.GetOpenHandles(kind), 0u) << kind;
}

TEST(MediaClipBasicsTest, MasksSerializedClipsAndClipWideCommands) {
  struct Mask {
    Kiln::UInt32 mIn;
    Kiln::UInt32 mToSDK;
    Kiln::UInt32 mToPublic;
  };
  for (const Mask& m : {Mask{32, 16, 64}, Mask{0x7F, 0x3F, 0xFE}, Mask{1, 0, 2}, Mask{0x1FF, 0x7F, 0xFE}}) {
    EXPECT_EQ(Wrenfold::PublicToSDKInfoMask(m.mIn), m.mToSDK) << m.mIn;
    EXPECT_EQ(Wrenfold::SDKToPublicInfoMask(m.mIn), m.mToPublic) << m.mIn;
  }
  EXPECT_EQ(Wrenfold::SDKToPublicInfoMask(Wrenfold::PublicToSDKInfoMask(1)), 0u);

  const Kiln::UInt8 bytes[] = {1, 2, 3};
  CL::BinaryData data(bytes, sizeof bytes);
  Kiln::InterfaceRef<IMediaClip> clip = Wrenfold::CreateMediaClipFromSerializedData("ignored", data);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->GetSerializedData().mState, Wrenfold::kValueState_Incomplete);
  EXPECT_TRUE(clip->GetSerializedData().mValid);
  EXPECT_EQ(clip->GetSerializedData().mValue, data);
  bool called = false;
  Kiln::SInt64 id = 0;
  EXPECT_EQ(clip->RequestOperation(kAskA, [&](int) { called = true; }, id), kFailure);
  EXPECT_FALSE(called);
  EXPECT_FALSE(clip->GetStream(0));
  EXPECT_EQ(clip->ReservedOperation(), static_cast<Kiln::SInt32>(0xA007007Cu));
  EXPECT_EQ(clip->ReservedValue(), -1);
  EXPECT_TRUE(Kiln::InterfaceRef<Wrenfold::IMediaFileOwner>(clip));

  // A document never opened has no module: no clip.
  EXPECT_FALSE(Wrenfold::CreateMediaClipFromMediaDocument(Wrenfold::CreateMediaDocumentFromFile("/media/x.tmv", 0),
                                                          Kiln::ImmutableString::CreateDynamic("clip")));

  int notified = 0;
  const zepcore::utility::Guid media(std::string_view("{5A0C3A9E-2B6D-4F39-8E0B-7C1D2E3F4A5B}"));
  Wrenfold::RegisterForNotification(media, [&](const zepcore::utility::Guid&, int, Kiln::InterfaceRef<CL::IMediaReference>) {
    ++notified;
  });
  EXPECT_EQ(Wrenfold::QuietAllClips(), 0);
  EXPECT_EQ(Wrenfold::RefreshAllClips(), 0);
  EXPECT_EQ(notified, 0);
}

}  // namespace
}  // namespace wftest
