// The test importer's analysis: selectors 12 and 13 answered from the scripts tests set, and a record of
// what the host handed over.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "TestImporterAnalysisControl.h"

namespace {

// Answers two analysis selectors from scripts held in globals. The setters copy a test's script
// in, and TestImporterAnalysisSelector then logs the host's record, changes it as the script says
// and returns the given answer unchanged. A record is touched only after SetEnabled, and written
// only when its script is also set. One mutex covers the setters, the selector and the log, so a
// script cannot change halfway through a call.
std::mutex gAnalysisMutex;  // guards everything below
// Off, the selectors' records are not touched: other tests call them with records of their own.
bool gEnabled = false;
bool gTextOn = false;
TestImporterAnalysisScript gText;
bool gDataRateOn = false;
TestImporterDataRateScript gDataRate;
std::vector<TestImporterAnalysisCallSeen> gCalls;

void See(int32_t selector, int32_t size, const void* buffer, int32_t timeFormat, const void* prefs) {
  // Once the log is full, later calls are not recorded but are still answered, so the oldest
  // entries are the ones kept.
  if (gCalls.size() < kTestImporterAnalysisCallCapacity)
    gCalls.push_back({selector, size, buffer != nullptr, timeFormat, prefs != nullptr});
}

void WriteText(ksAnalysisRecord& record) {
  // Turning away sizes of zero and below keeps room at 1 or more, which the room - 1 in the fill
  // branch needs.
  if (!gTextOn || !record.mBuffer || record.mBufferSize <= 0) return;
  const size_t room = static_cast<size_t>(record.mBufferSize);
  if (gText.mTextSize < 0) {
    std::memset(record.mBuffer, 'x', room - 1);
    record.mBuffer[room - 1] = 0;
  } else {
    // No terminator is added: a text size of 5 with a buffer of 3 copies three bytes and no zero.
    std::memcpy(record.mBuffer, gText.mText, std::min(room, static_cast<size_t>(gText.mTextSize)));
  }
  // This comes last because it overwrites the size the host gave, which both room and this
  // comparison are taken from.
  if (record.mBufferSize == kImpAnalysisFirstBufferSize && gText.mNeededSize != 0)
    record.mBufferSize = gText.mNeededSize;
}

void WriteDataRate(ksDataRateRecord& record) {
  if (!gDataRateOn) return;
  // A call without a buffer learns only the size; mValue stays as the host left it.
  if (!record.mBuffer) {
    record.mBufferSize = gDataRate.mClaimedSize;
    return;
  }
  // A negative size would turn into a huge size_t, so it counts as no room: nothing is copied, yet
  // mValue is still written.
  const size_t room = record.mBufferSize > 0 ? static_cast<size_t>(record.mBufferSize) : 0;
  std::memcpy(record.mBuffer, gDataRate.mEntries, std::min(room, static_cast<size_t>(gDataRate.mEntriesSize)));
  record.mValue = gDataRate.mValue;
}

}  // namespace

// Called by the entry point for selectors 12 and 13 (p2 = the record), with what it is about to answer.
int32_t TestImporterAnalysisSelector(int32_t selector, intptr_t, intptr_t p2, int32_t answer) {
  std::lock_guard<std::mutex> lock(gAnalysisMutex);
  if (!gEnabled) return answer;
  if (selector == kImpSel_AnalysisText && p2) {
    auto& record = *reinterpret_cast<ksAnalysisRecord*>(p2);
    // The call is logged before the write, since WriteText may replace mBufferSize and the log
    // must show what the host passed.
    See(selector, record.mBufferSize, record.mBuffer, record.mTimeFormat, record.mPrefs);
    WriteText(record);
  } else if (selector == kImpSel_DataRateAnalysis && p2) {
    auto& record = *reinterpret_cast<ksDataRateRecord*>(p2);
    See(selector, record.mBufferSize, record.mBuffer, 0, record.mPrefs);
    WriteDataRate(record);
  }
  return answer;
}

WF_PLUGIN_API void TestImporterAnalysis_Reset(void) {
  std::lock_guard<std::mutex> lock(gAnalysisMutex);
  gEnabled = false;
  gTextOn = false;
  gDataRateOn = false;
  gCalls.clear();
}

WF_PLUGIN_API void TestImporterAnalysis_SetEnabled(int32_t enabled) {
  std::lock_guard<std::mutex> lock(gAnalysisMutex);
  gEnabled = enabled != 0;
}

WF_PLUGIN_API void TestImporterAnalysis_SetText(const TestImporterAnalysisScript* script) {
  std::lock_guard<std::mutex> lock(gAnalysisMutex);
  // Null switches the script off. Otherwise the whole struct is copied, so the caller need not
  // keep its own alive.
  gTextOn = script != nullptr;
  if (script) gText = *script;
}

WF_PLUGIN_API void TestImporterAnalysis_SetDataRate(const TestImporterDataRateScript* script) {
  std::lock_guard<std::mutex> lock(gAnalysisMutex);
  gDataRateOn = script != nullptr;
  if (script) gDataRate = *script;
}

WF_PLUGIN_API int32_t TestImporterAnalysis_GetCallsSeen(TestImporterAnalysisCallSeen* calls, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gAnalysisMutex);
  const int32_t count = std::min(capacity, static_cast<int32_t>(gCalls.size()));
  std::copy_n(gCalls.begin(), count, calls);
  return count;
}
