/*
 * Control interface of the test importer's trimming, sizes, copying and saving: what it does for the
 * size (42), trim-info (43), trim (44), copy-preparation (56), copy (51) and save (40) selectors, set
 * from a table, and what it saw. Reached with dlsym like the functions of TestImporterControl.h. Off
 * (the records untouched) until a test sets a script; the answers are those of TestImporter_SetAnswer.
 */
#ifndef WRENFOLD_TESTIMPORTER_TRIM_CONTROL_H
#define WRENFOLD_TESTIMPORTER_TRIM_CONTROL_H

#include "TestImporterControl.h"

enum { kTestImporterTrimRecordBytes = 64, kTestImporterTrimMaxProgress = 16 };

/* What selector 56 does with the paths. */
enum {
  kTestImporterPrepare_Keep = 0,          /* leaves the destination buffer */
  kTestImporterPrepare_Rewrite = 1,       /* writes mPreparePath into the destination buffer */
  kTestImporterPrepare_Return = 2,        /* returns mPreparePath in a KsNewPtr block */
  kTestImporterPrepare_FillBuffer = 3,    /* fills the whole destination buffer with 'x', no zero */
  kTestImporterPrepare_ReturnUnended = 4  /* returns a KsNewPtr block of mPreparePath's units, no zero */
};

/* How the plug-in calls the host's progress function before it answers. */
enum {
  kTestImporterProgress_AsGiven = 0, /* with the record's progress data */
  kTestImporterProgress_Forged = 1   /* with the address of the record instead */
};

typedef struct TestImporterTrimScript {
  int64_t mSize;               /* 42: written into the record's size field */
  int32_t mMoveTrim;           /* 43: when not 0, mTrimmedStart and mTrimmedDuration are written */
  int32_t mTrimmedStart;
  int32_t mTrimmedDuration;
  int32_t mOutputBytes;        /* 44 and 40: bytes written to the destination before the progress calls */
  int32_t mProgressCalls;      /* 44, 51, 40: calls (i, mProgressCalls) for i = 1.., stopping at a cancel */
  int32_t mProgressMode;       /* kTestImporterProgress_* */
  int32_t mPrepareMode;        /* kTestImporterPrepare_* */
  ksUTF16Char mPreparePath[kTestImporterPathCapacity];
} TestImporterTrimScript;

/* One call of a selector as the plug-in saw it. */
typedef struct TestImporterTrimSeen {
  int32_t mCalls;              /* how often the selector came */
  uint8_t mRecord[kTestImporterTrimRecordBytes]; /* the record's bytes as they arrived */
  ksUTF16Char mSourcePath[kTestImporterPathCapacity];
  ksUTF16Char mDestinationPath[kTestImporterPathCapacity]; /* for 51, the destination the copy went to */
  int32_t mProgressAnswers[kTestImporterTrimMaxProgress];
  int32_t mProgressAnswerCount;
} TestImporterTrimSeen;

/* Forgets the script and what was seen, and turns the handling off. */
typedef void (*TestImporterTrim_ResetFunc)(void);
/* Turns the handling on with the script; null turns it off. */
typedef void (*TestImporterTrim_SetScriptFunc)(const TestImporterTrimScript* script);
/* What the last call of the selector saw; answers its call count. */
typedef int32_t (*TestImporterTrim_GetSeenFunc)(int32_t selector, TestImporterTrimSeen* seen);
/* KsGetPtrSize of the last block selector 56 returned: 0 once the host has freed it. */
typedef uint32_t (*TestImporterTrim_GetReturnedBlockSizeFunc)(void);

#endif /* WRENFOLD_TESTIMPORTER_TRIM_CONTROL_H */
