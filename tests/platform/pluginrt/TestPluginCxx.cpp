// The same header from C++, with the longer form of the "IMPT" resource.
#include <wrenfold/plugin/WrenfoldImporter.h>

WF_DECLARE_IMPT_RESOURCE(0x01, 0x00, 0x44, 0x33, 0x22, 0x11);

int32_t xImportEntry(int32_t inSelector, ksImportHostRecord* inHost, intptr_t inParam1, intptr_t) {
  if (inSelector != kImpSel_Startup) return kImpErr_Unsupported;
  auto* info = reinterpret_cast<ksImportInfoRecord*>(inParam1);
  const ksClassDataFuncs* classData = inHost->mCallbacks->mClassDataFuncs;
  static int sState = 0;
  if (classData->mSetClassData(info->mDrawType, &sState) != kImpErr_None) return kImpErr_OutOfMemory;
  info->mPriority = -1;
  return kImpErr_None;
}
