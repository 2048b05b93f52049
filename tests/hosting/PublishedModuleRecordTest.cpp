#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "hosting/PublishedModuleRecord.h"

namespace wftest {
namespace {

using Ost::PublishedModuleRecord;

// Publication n sets every part of the record to n, so a record mixed from two publications shows.
void PublishNumber(PublishedModuleRecord& ioPublished, Kiln::UInt32 inNumber) {
  ioPublished.Publish([&](PublishedModuleRecord::Record& ioRecord) {
    ioRecord.mDrawType = inNumber;
    ioRecord.mImportInfo.mPriority = static_cast<Kiln::SInt32>(inNumber);
    ioRecord.mHandlerName[0] = static_cast<char16_t>(u'a' + inNumber % 26);
    ioRecord.mFileDescs.assign(inNumber % 7, Ost::FileDesc{});
  });
}

// The first record, published before any number, is all zeros.
bool IsWhole(const PublishedModuleRecord::Record& inRecord) {
  const Kiln::UInt32 n = inRecord.mDrawType;
  const char16_t name = n == 0 ? u'\0' : static_cast<char16_t>(u'a' + n % 26);
  return inRecord.mImportInfo.mPriority == static_cast<Kiln::SInt32>(n) &&
         inRecord.mHandlerName[0] == name && inRecord.mFileDescs.size() == n % 7 &&
         inRecord.mImportInfo.mAcceleratorHandlerName == inRecord.mHandlerName.data();
}

TEST(PublishedModuleRecordTest, ARecordHeldStaysAsItWasAfterLaterPublications) {
  PublishedModuleRecord published;
  EXPECT_EQ(published.Get().mDrawType, 0u);
  EXPECT_EQ(published.Get().mImportInfo.mAcceleratorHandlerName, published.Get().mHandlerName.data());
  PublishNumber(published, 5);
  const PublishedModuleRecord::Record& held = published.Get();
  PublishNumber(published, 9);
  EXPECT_EQ(held.mDrawType, 5u);
  EXPECT_TRUE(IsWhole(held));
  EXPECT_EQ(published.Get().mDrawType, 9u);
  // A change starts from the current record: what it leaves alone stays.
  published.Publish([](PublishedModuleRecord::Record& ioRecord) { ioRecord.mDrawType = 9; });
  EXPECT_TRUE(IsWhole(published.Get()));
}

// Readers read while two writers publish, all let go at once: every record a reader sees is one
// whole publication, and the numbers a reader sees from one writer never go back.
TEST(PublishedModuleRecordTest, ReadersSeeWholeRecordsWhileOthersPublish) {
  constexpr int kReaders = 4;
  constexpr Kiln::UInt32 kPublications = 500;
  PublishedModuleRecord published;
  std::latch start(kReaders + 2);
  std::atomic<int> writersDone{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (Kiln::UInt32 i = 1; i <= kPublications; ++i) PublishNumber(published, i * 2 + w);
      ++writersDone;
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      Kiln::UInt32 last[2] = {0, 0};
      do {
        const PublishedModuleRecord::Record& record = published.Get();
        if (!IsWhole(record)) ++torn;
        const Kiln::UInt32 writer = record.mDrawType % 2;
        if (record.mDrawType != 0 && record.mDrawType < last[writer]) ++torn;
        if (record.mDrawType != 0) last[writer] = record.mDrawType;
      } while (writersDone.load() < 2);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(IsWhole(published.Get()));
}

}  // namespace
}  // namespace wftest
