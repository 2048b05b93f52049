// The conformed audio source over real files: a stream of known samples for the rules of the conform
// and its failures, the sndfile importer for the road from a WAV file, and child processes killed
// while they conform.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/AudioMessages.h"
#include "audio/AudioStations.h"
#include "audio/ConformedAudioSourceFile.h"
#include "audio/KnownPeakFiles.h"
#include "audio/WaveformPoint.h"
#include "calder/MediaTypes.h"
#include "harrow/Backend.h"
#include "importers/FileImporter.h"
#include "kiln/ClassFactory.h"
#include "kiln/Listener.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "plugins/sndfile/SndfileImporterFixture.h"
#include "support/MainThreadDrain.h"
#include "audio/ToneStream.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeAudio.h"
#include "support/WrenfoldProbeCalder.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Ost::ConformedAudioSourceFile;
using wftest::ExpectedConform;
using wftest::FramesOf;
using wftest::k44;
using wftest::k48;
using wftest::kBlock;
using wftest::Planes;
using wftest::ToneStream;
using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

const Kiln::Guid kContent{std::string_view("{6C1D3F0A-2B4E-4A57-9C68-7D8E9FA0B1C2}")};
const Kiln::Guid kMedia{std::string_view("{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}")};

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Kiln::UInt32 U32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<Kiln::UInt32>(bytes[at + 3]) << 24;
}

// The .cfa's frames, channel after channel, block after block, as the layout has them.
Planes ReadConformed(const std::string& path, Kiln::UInt32 channels) {
  const std::vector<uint8_t> bytes = Bytes(path);
  const size_t blockBytes = channels * kBlock * 4;
  Planes planes(channels);
  for (size_t b = 0; b * blockBytes < bytes.size(); ++b)
    for (Kiln::UInt32 c = 0; c < channels; ++c) {
      const size_t at = b * blockBytes + c * kBlock * 4;
      const size_t count = std::min<size_t>(kBlock, (bytes.size() - std::min(bytes.size(), at)) / 4);
      std::vector<float>& plane = planes[c];
      const size_t old = plane.size();
      plane.resize(old + count);
      std::memcpy(plane.data() + old, bytes.data() + at, count * 4);
    }
  return planes;
}

// The largest difference over frames [0, inFrames); infinity when either is short.
float MaxDifference(const Planes& a, const Planes& b, Kiln::SInt64 inFrames) {
  if (a.size() != b.size()) return INFINITY;
  float worst = 0;
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() < size_t(inFrames) || b[c].size() < size_t(inFrames)) return INFINITY;
    for (Kiln::SInt64 f = 0; f < inFrames; ++f) worst = std::max(worst, std::fabs(a[c][f] - b[c][f]));
  }
  return worst;
}

// Checks the pair against the layout: the .cfa's size, and a complete .pek of this stream whose
// records summarise the .cfa's blocks.
void ExpectWholePair(const std::string& cfa, const std::string& pek, Kiln::UInt32 channels, const FrameRate& rate,
                     Kiln::SInt64 frames, const Kiln::Guid& content = kContent) {
  const Kiln::SInt64 blocks = frames / kBlock + 1;
  EXPECT_EQ(fs::file_size(cfa), static_cast<uintmax_t>(channels * kBlock * 4 * blocks));
  const std::vector<uint8_t> peak = Bytes(pek);
  ASSERT_GE(peak.size(), 68u);
  EXPECT_EQ(U32(peak, 0), 0x67235411u);
  EXPECT_EQ(U32(peak, 4), 6u);
  EXPECT_EQ(U32(peak, 8), channels);
  double headerRate = 0;
  std::memcpy(&headerRate, peak.data() + 12, 8);
  EXPECT_EQ(headerRate, rate.GetValue());
  EXPECT_EQ(std::memcmp(peak.data() + 24, content.Bytes().data(), 16), 0) << "the content-state Guid";
  EXPECT_EQ(U32(peak, 60), 1u) << "complete";
  const Kiln::UInt32 dataSize = U32(peak, 64);
  EXPECT_EQ(peak.size(), 68u + dataSize);
  const size_t records = dataSize / (channels * 4);
  EXPECT_GE(records * 256, static_cast<size_t>(frames));
  EXPECT_LE(records * 256, static_cast<size_t>(blocks * kBlock));
  EXPECT_EQ(records % 256, 0u) << "whole blocks";
  const Planes samples = ReadConformed(cfa, channels);
  for (Kiln::UInt32 c = 0; c < channels; ++c)
    for (size_t r = 0; r < records; ++r) {
      const auto [lo, hi] = std::minmax_element(samples[c].begin() + 256 * r, samples[c].begin() + 256 * (r + 1));
      if (U32(peak, 68 + (c * records + r) * 4) != Ost::MakeWaveformPoint(std::min(*hi, 1.0f), std::max(*lo, -1.0f))) {
        ADD_FAILURE() << "record " << r << " of channel " << c;
        return;
      }
    }
}

struct Recorder : Kiln::Listener {
  struct Entry {
    std::string mKind;
    UTF16String mName;
    float mFraction = 0;
    Kiln::SInt32 mResult = 0;
  };
  std::vector<Entry> mEntries;
  void ReceiveMessage(const Kiln::Message& message) override {
    if (const auto* m = Ost::AudioConformationStarted::FromMessage(message)) mEntries.push_back({"started", m->GetDisplayName()});
    if (const auto* m = Ost::AudioConformationProgress::FromMessage(message))
      mEntries.push_back({"progress", m->GetDisplayName(), m->GetFractionDone()});
    if (const auto* m = Ost::AudioConformationFinished::FromMessage(message)) mEntries.push_back({"finished", m->GetDisplayName()});
    if (const auto* m = SN::AudioWaveformChangedMessage::FromMessage(message))
      mEntries.push_back({"waveform", {}, static_cast<float>(m->GetValue())});
    if (const auto* m = Ost::AudioSourceError::FromMessage(message)) mEntries.push_back({"error", {}, 0, m->GetResult()});
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Entry& e : mEntries) kinds.push_back(e.mKind);
    return kinds;
  }
};

// The messages of one station, delivered as the user-interface thread delivers them.
class StationRecorder {
 public:
  explicit StationRecorder(const Kiln::ImmutableString& inStation) : mStation(inStation) {
    Kiln::StationUtils::AddListener(mStation, &mRecorder);
  }
  ~StationRecorder() { Kiln::StationUtils::RemoveListener(mStation, &mRecorder); }
  const Recorder& Delivered() {
    wftest::DrainUntil([] { return true; });
    return mRecorder;
  }
  void Clear() {
    wftest::DrainUntil([] { return true; });
    mRecorder.mEntries.clear();
  }

 private:
  Kiln::ImmutableString mStation;
  Recorder mRecorder;
};

Kiln::InterfaceRef<ConformedAudioSourceFile> Conformed(const Kiln::InterfaceRef<SN::IAudioSource>& inSource) {
  return Kiln::QueryConcrete<ConformedAudioSourceFile>(inSource);
}

class ConformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KnownPeakFiles::Shutdown();
    wftest::WrenfoldProbe::ResetFileManager();
    ::setenv("WRENFOLD_MEDIA_CACHE_DIR", mCache.Native().c_str(), 1);
    ::unsetenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE");
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    if (!Kiln::StationRegistry::IsRegistered(Ost::ConformedAudioStation()))
      Kiln::StationRegistry::RegisterStation(Ost::ConformedAudioStation());
    mStation = Kiln::StationRegistry::RegisterUniqueStation("Test.ConformSource");
    mSourceMessages = std::make_unique<StationRecorder>(mStation);
    mConformMessages = std::make_unique<StationRecorder>(Ost::ConformedAudioStation());
    mSourceMessages->Clear();
    mConformMessages->Clear();
  }
  void TearDown() override {
    mSourceMessages.reset();
    mConformMessages.reset();
    Kiln::StationRegistry::DisposeStation(mStation);
    ::unsetenv("WRENFOLD_MEDIA_CACHE_DIR");
    ::unsetenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE");
    KnownPeakFiles::Shutdown();
  }

  // An empty media cache, nothing known of peak files, no messages.
  void StartAfresh() {
    fs::remove_all(mCache.Native());
    fs::create_directories(mCache.Native());
    KnownPeakFiles::Shutdown();
    mSourceMessages->Clear();
    mConformMessages->Clear();
  }
  Kiln::InterfaceRef<ToneStream> Stream(ToneStream::Setup inSetup) {
    return Kiln::InterfaceRef<ToneStream>(new ToneStream(inSetup));
  }
  Kiln::InterfaceRef<SN::IAudioSource> Create(const Kiln::InterfaceRef<ToneStream>& inStream, const FrameRate& inTarget,
                                              const Kiln::Guid& inContent = kContent, const UTF16String& inHint = {}) {
    const Kiln::InterfaceRef<SN::IAudioSource> stream(static_cast<SN::IAudioSource*>(inStream.Get()));
    if (!inHint.empty())
      return ConformedAudioSourceFile::Create(inHint, stream, CL::BinaryData(), inTarget, u"Take", inContent, kMedia,
                                              mMediaPath, 0, mStation);
    return ConformedAudioSourceFile::Create(stream, CL::BinaryData(), inTarget, u"Take", inContent, kMedia, mMediaPath, 0,
                                            mStation);
  }
  static Kiln::SInt32 Conform(const Kiln::InterfaceRef<SN::IAudioSource>& inSource, const Kiln::ImmutableString& inStation = {}) {
    return Conformed(inSource)->ConformSynchronously(nullptr, inStation);
  }
  std::vector<std::string> CacheFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mCache.Native()))
      if (entry.path().extension() == ".cfa" || entry.path().extension() == ".pek") names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool InDatabase(const FrameRate& inRate) {
    Kiln::InterfaceRef<Ost::IMediaAcceleratorDatabase> database(
        Kiln::CreateClassInstanceRef(Ost::kMediaAcceleratorDatabaseClassID));
    const UTF16String rate = zepcore::utility::UnsignedToUTF16(static_cast<Kiln::UInt64>(inRate.GetValue()));
    UTF16String path;
    return database->FindCacheFile(kMedia, kContent, 0, u"cfa" + rate, path) >= 0 ||
           database->FindCacheFile(kMedia, kContent, 0, u"pek" + rate, path) >= 0;
  }

  wftest::TempDir mCache{"wf-conform-cache"};
  UTF16String mMediaPath = u"/nowhere/take.wav";
  Kiln::ImmutableString mStation;
  std::unique_ptr<StationRecorder> mSourceMessages;
  std::unique_ptr<StationRecorder> mConformMessages;
};

TEST_F(ConformTest, AnswersItsIdentitiesAsOneObject) {
  auto source = Create(Stream({}), k48);
  ASSERT_TRUE(source);
  const Kiln::InterfaceRef<SN::IAudioSourceFile> file(source);
  EXPECT_TRUE(Kiln::InterfaceRef<Kiln::KilnUnknown>(source).Get() ==
              static_cast<Kiln::KilnUnknown*>(file.Get()));
  EXPECT_TRUE(Conformed(source));
  EXPECT_TRUE(Kiln::QueryConcrete<Ost::AudioSourceFileImpl>(source));
  EXPECT_TRUE(Kiln::InterfaceRef<HW::IFileOwner>(source));
  EXPECT_TRUE(Conformed(source)->GetAudioSourceFile() == file);
  EXPECT_EQ(std::string(Conformed(source)->GetStationName().GetCString()), "Ost.Station.ConformedAudio");
}

// Equal rates are copied block for block; other rates come out of the streaming converter in
// 512-frame pieces; either way the pair is whole, recorded and announced.
TEST_F(ConformTest, ConformsEqualAndOtherRatesIntoAWholePair) {
  struct Case {
    const char* mName;
    ToneStream::Setup mSetup;
    FrameRate mTarget;
  } cases[] = {
      {"equal rates", {k48, 2 * kBlock + 1000}, k48},
      {"equal rates, sequential only", {k48, 2 * kBlock + 1000, true}, k48},
      {"44.1 to 48 kHz", {k44, 150000}, k48},
      {"48 to 44.1 kHz, sequential only", {k48, 150000, true}, k44},
      {"an exact number of blocks", {k48, 2 * kBlock}, k48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    StartAfresh();
    auto stream = Stream(c.mSetup);
    auto source = Create(stream, c.mTarget);
    ASSERT_TRUE(source);
    EXPECT_FALSE(Conformed(source)->IsComplete(false));
    ASSERT_EQ(Conform(source, mStation), zepcore::kResult_Success);
    EXPECT_TRUE(Conformed(source)->IsComplete(false));
    const Kiln::SInt64 frames = FramesOf(stream->GetDuration(), c.mTarget);
    const std::string cfa = zepcore::UTF16ToUTF8(Conformed(source)->GetFilePath());
    const std::string pek = zepcore::UTF16ToUTF8(Conformed(source)->GetPeakFilePath());
    ExpectWholePair(cfa, pek, 2, c.mTarget, frames);
    const Planes written = ReadConformed(cfa, 2);
    const Planes expected = ExpectedConform(*stream, c.mSetup, c.mTarget);
    if (c.mSetup.mRate == c.mTarget) {
      EXPECT_EQ(MaxDifference(written, expected, frames), 0.0f) << "copied bit for bit";
      if (c.mSetup.mSequentialOnly) {
        EXPECT_EQ(stream->mRestarts.load(), 1);
        EXPECT_EQ(stream->mRandomReads.load(), 0);
      }
    } else {
      EXPECT_LE(MaxDifference(written, expected, frames), 1e-6f);
      // After the last piece that reaches the end, silence.
      const Kiln::SInt64 pieces = (frames + 511) / 512 * 512;
      for (Kiln::UInt32 ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(std::all_of(written[ch].begin() + pieces, written[ch].end(), [](float s) { return s == 0.0f; }));
    }
    EXPECT_TRUE(InDatabase(c.mTarget));
    // Readers get the conformed audio.
    SN::AudioBuffer read(16, true);
    read.Init(2, 4096);
    EXPECT_GE(source->GetAudio(CL::BinaryData(), read, TickTime(frames - 2048, c.mTarget), false), 0);
    EXPECT_EQ(read.GetChannel(1)[100], written[1][frames - 2048 + 100]);
    const auto kinds = mSourceMessages->Delivered().Kinds();
    EXPECT_EQ(kinds.front(), "started");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "finished"), 1);
    EXPECT_EQ(kinds.back(), "waveform");
  }
}

TEST_F(ConformTest, AWholePairIsOpenedAgainWithoutAConform) {
  auto stream = Stream({k44, 100000});
  auto first = Create(stream, k48);
  ASSERT_EQ(Conform(first), zepcore::kResult_Success);
  const UTF16String path = Conformed(first)->GetFilePath();
  first = nullptr;
  KnownPeakFiles::Shutdown();
  const int reads = stream->mRandomReads.load();
  mConformMessages->Clear();
  // Found through the media accelerator database, and through the path given.
  for (const UTF16String& hint : {UTF16String(), path}) {
    auto again = Create(stream, k48, kContent, hint);
    ASSERT_TRUE(again);
    EXPECT_TRUE(Conformed(again)->IsComplete(false));
    EXPECT_EQ(Conformed(again)->GetFilePath(), path);
    EXPECT_EQ(Conform(again), zepcore::kResult_Success);
    EXPECT_EQ(stream->mRandomReads.load(), reads) << "nothing conformed again";
    const auto kinds = mConformMessages->Delivered().Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "started"), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "finished"), 1);
    mConformMessages->Clear();
  }
  EXPECT_EQ(CacheFiles().size(), 2u);
}

// A zero-length stream, resampled or not, leaves a complete pair that is opened again as it is.
TEST_F(ConformTest, AZeroLengthStreamCommitsAWholePair) {
  for (const FrameRate& target : {k44, k48}) {
    SCOPED_TRACE(target.GetValue());
    StartAfresh();
    auto stream = Stream({k44, 0});
    auto source = Create(stream, target);
    ASSERT_EQ(Conform(source), zepcore::kResult_Success);
    const std::string cfa = zepcore::UTF16ToUTF8(Conformed(source)->GetFilePath());
    ExpectWholePair(cfa, zepcore::UTF16ToUTF8(Conformed(source)->GetPeakFilePath()), 2, target, 0);
    source = nullptr;
    KnownPeakFiles::Shutdown();
    auto again = Create(stream, target);
    EXPECT_TRUE(Conformed(again)->IsComplete(false));
    EXPECT_EQ(zepcore::UTF16ToUTF8(Conformed(again)->GetFilePath()), cfa);
  }
}

// The converter's reach puts the input ahead of the output: the last frames of the duration still
// arrive, in a block of their own.
TEST_F(ConformTest, TheLastFramesArriveAlthoughTheInputEndedFirst) {
  const ToneStream::Setup setup{k44, 60240};  // 65568 frames at 48 kHz: a block and 32 frames
  auto stream = Stream(setup);
  auto source = Create(stream, k48);
  ASSERT_EQ(Conform(source), zepcore::kResult_Success);
  const Kiln::SInt64 frames = FramesOf(stream->GetDuration(), k48);
  ASSERT_EQ(frames, kBlock + 32);
  const Planes written = ReadConformed(zepcore::UTF16ToUTF8(Conformed(source)->GetFilePath()), 2);
  EXPECT_LE(MaxDifference(written, ExpectedConform(*stream, setup, k48), frames), 1e-6f);
  EXPECT_NE(written[0][frames - 1], 0.0f);
  EXPECT_EQ(Conformed(source)->GetBlocksWritten(), 2u);
}

// A failed conform leaves nothing that could pass for whole: no complete flag, no record, no files;
// that includes a conform whose samples are all written but whose peak file cannot be committed.
TEST_F(ConformTest, AFailedConformLeavesNoFilesAndNoRecords) {
  enum class Fails { kRead, kWrite, kPeakCommit };
  struct Case {
    const char* mName;
    ToneStream::Setup mSetup;
    FrameRate mTarget;
    Fails mFails;
    Kiln::SInt32 mError;
  } cases[] = {
      {"read fails, equal rates", {k48, 3 * kBlock, false, false, 100000}, k48, Fails::kRead, Ost::kResult_ConformReadFailed},
      {"read fails, resampled", {k44, 3 * kBlock, false, false, 100000}, k48, Fails::kRead, Ost::kResult_ConformReadFailed},
      {"write fails, equal rates", {k48, 3 * kBlock}, k48, Fails::kWrite, Ost::kResult_ConformWriteFailed},
      {"write fails, resampled", {k44, 3 * kBlock}, k48, Fails::kWrite, Ost::kResult_ConformWriteFailed},
      {"the peak file's commit fails", {k44, 3 * kBlock}, k48, Fails::kPeakCommit, Kiln::kFileResult_DiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    StartAfresh();
    auto source = Create(Stream(c.mSetup), c.mTarget);
    ASSERT_TRUE(source);
    Kiln::SInt32 result;
    {
      // Writes past a limit fail, as on a full disk: for the .cfa past its first block and a half;
      // for the peak file from the first write of its commit (the .cfa is written by then).
      static struct rlimit sSaved{};
      ::getrlimit(RLIMIT_FSIZE, &sSaved);
      const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
      if (c.mFails == Fails::kWrite) {
        struct rlimit limit = sSaved;
        limit.rlim_cur = 3 * kBlock * 4;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (c.mFails == Fails::kPeakCommit)
        wftest::WrenfoldProbe::SetPeakFileWriteStepHook([] {
          struct rlimit limit = sSaved;
          limit.rlim_cur = 16;
          ::setrlimit(RLIMIT_FSIZE, &limit);
        });
      result = Conform(source, mStation);
      wftest::WrenfoldProbe::SetPeakFileWriteStepHook(nullptr);
      ::setrlimit(RLIMIT_FSIZE, &sSaved);
      ::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(result, c.mError);
    EXPECT_EQ(Conformed(source)->GetStatus(), c.mError);
    EXPECT_FALSE(Conformed(source)->IsComplete(false));
    EXPECT_TRUE(CacheFiles().empty());
    EXPECT_FALSE(InDatabase(c.mTarget));
    const Recorder& delivered = mSourceMessages->Delivered();
    ASSERT_FALSE(delivered.mEntries.empty());
    EXPECT_EQ(std::count_if(delivered.mEntries.begin(), delivered.mEntries.end(),
                            [&](const Recorder::Entry& e) { return e.mKind == "error" && e.mResult == c.mError; }),
              1);
    EXPECT_EQ(delivered.Kinds().back(), "waveform");
  }
}

// A conform cancelled midway and stepped again starts over at the first block and ends with the pair
// an uninterrupted conform makes; a cancelled source that is let go takes its files with it.
TEST_F(ConformTest, ACancelledConformStartsOverAndEndsWithTheSamePair) {
  const ToneStream::Setup setup{k44, 4 * kBlock};
  const Kiln::Guid other{std::string_view("{11112222-3333-4444-8555-666677778888}")};
  auto reference = Create(Stream(setup), k48, other);
  ASSERT_EQ(Conform(reference), zepcore::kResult_Success);
  mConformMessages->Clear();

  auto source = Create(Stream(setup), k48);
  auto conformed = Conformed(source);
  for (int step = 0; step < 2; ++step) ASSERT_EQ(conformed->Step(false, mStation), Ost::AudioSourceImpl::kStepMore);
  EXPECT_EQ(conformed->GetBlocksWritten(), 2u);
  conformed->CancelStep();
  EXPECT_EQ(mConformMessages->Delivered().Kinds(), (std::vector<std::string>{"finished"}));
  ASSERT_EQ(Conform(source), zepcore::kResult_Success);
  EXPECT_EQ(Bytes(zepcore::UTF16ToUTF8(conformed->GetFilePath())),
            Bytes(zepcore::UTF16ToUTF8(Conformed(reference)->GetFilePath())));
  std::vector<uint8_t> peaks = Bytes(zepcore::UTF16ToUTF8(conformed->GetPeakFilePath()));
  std::vector<uint8_t> referencePeaks = Bytes(zepcore::UTF16ToUTF8(Conformed(reference)->GetPeakFilePath()));
  ASSERT_EQ(peaks.size(), referencePeaks.size());
  std::fill_n(peaks.begin() + 24, 16, 0);  // the content-state Guids differ
  std::fill_n(referencePeaks.begin() + 24, 16, 0);
  EXPECT_TRUE(peaks == referencePeaks);

  // Cancelled, then the last reference goes: both files go with it.
  const Kiln::Guid third{std::string_view("{99990000-1111-4222-8333-444455556666}")};
  auto dropped = Create(Stream(setup), k48, third);
  const UTF16String cfa = Conformed(dropped)->GetFilePath();
  ASSERT_EQ(Conformed(dropped)->Step(false, mStation), Ost::AudioSourceImpl::kStepMore);
  Conformed(dropped)->CancelStep();
  dropped = nullptr;
  EXPECT_FALSE(fs::exists(zepcore::UTF16ToUTF8(cfa)));
  EXPECT_FALSE(fs::exists(zepcore::UTF16ToUTF8(Ost::MakePeakFilePath(cfa))));
}

// Blocks of a source with separate sequential audio are read before they are conformed, in any
// order; they hold the very audio the conform writes later.
TEST_F(ConformTest, OnDemandBlocksEqualTheConformedOnes) {
  for (const FrameRate& target : {k48, k44}) {
    SCOPED_TRACE(target.GetValue());
    const ToneStream::Setup setup{target == k48 ? k44 : k48, 4 * kBlock, false, true};
    auto stream = Stream(setup);
    auto source = Create(stream, target);
    ASSERT_TRUE(source);
    EXPECT_TRUE(Conformed(source)->IsComplete(true));
    const Planes expected = ExpectedConform(*stream, setup, target);
    const Kiln::SInt64 frames = FramesOf(stream->GetDuration(), target);
    for (const Kiln::SInt64 block : {3, 1, 0, 2}) {
      SN::AudioBuffer read(16, true);
      read.Init(2, 4000);
      const Kiln::SInt64 first = block * kBlock + 700;
      ASSERT_GE(source->GetAudio(CL::BinaryData(), read, TickTime(first, target), false), 0);
      float worst = 0;
      for (Kiln::UInt32 c = 0; c < 2; ++c)
        for (Kiln::SInt64 f = 0; f < 4000 && first + f < frames; ++f)
          worst = std::max(worst, std::fabs(read.GetChannel(c)[f] - expected[c][first + f]));
      EXPECT_LE(worst, 1e-6f) << "block " << block;
    }
  }
}

TEST_F(ConformTest, AStepOnAWholePairEndsAtOnceAndOneBlockPostsNoProgress) {
  // A one-block conform handed no station: its messages go to the conform station, the waveform
  // change to the source's.
  auto source = Create(Stream({k48, 1000}), k48);
  ASSERT_EQ(Conformed(source)->Step(false, {}), Ost::AudioSourceImpl::kStepDone);
  EXPECT_EQ(mConformMessages->Delivered().Kinds(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(mSourceMessages->Delivered().Kinds(), (std::vector<std::string>{"waveform"}));
  mConformMessages->Clear();
  mSourceMessages->Clear();
  ASSERT_EQ(Conformed(source)->Step(false, {}), Ost::AudioSourceImpl::kStepDone);
  EXPECT_EQ(Conformed(source)->GetBlocksWritten(), 1u);
  EXPECT_EQ(mConformMessages->Delivered().Kinds(), (std::vector<std::string>{"finished"}));
  EXPECT_EQ(Conformed(source)->Step(true, {}), Ost::AudioSourceImpl::kStepAborted);
}

// Progress goes out once half a second has passed since the last, with the fraction of the source
// read; the clock is the test's.
TEST_F(ConformTest, ProgressAtMostEveryHalfSecond) {
  static double sNow = 0;
  const auto saved = wftest::WrenfoldProbe::SwapConformClock([] { return sNow; });
  sNow = 100;
  auto source = Create(Stream({k48, 6 * kBlock}), k48);
  auto conformed = Conformed(source);
  const double advance[] = {0.2, 0.2, 0.2, 0.6, 0.1};  // seconds before steps 2 to 6
  ASSERT_EQ(conformed->Step(false, mStation), Ost::AudioSourceImpl::kStepMore);  // at 0 s: too early
  for (const double seconds : advance) {
    sNow += seconds;
    conformed->Step(false, mStation);
  }
  wftest::WrenfoldProbe::SwapConformClock(saved);
  std::vector<float> fractions;
  for (const Recorder::Entry& e : mSourceMessages->Delivered().mEntries)
    if (e.mKind == "progress") fractions.push_back(e.mFraction);
  // 0.6 s after the start (step 4 of 6), then 0.6 s after that (step 5 of 6); the last step is done.
  EXPECT_EQ(fractions, (std::vector<float>{4.0f / 6, 5.0f / 6}));
}

TEST_F(ConformTest, NoSourceIsMadeWithoutItsFiles) {
  // The media cache is a file, so no folder can hold the pair.
  mCache.WriteText("file", "");
  ::setenv("WRENFOLD_MEDIA_CACHE_DIR", mCache.Native("file/cache").c_str(), 1);
  EXPECT_FALSE(Create(Stream({}), k48));
  const auto& delivered = mConformMessages->Delivered();
  EXPECT_EQ(std::count_if(delivered.mEntries.begin(), delivered.mEntries.end(),
                          [](const Recorder::Entry& e) { return e.mKind == "error"; }),
            1);
}

TEST_F(ConformTest, FilesGoBesideTheMediaWhenThePreferenceSaysSo) {
  wftest::TempDir media{"wf-conform-media"};
  media.WriteText("take.wav", "media");
  mMediaPath = media.UTF16("take.wav");
  ::setenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE", "1", 1);
  auto beside = Create(Stream({}), k48);
  EXPECT_EQ(fs::path(zepcore::UTF16ToUTF8(Conformed(beside)->GetFilePath())).parent_path(), fs::path(media.Native()));
  ::unsetenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE");
  auto cached = Create(Stream({}), k44);
  EXPECT_EQ(fs::path(zepcore::UTF16ToUTF8(Conformed(cached)->GetFilePath())).parent_path(), fs::path(mCache.Native()));
}

// Files the back end asked to let go of while the conform wrote them are handed back at its end.
TEST_F(ConformTest, AReleaseDuringTheConformIsHandedOnAtItsEnd) {
  auto registry = HW::GetBackend()->GetFileRegistry();
  const size_t before = registry->GetReleasedMedia().size();
  auto source = Create(Stream({k48, 2 * kBlock}), k48);
  auto conformed = Conformed(source);
  ASSERT_EQ(conformed->Step(false, mStation), Ost::AudioSourceImpl::kStepMore);
  conformed->ReleaseFiles();
  EXPECT_EQ(registry->GetReleasedMedia().size(), before);
  ASSERT_EQ(Conform(source), zepcore::kResult_Success);
  const auto released = registry->GetReleasedMedia();
  ASSERT_EQ(released.size(), before + 1);
  EXPECT_EQ(released.back(), mMediaPath);
}

// --- killed while it conforms ---

const ToneStream::Setup kKilledSetup{k44, 150000};  // three blocks at 48 kHz

int sReportFd = -1;
int sGoFd = -1;

// Where the child may be killed: it says so and waits for the parent's go.
void KillPoint() {
  char c = 'p';
  if (::write(sReportFd, &c, 1) != 1 || ::read(sGoFd, &c, 1) != 1) std::_Exit(3);
}

// The child of the test below: conforms into the media cache the parent names.
TEST(ConformKillChild, DISABLED_Run) {
  sReportFd = std::atoi(std::getenv("WF_TEST_REPORT_FD"));
  sGoFd = std::atoi(std::getenv("WF_TEST_GO_FD"));
  Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
  wftest::WrenfoldProbe::SetPeakFileWriteStepHook(KillPoint);
  auto stream = Kiln::InterfaceRef<ToneStream>(new ToneStream(kKilledSetup));
  auto source = ConformedAudioSourceFile::Create(Kiln::InterfaceRef<SN::IAudioSource>(static_cast<SN::IAudioSource*>(stream.Get())),
                                                 CL::BinaryData(), k48, u"Take", kContent, kMedia, u"/nowhere/take.wav",
                                                 0, Ost::ConformedAudioStation());
  ASSERT_TRUE(source);
  Kiln::SInt32 step;
  do {
    step = Conformed(source)->Step(false, {});
    KillPoint();
  } while (step == Ost::AudioSourceImpl::kStepMore);
  ASSERT_EQ(step, Ost::AudioSourceImpl::kStepDone);
  wftest::WrenfoldProbe::SetPeakFileWriteStepHook(nullptr);
}

// A child conforming with its kill points on two pipes.
class ConformingChild {
 public:
  ConformingChild() {
    if (::pipe(mReport) != 0 || ::pipe(mGo) != 0) return;
    std::vector<std::string> settings = {"WF_TEST_REPORT_FD=" + std::to_string(mReport[1]),
                                         "WF_TEST_GO_FD=" + std::to_string(mGo[0])};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (std::string& setting : settings) env.push_back(setting.data());
    env.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ConformKillChild.DISABLED_Run", disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(mReport[1]);
    ::close(mGo[0]);
  }
  ~ConformingChild() {
    if (mPid > 0) Kill();
    ::close(mReport[0]);
    ::close(mGo[1]);
  }
  bool Started() const { return mPid > 0; }
  // Waits for the next point; false when the child ended instead.
  bool NextPoint() {
    char c;
    return ::read(mReport[0], &c, 1) == 1;
  }
  void Go() {
    const char c = 'g';
    EXPECT_EQ(::write(mGo[1], &c, 1), 1);
  }
  int Wait() {
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
    return status;
  }
  void Kill() {
    ::kill(mPid, SIGKILL);
    Wait();
  }

 private:
  int mReport[2]{-1, -1};
  int mGo[2]{-1, -1};
  pid_t mPid = -1;
};

// Killed at any point of its conform, a process leaves either the whole pair, which is found and is
// right, or a pair that is not taken for whole and is made anew.
TEST_F(ConformTest, AConformKilledAtAnyPointNeverLeavesAPairThatPassesForWhole) {
  auto stream = Stream(kKilledSetup);
  const Planes expected = ExpectedConform(*stream, kKilledSetup, k48);
  const Kiln::SInt64 frames = FramesOf(stream->GetDuration(), k48);
  // What the next open finds; true when it found the whole pair.
  const auto reopen = [&] {
    KnownPeakFiles::Shutdown();
    auto source = Create(stream, k48);
    if (!source || !Conformed(source)->IsComplete(false)) return false;
    const std::string cfa = zepcore::UTF16ToUTF8(Conformed(source)->GetFilePath());
    ExpectWholePair(cfa, zepcore::UTF16ToUTF8(Conformed(source)->GetPeakFilePath()), 2, k48, frames);
    EXPECT_LE(MaxDifference(ReadConformed(cfa, 2), expected, frames), 1e-6f);
    return true;
  };

  // A run to the end counts the points; the process after it finds the pair whole.
  int points = 0;
  {
    ConformingChild child;
    ASSERT_TRUE(child.Started());
    while (child.NextPoint()) {
      ++points;
      child.Go();
    }
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_GT(points, 8);
  EXPECT_TRUE(reopen());

  std::mt19937 random(20261227);
  int whole = 0;
  for (int run = 0; run < 50; ++run) {
    StartAfresh();
    const int at = static_cast<int>(random() % points);
    SCOPED_TRACE(testing::Message() << "killed at point " << at << " of " << points);
    {
      ConformingChild child;
      ASSERT_TRUE(child.Started());
      for (int point = 0; point < at; ++point) {
        ASSERT_TRUE(child.NextPoint());
        child.Go();
      }
      ASSERT_TRUE(child.NextPoint());
      child.Kill();
    }
    if (reopen()) ++whole;
  }
  // Only a kill after the last step, once the peak file was committed, leaves the pair whole.
  EXPECT_LT(whole, 50);
}

// --- through the sndfile importer ---

class ConformSndfileTest : public wftest::SndfileImporterFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mDir.Native("cache"));
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    KnownPeakFiles::Shutdown();
    SndfileImporterFixture::SetUp();
  }
  void TearDown() override {
    mInfos.clear();
    SndfileImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
    KnownPeakFiles::Shutdown();
  }

  // A conformed source over the first audio stream of the file, opened as a host opens it.
  Kiln::InterfaceRef<SN::IAudioSource> OpenConformed(const std::string& name, const FrameRate& target) {
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
    bool poolFlag = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    const Kiln::SInt32 result = mFactory->CreateMediaInfo(
        mDir.UTF16(name), zepmediatypes::kFrameRate_VideoPAL, target, Ost::FrameRect{0, 0, 1920, 1080},
        zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, info, prefs, metadata, false, false);
    if (result < 0 || !info) {
      ADD_FAILURE() << name << ": open answered " << std::hex << result;
      return {};
    }
    mInfos.push_back(info);
    Kiln::InterfaceRef<CL::ISource> stream;
    info->GetStreams(stream, CL::kMediaType_Audio, 0);
    const Kiln::InterfaceRef<Ost::FileImporter> importer = Kiln::QueryConcrete<Ost::FileImporter>(info);
    if (!stream || !importer) {
      ADD_FAILURE() << name << ": no audio stream";
      return {};
    }
    importer->GetContentState(mContentState);
    importer->GetDocumentID(mDocument);
    return ConformedAudioSourceFile::Create(Kiln::InterfaceRef<SN::IAudioSource>(stream), CL::BinaryData(), target,
                                            u"Take", mContentState, mDocument, mDir.UTF16(name), 0,
                                            Ost::ConformedAudioStation());
  }

  std::vector<Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>> mInfos;
  Kiln::Guid mContentState;
  Kiln::Guid mDocument;
};

// A WAV file's audio conformed to 48 kHz: the pair passes the layout checks, holds the file's
// samples (copied bit for bit at 48 kHz, else as one run of the converter over the whole file makes
// them), and a second open takes it as it is.
TEST_F(ConformSndfileTest, AWavFileConformsTo48kHzAndIsOpenedAgainAsItIs) {
  constexpr sf_count_t kFrames = 100000;
  for (const int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    const std::string name = "take-" + std::to_string(rate) + ".wav";
    ASSERT_TRUE(wftest::WriteSound(Native(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, kFrames));
    auto source = OpenConformed(name, k48);
    ASSERT_TRUE(source);
    auto conformed = Conformed(source);
    ASSERT_EQ(conformed->ConformSynchronously(nullptr, {}), zepcore::kResult_Success);
    const FrameRate sourceRate = FrameRate::CreateFromValue(rate);
    const Kiln::SInt64 frames = FramesOf(TickTime(kFrames, sourceRate), k48);
    EXPECT_EQ(frames, rate == 48000 ? kFrames : 108844);
    const std::string cfa = zepcore::UTF16ToUTF8(conformed->GetFilePath());
    ExpectWholePair(cfa, zepcore::UTF16ToUTF8(conformed->GetPeakFilePath()), 2, k48, frames, mContentState);
    const Planes expected = ExpectedConform(
        [&](Kiln::SInt64 count) {
          return wftest::ReadWithLibsndfile(Native(name), 0, static_cast<uint32_t>(count));
        },
        sourceRate, kFrames, k48);
    EXPECT_LE(MaxDifference(ReadConformed(cfa, 2), expected, frames), rate == 48000 ? 0.0f : 1e-6f);

    const auto written = fs::last_write_time(cfa);
    conformed = nullptr;
    source = nullptr;
    KnownPeakFiles::Shutdown();
    auto again = OpenConformed(name, k48);
    ASSERT_TRUE(again);
    EXPECT_TRUE(Conformed(again)->IsComplete(false));
    EXPECT_EQ(zepcore::UTF16ToUTF8(Conformed(again)->GetFilePath()), cfa);
    EXPECT_EQ(Conformed(again)->ConformSynchronously(nullptr, {}), zepcore::kResult_Success);
    EXPECT_EQ(fs::last_write_time(cfa), written);
  }
}

}  // namespace
