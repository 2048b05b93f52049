#pragma once
// A clip of the real test module opened down to its streams, for the readers built over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestMediaLibrary.h"
#include "media/AsyncOperationManager.h"
#include "media/MediaClip.h"
#include "media/MediaDocument.h"
#include "media/MediaImporterFactory.h"
#include "media/MediaStream.h"
#include "sonnet/AudioBuffer.h"
#include "support/TestMediaClipControls.h"

namespace wftest {

// The seed of the stream's first source: what its samples and pixels are made from.
inline Kiln::UInt32 SourceSeedOf(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
  ksMediaImporterSourceRecord record{};
  Kiln::QueryConcrete<Wrenfold::MediaStream>(inStream)->Stream().GetSDKSource(0)->GetSourceRecord(record);
  Kiln::UInt32 seed = 0;
  std::memcpy(&seed, record.mPrivate, sizeof seed);
  return seed;
}

class OpenedStreamsTest : public testing::Test {
 protected:
  OpenedStreamsTest() : mClips(TestPluginPath("testmedia")) {
    Wrenfold::GetAsyncOperationManager(mRegistry);
    Wrenfold::GetMediaImporterFactory(mFactory);
    mFactory->AddModule(Wrenfold::MediaImporterFactory::ModuleRef(
        static_cast<Ost::IPluginModule*>(mMedia.MakeStartedModule().Get())));
    EXPECT_TRUE(mClips.IsAttached());
  }
  ~OpenedStreamsTest() override { mClips.JoinThreads(); }

  TestMediaControls& Control() { return mMedia.Control(); }
  Kiln::UInt32 Calls(Kiln::UInt32 inSelector) { return Control().GetCallCount(inSelector); }

  // 48 kHz audio of the length (frames), channel count and sample format.
  static ksMediaImporterStreamRecord Audio(Kiln::SInt64 inLength, Kiln::UInt32 inChannels = 2,
                                           Kiln::UInt32 inSampleFormat = 1) {
    ksMediaImporterStreamRecord record{};
    record.mTime = {1, 48000, 1, 0, 0, 1, inLength};
    record.mAudio.mSampleType = 6;
    record.mAudio.mSampleFormat = inSampleFormat;
    record.mAudio.mChannelCount = inChannels;
    return record;
  }

  // A clip with one stream per record (kinds from the records' audio or video block), each with one
  // source; its streams in order.
  std::vector<Kiln::InterfaceRef<Wrenfold::IMediaStream>> Open(const std::vector<ksMediaImporterStreamRecord>& inRecords,
                                                               const std::vector<bool>& inVideo = {}) {
    for (size_t i = 0; i < inRecords.size(); ++i) {
      const bool video = i < inVideo.size() && inVideo[i];
      const std::string name = "S" + std::to_string(i), source = "s" + std::to_string(i);
      mClips.AddStream(video ? 2 : kMIStreamKind_Audio, name.c_str(), &inRecords[i], source.c_str());
    }
    Control().SetClipNames("clip");
    mDocument = Wrenfold::CreateMediaDocumentFromFile("/media/take.tmv", 0);
    Kiln::SInt64 id = 0;
    int opened = -1, ready = -1;
    EXPECT_EQ(mDocument->Open([&](int inResult) { opened = inResult; }, id), 0);
    EXPECT_EQ(opened, 0);
    mClip = Wrenfold::CreateMediaClipFromMediaDocument(mDocument, Kiln::ImmutableString::CreateDynamic("clip"));
    EXPECT_TRUE(mClip);
    if (!mClip) return {};
    EXPECT_EQ(mClip->RequestOperation(32, [&](int inResult) { ready = inResult; }, id), 0);
    EXPECT_EQ(ready, 0);
    std::vector<Kiln::InterfaceRef<Wrenfold::IMediaStream>> streams;
    for (size_t i = 0; i < inRecords.size(); ++i) streams.push_back(mClip->GetStream(i));
    return streams;
  }

  static Kiln::UInt32 SeedOf(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) { return SourceSeedOf(inStream); }

  // A buffer of the shape, every sample inFill, so that frames nobody wrote show.
  static void Fill(SN::AudioBuffer& ioBuffer, Kiln::UInt32 inChannels, Kiln::SInt64 inFrames, float inFill = 7.0f) {
    ioBuffer.Init(inChannels, inFrames);
    for (Kiln::UInt32 c = 0; c < inChannels; ++c) std::fill_n(ioBuffer.GetChannel(c), inFrames, inFill);
  }

  // Frames [inAt, inAt + inCount) of the buffer hold the pattern from inFrame (0 for silence frames
  // when inFrame is negative); inScale 1/16 for sources that deliver 32-bit integers.
  static void ExpectPattern(const SN::AudioBuffer& inBuffer, Kiln::UInt32 inSeed, Kiln::SInt64 inAt, Kiln::SInt64 inCount,
                            Kiln::SInt64 inFrame, float inScale = 1.0f) {
    for (Kiln::UInt32 c = 0; c < inBuffer.GetNumChannels(); ++c)
      for (Kiln::SInt64 f = 0; f < inCount; ++f) {
        const float expected = inFrame < 0 ? 0.0f : TestMediaAudioSample(inSeed, c, inFrame + f) * inScale;
        ASSERT_EQ(inBuffer.GetChannel(c)[inAt + f], expected) << "channel " << c << " frame " << inAt + f;
      }
  }

  TestMediaLibrary mMedia;
  TestMediaClipControls mClips;
  Kiln::InterfaceRef<Wrenfold::AsyncOperationManager> mRegistry;
  Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> mFactory;
  Kiln::InterfaceRef<Wrenfold::IMediaDocument> mDocument;
  Kiln::InterfaceRef<Wrenfold::IMediaClip> mClip;
};

}  // namespace wftest
