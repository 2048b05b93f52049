// Rendered audio over a real sequence of WAV clips opened through the sndfile importer: the rendered
// file holds the sum of the clips, block by block with progress, restarts from its first block, is
// reused only while its content is unchanged, and the generator's files go with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/AudioSourceFactory.h"
#include "audio/AudioStations.h"
#include "audio/AudioMessages.h"
#include "audio/PeakFileFormat.h"
#include "audio/RenderedAudioSourceFile.h"
#include "audio/RenderedAudioSourceGenerator.h"
#include "calder/MediaTypes.h"
#include "harrow/Sequence.h"
#include "kiln/File.h"
#include "kiln/Listener.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "plugins/sndfile/SndfileImporterFixture.h"
#include "support/MainThreadDrain.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/Contract.h"
#include "zepcore/DebugDatabase.h"

namespace {

namespace fs = std::filesystem;
using wftest::Planes;
using zepmediatypes::TickTime;

const zepmediatypes::FrameRate kRate = zepmediatypes::kFrameRate_Audio48000;
constexpr Kiln::UInt32 kStereo = 1;
constexpr int64_t kBlock = Ost::AudioSourceImpl::kBlockFrames;
// Clip A on track 0 from 0, clip B on track 1 from kOffsetB: 80000 frames, two blocks.
constexpr int64_t kFramesA = 70000;
constexpr int64_t kFramesB = 50000;
constexpr int64_t kOffsetB = 30000;

// What the station saw, in order: "Started", "Progress 0.5", "Finished", "Error".
struct Recorder : Kiln::Listener {
  std::vector<std::string> mSeen;
  void ReceiveMessage(const Kiln::Message& message) override {
    if (Ost::RenderedAudioSourceProcessingStarted::FromMessage(message)) mSeen.push_back("Started");
    if (const auto* progress = Ost::RenderedAudioSourceProcessingProgress::FromMessage(message))
      mSeen.push_back("Progress " + std::to_string(progress->GetFractionDone()).substr(0, 3));
    if (Ost::RenderedAudioSourceProcessingFinished::FromMessage(message)) mSeen.push_back("Finished");
    if (Ost::AudioSourceError::FromMessage(message)) mSeen.push_back("Error");
  }
};

std::string PathText(const UTF16String& inPath) { return fs::path(std::u16string(inPath)).string(); }

class RenderedAudioSourceTest : public wftest::SndfileImporterFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mDir.Native("cache"));
    fs::create_directories(mDir.Native("cache"));
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    SndfileImporterFixture::SetUp();
    Kiln::StationRegistry::RegisterStation(Ost::RenderedAudioSourceStation());
    ASSERT_EQ(Kiln::StationUtils::AddListener(Ost::RenderedAudioSourceStation(), &mRecorder), 0);
    mA = Clip("a.wav", kFramesA);
    mB = Clip("b.wav", kFramesB);
    mSequence = HW::Sequence::Create(kRate, kStereo);
    mSequence->AddClip(CL::kMediaType_Audio, 0, mA, {});
    mItemB = mSequence->AddClip(CL::kMediaType_Audio, 1, mB, TickTime(kOffsetB, kRate));
  }
  void TearDown() override {
    Kiln::StationUtils::RemoveListener(Ost::RenderedAudioSourceStation(), &mRecorder);
    Kiln::StationRegistry::DisposeStation(Ost::RenderedAudioSourceStation());
    mItemB = nullptr;
    mSequence = nullptr;
    mA = mB = nullptr;
    mInfos.clear();
    SndfileImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
  }

  // A 16-bit stereo WAV opened as the host opens media, as a clip.
  Kiln::InterfaceRef<HW::IClip> Clip(const std::string& name, int64_t frames) {
    if (!wftest::WriteSound(Native(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, frames)) {
      ADD_FAILURE() << "cannot write " << name;
      return {};
    }
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info = CreateMediaInfo(name);
    EXPECT_TRUE(info) << name;
    mInfos.push_back(info);
    return HW::CreateMediaClip(HW::Deprecated::CreateMedia(info));
  }

  Kiln::InterfaceRef<HW::IAudioRenderable> SequenceAudio() {
    Kiln::InterfaceRef<Kiln::KilnUnknown> renderable;
    mSequence->GetRenderable(renderable, CL::kMediaType_Audio);
    return Kiln::InterfaceRef<HW::IAudioRenderable>(renderable);
  }

  // The mix as libsndfile reads the two files, over inBlocks whole blocks; without B when it is off.
  Planes Expected(int64_t inBlocks, bool inWithB = true) {
    const Planes a = wftest::ReadWithLibsndfile(Native("a.wav"), 0, uint32_t(inBlocks * kBlock));
    const Planes b = wftest::ReadWithLibsndfile(Native("b.wav"), -kOffsetB, uint32_t(inBlocks * kBlock));
    Planes mix = a;
    if (inWithB)
      for (size_t c = 0; c < mix.size(); ++c)
        for (size_t f = 0; f < mix[c].size(); ++f) mix[c][f] += b[c][f];
    return mix;
  }

  // The .cfa as channel planes: block after block, each channel's 65536 floats in turn.
  static Planes ReadConformed(const UTF16String& inPath, uint32_t inChannels) {
    std::ifstream file(PathText(inPath), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t blocks = bytes.size() / (inChannels * kBlock * sizeof(float));
    Planes planes(inChannels, std::vector<float>(blocks * kBlock));
    for (size_t b = 0; b < blocks; ++b)
      for (uint32_t c = 0; c < inChannels; ++c)
        std::memcpy(planes[c].data() + b * kBlock, bytes.data() + ((b * inChannels + c) * kBlock) * sizeof(float),
                    kBlock * sizeof(float));
    return planes;
  }

  static Ost::PeakFileHeader PeakHeader(const UTF16String& inPeakPath) {
    Kiln::File file;
    Ost::PeakFileHeader header;
    EXPECT_GE(file.Create(inPeakPath, Kiln::File::kAccess_Read, Kiln::File::kShare_ReadWrite,
                          Kiln::File::kDisposition_OpenExisting, 1, false),
              0);
    EXPECT_TRUE(Ost::ReadPeakFileHeader(file, header));
    return header;
  }

  // A whole render: the expected samples, and a complete peak file of the content with a record per
  // 256 frames of every block.
  void ExpectRendered(SN::IAudioSourceFile& inFile, const Kiln::Guid& inContent, const Planes& inExpected) {
    EXPECT_TRUE(inFile.IsComplete(false));
    EXPECT_EQ(ReadConformed(inFile.GetFilePath(), 2), inExpected);
    const Ost::PeakFileHeader header = PeakHeader(inFile.GetPeakFilePath());
    EXPECT_TRUE(header.mComplete);
    EXPECT_EQ(header.mChannelCount, 2u);
    EXPECT_EQ(header.mMediaGuid, inContent);
    EXPECT_EQ(header.mDataSize, inExpected[0].size() / 256 * 2 * 4);
  }

  std::vector<std::string> Drained() {
    wftest::DrainUntil([] { return true; });
    return std::exchange(mRecorder.mSeen, {});
  }

  Recorder mRecorder;
  std::vector<Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>> mInfos;
  Kiln::InterfaceRef<HW::IClip> mA, mB;
  Kiln::InterfaceRef<HW::Sequence> mSequence;
  Kiln::InterfaceRef<HW::ITrackItem> mItemB;
};

TEST_F(RenderedAudioSourceTest, GeneratorRendersTheSumOfTheClipsAndDeletesItsFilesWhenItGoes) {
  Kiln::InterfaceRef<HW::IAudioRenderable> generator = Ost::CreateAudioSequenceSourceGenerator(mSequence);
  ASSERT_TRUE(generator);
  UTF16String name;
  generator->GetName(name);
  EXPECT_EQ(name, u"");
  EXPECT_EQ(generator->GetRenderVersion(), SequenceAudio()->GetRenderVersion() + 1);
  EXPECT_THROW(generator->CreateStreamRenderer(Kiln::InterfaceRef<SN::IAudioRenderContext>(), nullptr),
               Kiln::NullInterfaceException);

  generator->Render(0, 0, {});
  auto rendered = Kiln::QueryConcrete<Ost::RenderedAudioSourceGenerator>(generator)->GetRenderedFile();
  ASSERT_TRUE(rendered);
  const UTF16String path = rendered->GetFilePath();
  EXPECT_EQ(fs::path(PathText(path)).filename().string(), "Export to Tape 48000.cfa");
  EXPECT_EQ(fs::path(PathText(path)).parent_path(), fs::path(mDir.Native("cache")));
  ExpectRendered(*rendered, Ost::RenderedAudioSourceFile::MakeContentGuid(SequenceAudio(), mSequence->GetDuration(), {}),
                 Expected(2));
  EXPECT_EQ(Drained(), (std::vector<std::string>{"Started", "Progress 0.5", "Finished"}));

  // What a stream renderer of the generator plays is the rendered file.
  struct Context : SN::IAudioRenderContext {
    KILN_IMPLEMENT_UNKNOWN(SN::IAudioRenderContext)
    int mBrackets = 0;
    void BeginRendererCreation() override { ++mBrackets; }
    void EndRendererCreation() override { ++mBrackets; }
  };
  auto context = Kiln::MakeRef<SN::IAudioRenderContext, Context>();
  Kiln::InterfaceRef<SN::IAudioGenerator> player;
  ASSERT_GE(generator->CreateStreamRenderer(context, &player), 0);
  EXPECT_EQ(static_cast<Context*>(context.Get())->mBrackets, 2);
  ASSERT_TRUE(player);
  SN::AudioBuffer played(16, true);
  played.Init(2, 2 * kBlock);
  player->GenerateAudio(played);
  const Planes expected = Expected(2);
  for (uint32_t c = 0; c < 2; ++c)
    EXPECT_TRUE(std::equal(expected[c].begin(), expected[c].end(), played.GetChannel(c))) << "channel " << c;
  player = nullptr;

  const UTF16String peakPath = rendered->GetPeakFilePath();
  rendered = nullptr;
  generator = nullptr;
  EXPECT_FALSE(fs::exists(PathText(path)));
  EXPECT_FALSE(fs::exists(PathText(peakPath)));
}

// A run broken off by an abort or by the release of its resources starts again from the first block,
// and only a file of every block is marked complete.
TEST_F(RenderedAudioSourceTest, AnInterruptedRunRendersAgainFromTheFirstBlock) {
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "released resources");
    auto source = Ost::RenderedAudioSourceFile::CreateFromGenerator(SequenceAudio(), mSequence->GetDuration(), {}, kRate,
                                                                    u"Take");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Step(false, {}), Ost::AudioSourceImpl::kStepMore);
    EXPECT_EQ(source->GetBlocksWritten(), 1u);
    if (abort) {
      EXPECT_EQ(source->Step(true, {}), Ost::AudioSourceImpl::kStepAborted);
      EXPECT_EQ(source->GetBlocksWritten(), 0u);
    } else {
      source->CancelStep();
    }
    EXPECT_FALSE(source->IsComplete(false));
    EXPECT_EQ(source->ConformSynchronously({}, {}), 0);
    EXPECT_EQ(source->GetBlocksWritten(), 2u);
    ExpectRendered(*source, source->GetContentGuid(), Expected(2));
    // Every block but the last reports progress; a release ends a run as Finished.
    EXPECT_EQ(Drained(), abort ? (std::vector<std::string>{"Started", "Progress 0.5", "Started", "Progress 0.5", "Finished"})
                               : (std::vector<std::string>{"Started", "Progress 0.5", "Finished", "Started", "Progress 0.5",
                                                           "Finished"}));
    source->DeleteFiles();
  }
}

// The identity of a render follows the content, its start and its duration; a pair at a path is
// reused only while it holds the renderable's content as it is now.
TEST_F(RenderedAudioSourceTest, ReopeningReusesOnlyARenderOfTheCurrentContent) {
  const TickTime duration = mSequence->GetDuration();
  const Kiln::Guid content = Ost::RenderedAudioSourceFile::MakeContentGuid(SequenceAudio(), duration, {});
  EXPECT_EQ(content, Ost::RenderedAudioSourceFile::MakeContentGuid(SequenceAudio(), duration, {}));
  EXPECT_NE(content, Ost::RenderedAudioSourceFile::MakeContentGuid(SequenceAudio(), duration, TickTime(1, kRate)));
  EXPECT_NE(content, Ost::RenderedAudioSourceFile::MakeContentGuid(SequenceAudio(), duration + TickTime(1, kRate), {}));
  EXPECT_EQ(Ost::RenderedAudioSourceFile::MakeContentGuid({}, duration, {}), Kiln::Guid());

  Kiln::InterfaceRef<HW::Deprecated::ISourceFactory> factory(Wrenfold::GetAudioSourceFactory());
  ASSERT_TRUE(factory);
  const UTF16String path = mDir.UTF16("cache/Mix 48000.cfa");
  Kiln::InterfaceRef<SN::IAudioSourceFile> first;
  factory->CreateSourceAtPath(first, SequenceAudio(), duration, kRate, u"Mix", path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetFilePath(), path);
  EXPECT_EQ(first->ConformSynchronously({}, {}), 0);
  ExpectRendered(*first, content, Expected(2));
  first = nullptr;
  Drained();

  Kiln::InterfaceRef<SN::IAudioSourceFile> again;
  factory->ReopenSourceAtPath(again, SequenceAudio(), duration, kRate, u"Mix", path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsComplete(false));
  EXPECT_EQ(again->ConformSynchronously({}, {}), 0);
  EXPECT_EQ(Drained(), std::vector<std::string>{"Finished"});  // nothing rendered
  again = nullptr;

  // B taken off and a short clip C ending where B ended: the same duration, other content.
  mSequence->RemoveItem(mItemB);
  mSequence->AddClip(CL::kMediaType_Audio, 1, Clip("c.wav", 10), TickTime(kOffsetB + kFramesB - 10, kRate));
  ASSERT_EQ(mSequence->GetDuration(), duration);
  Kiln::InterfaceRef<SN::IAudioSourceFile> edited;
  factory->ReopenSourceAtPath(edited, SequenceAudio(), duration, kRate, u"Mix", path);
  ASSERT_TRUE(edited);
  EXPECT_FALSE(edited->IsComplete(false));
  EXPECT_NE(edited->GetFilePath(), path);  // a new pair: the stale one is not the source's to overwrite
  EXPECT_EQ(edited->ConformSynchronously({}, {}), 0);
  Planes expected = Expected(2, false);
  const Planes c = wftest::ReadWithLibsndfile(Native("c.wav"), -(kOffsetB + kFramesB - 10), uint32_t(2 * kBlock));
  for (size_t ch = 0; ch < 2; ++ch)
    for (size_t f = 0; f < expected[ch].size(); ++f) expected[ch][f] += c[ch][f];
  ExpectRendered(*edited, Ost::RenderedAudioSourceFile::MakeContentGuid(SequenceAudio(), duration, {}), expected);
}

// Each changed render makes new files; the replaced ones are deleted once nothing holds them, and an
// unchanged sequence keeps its render.
TEST_F(RenderedAudioSourceTest, ReplacedRendersAreDeletedOnceNothingPlaysThem) {
  Kiln::InterfaceRef<HW::IAudioRenderable> generator = Ost::CreateAudioSequenceSourceGenerator(mSequence);
  auto* concrete = Kiln::QueryConcrete<Ost::RenderedAudioSourceGenerator>(generator).Get();
  generator->Render(0, 0, {});
  Kiln::InterfaceRef<SN::IAudioSourceFile> first = concrete->GetRenderedFile();
  ASSERT_TRUE(first && first->IsComplete(false));
  generator->Render(0, 0, {});
  EXPECT_EQ(concrete->GetRenderedFile().Get(), first.Get());  // unchanged: kept

  mSequence->RemoveItem(mItemB);
  generator->Render(0, 0, {});
  Kiln::InterfaceRef<SN::IAudioSourceFile> second = concrete->GetRenderedFile();
  ASSERT_TRUE(second && second->IsComplete(false));
  EXPECT_NE(second->GetFilePath(), first->GetFilePath());
  ExpectRendered(*second, Kiln::QueryConcrete<Ost::RenderedAudioSourceFile>(second)->GetContentGuid(),
                 Expected(2, false));
  EXPECT_TRUE(fs::exists(PathText(first->GetFilePath())));  // still held here, as a player would
  const UTF16String firstPath = first->GetFilePath(), secondPath = second->GetFilePath();
  first = nullptr;
  second = nullptr;

  mSequence->AddClip(CL::kMediaType_Audio, 1, mB, TickTime(kOffsetB, kRate));
  generator->Render(0, 0, {});
  EXPECT_FALSE(fs::exists(PathText(firstPath)));
  EXPECT_FALSE(fs::exists(PathText(Ost::MakePeakFilePath(firstPath))));
  EXPECT_FALSE(fs::exists(PathText(secondPath)));
  const UTF16String thirdPath = concrete->GetRenderedFile()->GetFilePath();
  EXPECT_TRUE(fs::exists(PathText(thirdPath)));
  generator = nullptr;
  EXPECT_FALSE(fs::exists(PathText(thirdPath)));
  for (const auto& entry : fs::directory_iterator(mDir.Native("cache")))
    EXPECT_TRUE(entry.path().extension() != ".cfa" && entry.path().extension() != ".pek") << entry.path();
}

// A sequence without audio: the generator forwards nothing and renders nothing; the factory answers
// empty for a source that cannot be made.
TEST_F(RenderedAudioSourceTest, WithoutSequenceAudioNothingIsForwardedOrMade) {
  struct Silent final : HW::ISequence {
    KILN_IMPLEMENT_UNKNOWN(HW::ISequence)
    Kiln::InterfaceRef<HW::ITrackGroup> GetTrackGroup(const zepcore::utility::Guid&) override { return {}; }
    void GetRenderable(Kiln::InterfaceRef<Kiln::KilnUnknown>& out, const zepcore::utility::Guid&) override {
      out.Reset();
    }
    TickTime GetDuration() override { return {}; }
  };
  Kiln::InterfaceRef<HW::IAudioRenderable> generator =
      Ost::CreateAudioSequenceSourceGenerator(Kiln::MakeRef<HW::ISequence, Silent>());
  ASSERT_TRUE(generator);
  EXPECT_THROW(generator->GetChannelType(), Kiln::NullInterfaceException);
  EXPECT_THROW(generator->GetRenderVersion(), Kiln::NullInterfaceException);
  EXPECT_THROW(generator->Render(0, 0, {}), Kiln::NullInterfaceException);
  EXPECT_TRUE(Kiln::InterfaceRef<CL::IAbort>(generator));
  EXPECT_FALSE(Kiln::InterfaceRef<CL::IAbort>(generator)->IsAborted());

  Kiln::InterfaceRef<Ost::AudioSourceFactory> factory = Wrenfold::GetAudioSourceFactory();
  EXPECT_TRUE(Kiln::InterfaceRef<HW::Deprecated::ISourceFactory>(factory));
  EXPECT_FALSE(Kiln::InterfaceRef<SN::IAudioSourceFile>(factory));
  zepcore::contract::ScopedRecordingSink quiet;
  Kiln::InterfaceRef<SN::IAudioSourceFile> none;
  factory->CreateSource(none, {}, TickTime(1, kRate), {}, kRate, u"Nothing");
  EXPECT_FALSE(none);
  EXPECT_TRUE(quiet.Count() > 0);
}

}  // namespace
