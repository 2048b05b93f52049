// The last reference to an importer dropped on a worker while the main thread delivers it a message:
// the delivery must never meet an importer whose derived parts are being destroyed.
#include <atomic>
#include <thread>

#include "ImporterTestFixture.h"
#include "ost/ImporterMessages.h"

namespace wftest {
namespace {

using ImporterDestructionTest = ImporterFixture;

TEST_F(ImporterDestructionTest, ALastReleaseOnAWorkerWaitsForTheMainThreadsDelivery) {
  constexpr int kRounds = 100;
  // After the last reference went, the delivery looks this often for the destructor having begun; a
  // sound importer is not destroyed while its delivery runs, however long it looks.
  constexpr int kLooks = 200;
  int destroyedDuringDelivery = 0;
  int delivered = 0;
  for (int round = 0; round < kRounds; ++round) {
    Kiln::InterfaceRef<TestMediaImporter> importer = TestMediaImporter::Make();
    const Kiln::ImmutableString station = StationOf(*importer);
    const Kiln::WeakReference<> weak = Kiln::MakeWeakReference(importer);
    std::atomic<bool> inDelivery{false};
    std::atomic<bool> destroying{false};
    bool sawDestroying = false;
    importer->mOnDestroy = [&] { destroying = true; };
    importer->mOnDelivery = [&] {
      if (inDelivery.exchange(true)) return;
      inDelivery.notify_all();
      // The worker drops the last reference now; wait until it has.
      while (!weak.IsExpired()) std::this_thread::yield();
      for (int i = 0; i < kLooks && !destroying; ++i) std::this_thread::yield();
      sawDestroying = destroying;
      ++delivered;
    };
    // Both kinds of message the importer handles, each first in turn.
    if (round % 2 == 0) {
      Kiln::StationUtils::PostMessageToUIThread(station, Ost::RefreshMediaMessage());
      Kiln::StationUtils::PostMessageToUIThread(station, Ost::IndexingRefreshMessage());
    } else {
      Kiln::StationUtils::PostMessageToUIThread(station, Ost::IndexingRefreshMessage());
      Kiln::StationUtils::PostMessageToUIThread(station, Ost::RefreshMediaMessage());
    }
    std::thread worker([last = std::move(importer), &inDelivery]() mutable {
      inDelivery.wait(false);
      last = nullptr;
    });
    Kiln::StationUtils::FlushPostedMessagesOnUIThread();
    worker.join();
    EXPECT_TRUE(destroying) << round;
    destroyedDuringDelivery += sawDestroying;
  }
  EXPECT_EQ(delivered, kRounds);
  EXPECT_EQ(destroyedDuringDelivery, 0);
}

}  // namespace
}  // namespace wftest
