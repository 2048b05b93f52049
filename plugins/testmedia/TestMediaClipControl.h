/*
 * The control functions of the test media-importer module for clips, streams and sources, reached as
 * those of TestMediaControl.h. TestMedia_Reset resets them too.
 *
 * Every clip the module opens has the streams set here; an open request names its stream by name.
 * Records carry the module's handle in their private bytes: a clip's and a stream's at offset 8, a
 * source's at offset 0 (8 bytes each).
 */
#ifndef WRENFOLD_TESTMEDIA_CLIP_CONTROL_H
#define WRENFOLD_TESTMEDIA_CLIP_CONTROL_H

#include <stdint.h>

#include <wrenfold/plugin/WrenfoldMediaImporter.h>

/* Adds a stream to every clip: kind (kMIStreamKind_Audio, else video), name, the time, audio and video
 * blocks of its record (the mask, source count and private bytes of inRecord are not used; null: all
 * zero), ';'-separated source names. Answers the stream's index. */
WF_PLUGIN_API uint32_t TestMedia_AddStream(uint32_t inKind, const char* inName, const ksMediaImporterStreamRecord* inRecord,
                                           const char* inSources);
/* The source names the stream reports from now on. */
WF_PLUGIN_API void TestMedia_SetStreamSources(uint32_t inStream, const char* inSources);
/* What the selector (stream open or refresh, source info, source open) answers for the stream,
 * instead of the selector's answer; 0: as the selector. */
WF_PLUGIN_API void TestMedia_SetStreamAnswer(uint32_t inStream, uint32_t inSelector, int32_t inAnswer);
/* ';'-separated paths of every clip's file list; "" for none. */
WF_PLUGIN_API void TestMedia_SetClipFiles(const char* inPaths);
/* Bits (plug-in form) clip and stream records report besides the bits asked for. */
WF_PLUGIN_API void TestMedia_SetExtraInfoMask(uint32_t inMask);

/* How a selector with a completion (open and refresh of clips, streams, the open of sources) answers,
 * when its call answers 0: inside the call; when TestMedia_DeliverPending says so; or on a thread of
 * the module, which TestMedia_JoinThreads (and the reset) waits for. inResult goes to the completion. */
enum { kTestMediaCompletion_AtOnce = 0, kTestMediaCompletion_Later = 1, kTestMediaCompletion_Thread = 2 };
WF_PLUGIN_API void TestMedia_SetCompletionMode(uint32_t inSelector, int32_t inMode, int32_t inResult);
/* Delivers the oldest waiting completion of the selector (kTestMediaNoSelector: of any selector) on a
 * thread of the module, joined before this returns, with the result set for it; 0 when none waited. */
WF_PLUGIN_API int32_t TestMedia_DeliverPending(uint32_t inSelector);
WF_PLUGIN_API uint32_t TestMedia_GetPendingCount(uint32_t inSelector);
/* The inCall-th call (from 1) of the selector first delivers every waiting completion on a thread of
 * the module and waits until they returned; 0 for none. */
WF_PLUGIN_API void TestMedia_DeliverInsideCall(uint32_t inSelector, uint32_t inCall);
WF_PLUGIN_API void TestMedia_JoinThreads(void);
/* What the selector answers for record index inIndex (stream info: the stream; source info: the
 * source), instead of the selector's answer. */
WF_PLUGIN_API void TestMedia_SetIndexAnswer(uint32_t inSelector, uint32_t inIndex, int32_t inAnswer);

/* Handles open in the module. */
enum { kTestMediaHandle_Clip = 0, kTestMediaHandle_Stream = 1, kTestMediaHandle_Source = 2 };
WF_PLUGIN_API uint32_t TestMedia_GetOpenHandles(uint32_t inKind);
/* Calls with a handle not open, and closes of a handle whose children are still open. */
WF_PLUGIN_API uint32_t TestMedia_GetHandleViolations(void);
/* The clip, stream and source selectors called since the reset, in order: up to inCapacity of them
 * into outSelectors; answers how many there were. */
WF_PLUGIN_API uint32_t TestMedia_GetCallLog(uint32_t* outSelectors, uint32_t inCapacity);
/* The info mask of the last open or refresh request of the selector. */
WF_PLUGIN_API uint32_t TestMedia_GetLastAskedMask(uint32_t inSelector);

#endif /* WRENFOLD_TESTMEDIA_CLIP_CONTROL_H */
