/*
 * Control interface of the test importer's media information: what it answers to the file-info (37),
 * get-prefs (38) and plug-in ID (57) selectors, set from tables. Reached with dlsym like the functions
 * of TestImporterControl.h. Each table is off until a test sets it; then it answers whether or not the
 * files handling of TestImporterFilesControl.h is on (which runs first and records what it saw).
 */
#ifndef WRENFOLD_TESTIMPORTER_INFO_CONTROL_H
#define WRENFOLD_TESTIMPORTER_INFO_CONTROL_H

#include "TestImporterControl.h"

/* What selector 37 does with the preferences block at byte 206. */
enum {
  kTestImporterInfoPrefs_Keep = 0,    /* leaves the host's block */
  kTestImporterInfoPrefs_Replace = 1, /* frees it and hands back a new KsNewPtr block of mPrefsBytes */
  kTestImporterInfoPrefs_Foreign = 2, /* frees it and hands back a pointer KsNewPtr did not make */
  kTestImporterInfoPrefs_Empty = 3    /* frees it and hands back a KsNewPtr block of 0 bytes */
};

enum { kTestImporterInfoPrefsBytes = 16, kTestImporterInfoMaxStreams = 16 };

/* One answer of selector 37. The record's fields are copied into the host's record, except those the
 * host owns (importer ID at 46, private data at 198, preferences at 206, file index at 215, session
 * ID at 732, high memory at 737). */
typedef struct TestImporterInfoStream {
  int32_t mAnswer; /* the SDK number: kImpErr_MoreStreams, kImpErr_LastStream, 0 or a failure */
  ksFileInfoRecord mRecord;
  int32_t mPrefsMode; /* kTestImporterInfoPrefs_* */
  uint32_t mPrefsSize;
  uint8_t mPrefsBytes[kTestImporterInfoPrefsBytes];
} TestImporterInfoStream;

/* The two get-prefs calls. A call with no buffer is the sizing call: it writes mSizingLength and
 * answers mSizingAnswer. A call with a buffer fills it with mBytes (no more than the length the host
 * gave), writes mLength and answers mAnswer. */
typedef struct TestImporterPrefsScript {
  int32_t mSizingLength;
  int32_t mSizingAnswer;
  int32_t mLength;
  int32_t mAnswer;
  uint8_t mBytes[kTestImporterInfoPrefsBytes];
} TestImporterPrefsScript;

/* Forgets every table and what was seen. */
typedef void (*TestImporterInfo_ResetFunc)(void);
/* The answer of selector 37 for each file index (byte 215); an index past the end uses the last entry.
 * A count of 0 turns the table off. */
typedef void (*TestImporterInfo_SetStreamsFunc)(const TestImporterInfoStream* streams, int32_t count);
/* The file-info record of the last call as the host filled it. Answers 0 when 37 never came. */
typedef int32_t (*TestImporterInfo_GetInfoSeenFunc)(ksFileInfoRecord* seen);
/* Selector 38 from now on; null turns it off. */
typedef void (*TestImporterInfo_SetPrefsFunc)(const TestImporterPrefsScript* script);
/* The get-prefs records of the sizing and the real call as the host filled them; answers a bit for
 * each that came (1 sizing, 2 real). */
typedef int32_t (*TestImporterInfo_GetPrefsSeenFunc)(ksGetPrefsRecord* sizing, ksGetPrefsRecord* real);
/* Selector 57 writes these bytes (at most 37, a terminator only if given) and answers the number. */
typedef void (*TestImporterInfo_SetPluginIDFunc)(const char* bytes, int32_t size, int32_t answer);
/* The path of the last selector 57, zero-terminated, cut to kTestImporterPathCapacity. */
typedef void (*TestImporterInfo_GetPluginIDPathFunc)(ksUTF16Char* path);

#endif /* WRENFOLD_TESTIMPORTER_INFO_CONTROL_H */
