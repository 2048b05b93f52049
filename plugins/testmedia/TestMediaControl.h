/*
 * The control functions of the test media-importer module, for tests that reach the module the host
 * has loaded (dlopen with RTLD_NOLOAD, then dlsym). Every variant of the module has its own state.
 */
#ifndef WRENFOLD_TESTMEDIA_CONTROL_H
#define WRENFOLD_TESTMEDIA_CONTROL_H

#include <stdint.h>

#include <wrenfold/plugin/WrenfoldMediaImporter.h>

/* The counters are kept for selectors below this number. */
#define kTestMediaSelectorCount 100
/* No selector: SetCrashSelector with it crashes nowhere. */
#define kTestMediaNoSelector 0xFFFFFFFFu

/* Back to the start state: the module text and priority of the variant, every answer 0, no crash, no
 * held start, every counter 0. */
WF_PLUGIN_API void TestMedia_Reset(void);
/* What the next start hands the host. */
WF_PLUGIN_API void TestMedia_SetModuleText(const char* inText);
WF_PLUGIN_API void TestMedia_SetPriority(uint32_t inPriority);
/* The answer of a selector (the start's included). */
WF_PLUGIN_API void TestMedia_SetAnswer(uint32_t inSelector, int32_t inAnswer);
/* The selector faults (a write through a null pointer) instead of answering. */
WF_PLUGIN_API void TestMedia_SetCrashSelector(uint32_t inSelector);
/* While held, a start waits inside selector 0 until released; TestMedia_WaitStartEntered returns once
 * a start is waiting there. */
WF_PLUGIN_API void TestMedia_HoldStart(void);
WF_PLUGIN_API void TestMedia_WaitStartEntered(void);
WF_PLUGIN_API void TestMedia_ReleaseStart(void);
/* Calls of the selector since the last reset. */
WF_PLUGIN_API uint32_t TestMedia_GetCallCount(uint32_t inSelector);
/* 1 when every call so far came with a call record of version 1, a reserved word of 0 and a
 * basic-suite getter, the same record each time. */
WF_PLUGIN_API int32_t TestMedia_CallRecordWasSound(void);

/* Documents. A probe (when its answer is 0) sets two texts; the open answers through its completion
 * with a record of one clip per name and the private bytes "TMDOCREC"; the file list names the files
 * in order, announcing their number (or the count set) with each. */
/* ';'-separated clip names; "" for none. */
WF_PLUGIN_API void TestMedia_SetClipNames(const char* inNames);
/* ';'-separated file paths; "" for none. inAnnounced: the count handed with each file, or -1 for the
 * number of paths. */
WF_PLUGIN_API void TestMedia_SetDocumentFiles(const char* inPaths, int32_t inAnnounced);
/* How the open answers: kTestMediaOpen_AtOnce inside the call, with inResult; kTestMediaOpen_Later
 * when TestMedia_DeliverOpen says so. Either way the call itself answers what SetAnswer set. */
enum { kTestMediaOpen_AtOnce = 0, kTestMediaOpen_Later = 1 };
WF_PLUGIN_API void TestMedia_SetOpenMode(int32_t inMode, int32_t inResult);
/* Answers the oldest open waiting, with inResult, on a thread of the module (joined before this
 * returns); 0 when none was waiting. */
WF_PLUGIN_API int32_t TestMedia_DeliverOpen(int32_t inResult);
/* While held, the file list stops after inCount files until released; TestMedia_WaitFilesHeld returns
 * once it stopped there. */
WF_PLUGIN_API void TestMedia_HoldFilesAfter(uint32_t inCount);
WF_PLUGIN_API void TestMedia_WaitFilesHeld(void);
WF_PLUGIN_API void TestMedia_ReleaseFiles(void);
/* Names one more file through the enumerator of the last file list, after that call returned. */
WF_PLUGIN_API void TestMedia_AddFileLate(const char* inPath);
/* The path of the last probe. */
WF_PLUGIN_API void TestMedia_GetProbedPath(char* outPath, uint32_t inCapacity);
/* Calls whose document record or probe texts were not the ones the module handed out. */
WF_PLUGIN_API uint32_t TestMedia_GetBadRecordCount(void);
/* Texts the host was to free (the probe path after the call, every text the module set for the host)
 * that are still alive. */
WF_PLUGIN_API uint32_t TestMedia_GetLiveHostTexts(void);

/* Audio and video requests. The source's seed is the first four private bytes of its record; a request
 * id is a Guid made of the seed, the salt and the range (or the frame's time and size), so equal
 * requests share an id and different ones do not. Reads fill TestMediaAudioSample for every channel of
 * the source record's channel count; frames (4 bytes a pixel) TestMediaPixelByte. Cancels answer 0 and
 * leave the request to complete later. */
static inline float TestMediaAudioSample(uint32_t inSeed, uint32_t inChannel, int64_t inFrame) {
  const int64_t frame = ((inFrame % 100000) + 100000) % 100000;
  /* Exact in a float: below 2^24, over a power of two. */
  return (float)((int64_t)(((inSeed % 7u) * 8u + (inChannel % 8u)) * 100000u) + frame) / 1048576.0f;
}
/* A source whose record has sample format 2 writes the bit pattern of this 32-bit integer instead of
 * the sample: the sample times 2^27, so that the integer read at full scale 2^31 is the sample / 16. */
static inline int32_t TestMediaInt32Sample(uint32_t inSeed, uint32_t inChannel, int64_t inFrame) {
  return (int32_t)(TestMediaAudioSample(inSeed, inChannel, inFrame) * 134217728.0f);
}
static inline uint8_t TestMediaPixelByte(uint32_t inSeed, int64_t inTimeValue, uint32_t inX, uint32_t inY, uint32_t inC) {
  return (uint8_t)(inSeed * 13u + (uint32_t)inTimeValue * 29u + inX * 3u + inY * 7u + inC * 61u);
}
/* kTestMediaRequests_AtOnce: reads and frames complete inside the call with inResult;
 * kTestMediaRequests_Later: they wait for TestMedia_DeliverRequests. */
enum { kTestMediaRequests_AtOnce = 0, kTestMediaRequests_Later = 1 };
WF_PLUGIN_API void TestMedia_SetRequestMode(int32_t inMode, int32_t inResult);
/* Changes every request id the module gives from now on. */
WF_PLUGIN_API void TestMedia_SetRequestIDSalt(uint32_t inSalt);
/* Whether the module makes the frames itself (through the KPix Suite), and the pixel format it names. */
WF_PLUGIN_API void TestMedia_SetVideoSupply(uint32_t inSuppliesFrame, uint32_t inPixelFormat);
/* While on, every read and frame completion is called twice, the second time writing nothing, as a
 * module that answers one request twice. */
WF_PLUGIN_API void TestMedia_SetDuplicateCompletions(uint32_t inOn);
/* Requests waiting for their completion. */
WF_PLUGIN_API uint32_t TestMedia_GetHeldRequestCount(void);
/* Completes every waiting request with inResult (filling its buffers when it is 0), in the order they
 * came, on a thread of the module (joined before this returns); answers how many. */
WF_PLUGIN_API uint32_t TestMedia_DeliverRequests(int32_t inResult);

#endif /* WRENFOLD_TESTMEDIA_CONTROL_H */
