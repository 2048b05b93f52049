#include <os/CrashGuard.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <exception>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace wfos {
namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kGuardedSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);

// One per active guard, on the guard's stack; the handler fills the fault fields and jumps.
struct GuardFrame {
  sigjmp_buf mEnv;
  GuardFrame* mOuter;
  volatile int mSignal;
  volatile int mSignalCode;
  void* volatile mFaultAddress;
  sigset_t mMask;  // the thread's mask when the signal came, to be put back after the jump
};

// The innermost guard of this thread. Initial-exec TLS with constant initialisation, so the signal
// handler reads it without calling into the dynamic TLS machinery.
constinit thread_local GuardFrame* tInnermost __attribute__((tls_model("initial-exec"))) = nullptr;

// Dispositions in place before ours, for the faults we do not take.
struct sigaction sPrevious[kGuardedSignalCount];
std::once_flag sInstallOnce;
std::atomic<bool> sInstalled{false};

// Whether this thread's alternate stack was looked after; the stack object itself is dynamic TLS.
constinit thread_local bool tAltStackChecked __attribute__((tls_model("initial-exec"))) = false;

int SignalIndex(int sig) {
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    if (kGuardedSignals[i] == sig) return i;
  }
  return -1;
}

// Hands a signal we do not take back to what was there before us: the previous disposition is
// restored for the process and the signal comes again, a processor fault by running the faulting
// instruction once more after we return, a sent signal by sending it again (it stays pending
// until we return).
void PassOn(int sig, const siginfo_t* info) {
  int index = SignalIndex(sig);
  if (index >= 0) {
    sigaction(sig, &sPrevious[index], nullptr);
  } else {
    signal(sig, SIG_DFL);
  }
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

// Whether the signal belongs to the guarded call running on this thread.
bool IsGuardedCallsOwn(int sig, const siginfo_t& info) {
  // abort() sends SIGABRT to its own thread with tgkill, from this process. A SIGABRT sent with kill
  // (SI_USER), from another process, or queued is somebody else's.
  if (sig == SIGABRT) return info.si_code == SI_TKILL && info.si_pid == getpid();
  // si_code > 0: raised by the processor for this thread; kill/raise/tgkill give codes <= 0.
  return info.si_code > 0;
}

void GuardSignalHandler(int sig, siginfo_t* info, void* ucontext) {
  GuardFrame* frame = tInnermost;
  if (frame != nullptr && info != nullptr && IsGuardedCallsOwn(sig, *info)) {
    frame->mSignal = sig;
    frame->mSignalCode = info->si_code;
    frame->mFaultAddress = info->si_addr;
    // The jump leaves the signal blocked; the mask from before the signal goes back after landing.
    if (ucontext != nullptr) {
      frame->mMask = static_cast<const ucontext_t*>(ucontext)->uc_sigmask;
    } else {
      pthread_sigmask(SIG_SETMASK, nullptr, &frame->mMask);
      sigdelset(&frame->mMask, sig);
    }
    siglongjmp(frame->mEnv, 1);
  }
  PassOn(sig, info);
}

// Installed at the first guarded call rather than at load time, so that a handler set up during
// start-up (a sanitizer's) is already in place: ours comes after it and keeps it for chaining.
void InstallHandlers() {
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    sigaction(kGuardedSignals[i], nullptr, &sPrevious[i]);
  }
  struct sigaction action {};
  action.sa_sigaction = &GuardSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    sigaction(kGuardedSignals[i], &action, nullptr);
  }
  sInstalled.store(true, std::memory_order_release);
}

// The alternate signal stack of one thread, so that a stack overflow can still be handled. Set up
// on the thread's first guarded call; a stack someone else installed is left alone.
class AltStack {
 public:
  AltStack() = default;
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

  ~AltStack() {
    if (mMemory == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == mStack &&
        (current.ss_flags & SS_ONSTACK) == 0) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(mMemory, mMappedSize);
  }

  // Called once per thread.
  void Ensure() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = 64 * 1024;
    long minimum = sysconf(_SC_SIGSTKSZ);
    if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size) size = static_cast<size_t>(minimum) * 4;
    size = (size + page - 1) / page * page;
    // One inaccessible page below the stack turns an overflow of the handler into a plain crash
    // instead of silent damage to whatever lies below.
    mMappedSize = size + page;
    void* memory = mmap(nullptr, mMappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    mprotect(memory, page, PROT_NONE);
    mMemory = memory;
    mStack = static_cast<char*>(memory) + page;

    stack_t stack{};
    stack.ss_sp = mStack;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(mMemory, mMappedSize);
      mMemory = nullptr;
      mStack = nullptr;
    }
  }

 private:
  void* mMemory = nullptr;
  void* mStack = nullptr;
  size_t mMappedSize = 0;
};

thread_local AltStack tAltStack;

// Runs fn and turns an escaping exception into a report. Kept out of RunGuarded so that nothing
// RunGuarded keeps in registers changes between its sigsetjmp and a jump back.
void CallCatching(void (*fn)(void*), void* context, GuardReport* report) {
  try {
    fn(context);
  } catch (const std::exception& e) {
    std::string what = e.what();
    report->mCrashed = true;
    report->mKind = CrashKind::kException;
    report->mWhat = std::move(what);
  } catch (...) {
    report->mCrashed = true;
    report->mKind = CrashKind::kException;
    report->mWhat = "unknown exception";
  }
}

}  // namespace

GuardReport RunGuarded(void (*fn)(void*), void* context) noexcept {
  // Only the first call of the process and of each thread sets anything up.
  if (!sInstalled.load(std::memory_order_acquire)) std::call_once(sInstallOnce, InstallHandlers);
  if (!tAltStackChecked) {
    tAltStackChecked = true;
    tAltStack.Ensure();
  }

  GuardReport report;
  GuardFrame frame;
  frame.mOuter = tInnermost;
  frame.mSignal = 0;
  frame.mSignalCode = 0;
  frame.mFaultAddress = nullptr;
  // The mask is not saved here, which would cost a system call on every call: the handler keeps the
  // mask from before the signal and only the crash path puts it back.
  if (sigsetjmp(frame.mEnv, 0) == 0) {
    tInnermost = &frame;
    CallCatching(fn, context, &report);
    tInnermost = frame.mOuter;
  } else {
    // The frame's address escaped to the handler, so its fields are read from memory here.
    GuardFrame* volatile landed = &frame;
    tInnermost = landed->mOuter;
    pthread_sigmask(SIG_SETMASK, &landed->mMask, nullptr);
    report.mCrashed = true;
    report.mKind = CrashKind::kSignal;
    report.mSignal = frame.mSignal;
    report.mSignalCode = frame.mSignalCode;
    report.mFaultAddress = frame.mFaultAddress;
    report.mWhat.clear();
  }
  return report;
}

}  // namespace wfos
