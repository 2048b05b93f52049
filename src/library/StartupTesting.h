#pragma once
// Hooks for the tests of the library's start-up and shut-down.
#include <string>
#include <vector>

namespace Wrenfold::Testing {

// The steps of the first start-up and of the last shut-down, in the order they run.
std::vector<std::string> GetFirstStartupStepNames();
std::vector<std::string> GetLastShutdownStepNames();

// The next first start-up throws std::runtime_error right after the named step. An empty name
// clears the request.
void FailFirstStartupAfterStep(const std::string& inStepName);
// The next last shut-down throws std::runtime_error out of the named step, right after it ran.
void FailLastShutdownAfterStep(const std::string& inStepName);

}  // namespace Wrenfold::Testing
