// The test module's request selectors (80-82, 90-92), kept apart from its document and clip code.
#pragma once

#include <wrenfold/plugin/WrenfoldMediaImporter.h>

// inAnswer: what the tests set for the selector; a non-zero one is answered without doing anything.
int32_t TestMediaRequest(uint32_t inSelector, const ksMediaImporterCallRecord* inCall, void* inParam1, void* inParam2,
                         int32_t inAnswer);
void TestMediaResetRequests();
