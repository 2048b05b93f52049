#pragma once
// The calling thread's scheduling priority on the scale of the host's threads: 0 is normal, negative
// is below normal, positive above. A change is mapped onto the thread's nice value as far as the
// process may go (raising it back may need privilege); the value read is the one last set.
namespace os {

int GetCurrentThreadPriority();
void SetCurrentThreadPriority(int inPriority);

}  // namespace os
