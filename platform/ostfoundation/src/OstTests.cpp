/*
 * Keeps one process-wide list of tests, looked up by name, and runs them in list order. The lock
 * covers the list, not the running: RunAll copies the shared pointers and releases the lock first.
 * A test may therefore add or remove tests while it runs, and the change shows in the next run,
 * not the current one.
 */
#include "ostfoundation/OstTests.h"

#include <algorithm>

#include "kiln/CriticalSection.h"

namespace Ost::OstTests {

namespace {
struct Registry {
  Kiln::CriticalSection mLock;
  // Shared so that a run keeps its tests alive while they are removed or replaced.
  std::vector<std::shared_ptr<Kiln::Test>> mTests;
};

// Never destroyed: the tests' code lives in other libraries, which may be gone at exit.
Registry& TheRegistry() {
  static Registry* sRegistry = new Registry;
  return *sRegistry;
}
}  // namespace

void AddTest(std::unique_ptr<Kiln::Test> test) {
  if (!test) return;
  std::shared_ptr<Kiln::Test> shared(std::move(test));
  std::shared_ptr<Kiln::Test> replaced;  // destroyed after the lock is released
  Registry& registry = TheRegistry();
  Kiln::CriticalSectionLock lock(registry.mLock, "OstTests::AddTest");
  // A test of the same name is replaced in its place, so the order holds: adding B again to A, B,
  // C leaves it second.
  auto it = std::find_if(registry.mTests.begin(), registry.mTests.end(),
                         [&](const auto& t) { return t->GetName() == shared->GetName(); });
  if (it != registry.mTests.end()) {
    replaced = std::move(*it);
    *it = std::move(shared);
  } else {
    registry.mTests.push_back(std::move(shared));
  }
}

// Returns false when no test has the name; a test in the middle of a run is dropped from the list
// but still finishes.
bool RemoveTest(const std::string& name) {
  std::shared_ptr<Kiln::Test> removed;  // destroyed after the lock is released
  Registry& registry = TheRegistry();
  Kiln::CriticalSectionLock lock(registry.mLock, "OstTests::RemoveTest");
  auto it = std::find_if(registry.mTests.begin(), registry.mTests.end(),
                         [&](const auto& t) { return t->GetName() == name; });
  if (it == registry.mTests.end()) return false;
  removed = std::move(*it);
  registry.mTests.erase(it);
  return true;
}

void RemoveAllTests() {
  std::vector<std::shared_ptr<Kiln::Test>> removed;
  Registry& registry = TheRegistry();
  Kiln::CriticalSectionLock lock(registry.mLock, "OstTests::RemoveAllTests");
  // The list is emptied under the lock, while the tests are destroyed after it, as removed was
  // declared earlier.
  removed.swap(registry.mTests);
}

std::vector<std::string> GetTestNames() {
  Registry& registry = TheRegistry();
  Kiln::CriticalSectionLock lock(registry.mLock, "OstTests::GetTestNames");
  std::vector<std::string> names;
  for (const auto& test : registry.mTests) names.push_back(test->GetName());
  return names;
}

std::vector<Kiln::TestResult> RunAll(Kiln::TestContext& context) {
  std::vector<std::shared_ptr<Kiln::Test>> tests;
  {
    Registry& registry = TheRegistry();
    Kiln::CriticalSectionLock lock(registry.mLock, "OstTests::RunAll");
    tests = registry.mTests;
  }
  // The context may already hold results, and a suite can add several or none, so the new ones are
  // found by position. With 3 results before and 2 added, first is 3 and the last 2 are returned.
  const size_t first = context.GetResults().size();
  for (const auto& test : tests) Kiln::RunTest(*test, context);
  return {context.GetResults().begin() + static_cast<std::ptrdiff_t>(first), context.GetResults().end()};
}

}  // namespace Ost::OstTests
