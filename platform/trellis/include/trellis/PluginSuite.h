#pragma once
// The plug-in suite record handed to importer plug-ins in the host record. Only the utility table at
// byte 28 and its file-filter entry at byte 64 are used by this host; the other fields stay null.
#include <cstddef>
#include <cstdint>

namespace Ost {

// Copies the host's file filter of a kind into the plug-in's buffer.
using PluginFileFilterCallback = int (*)(uint32_t inKind, char* ioBuffer, uint32_t inSize);

#pragma pack(push, 1)
struct PluginUtilityFuncs {
  void* mReserved[8];
  PluginFileFilterCallback mFileFilterCallback;  // installed by the host's start-up
};

struct PluginSuiteRecord {
  int32_t mReserved0;
  void* mReserved4;
  void* mReserved12;
  void* mReserved20;
  PluginUtilityFuncs* mUtilityFuncs;
};
#pragma pack(pop)

static_assert(offsetof(PluginUtilityFuncs, mFileFilterCallback) == 64);
static_assert(sizeof(PluginUtilityFuncs) == 72);
static_assert(offsetof(PluginSuiteRecord, mUtilityFuncs) == 28);
static_assert(sizeof(PluginSuiteRecord) == 36);

// The one record of the process, in static storage, with its utility table attached.
PluginSuiteRecord* GetPluginSuitePtr();

}  // namespace Ost
