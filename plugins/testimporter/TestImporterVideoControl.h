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

/* How selector 47 and the reader's mode 3 deliver frames (off: as the plain test importer does). */
enum {
  kTestImporterFrames_Off = 0,
  kTestImporterFrames_Pattern = 1, /* a KPix of the pattern below, answer 0 */
  kTestImporterFrames_NoPixels = 2, /* answer 0, no KPix */
  kTestImporterFrames_Answer = 3    /* the given SDK number, no KPix */
};

/* The pattern: BGRA bytes of pixel (x, y) of the frame at a time, its frame number the ticks divided by
 * the ticks per frame the test gave (for selector 47, plus the digit the open file's bytes begin with). */
static inline void TestImporterPatternPixel(int64_t frame, int32_t x, int32_t y, uint8_t alpha, uint8_t* outBGRA) {
  outBGRA[0] = (uint8_t)(x * 3 + frame);
  outBGRA[1] = (uint8_t)(y * 5 + frame * 7);
  outBGRA[2] = (uint8_t)(x ^ y ^ (int32_t)frame);
  outBGRA[3] = alpha;
}

/* One frame call (47 or mode 3) as it came: the record's bytes before the plug-in wrote to it. */
typedef struct TestImporterFrameCall {
  int32_t mSelector;   /* kImpSel_GetSourceVideo, or -3 for the reader's mode 3 */
  int64_t mTime;
  ksSourceVideoFormatRecord mFormat;
  uint8_t mRecord[72];
  char mProfileName[kTestImporterVideoNameCapacity];
} TestImporterFrameCall;

enum { kTestImporterFrameCall_Reader = -3 };

/* How 47 and mode 3 answer: a kTestImporterFrames_* mode each, the SDK number of mode Answer, the
 * ticks per frame of the pattern and its alpha byte. Also empties the frame-call log. */
typedef void (*TestImporterVideo_SetFramesFunc)(int32_t sourceVideoMode, int32_t readerMode, int32_t answer,
                                                int64_t ticksPerFrame, uint8_t alpha);
/* The frame calls, in order; answers the number written. */
typedef int32_t (*TestImporterVideo_GetFrameCallsFunc)(TestImporterFrameCall* calls, int32_t capacity);

/* How selector 5 draws: off (as the plain test importer), the pattern of the record's frame number
 * into the host's BGRA pixels row by row (answer 0), or the given SDK number without drawing. */
enum { kTestImporterImage_Off = 0, kTestImporterImage_Pattern = 1, kTestImporterImage_Answer = 2 };

/* One call of selector 5: the record's bytes as the host handed them. */
typedef struct TestImporterImageCall {
  uint8_t mRecord[sizeof(ksImportImageRecord)];
} TestImporterImageCall;

/* Selector 5's mode, its SDK number, the pattern's alpha; empties its log. */
typedef void (*TestImporterVideo_SetImageFunc)(int32_t mode, int32_t answer, uint8_t alpha);
typedef int32_t (*TestImporterVideo_GetImageCallsFunc)(TestImporterImageCall* calls, int32_t capacity);

/* Selectors 32 and 33: both answer `answer`; 32 writes the flags and the five values; 33 fills every
 * pixel row of the host's frame (width times 4 bytes) with `fill`. Empties their log. */
typedef void (*TestImporterVideo_SetRollCrawlFunc)(int32_t answer, uint32_t flags, const int32_t* values, uint8_t fill);
/* The last record of selector 32 or 33 as the host handed it (40 or 44 bytes); answers the number of
 * calls of that selector since the last set. */
typedef int32_t (*TestImporterVideo_GetRollCrawlCallFunc)(int32_t selector, uint8_t* record);

/* Reads started with the reader's mode 0 go to a worker thread, which makes the pattern frame of the
 * read (selector 47's pattern, at the request's size) and keeps it through the KPix cache suite for
 * the importer of the given callback ID and the stream index. Mode 1 drops a queued read of the same
 * time. While the gate is closed the worker takes no read from its queue. Off by default, and the
 * reader then answers its plain number. */
typedef void (*TestImporterVideo_SetAsyncReadsFunc)(int32_t on, int32_t importerID, int32_t streamIndex);
typedef void (*TestImporterVideo_SetAsyncGateFunc)(int32_t closed);
/* Waits until the worker has finished this many reads since the reads were set (kept or dropped by a
 * failing suite call; cancelled reads do not count), at most a minute; answers the number finished. */
typedef int32_t (*TestImporterVideo_WaitAsyncReadsFunc)(int32_t count);

#endif /* WRENFOLD_TESTIMPORTER_VIDEO_CONTROL_H */
