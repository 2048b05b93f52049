/*
 * Control interface of the test importer's deferred processing and its calls of the importer suites.
 *
 * Selector 48 follows a script: the run's steps, the progress each step reports and the step (1 for
 * the first) that sets the refresh byte. Every call of 48 is one step; "more work" is set on every
 * step but the last of the script, after which the script starts again.
 *
 * Suite calls: the test queues calls, each for a selector (39 or 37); the next call of that selector
 * runs every call queued for it, in order, from inside the plug-in call, with the importer ID of the
 * record (open record byte 52, file-info byte 46) or, for the file registration suite during 37, the
 * session ID of the file-info record (byte 732). Reached with dlsym like TestImporterControl.h.
 */
#ifndef WRENFOLD_TESTIMPORTER_DEFERRED_CONTROL_H
#define WRENFOLD_TESTIMPORTER_DEFERRED_CONTROL_H

#include "TestImporterControl.h"

enum {
  kTestImporterCall_QueueDeferredProcessing = 1, /* mIndex, mValue as the second value */
  kTestImporterCall_SetIsPending = 2,            /* mValue */
  kTestImporterCall_SetDependency = 3,           /* mName, mPath */
  kTestImporterCall_GetDependency = 4,           /* mName, mBufferSize; the text in the result */
  kTestImporterCall_DeleteDependency = 5,        /* mName */
  kTestImporterCall_SetStreamFileCount = 6,      /* mIndex, mValue */
  kTestImporterCall_NotifyFilePath = 7,          /* mPath */
  /* The KPix cache suite's named frames (mName). Add stores a 4 x 2 KPix whose bytes are mValue; Find
   * answers in mText[0] whether a frame came and in mText[1] its first byte, and with mValue 1 keeps
   * the frame; ReadHeld answers the kept frame's first byte in mText[1] (mText[0] 1 when one is kept)
   * and disposes of it. */
  kTestImporterCall_AddNamedFrame = 8,
  kTestImporterCall_FindNamedFrame = 9,
  kTestImporterCall_ReadHeldFrame = 10,
  kTestImporterCall_RegisterDependency = 11,
  kTestImporterCall_UnregisterDependency = 12,
  kTestImporterCall_ExpireNamedFrame = 13
};

enum { kTestImporterMaxCalls = 16, kTestImporterCallTextCapacity = 256 };

typedef struct TestImporterSuiteCall {
  int32_t mSelector;
  int32_t mOperation;     /* kTestImporterCall_* */
  int32_t mIndex;
  int32_t mValue;
  int32_t mID;            /* non-zero: this ID instead of the record's */
  uint32_t mBufferSize;   /* at most kTestImporterCallTextCapacity */
  char mName[64];
  char mPath[kTestImporterCallTextCapacity];
} TestImporterSuiteCall;

typedef struct TestImporterSuiteCallResult {
  int32_t mRan;
  int32_t mIDUsed;
  int32_t mAnswer;        /* the suite function's answer, or -100 when the suite was not acquired */
  char mText[kTestImporterCallTextCapacity];
} TestImporterSuiteCallResult;

typedef struct TestImporterStepSeen {
  void* mPrivateData;
  float mProgressIn;
  uint8_t mRefreshIn;
  uint8_t mMoreWorkIn;
} TestImporterStepSeen;

/* Forgets the script, the queued calls, their results and the steps seen. */
typedef void (*TestImporterDeferred_ResetFunc)(void);
/* steps >= 1; progress < 0 reports none; refreshStep 0 never sets the byte. */
typedef void (*TestImporterDeferred_SetScriptFunc)(int32_t steps, float progress, int32_t refreshStep);
/* The steps run so far (calls of 48), and what the host handed in at each, up to capacity. */
typedef int32_t (*TestImporterDeferred_GetStepsFunc)(TestImporterStepSeen* seen, int32_t capacity);
/* Queues a call; answers its number, or -1 when full. */
typedef int32_t (*TestImporterDeferred_AddCallFunc)(const TestImporterSuiteCall* call);
typedef void (*TestImporterDeferred_GetCallResultFunc)(int32_t number, TestImporterSuiteCallResult* result);

#endif /* WRENFOLD_TESTIMPORTER_DEFERRED_CONTROL_H */
