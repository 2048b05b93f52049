/*
 * Control interface of the test importer plug-in. Tests reach these functions with dlsym on the
 * library the host loaded (dlopen of the same path with RTLD_NOLOAD), set what the plug-in answers
 * before a call and read back what it saw.
 */
#ifndef WRENFOLD_TESTIMPORTER_CONTROL_H
#define WRENFOLD_TESTIMPORTER_CONTROL_H

#include <wrenfold/plugin/WrenfoldImporter.h>

/* The draw type of the 4-byte and the 6-byte "IMPT" resource. */
#define TESTIMPORTER_DRAW_TYPE 0x57465453u /* 'WFTS' */
/* The draw type of the second sample importer. */
#define TESTIMPORTER2_DRAW_TYPE 0x57465432u /* 'WFT2' */

enum {
  kTestImporterFault_None = 0,
  kTestImporterFault_NullWrite = 1, /* a store through a null pointer: SIGSEGV */
  kTestImporterFault_Throw = 2      /* a C++ exception out of the entry point */
};

enum { kTestImporterMaxSelector = 64, kTestImporterLogCapacity = 4096, kTestImporterPathCapacity = 1024 };

/* Forgets every setting and the call log. */
typedef void (*TestImporter_ResetFunc)(void);
/* What the plug-in answers for a selector from now on. */
typedef void (*TestImporter_SetAnswerFunc)(int32_t selector, int32_t answer);
/* Every call of the selector faults in the given way (kTestImporterFault_None stops it). */
typedef void (*TestImporter_SetFaultFunc)(int32_t selector, int32_t fault);
/* Faulting calls wait until this many of them have arrived (at most a few seconds), then fault. */
typedef void (*TestImporter_SetFaultRendezvousFunc)(int32_t callers);
/* The selectors received, in order; answers the number written (at most capacity). */
typedef int32_t (*TestImporter_GetCallLogFunc)(int32_t* selectors, int32_t capacity);
typedef void (*TestImporter_ClearCallLogFunc)(void);
/* Capabilities the plug-in writes into the import-info record at its start: every field of the
 * given record except the draw type and the name-buffer pointer. */
typedef void (*TestImporter_SetCapabilitiesFunc)(const ksImportInfoRecord* capabilities);
/* The formats selector 14 lists, index by index (301 after the last); forgets the sub-types. A
 * reset restores the variant's own list (none, or the sample set). An answer set for selector 14
 * replaces the list for every index. */
typedef void (*TestImporter_SetFormatsFunc)(const ksIndFormatRecord* formats, int32_t count);
/* The block selector 54 hands out for a file type: the entries followed by extraBytes zero bytes.
 * Types without a block get none. An answer set for selector 54 replaces the block. */
typedef void (*TestImporter_SetSubTypesFunc)(uint32_t fileType, const ksSubTypeEntry* entries, int32_t count,
                                             uint32_t extraBytes);
/* The accelerator-handler name the plug-in writes into the host's buffer at its start. */
typedef void (*TestImporter_SetAcceleratorNameFunc)(const ksUTF16Char* name);
/* The import-info record as the host handed it at the last start, before the plug-in changed it. */
typedef void (*TestImporter_GetLastStartRecordFunc)(ksImportInfoRecord* record);
/* The host record of the last call. */
typedef void (*TestImporter_GetLastHostRecordFunc)(ksImportHostRecord* record);
/* The two parameter words of the last call of a selector; answers 0 when it never came. */
typedef int32_t (*TestImporter_GetLastParamsFunc)(int32_t selector, intptr_t* p1, intptr_t* p2);
/* The two paths of the last reattach call, zero-terminated, cut to kTestImporterPathCapacity. */
typedef void (*TestImporter_GetReattachPathsFunc)(ksUTF16Char* oldPath, ksUTF16Char* newPath);
/* Faults at once, outside any call of the host. */
typedef void (*TestImporter_CrashNowFunc)(void);

#endif /* WRENFOLD_TESTIMPORTER_CONTROL_H */
