#pragma once
// The report of a plug-in that faulted inside a guarded call. There is no dialog here: the report goes
// to stderr as one log line and to an in-memory record that tests read.
#include <vector>

#include "kiln/Types.h"

namespace Ost {

struct PluginCrashReport {
  UTF16String mKind;
  UTF16String mTitle;
};

// Returns at once; the caller then answers the call's failure.
void ShowPluginCrashReportDialog(const UTF16String& inKind, const UTF16String& inTitle);

// The reports since the last clear, oldest first.
std::vector<PluginCrashReport> GetPluginCrashReports();
void ClearPluginCrashReports();

}  // namespace Ost
