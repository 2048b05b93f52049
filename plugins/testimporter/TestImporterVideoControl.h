/*
 * Control interface of the test importer's video-stream selectors: the pixel formats (27), the
 * preferred frame sizes (45) and the fixed colour profiles (58) it answers, set from tables, and a log
 * of every such call with the record bytes as the host handed them. Reached with dlsym like the
 * functions of TestImporterControl.h. Each table is off until a test sets it; a selector whose table
 * is off answers as the plain test importer does.
 */
#ifndef WRENFOLD_TESTIMPORTER_VIDEO_CONTROL_H
#define WRENFOLD_TESTIMPORTER_VIDEO_CONTROL_H

#include "TestImporterControl.h"

/* What a table answers past its last entry. */
enum {
  kTestImporterVideoEnd_Stop = 0,     /* 27: 0 with the format untouched; 45 and 58: kImpErr_Unsupported */
  kTestImporterVideoEnd_Repeat = 1,   /* the last entry again, for ever */
  kTestImporterVideoEnd_Distinct = 2  /* for ever a new entry: a new format, size or profile name each time */
};

enum { kTestImporterVideoLogCapacity = 1024, kTestImporterVideoRecordBytes = 40, kTestImporterVideoNameCapacity = 64 };

/* One answer of selector 27 (index by index) or of selector 45 (by the host's count of sizes so far). */
typedef struct TestImporterVideoAnswer {
  int32_t mAnswer;       /* the SDK number */
  uint32_t mPixelFormat; /* 27: the format written */
  int32_t mWidth;        /* 45: the size written */
  int32_t mHeight;
} TestImporterVideoAnswer;

/* One profile of selector 58. Both calls answer mAnswer and hand back mName (none when empty); the
 * first writes mSize, the second fills the host's block with mFill. */
typedef struct TestImporterVideoProfile {
  int32_t mAnswer;
  int32_t mSize;
  uint8_t mFill;
  char mName[kTestImporterVideoNameCapacity];
} TestImporterVideoProfile;

/* One call of 27, 45 or 58 as it came: the parameters, and the record's first bytes before the plug-in
 * wrote to it (a record shorter than kTestImporterVideoRecordBytes is copied only as far as it goes);
 * for 58 also the name handle the plug-in handed back (all zero when none). */
typedef struct TestImporterVideoCall {
  int32_t mSelector;
  intptr_t mParam1;
  intptr_t mParam2;
  uint8_t mRecord[kTestImporterVideoRecordBytes];
  ksSDKString mNameGiven;
} TestImporterVideoCall;

/* Every table off, the log empty. */
typedef void (*TestImporterVideo_ResetFunc)(void);
/* Selector 27 from this table; null turns it off. */
typedef void (*TestImporterVideo_SetPixelFormatsFunc)(const TestImporterVideoAnswer* answers, int32_t count,
                                                       int32_t endMode);
/* Selector 45 for one SDK format from this table (formats without one answer kImpErr_Unsupported once
 * any is set); a count of 0 removes the format's table. */
typedef void (*TestImporterVideo_SetFrameSizesFunc)(uint32_t pixelFormat, const TestImporterVideoAnswer* answers,
                                                     int32_t count, int32_t endMode);
/* Selector 58 from this table; null turns it off. */
typedef void (*TestImporterVideo_SetColorProfilesFunc)(const TestImporterVideoProfile* profiles, int32_t count,
                                                        int32_t endMode);
/* The calls, in order; answers the number written (at most capacity). */
typedef int32_t (*TestImporterVideo_GetCallsFunc)(TestImporterVideoCall* calls, int32_t capacity);

#endif /* WRENFOLD_TESTIMPORTER_VIDEO_CONTROL_H */
