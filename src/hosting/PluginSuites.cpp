/*
 * Gives the plug-in runtime the address of one constant table holding the suite acquire and
 * release functions.
 */
#include "hosting/PluginSuites.h"

#include <wrenfold/plugin/WrenfoldImporter.h>

#include "tundra/TundraSupport.h"

namespace Ost {
namespace {
const ksBasicSuite kBasicSuite = {&TundraSupport::AcquireSuite, &TundraSupport::ReleaseSuite};
}  // namespace

void InstallBasicSuite() { KsSetBasicSuite(&kBasicSuite); }

}  // namespace Ost
