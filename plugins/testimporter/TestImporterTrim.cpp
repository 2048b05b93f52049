// The test importer's trimming, sizes, copying and saving (TestImporterTrimControl.h). Files are
// written with plain stdio, as a plug-in would.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "TestImporterTrimControl.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

namespace {

// Acts out trimming, size, copy and save calls from one script. TestImporterTrimSelector records
// the host's record through See, then changes the record or writes real files, and reports
// progress through RunProgress; the answer passed in is always the one returned. One mutex guards
// the script and the per-selector records, and it is released before file work and progress calls.
// SetScript turns all this on, and GetSeen reads back the latest call of a selector.
std::mutex gTrimMutex;
bool gTrimEnabled = false;  // until a script is set, the records are not touched
TestImporterTrimScript gScript{};
// Indexed by selector number; each entry holds the latest call and a running count.
TestImporterTrimSeen gSeen[kTestImporterMaxSelector]{};
// The block Prepare last made for mReturnedPath, kept so that its size can be asked for.
char* gReturnedBlock = nullptr;


// Writes at most kTestImporterPathCapacity units including the final zero; a null input gives an
// empty path.
void CopyPath(ksUTF16Char* out, const ksUTF16Char* in) {
  size_t i = 0;
  for (; in && in[i] != 0 && i + 1 < kTestImporterPathCapacity; ++i) out[i] = in[i];
  out[i] = 0;
}

size_t PathUnits(const ksUTF16Char* path) {
  size_t n = 0;
  while (path[n] != 0 && n < kTestImporterPathCapacity) ++n;
  return n;
}

// Creates the file or empties an existing one, so a count of 0 leaves an empty file. If it can't
// be opened, nothing is written and the selector's answer does not change.
void WriteBytes(const ksUTF16Char* path, int32_t bytes) {
  if (FILE* f = std::fopen(wfplugin::UTF16ToUTF8(path, kTestImporterPathCapacity).c_str(), "wb")) {
    for (int32_t i = 0; i < bytes; ++i) std::fputc('t', f);
    std::fclose(f);
  }
}

void CopyBytes(const ksUTF16Char* from, const ksUTF16Char* to) {
  // Opened before the destination, so a missing source leaves an existing destination file as it
  // was.
  FILE* in = std::fopen(wfplugin::UTF16ToUTF8(from, kTestImporterPathCapacity).c_str(), "rb");
  if (!in) return;
  if (FILE* out = std::fopen(wfplugin::UTF16ToUTF8(to, kTestImporterPathCapacity).c_str(), "wb")) {
    // c is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = std::fgetc(in)) != EOF;) std::fputc(c, out);
    std::fclose(out);
  }
  std::fclose(in);
}

// The progress calls of the script; false when the host answered cancel. Runs without the lock:
// the host's answer may come from code that calls the plug-in again.
bool RunProgress(int32_t selector, ksImportProgressFunc progress, void* data, const void* record,
                 const TestImporterTrimScript& script) {
  if (!progress) return true;
  // Counts from 1 up to the total: three calls report 1, 2 and 3 of 3, and a total of 0 makes
  // none.
  for (int32_t i = 1; i <= script.mProgressCalls; ++i) {
    // The forged mode hands the host the address of its own record in place of the data pointer it
    // supplied.
    void* const passed = script.mProgressMode == kTestImporterProgress_Forged ? const_cast<void*>(record) : data;
    const int32_t answer = progress(i, script.mProgressCalls, passed);
    {
      std::lock_guard<std::mutex> lock(gTrimMutex);
      TestImporterTrimSeen& seen = gSeen[selector];
      // Answers beyond the array are dropped, but the calls go on.
      if (seen.mProgressAnswerCount < kTestImporterTrimMaxProgress) seen.mProgressAnswers[seen.mProgressAnswerCount++] = answer;
    }
    // Checked after the answer is stored, so the cancel itself shows up in the record.
    if (answer == kImpProgress_Cancel) return false;
  }
  return true;
}

// Starts a fresh entry for this call, keeping only the count, so progress answers and paths of an
// earlier call don't linger. The caller must hold gTrimMutex, and must call this before changing
// the host's record, because the bytes are saved as they are now.
TestImporterTrimSeen& See(int32_t selector, const void* record, size_t size) {
  TestImporterTrimSeen& seen = gSeen[selector];
  const int32_t calls = seen.mCalls + 1;
  std::memset(&seen, 0, sizeof seen);
  seen.mCalls = calls;
  std::memcpy(seen.mRecord, record, std::min<size_t>(size, kTestImporterTrimRecordBytes));
  return seen;
}

void Prepare(ksPrepareCopyRecord* record, const TestImporterTrimScript& script) {
  switch (script.mPrepareMode) {
    case kTestImporterPrepare_Rewrite:
      CopyPath(record->mDestinationBuffer, script.mPreparePath);
      break;
    case kTestImporterPrepare_FillBuffer:
      // Fills the whole buffer and leaves no terminating zero, so the host has to stop at the
      // buffer's length by itself.
      for (size_t i = 0; i < kImportCopyPathLength; ++i) record->mDestinationBuffer[i] = u'x';
      break;
    case kTestImporterPrepare_Return:
    case kTestImporterPrepare_ReturnUnended: {
      const bool ended = script.mPrepareMode == kTestImporterPrepare_Return;
      const size_t units = PathUnits(script.mPreparePath);
      // Sized to the exact byte: a path of 5 units takes 12 bytes with its zero and 10 without.
      gReturnedBlock = KsNewPtr(static_cast<uint32_t>((units + (ended ? 1 : 0)) * sizeof(ksUTF16Char)));
      auto* path = reinterpret_cast<ksUTF16Char*>(gReturnedBlock);
      // Without a block, mReturnedPath keeps what the host put there.
      if (!path) break;
      std::memcpy(path, script.mPreparePath, units * sizeof(ksUTF16Char));
      if (ended) path[units] = 0;
      record->mReturnedPath = path;
      break;
    }
    default:
      break;
  }
}

}  // namespace

int32_t TestImporterTrimSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer) {
  std::unique_lock<std::mutex> lock(gTrimMutex);
  if (!gTrimEnabled) return answer;
  // A copy, because the work after unlock must not read gScript while SetScript may be replacing
  // it.
  const TestImporterTrimScript script = gScript;
  switch (selector) {
    case kImpSel_CalcSize: {
      auto* record = reinterpret_cast<ksCalcSizeRecord*>(p1);
      See(selector, record, sizeof *record);
      // Set after See, so the record kept for the test still has the host's own size.
      record->mSize = script.mSize;
      return answer;
    }
    case kImpSel_CheckTrim: {
      auto* record = reinterpret_cast<ksCheckTrimRecord*>(p1);
      See(selector, record, sizeof *record);
      // Otherwise the trimmed start and duration stay as the host filled them.
      if (script.mMoveTrim) {
        record->mTrimmedStart = script.mTrimmedStart;
        record->mTrimmedDuration = script.mTrimmedDuration;
      }
      return answer;
    }
    case kImpSel_TrimFile: {
      // The trim record comes in p2; the other selectors here bring theirs in p1.
      const auto* record = reinterpret_cast<const ksTrimFileRecord*>(p2);
      CopyPath(See(selector, record, sizeof *record).mDestinationPath, record->mDestinationPath);
      // RunProgress locks gTrimMutex itself for each answer, so the lock must be given up first.
      // From here on only the script copy and the host's record are used.
      lock.unlock();
      WriteBytes(record->mDestinationPath, script.mOutputBytes);
      RunProgress(selector, record->mProgress, record->mProgressData, record, script);
      return answer;
    }
    case kImpSel_PrepareCopy: {
      auto* record = reinterpret_cast<ksPrepareCopyRecord*>(p1);
      TestImporterTrimSeen& seen = See(selector, record, sizeof *record);
      CopyPath(seen.mSourcePath, record->mSourcePath);
      CopyPath(seen.mDestinationPath, record->mDestinationBuffer);
      // Comes after both paths are saved, as the rewrite and fill modes overwrite
      // mDestinationBuffer.
      Prepare(record, script);
      return answer;
    }
    case kImpSel_CopyFile: {
      const auto* record = reinterpret_cast<const ksCopyFileRecord*>(p1);
      TestImporterTrimSeen& seen = See(selector, record, sizeof *record);
      CopyPath(seen.mSourcePath, record->mSourcePath);
      CopyPath(seen.mDestinationPath, record->mDestinationPath);
      lock.unlock();
      // A failing answer skips the copy, but the progress calls are still made.
      if (answer == kImpErr_None) CopyBytes(record->mSourcePath, record->mDestinationPath);
      RunProgress(selector, record->mProgress, record->mProgressData, record, script);
      return answer;
    }
    case kImpSel_SaveFile: {
      const auto* record = reinterpret_cast<const ksSaveFileRecord*>(p1);
      TestImporterTrimSeen& seen = See(selector, record, sizeof *record);
      CopyPath(seen.mSourcePath, record->mSourcePath);
      CopyPath(seen.mDestinationPath, record->mDestinationPath);
      lock.unlock();
      // Writes the same filler as a trim; the source file is not read.
      WriteBytes(record->mDestinationPath, script.mOutputBytes);
      RunProgress(selector, record->mProgress, record->mProgressData, record, script);
      return answer;
    }
    default:
      return answer;
  }
}

// Names the same selectors as the cases of TestImporterTrimSelector, so a case added there belongs
// here too.
bool TestImporterIsTrimSelector(int32_t selector) {
  return selector == kImpSel_CalcSize || selector == kImpSel_CheckTrim || selector == kImpSel_TrimFile ||
         selector == kImpSel_PrepareCopy || selector == kImpSel_CopyFile || selector == kImpSel_SaveFile;
}

WF_PLUGIN_API void TestImporterTrim_Reset(void) {
  std::lock_guard<std::mutex> lock(gTrimMutex);
  gTrimEnabled = false;
  gScript = TestImporterTrimScript{};
  for (TestImporterTrimSeen& seen : gSeen) seen = TestImporterTrimSeen{};
  gReturnedBlock = nullptr;
}

WF_PLUGIN_API void TestImporterTrim_SetScript(const TestImporterTrimScript* script) {
  std::lock_guard<std::mutex> lock(gTrimMutex);
  gTrimEnabled = script != nullptr;
  // A null script turns the handling off; the calls already seen stay readable until Reset.
  gScript = script ? *script : TestImporterTrimScript{};
}

WF_PLUGIN_API int32_t TestImporterTrim_GetSeen(int32_t selector, TestImporterTrimSeen* seen) {
  // Keeps the index within gSeen, which has kTestImporterMaxSelector entries.
  if (selector < 0 || selector >= kTestImporterMaxSelector) return 0;
  std::lock_guard<std::mutex> lock(gTrimMutex);
  if (seen) *seen = gSeen[selector];
  // The count is returned even when seen is null, and is 0 for a selector that has not come since
  // Reset.
  return gSeen[selector].mCalls;
}

WF_PLUGIN_API uint32_t TestImporterTrim_GetReturnedBlockSize(void) {
  std::lock_guard<std::mutex> lock(gTrimMutex);
  return KsGetPtrSize(gReturnedBlock);
}
