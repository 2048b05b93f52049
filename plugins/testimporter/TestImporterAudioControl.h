/*
 * Control interface of the test importer's audio: what it answers to the audio reads (selectors 25,
 * 29 and 30) and the peak read (49), step by step from scripts the tests set, and what it saw. Reached
 * with dlsym like the functions of TestImporterControl.h. Off until a test sets the channel count;
 * while off, those selectors answer as TestImporterControl.h says.
 */
#ifndef WRENFOLD_TESTIMPORTER_AUDIO_CONTROL_H
#define WRENFOLD_TESTIMPORTER_AUDIO_CONTROL_H

#include "TestImporterControl.h"

enum { kTestImporterAudioMaxSteps = 64, kTestImporterAudioLogCapacity = 1024 };

/* What a step writes. */
enum {
  kTestImporterAudioFill_Ramp = 0,  /* reads: TestImporterAudioSample; peaks: that as the maximum, its negative as the minimum */
  kTestImporterAudioFill_Value = 1, /* every sample mValue; peaks: mMaximum and mMinimum */
  kTestImporterAudioFill_None = 2   /* writes nothing */
};

/* One call's answer: it writes as mFill says, then answers mAnswer (an SDK number). */
typedef struct TestImporterAudioStep {
  int32_t mAnswer;
  int32_t mFill;
  float mValue;
  float mMaximum;
  float mMinimum;
} TestImporterAudioStep;

/* What one call of 25, 29, 30 or 49 carried. mPosition is the frame the read started at, after a
 * "continue" was resolved; mRecordPosition is the record's own field. */
typedef struct TestImporterAudioCall {
  int32_t mSelector;
  int64_t mRecordPosition;
  int64_t mPosition;
  uint32_t mCount;          /* frames (reads) or peaks per channel (49) */
  float mPeakRate;
  int32_t mHasPrivateData;  /* the record carried the file's private data */
  int32_t mMediaDataByte;   /* the first byte of the media's private data, -1 when the record had none */
} TestImporterAudioCall;

/* Sample f of channel c in a ramp: exact in 32-bit float and different for every channel and frame
 * below 65536. */
static inline float TestImporterAudioSample(uint32_t channel, int64_t frame) {
  return (float)((double)((uint64_t)frame & 0xFFFFu) + 65536.0 * channel) / 2097152.0f;
}

/* Forgets the scripts and the log and turns the audio off. */
typedef void (*TestImporterAudio_ResetFunc)(void);
/* Turns the audio on: reads and peaks fill this many channels. */
typedef void (*TestImporterAudio_SetChannelsFunc)(int32_t channels);
/* The next calls of the selector take these steps in order (at most kTestImporterAudioMaxSteps); after
 * the last, a call answers 0 with a ramp. */
typedef void (*TestImporterAudio_SetScriptFunc)(int32_t selector, const TestImporterAudioStep* steps, int32_t count);
/* The calls seen, in order; answers the number written (at most capacity). */
typedef int32_t (*TestImporterAudio_GetCallsFunc)(TestImporterAudioCall* calls, int32_t capacity);

#endif /* WRENFOLD_TESTIMPORTER_AUDIO_CONTROL_H */
