// Trimming, copying and sizes of sound files through the whole road a host takes: the sndfile importer
// scanned by the real loader, files opened by the factory into file importers, the trim interface of
// the importer; libsndfile, soxi and exiftool read what came out.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "SndfileImporterFixture.h"
#include "harrow/Media.h"
#include "harrow/Project.h"
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "support/MainThreadDrain.h"
#include "support/MediaFiles.h"
#include "xmp/TXMPFiles.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

namespace fs = std::filesystem;

// The values have their top bit set, so they are written unsigned and become negative as signed
// results, which is how a failure is told from a success in these tests.
constexpr Kiln::SInt32 kCancelled = static_cast<Kiln::SInt32>(0xA00F0007u);
constexpr Kiln::SInt32 kRefused = static_cast<Kiln::SInt32>(0xA00701F5u);
constexpr Kiln::SInt32 kRangeInvalid = static_cast<Kiln::SInt32>(0xA00701FBu);

// The rate is built from the ticks one frame lasts, so FramesAt(48000, 48000) is one second, and
// the ranges below can be given in frames of each file's own rate.
zepmediatypes::FrameRate RateOf(int rate) { return zepmediatypes::FrameRate::Create(zepmediatypes::kTicksPerSecond / rate); }
zepmediatypes::TickTime FramesAt(int64_t frames, int rate) { return zepmediatypes::TickTime(frames, RateOf(rate)); }

// The caller's progress function: records each fraction and answers false from call mRefuseAt on.
struct Progress {
  std::vector<float> mFractions;
  // The default is never reached, so such a caller lets the work run to its end. With 1, the very
  // first report is answered false, because the fraction is stored before the count is compared.
  size_t mRefuseAt = SIZE_MAX;
  // Static, so it can be passed as a plain function pointer; the object it records into travels as
  // the context.
  static bool Report(float fraction, void* context) {
    auto* self = static_cast<Progress*>(context);
    self->mFractions.push_back(fraction);
    return self->mFractions.size() < self->mRefuseAt;
  }
};

// Every sample of the frames [position, position + count), interleaved, read the way that keeps
// them exact: doubles carry every PCM width and both float types unchanged.
std::vector<double> Samples(const std::string& path, sf_count_t position, sf_count_t count) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  // Every failure, a short read included, gives an empty vector. Two failed reads would compare
  // equal, so callers first assert that the expected samples are not empty.
  if (!sound) return {};
  std::vector<double> samples(static_cast<size_t>(count * info.channels));
  // With normalising off, integer samples arrive as their own values instead of being scaled to
  // the range -1 to 1, so a difference of one step stays a difference of 1.
  sf_command(sound, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  const bool read = sf_seek(sound, position, SEEK_SET) == position && sf_readf_double(sound, samples.data(), count) == count;
  sf_close(sound);
  return read ? samples : std::vector<double>();
}

SF_INFO InfoOf(const std::string& path) {
  SF_INFO info{};
  if (SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info)) sf_close(sound);
  return info;
}

std::string Bytes(const std::string& path) {
  // A file that does not exist reads as an empty string. The refusal test uses this to take a
  // before and after of destinations that should never appear, and lists the folder as well, since
  // an empty file would look the same.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

bool HaveSoxi() { return std::system("command -v soxi >/dev/null 2>&1") == 0; }

class SndfileTrimTest : public SndfileImporterFixture {
 protected:
  // The XMP toolkit and the metadata tables come first and the base fixture last. Native is
  // already used before the base SetUp runs, so it must not depend on anything set up there. The
  // media folder is kept apart from the cache, so a listing of it shows only sounds.
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    ASSERT_TRUE(TXMPFiles<std::string>::Initialize(0));
    Ost::FileImporter::InitializeMetadataTables();
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", Native("cache"));
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    fs::create_directories(Native("media"));
    SndfileImporterFixture::SetUp();
  }
  void TearDown() override {
    // The importers are released while the services still run. The metadata service is then
    // stopped and the main thread's queue emptied, so no queued work is left for the base
    // fixture's teardown; the tables and the XMP toolkit go last.
    mOpened.clear();
    Ost::MetadataService::Shutdown();
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    SndfileImporterFixture::TearDown();
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
    Ost::FileImporter::ShutdownMetadataTables();
    TXMPFiles<std::string>::Terminate();
    TXMPMeta<std::string>::Terminate();
  }

  std::string Media(const std::string& name) const { return Native("media/" + name); }

  // The file importer the factory opens on the media file, as a host opens it; empty when it failed.
  Kiln::InterfaceRef<Ost::FileImporter> OpenMedia(const std::string& name) {
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
    bool pooled = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    const Kiln::SInt32 result = mFactory->CreateMediaInfo(
        zepcore::UTF8ToUTF16(Media(name)), zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
        Ost::FrameRect{0, 0, 1920, 1080}, zepmediatypes::kPixelAspectRatio_Square, false, pooled, info, prefs, metadata,
        false, false);
    // Not a fatal check, because those can be used only in functions that return nothing. The
    // caller gets an empty reference instead and has to assert on it.
    EXPECT_GE(result, 0) << name;
    const Kiln::InterfaceRef<Ost::FileImporter> importer = Kiln::QueryConcrete<Ost::FileImporter>(info);
    EXPECT_TRUE(importer) << name;
    // Keeps every importer alive until TearDown releases them together, even when the test has
    // dropped its own reference.
    if (importer) mOpened.push_back(importer);
    return importer;
  }

  Kiln::InterfaceRef<Ost::FileImporter> WriteAndOpenMedia(const std::string& name, int format, int channels, int rate,
                                                          sf_count_t frames) {
    if (!WriteSound(Media(name), format, channels, rate, frames)) {
      ADD_FAILURE() << "cannot write " << name;
      return {};
    }
    return OpenMedia(name);
  }

  // The host's trim of the importer's media into the media folder's file.
  Kiln::SInt32 Trim(const Kiln::InterfaceRef<Ost::FileImporter>& importer, const std::string& destination,
                    zepmediatypes::TickTime start, zepmediatypes::TickTime duration, Progress* progress = nullptr) {
    // Without a Progress, both the function and its context are null. The destination is a name in
    // the media folder, and the two Media calls are different overloads: one wraps the importer,
    // the other builds a path.
    return importer->Trim(mProject, Media(importer), zepcore::UTF8ToUTF16(Media(destination)), start, duration,
                          CL::BinaryData(), false, false, progress ? &Progress::Report : nullptr, progress);
  }
  static Kiln::InterfaceRef<HW::Deprecated::IMedia> Media(const Kiln::InterfaceRef<Ost::FileImporter>& importer) {
    return HW::Deprecated::CreateMedia(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(importer));
  }

  static void FlushMetadataWrites() {
    // The flag is set by a callback, and DrainUntil keeps working through the main thread's queue
    // until it is. Reading the file's metadata before this could find the old state.
    bool done = false;
    Ost::MetadataService::FlushPendingMetadataWrites([&done] { done = true; });
    ASSERT_TRUE(DrainUntil([&] { return done; }));
  }

  // Created with the fixture object, so it exists before SetUp runs and lasts until after
  // TearDown.
  Kiln::InterfaceRef<HW::IProject> mProject = HW::CreateProject(HW::ProjectSettingsValues{});
  std::vector<Kiln::InterfaceRef<Ost::FileImporter>> mOpened;
};

struct SoundCase {
  const char* mName;
  int mFormat;
  int mChannels;
  int mRate;
  // How far the trimmed size may lie from the estimate, as a share of the trimmed file.
  double mSizeTolerance;
};

// The cancelling test picks rows 0 and 2 by index and lists their file names, so reordering this
// table changes what it covers.
const SoundCase kSounds[] = {
    {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.0},
    {"tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 48000, 0.0},
    {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 0.25},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 32000, 0.0},
};

TEST_F(SndfileTrimTest, ATrimHoldsTheAskedFramesOfTheSourceInItsFormatAndTheEstimateMatchesIt) {
  // The range ends at frame 42346, well inside the sound, so neither edge of the source can hide a
  // shift. 30001 mono frames of 24 bits are 90003 bytes, an odd length, which is where chunk
  // padding matters to an exact size.
  constexpr sf_count_t kFrames = 100000, kStart = 12345, kCount = 30001;
  for (const SoundCase& c : kSounds) {
    SCOPED_TRACE(c.mName);
    const Kiln::InterfaceRef<Ost::FileImporter> importer =
        WriteAndOpenMedia(c.mName, c.mFormat, c.mChannels, c.mRate, kFrames);
    ASSERT_TRUE(importer);
    EXPECT_TRUE(importer->CanTrim());
    EXPECT_TRUE(importer->CanCalcSizes());
    const std::string source = Media(c.mName);
    const std::string trimmed = "trimmed-" + std::string(c.mName);

    Kiln::UInt64 onDisk = 0;
    EXPECT_EQ(importer->GetSizeOnDisk(CL::BinaryData(), onDisk), 0);
    EXPECT_EQ(onDisk, fs::file_size(source));
    Kiln::UInt64 estimate = 0;
    EXPECT_EQ(importer->EstimateTrimmedSize(CL::BinaryData(), FramesAt(kStart, c.mRate), FramesAt(kCount, c.mRate),
                                            estimate),
              0);

    // The plug-in may cut anywhere: the range comes back as asked.
    zepmediatypes::TickTime start = FramesAt(kStart, c.mRate), duration = FramesAt(kCount, c.mRate);
    // Start and duration are passed in and may be changed by the call. They are compared with the
    // question and then handed to Trim, as a host would do.
    EXPECT_TRUE(importer->GetTrimInfo(nullptr, Media(importer), CL::BinaryData(), false, false, start, duration));
    EXPECT_EQ(start, FramesAt(kStart, c.mRate));
    EXPECT_EQ(duration, FramesAt(kCount, c.mRate));

    Progress progress;
    ASSERT_EQ(Trim(importer, trimmed, start, duration, &progress), 0);
    const SF_INFO info = InfoOf(Media(trimmed));
    EXPECT_EQ(info.format, InfoOf(source).format);
    EXPECT_EQ(info.channels, c.mChannels);
    EXPECT_EQ(info.samplerate, c.mRate);
    EXPECT_EQ(info.frames, kCount);
    const std::vector<double> expected = Samples(source, kStart, kCount);
    ASSERT_FALSE(expected.empty());
    // Compared as a truth value, so a failure prints this message instead of the sample vectors.
    EXPECT_TRUE(Samples(Media(trimmed), 0, kCount) == expected) << "the source range, sample for sample";
    if (HaveSoxi()) {
      EXPECT_EQ(RunCommand("soxi -s '" + Media(trimmed) + "' 2>/dev/null"), std::to_string(kCount) + "\n") << "soxi agrees";
    }

    // Reported as it went, ending whole (the host's closing report).
    ASSERT_GE(progress.mFractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.mFractions.begin(), progress.mFractions.end()));
    EXPECT_EQ(progress.mFractions.back(), 1.0f);

    const double size = static_cast<double>(fs::file_size(Media(trimmed)));
    // With a tolerance of 0 the limit itself is 0, so the estimate must equal the file size to the
    // byte.
    EXPECT_LE(std::abs(static_cast<double>(estimate) - size), c.mSizeTolerance * size)
        << "estimate " << estimate << ", trimmed file " << size;
  }
  // Only the sources and their trims: nothing half-written beside them.
  EXPECT_EQ(Names(Native("media")).size(), 2 * std::size(kSounds));
}

TEST_F(SndfileTrimTest, RangesOutsideTheSoundAndFilesThatCannotBeRewrittenAreRefusedWithoutAFile) {
  constexpr sf_count_t kFrames = 48000;
  const Kiln::InterfaceRef<Ost::FileImporter> wav =
      WriteAndOpenMedia("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, kFrames);
  const Kiln::InterfaceRef<Ost::FileImporter> ogg =
      WriteAndOpenMedia("tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 48000, kFrames);
  const Kiln::InterfaceRef<Ost::FileImporter> adpcm =
      WriteAndOpenMedia("adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 48000, kFrames);
  ASSERT_TRUE(wav && ogg && adpcm);
  // The first row asks for frames 40000 to 48000, just one beyond the last frame, 47999. The
  // second starts at the first frame that does not exist, and the third starts before the sound.
  const struct {
    Kiln::InterfaceRef<Ost::FileImporter> mImporter;
    const char* mDestination;
    sf_count_t mStart;
    sf_count_t mCount;
    Kiln::SInt32 mResult;
  } cases[] = {
      {wav, "past.wav", 40000, 8001, kRangeInvalid},
      {wav, "beyond.wav", kFrames, 10, kRangeInvalid},
      {wav, "before.wav", -1, 10, kRangeInvalid},
      {wav, "tone.wav", 0, 10, kRefused},  // onto itself: the rest of the source would be lost
      {ogg, "out.ogg", 0, 10, kRefused},
      {adpcm, "out.wav", 0, 10, kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mDestination);
    // For the row that trims onto its own source, this holds the whole file, so the check
    // afterwards shows that the source was not truncated before the refusal.
    const std::string before = Bytes(Media(c.mDestination));
    EXPECT_EQ(Trim(c.mImporter, c.mDestination, FramesAt(c.mStart, 48000), FramesAt(c.mCount, 48000)), c.mResult);
    EXPECT_EQ(Bytes(Media(c.mDestination)), before);
  }
  EXPECT_EQ(Names(Native("media")), (std::vector<std::string>{"adpcm.wav", "tone.ogg", "tone.wav"}));

  // The host is told beforehand: a range past the end is shortened to it, a file that cannot be
  // rewritten cannot be trimmed.
  zepmediatypes::TickTime start = FramesAt(40000, 48000), duration = FramesAt(20000, 48000);
  // The same kind of excess that Trim refuses is only shortened here: 20000 frames from 40000
  // become the 8000 that are left before 48000.
  EXPECT_TRUE(wav->GetTrimInfo(nullptr, Media(wav), CL::BinaryData(), false, false, start, duration));
  EXPECT_EQ(duration, FramesAt(kFrames - 40000, 48000));
  EXPECT_TRUE(wav->CanTrimMedia(nullptr, Media(wav), CL::BinaryData(), false, false));
  for (const auto& importer : {ogg, adpcm})
    EXPECT_FALSE(importer->CanTrimMedia(nullptr, Media(importer), CL::BinaryData(), false, false));
}

TEST_F(SndfileTrimTest, ACopyIsByteForByteTheSource) {
  for (const SoundCase& c : kSounds) {
    SCOPED_TRACE(c.mName);
    const Kiln::InterfaceRef<Ost::FileImporter> importer =
        WriteAndOpenMedia(c.mName, c.mFormat, c.mChannels, c.mRate, 50000);
    ASSERT_TRUE(importer);
    EXPECT_TRUE(importer->CanCopy());
    // The copy takes the destination by reference and could change it, so the name asked for is
    // kept aside and must come back unaltered.
    UTF16String destination = zepcore::UTF8ToUTF16(Media("copy-" + std::string(c.mName)));
    const UTF16String asked = destination;
    Progress progress;
    ASSERT_EQ(importer->CopyFile(CL::BinaryData(), destination, &Progress::Report, &progress), 0);
    EXPECT_EQ(destination, asked);
    EXPECT_EQ(Bytes(Media("copy-" + std::string(c.mName))), Bytes(Media(c.mName)));
    ASSERT_FALSE(progress.mFractions.empty());
    EXPECT_EQ(progress.mFractions.back(), 1.0f);
  }
  EXPECT_EQ(Names(Native("media")).size(), 2 * std::size(kSounds));
}

TEST_F(SndfileTrimTest, ACancelledTrimOrCopyLeavesNoFileBehind) {
  // Large enough for a trim and a copy to report more than once.
  for (const SoundCase& c : {kSounds[0], kSounds[2]}) {
    SCOPED_TRACE(c.mName);
    const Kiln::InterfaceRef<Ost::FileImporter> importer =
        WriteAndOpenMedia(c.mName, c.mFormat, c.mChannels, c.mRate, 400000);
    ASSERT_TRUE(importer);
    Progress refusing;
    // The first report is already refused, so both operations have to stop while their output is
    // unfinished and then remove it.
    refusing.mRefuseAt = 1;
    EXPECT_EQ(Trim(importer, "cut-" + std::string(c.mName), FramesAt(0, c.mRate), FramesAt(300000, c.mRate), &refusing),
              kCancelled);
    // One recorded fraction also means that no closing report of 1 follows a cancelled trim.
    EXPECT_EQ(refusing.mFractions.size(), 1u) << "the plug-in stopped at the refusal";

    Progress refusingCopy;
    refusingCopy.mRefuseAt = 1;
    UTF16String destination = zepcore::UTF8ToUTF16(Media("copy-" + std::string(c.mName)));
    EXPECT_EQ(importer->CopyFile(CL::BinaryData(), destination, &Progress::Report, &refusingCopy), kCancelled);
    EXPECT_EQ(refusingCopy.mFractions.size(), 1u);
  }
  // Checked after both rounds, so a leftover from any of the two trims and two copies would show
  // here beside the sources.
  EXPECT_EQ(Names(Native("media")), (std::vector<std::string>{"tone.flac", "tone.wav"}));
}

// The plug-in's trim in a time base of the caller's choosing; the plug-in's answer.
Kiln::SInt32 TrimThroughInstance(const Kiln::InterfaceRef<Ost::FileImporter>& importer, const std::string& destination,
                                 int32_t start, int32_t duration, uint32_t scale, uint32_t sampleSize) {
  // This goes past the file importer's own Trim, so the time base reaches the plug-in exactly as
  // given. A missing instance answers with a failure, which the caller cannot mistake for success.
  const Kiln::InterfaceRef<Ost::IImporterInstance> instance = importer->GetInstance(0);
  if (!instance) return zepcore::kResult_Failure;
  const UTF16String path = zepcore::UTF8ToUTF16(destination);
  ksTrimFileRecord record{};
  // The record only points to the destination path, so the string must live until the call
  // returns.
  record.mPrivateData = instance->GetPrivateData();
  record.mStart = start;
  record.mDuration = duration;
  record.mDestinationPath = path.c_str();
  record.mScale = scale;
  record.mSampleSize = sampleSize;
  return instance->CallTrimFileSelector(CL::BinaryData(), reinterpret_cast<intptr_t>(&record));
}

// Units of 1001/30000 s are 1601.6 frames at 48 kHz: 3 units start at frame 4804.8 and 8 last 12812.8,
// which are frames 4805 and 12813, not 4804 and 12812. The trimmed file keeps the source's mode.
TEST_F(SndfileTrimTest, TrimPointsInATimeBaseOfNoWholeFramesRoundAndTheFileKeepsItsMode) {
  const Kiln::InterfaceRef<Ost::FileImporter> importer =
      WriteAndOpenMedia("ntsc.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 48000);
  ASSERT_TRUE(importer);
  // The mode is chosen to differ from 0644, which a new file commonly gets under a umask of 022,
  // so matching it means the mode was carried over.
  ASSERT_EQ(::chmod(Media("ntsc.wav").c_str(), 0640), 0);
  // A value lasts value x 1001 / 30000 seconds. Start and length round separately and still meet
  // the rounded end: 11 units are 17617.6 frames, and 4805 + 12813 = 17618.
  ASSERT_EQ(TrimThroughInstance(importer, Media("cut.wav"), 3, 8, 30000, 1001), kImpErr_None);
  const SF_INFO info = InfoOf(Media("cut.wav"));
  EXPECT_EQ(info.frames, 12813);
  const std::vector<double> expected = Samples(Media("ntsc.wav"), 4805, 12813);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(Samples(Media("cut.wav"), 0, 12813) == expected) << "from frame 4805, sample for sample";
  struct stat st {};
  ASSERT_EQ(::stat(Media("cut.wav").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SndfileTrimTest, TheTrimmedFileIsAMediaOfItsOwnCarryingTheSourcesTimeAndTapes) {
  const Kiln::InterfaceRef<Ost::FileImporter> source =
      WriteAndOpenMedia("take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 5 * 48000);
  ASSERT_TRUE(source);
  const zepmediatypes::TickTime hour = zepmediatypes::TickTime::SecondsToTime(3600);
  // The original time is one hour and the alternate time zero, so the two can be told apart later:
  // only the first is expected to move with the trim.
  ASSERT_GE(source->SetTimeInfo(0, hour, zepmediatypes::kTime_Zero, u"Reel 7", u"B-Roll", u"gulls",
                                zepmediatypes::kFrameRate_VideoPAL, false),
            0);
  // The source's metadata is written out before the trim begins, so no write is still waiting
  // while the file is being read. The second flush does the same for the trimmed file before
  // exiftool opens it.
  FlushMetadataWrites();

  ASSERT_EQ(Trim(source, "trimmed.wav", zepmediatypes::TickTime::SecondsToTime(2),
                 zepmediatypes::TickTime::SecondsToTime(1)),
            0);
  FlushMetadataWrites();

  // The file itself carries the logging metadata, the start moved on by the trim's start.
  const std::string trimmed = Media("trimmed.wav");
  EXPECT_EQ(ExifToolTag(trimmed, "XMP-xmpDM:TapeName"), "Reel 7");
  EXPECT_EQ(ExifToolTag(trimmed, "XMP-xmpDM:AltTapeName"), "B-Roll");
  EXPECT_EQ(ExifToolTag(trimmed, "XMP-xmpDM:LogComment"), "gulls");
  // One hour plus the two seconds cut from the front, written as hours, minutes, seconds and
  // frames.
  EXPECT_EQ(ExifToolTag(trimmed, "XMP-xmpDM:StartTimecodeTimeValue"), "01:00:02:00");

  const Kiln::InterfaceRef<Ost::FileImporter> media = OpenMedia("trimmed.wav");
  ASSERT_TRUE(media);
  // The factory must give the new file an importer of its own and not hand back the one already
  // open on the source.
  EXPECT_NE(media.Get(), source.Get());
  ASSERT_EQ(media->GetStreamCount(CL::kMediaType_Audio), 1u);
  EXPECT_EQ(media->GetStreamCount(CL::kMediaType_Video), 0u);
  Kiln::InterfaceRef<CL::ISource> audio;
  media->GetStreams(audio, CL::kMediaType_Audio, 0);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->GetDuration(), zepmediatypes::TickTime::SecondsToTime(1));
  EXPECT_EQ(media->GetOrigTime(), hour + zepmediatypes::TickTime::SecondsToTime(2));
  // Had the trim's start been added here as it is to the original time, this would be two seconds.
  EXPECT_EQ(media->GetAltTime(), zepmediatypes::kTime_Zero) << "a time of zero stays zero";
  EXPECT_EQ(media->GetOrigReel(), u"Reel 7");
  EXPECT_EQ(media->GetAltReel(), u"B-Roll");
  EXPECT_EQ(media->GetLogComment(), u"gulls");
}

}  // namespace
}  // namespace wftest
