#pragma once
// The process-wide gate in front of deferred media processing: the host pauses it, the work waits on
// it, and shut-down waits for the request that is running.

namespace Ost::ImporterDeferredProcessing {

// Opens the run gate, then the idle event.
void Startup();
// true pauses deferred processing, false lets it run again.
void Pause(bool pause);
// Sets the shutdown flag for good, releases everything blocked on the gate, then waits until no
// request is running.
void Shutdown();
// Returns when deferred processing may run.
void BlockWhilePaused();
bool IsShutdown();

// Brackets one running request; the worker uses these so that Shutdown can wait for it.
void BeginRequest();
void EndRequest();

}  // namespace Ost::ImporterDeferredProcessing
