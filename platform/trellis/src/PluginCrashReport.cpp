/*
 * Writes each plug-in fault to stderr and appends it to one process-wide list, which is read as a
 * copy and cleared under the same lock.
 */
#include <cstdio>

#include "kiln/CriticalSection.h"
#include "trellis/PluginCrashReport.h"

namespace Ost {
namespace {

struct CrashRecord {
  Kiln::CriticalSection mLock;
  std::vector<PluginCrashReport> mReports;
};

CrashRecord& Record() {
  // Allocated and not freed, so a report made during static destruction still finds a live lock
  // and list.
  static CrashRecord* sRecord = new CrashRecord();
  return *sRecord;
}

}  // namespace

void ShowPluginCrashReportDialog(const UTF16String& inKind, const UTF16String& inTitle) {
  const UTF8String line = "Plug-in crash: " + zepcore::UTF16ToUTF8(inKind) + " plug-in \"" +
                          zepcore::UTF16ToUTF8(inTitle) + "\" faulted; the call failed.\n";
  // Written before the lock is taken, so the line does not wait for a thread that is reading the
  // list.
  std::fputs(line.c_str(), stderr);
  CrashRecord& record = Record();
  Kiln::CriticalSectionLock lock(record.mLock, "ShowPluginCrashReportDialog");
  record.mReports.push_back({inKind, inTitle});
}

std::vector<PluginCrashReport> GetPluginCrashReports() {
  CrashRecord& record = Record();
  Kiln::CriticalSectionLock lock(record.mLock, "GetPluginCrashReports");
  return record.mReports;
}

void ClearPluginCrashReports() {
  CrashRecord& record = Record();
  Kiln::CriticalSectionLock lock(record.mLock, "ClearPluginCrashReports");
  record.mReports.clear();
}

}  // namespace Ost
