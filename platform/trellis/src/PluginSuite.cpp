/*
 * Hands every caller the address of one static record that points to sUtilityFuncs.
 */
#include "trellis/PluginSuite.h"

namespace Ost {
namespace {
PluginUtilityFuncs sUtilityFuncs{};
PluginSuiteRecord sSuiteRecord{0, nullptr, nullptr, nullptr, &sUtilityFuncs};
}  // namespace

PluginSuiteRecord* GetPluginSuitePtr() { return &sSuiteRecord; }

}  // namespace Ost
