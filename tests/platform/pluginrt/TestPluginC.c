/* A minimal importer plug-in in plain C: keeps the SDK header valid C and exercises the runtime
 * from the plug-in's side. */
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <string.h>

#define TEST_DRAW_TYPE 0x43504C47u /* 'GLPC' little-endian */

WF_DECLARE_IMPT_DRAW_TYPE(TEST_DRAW_TYPE);

static int sStarts = 0;

/* Counts starts in its class data, so the host sees the data survive between calls. */
static int32_t Startup(const ksImportHostRecord* host, ksImportInfoRecord* info) {
  static const ksUTF16Char kName[] = {'C', 'P', 'l', 'u', 'g', 0};
  const ksClassDataFuncs* classData;
  int* starts;
  if (host == NULL || host->mInterfaceVersion != kImportHostInterfaceVersion) return kImpErr_Unsupported;
  classData = host->mCallbacks->mClassDataFuncs;
  starts = (int*)classData->mGetClassData(info->mDrawType);
  if (starts == NULL) {
    if (classData->mSetClassData(info->mDrawType, &sStarts) != kImpErr_None) return kImpErr_OutOfMemory;
    starts = (int*)classData->mGetClassData(info->mDrawType);
  }
  info->mPriority = ++*starts;
  info->mCanCopy = 1;
  memcpy(info->mAcceleratorHandlerName, kName, sizeof kName);
  return kImpResult_StartupCacheable;
}

static int32_t GetSubTypes(int32_t fileType, char** outBlock) {
  ksSubTypeEntry* entries;
  int i;
  *outBlock = KsNewPtr((uint32_t)(2 * sizeof(ksSubTypeEntry)));
  if (*outBlock == NULL) return kImpErr_OutOfMemory;
  memset(*outBlock, 0, 2 * sizeof(ksSubTypeEntry));
  entries = (ksSubTypeEntry*)*outBlock;
  for (i = 0; i < 2; ++i) {
    entries[i].mSubType = (uint32_t)fileType + (uint32_t)i;
    entries[i].mName[0] = (ksUTF16Char)('a' + i);
  }
  return kImpErr_None;
}

int32_t xImportEntry(int32_t inSelector, ksImportHostRecord* inHost, intptr_t inParam1, intptr_t inParam2) {
  switch (inSelector) {
    case kImpSel_Startup:
      return Startup(inHost, (ksImportInfoRecord*)inParam1);
    case kImpSel_GetSubTypes:
      return GetSubTypes((int32_t)inParam1, (char**)inParam2);
    case kImpSel_Shutdown:
      return kImpErr_None;
    default:
      return kImpErr_Unsupported;
  }
}
