/*
 * Measures how long audio reads through the importer factory take: it opens a WAV file, goes from
 * media information to media, stream and audio source, and times each small read. The samples
 * gather in mStatistics, which is emptied after the warm-up round, then gives the mean and, once
 * trimmed, the report. The registration function wraps the method in a suite for the test runner.
 */
#include "library/ImporterTests.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "audio/SyntheticAudioSource.h"
#include "calder/MediaTypes.h"
#include "harrow/Media.h"
#include "hosting/ImporterFactory.h"
#include "kiln/Application.h"
#include "kiln/Exceptions.h"
#include "sonnet/AudioSource.h"
#include "zepcore/HighPrecisionTime.h"

namespace Ost {
namespace {

constexpr const char* kTestFile = "Src/TestCode/Win/ImporterTests";
constexpr const char* kTestName = "Ost::ImporterTests::Test_AudioRender";
constexpr int64_t kFramesPerRead = 64;
constexpr int kRounds = 10;

// Time critical (15) or normal (0), as far as the process may: a nice value for this thread.
void SetThreadPriority(int inPriority) {
  // On Linux, setpriority with a thread ID changes that thread alone. A nice value below 0
  // normally needs a privilege; a refusal is ignored and the test runs on at the priority it had.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, thread, inPriority >= 15 ? -20 : 0);
}

UTF16String TestFilePath() {
  UTF16String path = Kiln::Application::Instance().GetApplicationPath();
  size_t cut = path.size();
  int separators = 0;
  // Walks back one separator per turn: "/a/b/c/d/app" is cut after "/a/", which gives
  // "/a/TestFiles/Test.wav". The test of cut against 0 keeps the unsigned cut - 1 from wrapping
  // around.
  while (separators < 4 && cut > 0) {
    const size_t at = path.rfind(u'/', cut - 1);
    if (at == UTF16String::npos) break;
    cut = at;
    ++separators;
  }
  if (separators == 4) path.resize(cut + 1);
  return path + u"TestFiles/" + u"Test.wav";
}

}  // namespace

void ImporterTests::Test_AudioRender(Kiln::TestContext& ioContext) {
  mStatistics.Reserve(50000);
  const Kiln::InterfaceRef<ImporterFactory> factory = Kiln::QueryConcrete<ImporterFactory>(ImporterFactory::Create());
  if (!factory) throw Kiln::NullInterfaceException();

  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  bool poolFlag = false;
  CL::BinaryData prefs;
  MetadataMap metadata;
  if (factory->CreateMediaInfo(TestFilePath(), zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kFrameRate_Audio32000,
                               FrameRect{0, 0, 640, 480}, zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, info,
                               prefs, metadata, false, false) < 0 ||
      !info)
    return;

  Kiln::InterfaceRef<HW::Deprecated::IMedia> media;
  const Kiln::SInt32 result = HW::Deprecated::MediaFactory::CreateFileMedia(info, zepmediatypes::kFrameRate_VideoNTSC, media);
  if (result < 0) Kiln::ThrowTestFailure("Kiln::ResultSucceeded(result)", kTestFile, kTestName);
  if (!media) Kiln::ThrowTestFailure("media != NULL", kTestFile, kTestName);

  const Kiln::InterfaceRef<HW::IStream> stream(media->GetStream(CL::kMediaType_Audio));
  // Without an audio stream this is an empty reference, so nothing null is dereferenced here and
  // the check of source below decides.
  const Kiln::InterfaceRef<CL::ISource> streamSource = stream ? stream->GetSource() : Kiln::InterfaceRef<CL::ISource>();
  const Kiln::InterfaceRef<SN::IAudioSource> source(streamSource);
  if (!source) throw Kiln::NullInterfaceException();
  SN::AudioBuffer buffer(16, true);
  buffer.Init(GetChannelCountForChannelType(static_cast<Kiln::SInt32>(source->GetChannelType())), kFramesPerRead);
  const zepmediatypes::FrameRate rate = source->GetFrameRate();
  const zepmediatypes::TickTime duration = streamSource->GetDuration();

  SetThreadPriority(15);
  for (int round = 0; round < kRounds; ++round) {
    // Steps by 64 frames until the duration is reached: one second at 48000 Hz takes about 750
    // reads. The last read may extend past the end.
    for (zepmediatypes::TickTime time; time < duration;) {
      // The clock is read directly around GetAudio, so storing the sample and advancing the time
      // are not measured.
      const uint64_t start = zepcore::utility::HighPrecisionTime::GetTickCount();
      source->GetAudio(CL::BinaryData(), buffer, time, false);
      mStatistics.AddSample(static_cast<int64_t>(zepcore::utility::HighPrecisionTime::GetTickCount() - start));
      time.AddFrames(kFramesPerRead, rate);
    }
    // The first round only warms the caches up.
    if (round == 0) mStatistics.Clear();
  }
  SetThreadPriority(0);
  // The mean is written before the outliers go, so it covers the samples of all nine kept rounds,
  // while the report that follows describes the trimmed set.
  ioContext.TraceOut() << "The average search time was " << mStatistics.GetMeanSeconds() << "\n";
  mStatistics.RemoveOutliers(0.9);
  mStatistics.Report(ioContext.TraceOut());
}

std::unique_ptr<Kiln::Test> RegisterImporterTests() {
  auto suite = std::make_unique<Kiln::TestSuite>("importer");
  suite->AddTest(std::make_unique<Kiln::TestCase<ImporterTests>>("AudioRender", &ImporterTests::Test_AudioRender));
  return suite;
}

}  // namespace Ost
