// Refreshes (of the file and of the whole importer), clones, resource releases and deferred requests
// from 8 threads over 16 file importers whose files change on disk meanwhile; runs under
// ThreadSanitizer too.
#include <atomic>
#include <random>
#include <thread>

#include "FileImporterRefreshFixture.h"

namespace wftest {
namespace {

constexpr int kThreads = 8;
constexpr int kImporters = 16;
constexpr int kRoundsPerThread = 60;

class DeferredProcessingStressTest : public FileImporterRefreshFixture {};

TEST_F(DeferredProcessingStressTest, RefreshesClonesAndRequestsOnManyThreadsWhileFilesChange) {
  Deferred().SetScript(2, 0.5f, 0);
  std::vector<Kiln::InterfaceRef<Ost::FileImporter>> importers;
  std::vector<UTF16String> paths;
  for (int i = 0; i < kImporters; ++i) {
    const std::string name = "clip" + std::to_string(i) + ".tmv";
    mDir.WriteText(name, "test media");
    paths.push_back(mDir.UTF16(name));
    mReader.Answer(paths.back(), {0, IdentifiedPacket("xmp.did:" + std::to_string(i), "xmp.iid:1")});
    mMedia = paths.back();
    importers.push_back(OpenFile());
    ASSERT_TRUE(importers.back()) << name;
  }

  std::atomic<int> failures{0};
  auto work = [&](int seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int round = 0; round < kRoundsPerThread; ++round) {
      const int which = static_cast<int>(random() % kImporters);
      Ost::FileImporter& importer = *importers[which];
      Ost::MetadataMap metadata;
      switch (random() % 7) {
        case 0: {  // the file changes: a new time, sometimes new XMP
          const timespec times[2] = {{static_cast<time_t>(1000000 + random() % 100000), 0},
                                     {static_cast<time_t>(1000000 + random() % 100000), 0}};
          utimensat(AT_FDCWD, zepcore::UTF16ToUTF8(paths[which]).c_str(), times, 0);
          if (random() % 2)
            mReader.Answer(paths[which], {0, IdentifiedPacket("xmp.did:" + std::to_string(which),
                                                              "xmp.iid:" + std::to_string(random() % 3))});
          break;
        }
        case 1:
        case 2: {
          const Kiln::SInt32 result = importer.RefreshFile(paths[which], CL::BinaryData(), metadata);
          if (result < 0) failures.fetch_add(1);
          break;
        }
        case 3: {
          Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> clone;
          importer.CloneImporter(clone, "Stress.Origin");
          if (!clone) failures.fetch_add(1);
          break;
        }
        case 4:
          importer.ReleaseResources(0, 0, random() % 2 == 0);
          break;
        case 5:  // what a refresh message does: the clone is dropped and the files read again
          importer.Refresh();
          break;
        default:
          importer.QueueDeferredProcessing(0, 0);
          break;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t + 1);
  for (std::thread& thread : threads) thread.join();
  DrainDeferredQueue();
  DrainDeferredQueue();

  // No file went missing, so every refresh and every clone succeeded.
  EXPECT_EQ(failures.load(), 0);
  for (const Kiln::InterfaceRef<Ost::FileImporter>& importer : importers)
    EXPECT_EQ(importer->GetStreamCount(CL::kMediaType_Video), 1u);
  importers.clear();
}

}  // namespace
}  // namespace wftest
