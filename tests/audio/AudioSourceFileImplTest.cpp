// The .cfa/.pek pair of file-backed audio sources over real files: naming, finding and checking a pair,
// creating one (exclusive names, folders in order, real space), the read handles, copy and delete, the
// media accelerator database across processes, and a full disk.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioSourceFileImpl.h"
#include "audio/AudioSourceQueue.h"
#include "audio/KnownPeakFiles.h"
#include "audio/PeakFileFormat.h"
#include "calder/FileManager.h"
#include "harrow/Backend.h"
#include "kiln/File.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/WrenfoldProbeAudio.h"
#include "support/Blocking.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeCalder.h"

namespace {

namespace fs = std::filesystem;
using Ost::AudioSourceFileImpl;
using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

const Kiln::Guid kContent{std::string_view("{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}")};
const Kiln::Guid kOtherContent{std::string_view("{11111111-2222-4333-8444-555555555555}")};
const Kiln::Guid kMediaGuid{std::string_view("{9F8E7D6C-5B4A-4938-8271-605F4E3D2C1B}")};
constexpr Kiln::UInt32 kStereo = 1;
const FrameRate kRate48k = zepmediatypes::kFrameRate_Audio48000;

TickTime Seconds(double seconds) {
  return TickTime::TicksToTime(static_cast<std::int64_t>(seconds * zepmediatypes::kTicksPerSecond));
}

struct SourceSetup {
  Kiln::Guid mContent = kContent;
  UTF16String mMediaPath;
  Kiln::UInt64 mStreamIndex = 0;
  std::vector<UTF16String> mFolders;  // empty: the base's folder (the media cache)
  bool mSideBySide = false;           // the side-by-side folder rule instead of mFolders
  bool mUseDatabase = false;
  bool mPreallocate = true;

  SourceSetup& Content(const Kiln::Guid& inContent) { return mContent = inContent, *this; }
  SourceSetup& Media(const UTF16String& inPath) { return mMediaPath = inPath, *this; }
  SourceSetup& Stream(Kiln::UInt64 inIndex) { return mStreamIndex = inIndex, *this; }
  SourceSetup& Folders(std::vector<UTF16String> inFolders) { return mFolders = std::move(inFolders), *this; }
  SourceSetup& SideBySide() { return mSideBySide = true, *this; }
  SourceSetup& Database() { return mUseDatabase = true, *this; }
  SourceSetup& NoPreallocate() { return mPreallocate = false, *this; }
};

// The sample Conform writes for frame inFrame of channel inChannel.
float ConformedSample(Kiln::UInt32 inChannel, Kiln::SInt64 inFrame) {
  return static_cast<float>(inChannel) + static_cast<float>(inFrame) / (1 << 20);
}

// A file-backed source whose conform the test does itself (TestSource::Conform).
class TestSource final : public AudioSourceFileImpl {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(CL::ISource)

 public:
  explicit TestSource(SourceSetup inSetup) : mSetup(std::move(inSetup)) {}

  Kiln::Guid GetGuid() override { return mSetup.mContent; }
  UTF16String GetMediaPath() override { return mSetup.mMediaPath; }
  Kiln::UInt64 GetStreamIndex() override { return mSetup.mStreamIndex; }
  bool PreallocatePeakFile() override { return mSetup.mPreallocate; }
  Kiln::SInt32 GetConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder) override {
    if (mSetup.mSideBySide) return GetSideBySideConformFolder(inIndex, outFolder);
    if (mSetup.mFolders.empty()) return AudioSourceFileImpl::GetConformFolder(inIndex, outFolder);
    if (inIndex >= mSetup.mFolders.size()) return -1;
    outFolder = mSetup.mFolders[inIndex];
    return 0;
  }
  Kiln::SInt32 FindCacheFiles(UTF16String& outConformed, UTF16String& outPeak) override {
    return mSetup.mUseDatabase ? FindCacheFilesInDatabase(kMediaGuid, outConformed, outPeak) : -1;
  }
  void RegisterCacheFiles() override {
    if (mSetup.mUseDatabase) RegisterCacheFilesInDatabase(kMediaGuid);
  }

  // A step runs the hook set by OnStep, if any, and is done.
  Kiln::SInt32 Step(bool, const Kiln::ImmutableString&) override {
    StepScope scope(*this);
    if (!scope.Entered()) return kStepMore;
    if (mOnStep) mOnStep();
    return kStepDone;
  }
  void ReleaseStepResources() override {}
  void OnStep(std::function<void()> inHook) { mOnStep = std::move(inHook); }

  // The next time the .cfa's path is asked for, inHook runs first (a read asks for it to reopen a
  // closed handle, holding the handle).
  void OnNextPathQuery(std::function<void()> inHook) {
    std::lock_guard<std::mutex> lock(mHookMutex);
    mOnPathQuery = std::move(inHook);
  }
  UTF16String GetFilePath() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mHookMutex);
      hook = std::exchange(mOnPathQuery, nullptr);
    }
    if (hook) hook();
    return AudioSourceFileImpl::GetFilePath();
  }

  using AudioSourceFileImpl::SetOnDemand;

  Kiln::InterfaceRef<Ost::AudioPeakFile> PeakFile() { return GetPeakFile(); }

  // Writes blocks as the conform step does (sample (c, f) = c + f / 2^20), the first inBlocks of them
  // (all when 0), then commits the peaks, completes the file and records it.
  void Conform(Kiln::UInt32 inBlocks = 0) {
    const Kiln::UInt32 blocks = inBlocks ? inBlocks : GetBlockCount();
    Kiln::File writer;
    ASSERT_GE(writer.Create(GetFilePath(), Kiln::File::kAccess_Write, Kiln::File::kShare_ReadWrite,
                            mSetup.mPreallocate ? Kiln::File::kDisposition_OpenExisting
                                                : Kiln::File::kDisposition_CreateOrReplace,
                            1, false),
              0);
    SN::AudioBuffer block(16, true);
    block.Init(GetChannelCount(), AudioSourceFileImpl::kBlockFrames);
    for (Kiln::UInt32 b = 0; b < blocks; ++b) {
      for (Kiln::UInt32 c = 0; c < GetChannelCount(); ++c) {
        float* samples = block.GetChannel(c);
        for (Kiln::UInt32 f = 0; f < AudioSourceFileImpl::kBlockFrames; ++f)
          samples[f] = ConformedSample(c, Kiln::SInt64(b) * AudioSourceFileImpl::kBlockFrames + f);
        ASSERT_EQ(writer.Write(samples, AudioSourceFileImpl::kBlockFrames * sizeof(float)), 0);
      }
      PeakFile()->AddAudio(block);
      AdvanceConformedDuration();
    }
    writer.Close();
    ASSERT_EQ(PeakFile()->CommitAudio(), 0);
    PurgeBlockCache();
    RegisterCacheFiles();
  }

 private:
  SourceSetup mSetup;
  std::function<void()> mOnStep;
  std::mutex mHookMutex;
  std::function<void()> mOnPathQuery;
};


Kiln::InterfaceRef<TestSource> MakeSource(SourceSetup inSetup) {
  return Kiln::InterfaceRef<TestSource>(new TestSource(std::move(inSetup)));
}

std::string Native(const UTF16String& path) { return zepcore::UTF16ToUTF8(path); }

// The names of the folder's files, or of those with the extension.
std::vector<std::string> FilesIn(const fs::path& folder, const std::string& extension = {}) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (extension.empty() || entry.path().extension() == extension) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AudioSourceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KnownPeakFiles::Shutdown();
    wftest::WrenfoldProbe::ResetFileManager();
    ::setenv("WRENFOLD_MEDIA_CACHE_DIR", mCache.Native().c_str(), 1);
    ::unsetenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE");
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
  }
  void TearDown() override {
    ::unsetenv("WRENFOLD_MEDIA_CACHE_DIR");
    ::unsetenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE");
    KnownPeakFiles::Shutdown();
  }

  UTF16String Folder(const wftest::TempDir& inDir) { return zepcore::UTF8ToUTF16(inDir.Native() + "/"); }

  // A new source over (stereo, 48 kHz, inSeconds) with the given setup; asserts the open's result.
  Kiln::InterfaceRef<TestSource> Open(SourceSetup inSetup, double inSeconds = 1.0, const UTF16String& inHint = {},
                                      const UTF16String& inName = u"Take", Kiln::SInt32 inExpected = zepcore::kResult_SuccessNoResult) {
    auto source = MakeSource(std::move(inSetup));
    EXPECT_EQ(source->OpenOrCreateConformedFile(kStereo, kRate48k, Seconds(inSeconds), inHint, inName), inExpected);
    return source;
  }

  // A source over a whole pair in the media cache that an earlier source conformed, found by its path.
  Kiln::InterfaceRef<TestSource> OpenConformed(double inSeconds = 1.0) {
    const SourceSetup setup = SourceSetup().Folders({Folder(mCache)});
    auto made = Open(setup, inSeconds);
    made->Conform();
    const UTF16String path = made->GetFilePath();
    made = nullptr;
    auto source = Open(setup, inSeconds, path);
    EXPECT_TRUE(source->IsComplete(false));
    return source;
  }

  wftest::TempDir mCache{"wf-cfa-cache"};
  wftest::TempDir mMedia{"wf-cfa-media"};
};

TEST_F(AudioSourceFileTest, AnswersTheFileOwnerInterfacesAsOneObject) {
  Kiln::InterfaceRef<CL::ISource> source(MakeSource({}));
  EXPECT_TRUE(Kiln::QueryConcrete<AudioSourceFileImpl>(source));
  EXPECT_TRUE(Kiln::QueryConcrete<Ost::AudioSourceImpl>(source));
  EXPECT_TRUE(Kiln::InterfaceRef<HW::IFileOwner>(source) == source);
  EXPECT_TRUE(Kiln::InterfaceRef<CL::IOpenFileOwner>(source) == source);
  EXPECT_TRUE(Kiln::InterfaceRef<SN::IAudioSourceFile>(source) == source);
  EXPECT_TRUE(Kiln::InterfaceRef<SN::IAsyncAudioSource>(source) == source);
}

TEST_F(AudioSourceFileTest, SafeNamesAreCutOnWholeCharactersWithinTheByteLimit) {
  const UTF16String ascii(250, u'a');
  UTF16String cjk;
  for (int i = 0; i < 250; ++i) cjk += u'\u6F22';
  UTF16String emoji;
  for (int i = 0; i < 150; ++i) emoji += u"\U0001F3B5";
  struct Case {
    const char* mName;
    UTF16String mDisplay;
    UTF16String mSafe;
  } cases[] = {
      {"plain", u"Interview", u"Interview"},
      {"illegal characters removed", u"a/b\\c:d*e?f\"g<h>i|j\tk", u"abcdefghijk"},
      {"250 characters keep 200", ascii, UTF16String(200, u'a')},
      {"three-byte characters keep 200 bytes", cjk, cjk.substr(0, 66)},
      {"surrogate pairs are never split", emoji, emoji.substr(0, 100)},
      {"a lone surrogate is dropped", UTF16String(u"x") + char16_t(0xD83C) + u"y", u"xy"},
      {"empty stays empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(Ost::MakeSafeFileName(c.mDisplay), c.mSafe);
    // A real pair under that name is made: the name fits the file system's 255 bytes.
    KnownPeakFiles::Shutdown();
    auto source = Open(SourceSetup().Folders({Folder(mCache)}).NoPreallocate(), 1.0, {}, c.mDisplay);
    const std::string expected = mCache.Native() + "/" + Native(c.mSafe) + " 48000.cfa";
    EXPECT_EQ(Native(source->GetFilePath()), expected);
    EXPECT_TRUE(fs::exists(Native(Ost::MakePeakFilePath(source->GetFilePath()))));
    source->DeleteFiles();
  }
}

TEST_F(AudioSourceFileTest, PairPathsAndTheNewPairOnDisk) {
  EXPECT_EQ(Ost::MakePeakFilePath(u"/m/Take 48000.cfa"), u"/m/Take 48000.pek");
  EXPECT_EQ(Ost::MakeConformedFilePath(u"/m/Take 48000.pek"), u"/m/Take 48000.cfa");

  // Stereo 48 kHz for 10 s: 480000 frames, 8 blocks, 4,194,304 bytes, reserved on disk at once.
  auto source = Open({}, 10.0);
  EXPECT_EQ(Native(source->GetFilePath()), mCache.Native() + "/Take 48000.cfa");
  EXPECT_EQ(Native(source->GetPeakFilePath()), mCache.Native() + "/Take 48000.pek");
  EXPECT_EQ(fs::file_size(Native(source->GetFilePath())), 4194304u);
  struct stat st{};
  ASSERT_EQ(::stat(Native(source->GetFilePath()).c_str(), &st), 0);
  EXPECT_GE(static_cast<Kiln::UInt64>(st.st_blocks) * 512, 4194304u) << "the space is reserved, not sparse";
  EXPECT_FALSE(source->IsComplete(false));
  EXPECT_EQ(source->GetBlocksWritten(), 0u);
  EXPECT_NE(source->GetBufferParameter(), 16u);

  source->Conform();
  EXPECT_TRUE(source->IsComplete(false));
  EXPECT_EQ(source->GetBlocksWritten(), 8u);
  EXPECT_EQ(source->GetConformedDuration(), TickTime(8 * 65536, kRate48k));
}

TEST_F(AudioSourceFileTest, DiskSpaceEstimateInExact64BitArithmetic) {
  struct Case {
    Kiln::UInt32 mChannelType;
    FrameRate mRate;
    double mSeconds;
    Kiln::UInt64 mCfaBytes;
    Kiln::UInt64 mBlocks;
  } cases[] = {
      {kStereo, kRate48k, 100.0, 38797312, 74},
      // 16 channels at 192 kHz for 400 s: past 2^32 bytes.
      {3, zepmediatypes::kFrameRate_Audio192000, 400.0, 4915724288ull, 1172},
  };
  for (const Case& c : cases) {
    auto source = MakeSource(SourceSetup().Folders({Folder(mCache)}).NoPreallocate());
    ASSERT_EQ(source->OpenOrCreateConformedFile(c.mChannelType, c.mRate, Seconds(c.mSeconds), {}, u"Big"),
              zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(source->GetExpectedFileSize(), c.mCfaBytes);
    const Kiln::UInt64 channels = c.mCfaBytes / (c.mBlocks * 65536 * 4);
    const Kiln::UInt64 peakBytes = ((c.mBlocks * 65536 >> 8) + 1) * channels * 4 + 68;
    Kiln::UInt64 estimate = 0;
    EXPECT_EQ(source->GetDiskSpaceEstimate(estimate), zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(estimate, c.mCfaBytes + peakBytes);
    source->DeleteFiles();
  }
}

TEST_F(AudioSourceFileTest, AWholePairIsFoundAgainAndABrokenOneIsReplaced) {
  const UTF16String media = mMedia.UTF16("take.wav");
  mMedia.WriteText("take.wav", "media");
  const SourceSetup setup = SourceSetup().Media(media).Folders({Folder(mMedia)});
  const std::string cfa = mMedia.Native("Take 48000.cfa"), pek = mMedia.Native("Take 48000.pek");
  struct Case {
    const char* mName;
    std::function<void()> mDamage;
    bool mFound;
  } cases[] = {
      {"whole", [] {}, true},
      {"short .cfa", [&] { fs::resize_file(cfa, fs::file_size(cfa) - 4); }, false},
      {"peaks of another stream", [&] {
         KnownPeakFiles::Shutdown();
         auto other = MakeSource(SourceSetup().Media(media).Stream(1).Folders({Folder(mCache)}));
         other->OpenOrCreateConformedFile(kStereo, kRate48k, Seconds(1.0), {}, u"Take");
         other->Conform();
         fs::copy_file(Native(other->GetPeakFilePath()), pek, fs::copy_options::overwrite_existing);
       }, false},
      {"peaks never committed", [&] {
         auto peaks = Ost::AudioPeakFile::Create();
         peaks->Initialize(zepcore::UTF8ToUTF16(pek), 2, kRate48k, 0, kContent, media);
         peaks->Preallocate(65536);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    fs::remove_all(mMedia.Native());
    fs::create_directories(mMedia.Native());
    mMedia.WriteText("take.wav", "media");
    KnownPeakFiles::Shutdown();
    Open(setup)->Conform();
    c.mDamage();
    KnownPeakFiles::Shutdown();
    auto again = Open(setup);
    EXPECT_EQ(again->IsComplete(false), c.mFound);
    EXPECT_EQ(Native(again->GetFilePath()), c.mFound ? cfa : mMedia.Native("Take 48000_1.cfa"));
    if (c.mFound) {
      EXPECT_EQ(again->GetBlocksWritten(), 1u);
      EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(again.Get(), AudioSourceFileImpl::kPrefetchFileIndex));
    }
  }
}

TEST_F(AudioSourceFileTest, PeaksCommittedForPartOfTheAudioDoNotMakeThePairWhole) {
  // A conform that stopped after its first block but committed its peaks (the .cfa has its full,
  // preallocated size) must not be trusted as complete.
  const SourceSetup setup = SourceSetup().Folders({Folder(mCache)});
  auto first = Open(setup, 3.0);
  first->Conform(1);
  const UTF16String path = first->GetFilePath();
  KnownPeakFiles::Shutdown();
  auto again = Open(setup, 3.0, path);
  EXPECT_FALSE(again->IsComplete(false));
  EXPECT_NE(again->GetFilePath(), path);
}

TEST_F(AudioSourceFileTest, NamesAreReservedExclusivelyAndNothingIsOverwritten) {
  // Every candidate name of the first folder is taken; the last one holds someone's data.
  const std::string base = mMedia.Native("Take 48000");
  for (Kiln::UInt32 n = 0; n < Ost::kUniqueNameAttempts; ++n)
    std::ofstream(n == 0 ? base + ".pek" : base + "_" + std::to_string(n) + ".pek") << "";
  const std::string last = base + "_" + std::to_string(Ost::kUniqueNameAttempts - 1) + ".pek";
  std::ofstream(last) << "someone's data";

  // Only that folder: the creation fails and the files stay as they were.
  auto none = Open(SourceSetup().Folders({Folder(mMedia)}), 1.0, {}, u"Take", Kiln::kFileResult_AlreadyExists);
  EXPECT_LT(none->GetStatus(), 0);
  std::ifstream in(last);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's data");
  EXPECT_FALSE(fs::exists(base + "_" + std::to_string(Ost::kUniqueNameAttempts - 1) + ".cfa"));

  // With a second folder the pair goes there.
  auto next = Open(SourceSetup().Folders({Folder(mMedia), Folder(mCache)}));
  EXPECT_EQ(Native(next->GetFilePath()), mCache.Native() + "/Take 48000.cfa");

  // A taken .cfa name alone also moves to the next candidate.
  std::ofstream(mCache.Native("Solo 48000.cfa")) << "";
  auto solo = Open(SourceSetup().Folders({Folder(mCache)}), 1.0, {}, u"Solo");
  EXPECT_EQ(Native(solo->GetFilePath()), mCache.Native() + "/Solo 48000_1.cfa");
  EXPECT_EQ(fs::file_size(mCache.Native("Solo 48000.cfa")), 0u);
}

// Runs body in a child process that the parent steps through with pipes: the child reports after
// each phase and waits for the parent's go before the next.
struct ChildProcess {
  int mToChild[2]{-1, -1};
  int mToParent[2]{-1, -1};
  pid_t mPid = -1;

  explicit ChildProcess(const std::function<void(ChildProcess&)>& inBody) {
    if (::pipe(mToChild) != 0 || ::pipe(mToParent) != 0) return;
    mPid = ::fork();
    if (mPid == 0) {
      inBody(*this);
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
  }
  // Child side.
  void Report(char inByte) { (void)!::write(mToParent[1], &inByte, 1); }
  void AwaitGo() {
    char byte = 0;
    (void)!::read(mToChild[0], &byte, 1);
  }
  // Parent side.
  char AwaitReport() {
    char byte = 0;
    return ::read(mToParent[0], &byte, 1) == 1 ? byte : 0;
  }
  void Go() { (void)!::write(mToChild[1], "g", 1); }
  bool Succeeded() {
    int status = 0;
    return mPid > 0 && ::waitpid(mPid, &status, 0) == mPid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(AudioSourceFileTest, TwoProcessesCreatingTheSamePairAtOnce) {
  const SourceSetup setup = SourceSetup().Folders({Folder(mCache)}).Database();
  // The first process has reserved its pair and is still conforming when the second one opens.
  ChildProcess first([&](ChildProcess& self) {
    auto source = MakeSource(setup);
    const bool created = source->OpenOrCreateConformedFile(kStereo, kRate48k, Seconds(1.0), {}, u"Take") >= 0;
    self.Report(created ? 'r' : 'x');
    self.AwaitGo();
    source->Conform();
    self.Report('d');
  });
  ASSERT_EQ(first.AwaitReport(), 'r');
  const std::string firstCfa = mCache.Native("Take 48000.cfa");
  const std::string firstPek = mCache.Native("Take 48000.pek");
  const auto reservedPek = fs::file_size(firstPek);

  auto second = Open(setup);
  EXPECT_EQ(Native(second->GetFilePath()), mCache.Native() + "/Take 48000_1.cfa");
  EXPECT_EQ(fs::file_size(firstPek), reservedPek) << "the first process's name is left alone";
  second->DeleteFiles();

  first.Go();
  EXPECT_EQ(first.AwaitReport(), 'd');
  ASSERT_TRUE(first.Succeeded());

  // Once the first one is done, a new open finds its pair and makes none of its own.
  auto third = Open(setup);
  EXPECT_EQ(Native(third->GetFilePath()), firstCfa);
  EXPECT_TRUE(third->IsComplete(false));
  EXPECT_EQ(FilesIn(mCache.Path(), ".cfa"), std::vector<std::string>{"Take 48000.cfa"});
  EXPECT_EQ(FilesIn(mCache.Path(), ".pek"), std::vector<std::string>{"Take 48000.pek"});
}

TEST_F(AudioSourceFileTest, ADatabaseRecordOutlivesTheProcessAndAStaleOneIsIgnored) {
  const SourceSetup setup = SourceSetup().Folders({Folder(mCache)}).Database();
  ChildProcess maker([&](ChildProcess&) {
    auto source = MakeSource(setup);
    ASSERT_GE(source->OpenOrCreateConformedFile(kStereo, kRate48k, Seconds(1.0), {}, u"Take"), 0);
    source->Conform();
  });
  ASSERT_TRUE(maker.Succeeded());
  const std::string cfa = mCache.Native("Take 48000.cfa");

  // This process never read the peak file: only the record can lead to it.
  auto found = Open(setup);
  EXPECT_EQ(Native(found->GetFilePath()), cfa);
  EXPECT_TRUE(found->IsComplete(false));
  found = nullptr;

  // The file changed: its peaks now belong to other content.
  {
    auto other = MakeSource(SourceSetup().Content(kOtherContent).Folders({Folder(mMedia)}));
    ASSERT_GE(other->OpenOrCreateConformedFile(kStereo, kRate48k, Seconds(1.0), {}, u"Other"), 0);
    other->Conform();
    fs::copy_file(Native(other->GetPeakFilePath()), mCache.Native("Take 48000.pek"),
                  fs::copy_options::overwrite_existing);
  }
  KnownPeakFiles::Shutdown();
  auto changed = Open(setup);
  EXPECT_NE(Native(changed->GetFilePath()), cfa);
  EXPECT_FALSE(changed->IsComplete(false));
  changed->DeleteFiles();

  // The file is gone.
  fs::remove(cfa);
  KnownPeakFiles::Shutdown();
  auto gone = Open(setup);
  EXPECT_FALSE(gone->IsComplete(false));
  EXPECT_TRUE(fs::exists(Native(gone->GetFilePath())));
}

TEST_F(AudioSourceFileTest, ConformFoldersInOrder) {
  const UTF16String media = mMedia.UTF16("take.wav");
  mMedia.WriteText("take.wav", "media");
  wftest::TempDir readOnly{"wf-cfa-ro"};
  ::chmod(readOnly.Native().c_str(), 0555);

  struct Case {
    const char* mName;
    SourceSetup mSetup;
    const char* mSideBySide;
    std::string mFolder;
  } cases[] = {
      {"media cache by default", SourceSetup().Media(media).SideBySide(), nullptr, mCache.Native()},
      {"beside the media", SourceSetup().Media(media).SideBySide(), "1", mMedia.Native()},
      {"side by side off", SourceSetup().Media(media).SideBySide(), "0", mCache.Native()},
      {"media not on disk", SourceSetup().Media(mMedia.UTF16("gone.wav")).SideBySide(), "1", mCache.Native()},
      {"read-only folder skipped", SourceSetup().Folders({Folder(readOnly), Folder(mMedia)}), nullptr, mMedia.Native()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.mName);
    if (c.mSideBySide)
      ::setenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE", c.mSideBySide, 1);
    else
      ::unsetenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE");
    auto source = Open(c.mSetup);
    EXPECT_EQ(Native(source->GetFilePath()), c.mFolder + "/Take 48000.cfa");
    source->DeleteFiles();
  }
  // The media's folder cannot be written: the media cache is next.
  ::setenv("WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE", "1", 1);
  ::chmod(mMedia.Native().c_str(), 0555);
  auto source = Open(SourceSetup().Media(media).SideBySide());
  ::chmod(mMedia.Native().c_str(), 0755);
  ::chmod(readOnly.Native().c_str(), 0755);
  EXPECT_EQ(Native(source->GetFilePath()), mCache.Native() + "/Take 48000.cfa");
}

TEST_F(AudioSourceFileTest, ReadHandlesCloseOnRequestAndReopen) {
  auto source = OpenConformed();
  CL::IOpenFileOwner* owner = source.Get();
  const Kiln::SInt32 prefetch = AudioSourceFileImpl::kPrefetchFileIndex, read = AudioSourceFileImpl::kReadFileIndex;
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner, prefetch));
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner, read));

  EXPECT_EQ(source->OnCloseRequest(2), -1);
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner, prefetch));
  EXPECT_EQ(source->OnCloseRequest(prefetch), 0);
  EXPECT_FALSE(CL::FileManager::IsOpenFileRegistered(owner, prefetch));
  EXPECT_EQ(source->OnCloseRequest(prefetch), -1) << "already closed";
  EXPECT_GE(source->OpenPrefetchFile(), 0);
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner, prefetch));

  // The file manager's own request, by path.
  EXPECT_EQ(CL::FileManager::TryToCloseFileWithoutBlocking(source->GetFilePath()), 0);
  EXPECT_FALSE(CL::FileManager::IsOwnerRegistered(owner));
  source->OpenFiles();
  source->ReleaseFiles();
  EXPECT_FALSE(CL::FileManager::IsOwnerRegistered(owner));

  // After a release the pair is checked again: still the source's.
  EXPECT_GE(source->RevalidateFiles(), 0);
  EXPECT_TRUE(source->IsComplete(false));
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner, prefetch));
}

TEST_F(AudioSourceFileTest, RevalidateStartsOverWhenThePeaksAreNoLongerTheSources) {
  auto fresh = Open(SourceSetup().Folders({Folder(mCache)}));
  EXPECT_EQ(fresh->RevalidateFiles(), zepcore::kResult_SuccessNoResult) << "no block written: nothing to check";
  fresh->Conform();
  fresh->ReleaseFiles();
  const UTF16String path = fresh->GetFilePath();
  // The peaks are replaced by another content's.
  auto peaks = Ost::AudioPeakFile::Create();
  peaks->Initialize(Ost::MakePeakFilePath(path), 2, kRate48k, 0, kOtherContent, u"");
  ASSERT_EQ(peaks->Preallocate(65536), 0);
  peaks = nullptr;
  KnownPeakFiles::Shutdown();
  EXPECT_EQ(fresh->RevalidateFiles(), zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(fresh->IsComplete(false));
  EXPECT_EQ(fresh->GetBlocksWritten(), 0u);
  EXPECT_EQ(fresh->GetConformedDuration(), TickTime());
}

TEST_F(AudioSourceFileTest, CopyAndDeleteThePair) {
  auto never = MakeSource({});
  EXPECT_EQ(never->CopyFilesTo({}, mMedia.UTF16("x.cfa")), Ost::kResult_NoPeakFile);

  auto source = Open(SourceSetup().Folders({Folder(mCache)}));
  source->Conform();
  // Illegal characters of the destination's name are left out of the peak file's name.
  ASSERT_GE(source->CopyFilesTo({}, mMedia.UTF16("co:py?.cfa")), 0);
  EXPECT_EQ(FilesIn(mMedia.Path()), (std::vector<std::string>{"co:py?.cfa", "copy.pek"}));
  Kiln::Guid copied;
  EXPECT_TRUE(KnownPeakFiles::GetPeakFileMediaGuid(mMedia.UTF16("copy.pek"), copied));
  EXPECT_EQ(copied, kContent);
  EXPECT_EQ(fs::file_size(mMedia.Native("co:py?.cfa")), fs::file_size(Native(source->GetFilePath())));

  // A peak file that cannot be copied takes the copied .cfa with it, and the copy fails.
  fs::create_directories(mMedia.Native("blocked.pek"));
  EXPECT_LT(source->CopyFilesTo({}, mMedia.UTF16("blocked.cfa")), 0);
  EXPECT_FALSE(fs::exists(mMedia.Native("blocked.cfa")));

  EXPECT_EQ(source->DeleteFiles(), zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(fs::exists(Native(source->GetFilePath())));
  EXPECT_FALSE(fs::exists(Native(source->GetPeakFilePath())));
  EXPECT_FALSE(source->IsComplete(false));
  EXPECT_EQ(source->GetBlocksWritten(), 0u);
}

TEST_F(AudioSourceFileTest, RegisteredWithTheBackendsFileRegistry) {
  auto source = Open(SourceSetup().Folders({Folder(mCache)}));
  // The registry lives as long as the process: a key of this run's own.
  static Kiln::UInt64 sRun = 0;
  const Kiln::UInt64 key = 0x5EED0000u + ++sRun;
  source->RegisterWithBackend(key);
  source->UpdateInBackend(key, 7);
  const auto files = HW::GetBackend()->GetFileRegistry()->GetFiles(key);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].mPath, source->GetFilePath());
  EXPECT_EQ(files[1].mPath, source->GetPeakFilePath());
  EXPECT_EQ(files[0].mValue, 7u);
  EXPECT_EQ(files[1].mValue, 7u);
}

// Runs the creation with a media cache folder that holds far less than the pair: a small tmpfs when
// this process may mount one, else a file size limit.
TEST_F(AudioSourceFileTest, AFullDiskFailsTheCreationAndLeavesNoPair) {
  wftest::TempDir small{"wf-cfa-small"};
  ChildProcess child([&](ChildProcess& self) {
    bool mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", small.Native().c_str(), "tmpfs", 0, "size=1m") == 0;
    self.Report(mounted ? 't' : 'l');
    if (!mounted) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    auto source = MakeSource(SourceSetup().Folders({zepcore::UTF8ToUTF16(small.Native() + "/")}));
    EXPECT_EQ(source->OpenOrCreateConformedFile(kStereo, kRate48k, Seconds(10.0), {}, u"Take"),
              Kiln::kFileResult_DiskFull);
    EXPECT_EQ(source->GetStatus(), Kiln::kFileResult_DiskFull);
    EXPECT_FALSE(source->IsComplete(false)) << "a failure does not pass for finished audio";
    EXPECT_EQ(FilesIn(small.Path()), std::vector<std::string>{});
  });
  const char how = child.AwaitReport();
  EXPECT_TRUE(child.Succeeded()) << (how == 't' ? "on a small tmpfs" : "under a file size limit");
}

// What one of the source's reads put into a stereo buffer first filled with 9s.
enum class ReadKind { kGetAudio, kCached, kCachedReentrant };
struct Reading {
  Kiln::SInt32 mResult;
  Kiln::SInt64 mStart;
  std::vector<std::vector<float>> mSamples;
};
Reading ReadFrames(TestSource& inSource, ReadKind inKind, Kiln::SInt64 inStart, Kiln::SInt64 inFrames) {
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, inFrames);
  for (Kiln::UInt32 c = 0; c < 2; ++c) std::fill_n(buffer.GetChannel(c), inFrames, 9.0f);
  const TickTime start(inStart, kRate48k);
  Reading reading{0, inStart, {}};
  switch (inKind) {
    case ReadKind::kGetAudio: reading.mResult = inSource.GetAudio({}, buffer, start, false); break;
    case ReadKind::kCached: reading.mResult = inSource.ReadCachedAudio(start, buffer); break;
    case ReadKind::kCachedReentrant: reading.mResult = inSource.ReadCachedAudioReentrant(start, buffer); break;
  }
  for (Kiln::UInt32 c = 0; c < 2; ++c) reading.mSamples.emplace_back(buffer.GetChannel(c), buffer.GetChannel(c) + inFrames);
  return reading;
}

// The samples Conform wrote before frame inAudioEnd, silence from there on.
void ExpectAudio(const Reading& inReading, Kiln::SInt64 inAudioEnd) {
  for (Kiln::UInt32 c = 0; c < inReading.mSamples.size(); ++c)
    for (size_t f = 0; f < inReading.mSamples[c].size(); ++f) {
      const Kiln::SInt64 frame = inReading.mStart + Kiln::SInt64(f);
      const float expected = frame < inAudioEnd ? ConformedSample(c, frame) : 0.0f;
      if (inReading.mSamples[c][f] != expected) {
        ADD_FAILURE() << "channel " << c << " frame " << frame << ": " << inReading.mSamples[c][f] << ", not " << expected;
        return;
      }
    }
}

constexpr Kiln::SInt64 kBlock = AudioSourceFileImpl::kBlockFrames;
constexpr Kiln::SInt32 kNotCached = zepcore::kResult_AudioNotCached;

TEST_F(AudioSourceFileTest, BlocksAreReadFromTheFileThroughTheBlockCache) {
  // 3 s at 48 kHz: 144000 frames in 3 blocks.
  const SourceSetup setup = SourceSetup().Folders({Folder(mCache)});
  auto partial = Open(setup, 3.0);
  partial->Conform(2);
  // The created pair: reads end at the first block not written.
  const Reading created = ReadFrames(*partial, ReadKind::kGetAudio, 2 * kBlock - 100, 200);
  EXPECT_EQ(created.mResult, zepcore::kResult_SuccessNoResult);
  ExpectAudio(created, 2 * kBlock);
  partial->DeleteFiles();

  auto source = OpenConformed(3.0);
  const UTF16String path = source->GetFilePath();
  const Kiln::SInt64 end = 3 * kBlock;

  // A complete file whose cache is empty: cached reads answer silence and say so.
  for (ReadKind kind : {ReadKind::kCached, ReadKind::kCachedReentrant}) {
    const Reading empty = ReadFrames(*source, kind, 0, 1000);
    EXPECT_EQ(empty.mResult, kNotCached);
    ExpectAudio(empty, 0);
  }
  // Prefetch loads both blocks of a range across their boundary; the cached reads then have them.
  source->Prefetch(TickTime(kBlock - 10, kRate48k), 20);
  for (ReadKind kind : {ReadKind::kCached, ReadKind::kCachedReentrant}) {
    const Reading cached = ReadFrames(*source, kind, kBlock - 10, 20);
    EXPECT_EQ(cached.mResult, zepcore::kResult_Success);
    ExpectAudio(cached, end);
  }
  // A read past the last block is silence.
  const Reading across = ReadFrames(*source, ReadKind::kGetAudio, end - 5, 10);
  EXPECT_EQ(across.mResult, zepcore::kResult_SuccessNoResult);
  ExpectAudio(across, end);

  // Releasing the files empties the cache; the next read reopens its handle.
  source->ReleaseFiles();
  EXPECT_EQ(ReadFrames(*source, ReadKind::kCached, kBlock - 10, 20).mResult, kNotCached);
  ExpectAudio(ReadFrames(*source, ReadKind::kGetAudio, 0, 100), end);
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(source.Get(), AudioSourceFileImpl::kReadFileIndex));

  // The .cfa cut inside its last block: that block is silence, reported, and not cached.
  source->ReleaseFiles();
  fs::resize_file(Native(path), 2 * 2 * kBlock * sizeof(float) + 1000);
  const Reading cut = ReadFrames(*source, ReadKind::kGetAudio, 2 * kBlock - 10, 20);
  EXPECT_EQ(cut.mResult, zepcore::kResult_FileReadFailed);
  ExpectAudio(cut, 2 * kBlock);
  EXPECT_EQ(ReadFrames(*source, ReadKind::kCached, 2 * kBlock, 10).mResult, kNotCached);
}

TEST_F(AudioSourceFileTest, GeneratedBlocksGiveWayToTheConformedAudio) {
  auto source = Open(SourceSetup().Folders({Folder(mCache)}), 3.0);
  source->SetOnDemand(true);
  EXPECT_TRUE(source->IsComplete(true));
  EXPECT_FALSE(source->IsComplete(false));
  // Nothing written yet: the blocks are generated (silence here) and cached.
  ExpectAudio(ReadFrames(*source, ReadKind::kGetAudio, 0, 100), 0);
  EXPECT_EQ(ReadFrames(*source, ReadKind::kCached, 0, 100).mResult, zepcore::kResult_Success);
  // Once the conform is done the generated blocks are gone, and reads give the file's audio.
  source->Conform();
  EXPECT_EQ(ReadFrames(*source, ReadKind::kCached, 0, 100).mResult, kNotCached);
  ExpectAudio(ReadFrames(*source, ReadKind::kGetAudio, 0, 100), 3 * kBlock);
}

TEST_F(AudioSourceFileTest, EnqueueStartsTheConformOverFromTheFirstBlock) {
  // The queue's worker is kept from running until the source is off the queue again.
  Kiln::InterfaceRef<Ost::AudioSourceQueue> queue = Wrenfold::GetAudioSourceQueue();
  std::vector<wftest::WrenfoldProbe::QueueTask> tasks;
  auto previous = wftest::WrenfoldProbe::SwapQueuePostWorker(
      *queue, [&](wftest::WrenfoldProbe::QueueTask inTask) { tasks.push_back(std::move(inTask)); });

  auto source = Open(SourceSetup().Folders({Folder(mCache)}));
  source->Conform();
  ASSERT_TRUE(source->IsComplete(false));
  EXPECT_EQ(source->GetGroupGuid(), kContent) << "sources of one content are stepped together";
  EXPECT_TRUE(source->Enqueue());
  EXPECT_EQ(source->GetBlocksWritten(), 0u);
  EXPECT_EQ(source->GetConformedDuration(), TickTime());
  EXPECT_EQ(source->GetLockedConformedDuration(), TickTime());
  EXPECT_FALSE(source->IsComplete(false));
  // Already queued: nothing starts over again.
  source->AdvanceConformedDuration();
  EXPECT_FALSE(source->Enqueue());
  EXPECT_EQ(source->GetBlocksWritten(), 1u);
  EXPECT_EQ(source->GetConformedDuration(), TickTime(kBlock, kRate48k));

  source->Dequeue();
  for (auto& task : tasks) task();
  wftest::WrenfoldProbe::SwapQueuePostWorker(*queue, std::move(previous));
}

TEST_F(AudioSourceFileTest, ACloseRequestIsRefusedWhileAReadHoldsTheHandle) {
  auto source = OpenConformed();
  CL::IOpenFileOwner* owner = source.Get();
  const Kiln::SInt32 prefetch = AudioSourceFileImpl::kPrefetchFileIndex, read = AudioSourceFileImpl::kReadFileIndex;
  ASSERT_EQ(source->OnCloseRequest(read), 0);

  // The read stops inside, holding its handle, where it reopens the file.
  std::promise<void> inside, go;
  std::shared_future<void> goFuture = go.get_future().share();
  source->OnNextPathQuery([&] {
    inside.set_value();
    goFuture.wait();
  });
  auto reading = std::async(std::launch::async, [&] { return ReadFrames(*source, ReadKind::kGetAudio, 0, 1000); });
  inside.get_future().wait();
  EXPECT_EQ(source->OnCloseRequest(read), -1);
  EXPECT_EQ(source->OnCloseRequest(prefetch), 0) << "the idle handle closes";
  go.set_value();
  ExpectAudio(reading.get(), 2 * kBlock);
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner, read));
  EXPECT_EQ(source->OnCloseRequest(read), 0);
}

TEST_F(AudioSourceFileTest, DeletingTheFilesWaitsForARunningStep) {
  auto source = Open(SourceSetup().Folders({Folder(mCache)}));
  const std::string cfa = Native(source->GetFilePath());
  std::promise<void> inside, go;
  std::shared_future<void> goFuture = go.get_future().share();
  bool filesOutlivedTheStep = false;
  source->OnStep([&] {
    inside.set_value();
    goFuture.wait();
    filesOutlivedTheStep = fs::exists(cfa);
  });
  auto step = std::async(std::launch::async, [&] { return source->Step(false, {}); });
  inside.get_future().wait();
  wftest::ExpectWaitsUntilReleased(
      [&] { EXPECT_EQ(source->DeleteFiles(), zepcore::kResult_SuccessNoResult); }, [&] { go.set_value(); });
  EXPECT_EQ(step.get(), AudioSourceFileImpl::kStepDone);
  EXPECT_TRUE(filesOutlivedTheStep);
  EXPECT_FALSE(fs::exists(cfa));
}

}  // namespace
