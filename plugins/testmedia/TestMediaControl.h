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

#endif /* WRENFOLD_TESTMEDIA_CONTROL_H */
