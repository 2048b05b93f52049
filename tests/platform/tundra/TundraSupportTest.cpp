/*
 * Checks the table of suites through which plug-ins reach host functions, keyed by name and
 * version. The host registers a constant record of C functions, a plug-in acquires and releases
 * it, and the host unregisters it. The tests share one process-wide table, so each uses its own
 * suite names and removes what it registered. A failed acquire is expected to clear the caller's
 * pointer, and the last test runs registration and acquisition from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tundra/TundraSupport.h"
#include "support/StartCountChecks.h"

namespace {

using namespace Ost::TundraSupport;

// Tables as plug-ins see them: constant records of C functions.
struct DemoSuite {
  int (*Twice)(int);
};
int Twice(int v) { return 2 * v; }
int Thrice(int v) { return 3 * v; }
const DemoSuite kDemoV1{&Twice};
const DemoSuite kDemoV2{&Thrice};
// Calls the same function as kDemoV1 but is a separate object, so the tests tell the two apart by
// address.
const DemoSuite kDemoV2b{&Twice};

// How a plug-in reaches the calls: through plain C function pointers.
using AcquireFn = int32_t (*)(const char*, int32_t, const void**);
using ReleaseFn = int32_t (*)(const char*, int32_t);
// Initializing these pointers also makes the compiler check that the calls have the plain
// signatures above.
const AcquireFn kAcquire = &AcquireSuite;
const ReleaseFn kRelease = &ReleaseSuite;

// A non-null start value that is never dereferenced. If a failed acquire left the caller's pointer
// alone, this value would still be there and the null check would fail.
const void* const kGarbage = reinterpret_cast<const void*>(0x1234);

TEST(TundraSupport, StartCountNeverGoesBelowZero) {
  wftest::ExpectStartCountNeverGoesBelowZero(&Initialize, &Shutdown, &GetStartCount);
}

TEST(TundraSupport, SuitesAreFoundByNameAndVersion) {
  const char* kName = "Wrenfold Demo Suite";
  ASSERT_EQ(RegisterSuite(kName, 1, &kDemoV1), kNWNoError);
  ASSERT_EQ(RegisterSuite(kName, 2, &kDemoV2), kNWNoError);

  const void* table = kGarbage;
  ASSERT_EQ(kAcquire(kName, 1, &table), kNWNoError);
  // Version 1 doubles, giving 10, and version 2 triples, giving 15, so the result shows which
  // table was found.
  EXPECT_EQ(static_cast<const DemoSuite*>(table)->Twice(5), 10);
  ASSERT_EQ(kAcquire(kName, 2, &table), kNWNoError);
  EXPECT_EQ(static_cast<const DemoSuite*>(table)->Twice(5), 15);
  // Version 1 is not released at all, and the test can still unregister it further down.
  EXPECT_EQ(kRelease(kName, 2), kNWNoError);

  table = kGarbage;
  EXPECT_EQ(kAcquire(kName, 3, &table), kNWVersionNotFoundError);
  EXPECT_EQ(table, nullptr);
  table = kGarbage;
  EXPECT_EQ(kAcquire("Wrenfold Missing Suite", 1, &table), kNWSuiteNotFoundError);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(kAcquire("Wrenfold Demo", 1, &table), kNWSuiteNotFoundError);  // a prefix is another name
  EXPECT_EQ(kRelease(kName, 3), kNWVersionNotFoundError);
  EXPECT_EQ(kRelease("Wrenfold Missing Suite", 1), kNWSuiteNotFoundError);

  // The same name and version again replaces the table.
  ASSERT_EQ(RegisterSuite(kName, 2, &kDemoV2b), kNWNoError);
  ASSERT_EQ(kAcquire(kName, 2, &table), kNWNoError);
  EXPECT_EQ(table, &kDemoV2b);

  EXPECT_EQ(UnregisterSuite(kName, 2), kNWNoError);
  // Version 1 is still registered, so the name is known and the version is what is missing. Once
  // the last version goes, the same call answers that the suite is not found.
  EXPECT_EQ(kAcquire(kName, 2, &table), kNWVersionNotFoundError);
  EXPECT_EQ(UnregisterSuite(kName, 2), kNWVersionNotFoundError);
  EXPECT_EQ(kAcquire(kName, 1, &table), kNWNoError);
  EXPECT_EQ(UnregisterSuite(kName, 1), kNWNoError);
  EXPECT_EQ(kAcquire(kName, 1, &table), kNWSuiteNotFoundError);
  EXPECT_EQ(UnregisterSuite(kName, 1), kNWSuiteNotFoundError);
}

TEST(TundraSupport, BadParameters) {
  const void* table = kGarbage;
  EXPECT_EQ(RegisterSuite(nullptr, 1, &kDemoV1), kNWBadParameterError);
  EXPECT_EQ(RegisterSuite("", 1, &kDemoV1), kNWBadParameterError);
  EXPECT_EQ(RegisterSuite("Wrenfold Null Table Suite", 1, nullptr), kNWBadParameterError);
  // The refused registration must not leave the name behind.
  EXPECT_EQ(kAcquire("Wrenfold Null Table Suite", 1, &table), kNWSuiteNotFoundError);
  EXPECT_EQ(UnregisterSuite(nullptr, 1), kNWBadParameterError);
  EXPECT_EQ(UnregisterSuite("", 1), kNWBadParameterError);

  ASSERT_EQ(RegisterSuite("Wrenfold Param Suite", 1, &kDemoV1), kNWNoError);
  EXPECT_EQ(kAcquire("Wrenfold Param Suite", 1, nullptr), kNWBadParameterError);
  // The cast gives both list elements the type const char*; a bare nullptr would have a type of
  // its own and the list would not compile.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    // Set again for each name, because the previous round left the pointer null.
    table = kGarbage;
    EXPECT_EQ(kAcquire(name, 1, &table), kNWBadParameterError);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(kRelease(name, 1), kNWBadParameterError);
  }
  UnregisterSuite("Wrenfold Param Suite", 1);
}

TEST(TundraSupport, RegistrationKeepsItsOwnCopyOfTheName) {
  char name[] = "Wrenfold Copied Name Suite";
  ASSERT_EQ(RegisterSuite(name, 4, &kDemoV1), kNWNoError);
  // Overwrites the letters but keeps the closing zero. A registration that stored just the pointer
  // would now be known by a name made of x characters.
  std::memset(name, 'x', sizeof(name) - 1);
  const void* table = nullptr;
  // This literal is a different array from the one registered, so the match must be on content and
  // not on address.
  EXPECT_EQ(AcquireSuite("Wrenfold Copied Name Suite", 4, &table), kNWNoError);
  EXPECT_EQ(table, &kDemoV1);
  UnregisterSuite("Wrenfold Copied Name Suite", 4);
}

// Plug-ins acquire from their own threads while the host registers.
TEST(TundraSupport, ConcurrentRegistrationAndAcquisition) {
  const char* kShared = "Wrenfold Shared Suite";
  ASSERT_EQ(RegisterSuite(kShared, 1, &kDemoV1), kNWNoError);
  // Threads count their wrong answers here, and the main thread checks the total once after
  // joining.
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads run.
    threads.emplace_back([t, kShared, &wrongAnswers] {
      const std::string own = "Wrenfold Thread Suite " + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        // The round number serves as the version, so a thread's own suite is registered, found and
        // removed under a new key 500 times.
        if (RegisterSuite(own.c_str(), i, &kDemoV2) != kNWNoError) ++wrongAnswers;
        // The four even-numbered threads keep swapping the shared table, so the acquire below may
        // see either one, but never an error or a null pointer.
        if (t % 2 == 0) RegisterSuite(kShared, 1, (i % 2) ? &kDemoV1 : &kDemoV2b);
        const void* table = nullptr;
        if (AcquireSuite(kShared, 1, &table) != kNWNoError || (table != &kDemoV1 && table != &kDemoV2b))
          ++wrongAnswers;
        if (AcquireSuite(own.c_str(), i, &table) != kNWNoError || table != &kDemoV2) ++wrongAnswers;
        if (UnregisterSuite(own.c_str(), i) != kNWNoError) ++wrongAnswers;
      }
    });
  }
  // Joining comes before the total is read and before the locals the threads refer to go away.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
  const void* table = nullptr;
  // Every round removed what it registered, so no version is left and the name itself is unknown.
  EXPECT_EQ(AcquireSuite("Wrenfold Thread Suite 0", 0, &table), kNWSuiteNotFoundError);
  UnregisterSuite(kShared, 1);
}

}  // namespace
