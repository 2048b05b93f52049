// The test importer's audio: selectors 25, 29, 30 and 49 answered step by step from scripts, so that a
// test makes reads fail, write what a plug-in should not, or continue where the last read ended.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "TestImporterAudioControl.h"

namespace {

// Answers audio and peak reads from one queue of steps per selector. TestImporterIsAudioSelector
// says yes only once a positive channel count is set, and TestImporterAudioSelector passes the
// record to Read or Peaks. Both take a step, log the call, fill the buffers as the step says and
// return its answer. The sequential position in gNextFrame is shared by all selectors that go
// through Read.
std::mutex gAudioMutex;  // guards everything below
int32_t gChannels = 0;   // 0: off
std::deque<TestImporterAudioStep> gScripts[kTestImporterMaxSelector];
std::vector<TestImporterAudioCall> gCalls;
int64_t gNextFrame = 0;  // where a read that continues starts

// The caller holds gAudioMutex. The selector indexes gScripts unchecked, so it must be from 0 to
// kTestImporterMaxSelector - 1.
TestImporterAudioStep NextStepLocked(int32_t selector) {
  std::deque<TestImporterAudioStep>& script = gScripts[selector];
  if (script.empty()) return TestImporterAudioStep{kImpErr_None, kTestImporterAudioFill_Ramp, 0.0f, 0.0f, 0.0f};
  const TestImporterAudioStep step = script.front();
  script.pop_front();
  return step;
}

void LogLocked(const TestImporterAudioCall& call) {
  if (gCalls.size() < kTestImporterAudioLogCapacity) gCalls.push_back(call);
}

// Going through unsigned char keeps a byte of 0xFF at 255, so -1 can only mean that there was no
// data.
int32_t MediaDataByte(const void* data) { return data ? *static_cast<const unsigned char*>(data) : -1; }

int32_t Read(int32_t selector, ksAudioReadRecord* record) {
  std::lock_guard<std::mutex> lock(gAudioMutex);
  // A null record uses up no step and leaves no log entry.
  if (!record) return kImpErr_Unsupported;
  const TestImporterAudioStep step = NextStepLocked(selector);
  // The rewind comes before the position is resolved, so a reset whose record says "continue" is
  // logged at frame 0.
  if (selector == kImpSel_ResetSequentialAudio) gNextFrame = 0;
  const int64_t position = record->mPosition == kImpAudioPosition_Continue ? gNextFrame : record->mPosition;
  LogLocked({selector, record->mPosition, position, record->mFrameCount, 0.0f, record->mPrivateData != nullptr,
             MediaDataByte(record->mMediaData)});
  if (selector == kImpSel_ResetSequentialAudio) return step.mAnswer;
  // The position moves on even when the step answers an error or writes nothing: a read of 512
  // frames at 1000 leaves 1512 for the next one that continues.
  gNextFrame = position + record->mFrameCount;
  if (step.mFill != kTestImporterAudioFill_None && record->mChannels)
    for (int32_t c = 0; c < gChannels; ++c) {
      // The loop runs to gChannels, not to a count from the record, so the host's array needs at
      // least that many channel pointers.
      float* samples = record->mChannels[c];
      // The ramp follows the absolute frame, so two adjoining reads give the same samples as one
      // long read. Channel 1 at frame 0 gives 65536 / 2097152 = 0.03125.
      for (uint32_t f = 0; f < record->mFrameCount; ++f)
        samples[f] = step.mFill == kTestImporterAudioFill_Value ? step.mValue
                                                               : TestImporterAudioSample(static_cast<uint32_t>(c), position + f);
    }
  return step.mAnswer;
}

int32_t Peaks(ksPeakReadRecord* record) {
  std::lock_guard<std::mutex> lock(gAudioMutex);
  if (!record) return kImpErr_Unsupported;
  const TestImporterAudioStep step = NextStepLocked(kImpSel_GetPeakAudio);
  LogLocked({kImpSel_GetPeakAudio, record->mStartFrame, record->mStartFrame, record->mPeakCount, record->mPeakRate,
             record->mPrivateData != nullptr, MediaDataByte(record->mMediaData)});
  if (step.mFill != kTestImporterAudioFill_None && record->mMaxima && record->mMinima)
    for (int32_t c = 0; c < gChannels; ++c)
      for (uint32_t i = 0; i < record->mPeakCount; ++i) {
        const bool value = step.mFill == kTestImporterAudioFill_Value;
        // The ramp counts peaks from 0 in each call, whatever mStartFrame is, so peak 0 of channel
        // 1 is 0.03125 and -0.03125 on every call.
        const float ramp = TestImporterAudioSample(static_cast<uint32_t>(c), i);
        record->mMaxima[c][i] = value ? step.mMaximum : ramp;
        record->mMinima[c][i] = value ? step.mMinimum : -ramp;
      }
  return step.mAnswer;
}

}  // namespace

bool TestImporterIsAudioSelector(int32_t selector) {
  if (selector != kImpSel_ImportAudio && selector != kImpSel_ResetSequentialAudio &&
      selector != kImpSel_GetSequentialAudio && selector != kImpSel_GetPeakAudio)
    return false;
  std::lock_guard<std::mutex> lock(gAudioMutex);
  return gChannels > 0;
}

int32_t TestImporterAudioSelector(int32_t selector, intptr_t p2) {
  // The selector decides which record type p2 points to, so this choice must come before the cast.
  if (selector == kImpSel_GetPeakAudio) return Peaks(reinterpret_cast<ksPeakReadRecord*>(p2));
  return Read(selector, reinterpret_cast<ksAudioReadRecord*>(p2));
}

WF_PLUGIN_API void TestImporterAudio_Reset(void) {
  std::lock_guard<std::mutex> lock(gAudioMutex);
  gChannels = 0;
  for (std::deque<TestImporterAudioStep>& script : gScripts) script.clear();
  gCalls.clear();
  gNextFrame = 0;
}

WF_PLUGIN_API void TestImporterAudio_SetChannels(int32_t channels) {
  std::lock_guard<std::mutex> lock(gAudioMutex);
  // Negative counts become 0, which means off. Scripts and the log are kept; only a reset clears
  // them.
  gChannels = std::max(channels, 0);
}

WF_PLUGIN_API void TestImporterAudio_SetScript(int32_t selector, const TestImporterAudioStep* steps, int32_t count) {
  if (selector < 0 || selector >= kTestImporterMaxSelector) return;
  std::lock_guard<std::mutex> lock(gAudioMutex);
  // Null steps or a count below 1 give n = 0, so the assignment empties the queue; a count of 100
  // is cut to 64. Steps left from an earlier script are replaced, not added to.
  const int32_t n = steps ? std::clamp<int32_t>(count, 0, kTestImporterAudioMaxSteps) : 0;
  gScripts[selector].assign(steps, steps + n);
}

WF_PLUGIN_API int32_t TestImporterAudio_GetCalls(TestImporterAudioCall* calls, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gAudioMutex);
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(gCalls.size()), std::max(capacity, 0));
  if (count > 0) std::memcpy(calls, gCalls.data(), static_cast<size_t>(count) * sizeof *calls);
  return count;
}
