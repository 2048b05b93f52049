#pragma once
// Crash guard for calls into plug-in code.
//
// GuardedCall(fn) runs fn on the calling thread. When fn faults (SIGSEGV, SIGBUS, SIGFPE or SIGILL
// raised by the processor, also a stack overflow) or calls abort() (SIGABRT sent by the thread to
// itself), the signal handler jumps back to the innermost guard of that thread with siglongjmp and
// the guard reports the crash; a C++ exception that escapes fn is caught and reported the same way.
// Guards nest: a fault returns to the innermost guard of its own thread. Any thread may enter a
// guard, and several may fault at once. After the jump the thread's signal mask is the one it had
// when the signal came.
//
// Everything else keeps its usual fate: a fault or an abort() on a thread that is in no guard, a
// fault signal sent with kill/raise (not raised by the processor), and a SIGABRT sent with kill or
// from another process, restore the disposition that was in place before the guard's handler (the
// default action, or another handler such as a sanitizer's) and are delivered to it again, so the
// process ends as it would have without the guard.
//
// Limits:
// - A fault is not undone. Whatever fn left half done stays: locks it held stay locked (also
//   locks inside the C library, e.g. of malloc, when the fault hit there), memory it allocated
//   leaks, objects it was changing stay changed. Destructors of the frames skipped by the jump do
//   not run, so fn must not own resources whose release matters across the fault.
// - The jump leaves the signal handler. That is not async-signal-safe in general; it is sound
//   only as far as the abandoned code is never resumed. A crashed plug-in is best left unused.
// - The handlers are installed on the first guarded call. Stack overflow is caught because each
//   thread gets an alternate signal stack on its first guarded call; a thread that already has
//   one keeps it. A handler installed later for the same signals by someone else replaces ours.
// - The guard is for faults inside foreign code. It must not wrap the host's own code to hide
//   its faults: that state is not recoverable either. It cannot tell whose code faulted, so a
//   fault in a host callback that the plug-in calls during the guarded call is reported too.
// - Threads that block these signals cannot be guarded: the kernel kills the process.
// - abort() cannot be told from a SIGABRT that another thread of the process aims at the guarded
//   thread with pthread_kill or tgkill: that too ends the guarded call as a crash.
// - The mask is not saved on entry (that would cost a system call on every call): a change that fn
//   made to the thread's signal mask before it faulted stays, like the rest of its state.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace wfos {

enum class CrashKind {
  kNone,       // the call returned
  kSignal,     // a processor fault or abort(); mSignal holds the signal number
  kException,  // a C++ exception escaped; mWhat holds its text
};

struct GuardReport {
  bool mCrashed = false;
  CrashKind mKind = CrashKind::kNone;
  int mSignal = 0;                    // SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT
  int mSignalCode = 0;                // si_code of the fault (SI_TKILL for abort)
  const void* mFaultAddress = nullptr;  // si_addr of a processor fault
  std::string mWhat;                  // what() of the exception, or a fixed text for others
};

// Runs fn(context) under the guard. Never throws.
GuardReport RunGuarded(void (*fn)(void*), void* context) noexcept;

// Runs a callable under the guard. Results travel through the callable's captures.
template <typename Fn>
GuardReport GuardedCall(Fn&& fn) noexcept {
  using Callable = std::remove_reference_t<Fn>;
  void* context = const_cast<void*>(static_cast<const void*>(std::addressof(fn)));
  return RunGuarded([](void* c) { (*static_cast<Callable*>(c))(); }, context);
}

}  // namespace wfos
