/*
 * Control interface of the test importer's media files: what it does with the open, close, release,
 * file-info, get-prefs, file, reader-create and date-time selectors, and what it saw of them. Reached
 * with dlsym like the functions of TestImporterControl.h.
 *
 * Selector 39 opens the path of its open record (p2) for real (read-only, or read-write when the
 * record asks) and writes a file reference of its own through p1, a new one for every open; 8 closes
 * the file again; both keep the private data, which 39 makes when it gets none and 9 releases.
 * Selectors 5 (p1), 8 (*p1), 37 and 42 to 44 (the file record) name a file: one that is not open
 * counts as an unopened-file call. A selector whose answer was set to a failure
 * (TestImporter_SetAnswer) does none of this, except 37, which writes its record whatever it answers.
 *
 * All of this is off until TestImporterFiles_SetEnabled(1): before that the plug-in only records the
 * parameter words of these selectors, as for any other, so tests may pass words that are no records.
 */
#ifndef WRENFOLD_TESTIMPORTER_FILES_CONTROL_H
#define WRENFOLD_TESTIMPORTER_FILES_CONTROL_H

#include "TestImporterControl.h"

/* What selector 39 answers when the file cannot be opened. */
enum { kTestImporterErr_OpenFailed = 7 };

/* How selector 37 writes the name text at byte 220. */
enum {
  kTestImporterName_None = 0,      /* leaves the field zero */
  kTestImporterName_Text = 1,      /* the text, zero-terminated */
  kTestImporterName_FillField = 2  /* all 256 units non-zero, and the bytes after the field too */
};

/* How selector 38 hands out a new path at file-record byte 28 (when it answers 0 or 17). */
enum {
  kTestImporterNewPath_None = 0,
  kTestImporterNewPath_Text = 1,        /* a KsNewPtr block with the text and its terminator */
  kTestImporterNewPath_Unterminated = 2, /* a KsNewPtr block exactly as long as the text, no terminator */
  kTestImporterNewPath_Foreign = 3      /* a pointer KsNewPtr did not make */
};

/* The reader that selector 46 hands out (when it answers 0). */
enum {
  kTestImporterReader_Normal = 0,
  kTestImporterReader_NullEntry = 1, /* answers success but writes no entry point */
  kTestImporterReader_ZeroHandle = 2 /* answers success with an entry point and a handle of 0 */
};

enum { kTestImporterPrefsBytes = 64, kTestImporterReaderLogCapacity = 256 };

/* The file record of the last call of a selector, as the plug-in received it. */
typedef struct TestImporterFileRecordSeen {
  int32_t mSeen;
  void* mHostRef;
  int32_t mFileType;
  int64_t mFileRef;
  ksUTF16Char mPath[kTestImporterPathCapacity]; /* cut to the capacity */
  uint8_t mReserved36[4];                       /* bytes 36 to 39; only read for 37 and 42 to 44 */
} TestImporterFileRecordSeen;

/* The host's fields of the last file-info record, before the plug-in wrote it. */
typedef struct TestImporterInfoSeen {
  int32_t mSeen;
  int32_t mImporterID;
  void* mPrivateData;
  const char* mPrefs;
  uint32_t mPrefsSize; /* KsGetPtrSize of mPrefs */
  uint8_t mPrefsBytes[kTestImporterPrefsBytes];
  uint32_t mFileIndex;
  uint8_t mHighMemUsage;
} TestImporterInfoSeen;

/* The last reader-create record as the host filled it. */
typedef struct TestImporterCreateSeen {
  int32_t mSeen;
  void* mPrivateData;
  void* mInstanceData;
} TestImporterCreateSeen;

/* Forgets the files settings, what was seen and the unopened-file calls, and turns the file handling
 * off. Open files and private data stay counted. */
typedef void (*TestImporterFiles_ResetFunc)(void);
typedef void (*TestImporterFiles_SetEnabledFunc)(int32_t enabled);
/* Files selector 39 has open now, and private data blocks not released by 9. */
typedef int32_t (*TestImporterFiles_GetOpenFileCountFunc)(void);
/* The most files open at once since the last reset (which starts it at the files open then). */
typedef int32_t (*TestImporterFiles_GetMostOpenFileCountFunc)(void);
/* Calls about a file reference the plug-in has not open (never opened, or closed since). */
typedef int32_t (*TestImporterFiles_GetUnopenedFileCallCountFunc)(void);
typedef int32_t (*TestImporterFiles_GetLivePrivateDataCountFunc)(void);
/* Calls that passed private data the plug-in never made (or already released); a close without
 * private data while the plug-in makes none is no such call. */
typedef int32_t (*TestImporterFiles_GetBadPrivateDataCountFunc)(void);
/* Whether selector 39 leaves the private data null instead of making a block. */
typedef void (*TestImporterFiles_SetNoPrivateDataFunc)(int32_t noPrivateData);
/* Extra memory selector 39 reports at byte 56. */
typedef void (*TestImporterFiles_SetExtraMemoryFunc)(uint64_t bytes);
/* What selector 37 writes: the name (kTestImporterName_*), the high-memory flag at 737, and whether it
 * replaces the private data at 198 with a new block (releasing the old one). */
typedef void (*TestImporterFiles_SetInfoFunc)(int32_t nameMode, const ksUTF16Char* name, uint8_t highMemUsage,
                                              int32_t replacePrivateData);
typedef void (*TestImporterFiles_GetInfoSeenFunc)(TestImporterInfoSeen* seen);
/* The new path of selector 38 (kTestImporterNewPath_*). */
typedef void (*TestImporterFiles_SetNewPathFunc)(int32_t mode, const ksUTF16Char* path);
/* The last get-prefs record as the host filled it. */
typedef int32_t (*TestImporterFiles_GetPrefsSeenFunc)(ksGetPrefsRecord* seen);
typedef void (*TestImporterFiles_GetFileRecordSeenFunc)(int32_t selector, TestImporterFileRecordSeen* seen);
/* The last open record as the host filled it; answers 0 when 39 never came. */
typedef int32_t (*TestImporterFiles_GetOpenSeenFunc)(ksOpenFileRecord* seen);
/* The reader of selector 46 (kTestImporterReader_*), what it answers, and the modes (bit 1 << mode)
 * in which it faults with a null write instead. */
typedef void (*TestImporterFiles_SetReaderFunc)(int32_t kind, int32_t answer, uint32_t faultModes);
typedef int32_t (*TestImporterFiles_GetReaderCreateCountFunc)(void);
typedef void (*TestImporterFiles_GetCreateSeenFunc)(TestImporterCreateSeen* seen);
/* The reader calls in order: mode and the handle it was given (mReader of the request record for the
 * modes that have one, the argument itself for the others). Answers the number written. */
typedef int32_t (*TestImporterFiles_GetReaderLogFunc)(int32_t* modes, intptr_t* handles, int32_t capacity);
/* What selector 55 writes into the date-time record. */
typedef void (*TestImporterFiles_SetDateTimeFunc)(const ksDateTimeRecord* value);

#endif /* WRENFOLD_TESTIMPORTER_FILES_CONTROL_H */
