/*
 * Control interface of the test importer's analysis: what it writes for the analysis-text (12) and
 * data-rate (13) selectors. Reached with dlsym like the functions of TestImporterControl.h. Off until a
 * test enables it (reset turns it off): then the records are seen, and written once a script is set.
 * The selectors always answer what TestImporter_SetAnswer set (0 by default).
 */
#ifndef WRENFOLD_TESTIMPORTER_ANALYSIS_CONTROL_H
#define WRENFOLD_TESTIMPORTER_ANALYSIS_CONTROL_H

#include "TestImporterControl.h"

enum { kTestImporterAnalysisTextCapacity = 1024, kTestImporterAnalysisCallCapacity = 8 };

/* Selector 12: every call copies mText (mTextSize bytes, zeros included, no more than the buffer
 * holds) into the host's buffer; mTextSize -1 fills the whole buffer with 'x' and ends it with a zero.
 * A call whose buffer has the host's first size writes mNeededSize into the record when it is not 0. */
typedef struct TestImporterAnalysisScript {
  char mText[kTestImporterAnalysisTextCapacity];
  int32_t mTextSize;
  int32_t mNeededSize;
} TestImporterAnalysisScript;

/* Selector 13: a call without a buffer writes mClaimedSize; a call with one copies mEntries (mEntriesSize
 * bytes, no more than the buffer holds) and writes mValue. */
typedef struct TestImporterDataRateScript {
  uint8_t mEntries[kTestImporterAnalysisTextCapacity];
  int32_t mEntriesSize;
  int32_t mClaimedSize;
  uint32_t mValue;
} TestImporterDataRateScript;

/* What the host handed over in one call of selector 12 or 13. */
typedef struct TestImporterAnalysisCallSeen {
  int32_t mSelector;
  int32_t mBufferSize;
  int32_t mHasBuffer;
  int32_t mTimeFormat; /* selector 12 only */
  int32_t mHasPrefs;
} TestImporterAnalysisCallSeen;

typedef void (*TestImporterAnalysis_ResetFunc)(void);
typedef void (*TestImporterAnalysis_SetEnabledFunc)(int32_t enabled);
typedef void (*TestImporterAnalysis_SetTextFunc)(const TestImporterAnalysisScript* script);
typedef void (*TestImporterAnalysis_SetDataRateFunc)(const TestImporterDataRateScript* script);
/* The calls seen since the last reset, oldest first; answers how many were copied. */
typedef int32_t (*TestImporterAnalysis_GetCallsSeenFunc)(TestImporterAnalysisCallSeen* calls, int32_t capacity);

#endif
