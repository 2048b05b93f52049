#pragma once
// The component's test registry: components add their self-tests at start-up; a runner lists and
// runs them.
#include <memory>
#include <string>
#include <vector>

#include "ostfoundation/KilnTest.h"

namespace Ost::OstTests {

// Takes the test over. A test named like one already registered replaces it, so a component that
// starts again does not register its tests twice. A null test is ignored.
void AddTest(std::unique_ptr<Kiln::Test> test);
// Answers whether a test of that name was registered.
bool RemoveTest(const std::string& name);
void RemoveAllTests();

// Names of the registered tests, in the order they were added.
std::vector<std::string> GetTestNames();

// Runs every registered test (tests may add or remove tests meanwhile; the run keeps its list) and
// answers one result per test case, also recorded in the context.
std::vector<Kiln::TestResult> RunAll(Kiln::TestContext& context);

}  // namespace Ost::OstTests
