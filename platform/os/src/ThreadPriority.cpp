#include "os/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os {
namespace {

thread_local int tPriority = 0;

}  // namespace

int GetCurrentThreadPriority() { return tPriority; }

void SetCurrentThreadPriority(int inPriority) {
  tPriority = inPriority;
  // One step of priority is two steps of nice; a lower nice than the process allows is refused by the
  // system and the thread stays where it was.
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, thread, -2 * inPriority);
}

}  // namespace os
