#pragma once
// The library's self-test for the test registry: how long reading a reference WAV file through the
// importer factory takes, 64 frames at a time.
#include <memory>

#include "library/TimingStatistics.h"
#include "ostfoundation/KilnTest.h"

namespace Ost {

class ImporterTests {
 public:
  // Opens "TestFiles/Test.wav" beside the application's folders (the application's path cut after its
  // fourth separator from the end) and times ten rounds of reads over it, the first only to warm up,
  // into the context's trace. Without that file the test ends at once, neither passed nor reported.
  void Test_AudioRender(Kiln::TestContext& ioContext);

  const TimingStatistics& GetStatistics() const { return mStatistics; }

 private:
  TimingStatistics mStatistics;
};

// The suite "importer" with its case "AudioRender".
std::unique_ptr<Kiln::Test> RegisterImporterTests();

}  // namespace Ost
