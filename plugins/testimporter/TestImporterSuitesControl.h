/*
 * Control interface of the test importer's suite calls: the test sets a request, and the next call of
 * the request's selector runs it from inside that plug-in call: it acquires a host suite through the
 * basic suite, or asks the file-filter callback of the plug-in suite record, and keeps what it got.
 * Reached with dlsym like the functions of TestImporterControl.h.
 */
#ifndef WRENFOLD_TESTIMPORTER_SUITES_CONTROL_H
#define WRENFOLD_TESTIMPORTER_SUITES_CONTROL_H

#include "TestImporterControl.h"

enum {
  kTestImporterSuiteOp_None = 0,
  kTestImporterSuiteOp_Acquire = 1,                 /* acquire and release the suite, call nothing */
  kTestImporterSuiteOp_GetFileFilterLength = 2,     /* file suite, any version */
  kTestImporterSuiteOp_GetFileFilter = 3,           /* file suite, any version */
  kTestImporterSuiteOp_GetFileExtensionsLength = 4, /* file suite version 2 */
  kTestImporterSuiteOp_GetFileExtensions = 5,       /* file suite version 2 */
  kTestImporterSuiteOp_FileFilterCallback = 6       /* the suite record's file-filter callback */
};

enum { kTestImporterSuiteBufferCapacity = 8192 };

typedef struct TestImporterSuiteRequest {
  int32_t mSelector;     /* the selector whose next call runs the request */
  int32_t mOperation;    /* kTestImporterSuiteOp_* */
  char mSuiteName[128];  /* zero-terminated */
  int32_t mSuiteVersion;
  int32_t mArgument;     /* the file class, or the callback's kind */
  uint32_t mBufferSize;  /* the buffer handed over, filled with 'x' first; 0 hands a null buffer */
} TestImporterSuiteRequest;

typedef struct TestImporterSuiteResult {
  int32_t mRan;              /* 1 once the request ran */
  int32_t mHadBasicSuite;    /* KsGetBasicSuite answered a suite */
  int32_t mAcquireResult;
  int32_t mGotTable;         /* the acquired table pointer was not null */
  int32_t mReleaseResult;    /* release after a successful acquire; 0 otherwise */
  int32_t mCallResult;       /* what the called function answered */
  int32_t mLength;           /* the out length of the length functions; -7 before the call */
  uint32_t mBufferSize;      /* bytes of mBuffer that hold the buffer after the call */
  uint8_t mBuffer[kTestImporterSuiteBufferCapacity];
} TestImporterSuiteResult;

/* Replaces the request (null clears it) and forgets the last result. */
typedef void (*TestImporterSuites_SetRequestFunc)(const TestImporterSuiteRequest* request);
/* The result of the last request that ran. */
typedef void (*TestImporterSuites_GetResultFunc)(TestImporterSuiteResult* result);

#endif /* WRENFOLD_TESTIMPORTER_SUITES_CONTROL_H */
