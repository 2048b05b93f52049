#include <os/CrashGuard.h>

#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Faults.h"
#include "GuardTestSupport.h"

// Built twice: once with the sanitizers' fault handlers in place and once without them.
#ifndef WF_GUARD_SUITE
#define WF_GUARD_SUITE CrashGuard
#define WF_GUARD_DEATH_SUITE CrashGuardDeathTest
#endif

namespace {

using wfos::CrashKind;
using wfos::GuardedCall;
using wfos::GuardReport;

struct FaultCase {
  const char* mName;
  void (*mFault)();
  int mSignal;
};

const FaultCase kFaultCases[] = {
    {"null write", [] { faults::WriteToNull(); }, SIGSEGV},
    {"integer divide by zero", [] { faults::DivideByZero(); }, SIGFPE},
    {"illegal instruction", [] { faults::IllegalInstruction(); }, SIGILL},
    {"abort", [] { std::abort(); }, SIGABRT},
};

TEST(WF_GUARD_SUITE, CallThatReturnsIsNoCrash) {
  int result = 0;
  GuardReport report = GuardedCall([&] { result = 42; });
  EXPECT_FALSE(report.mCrashed);
  EXPECT_EQ(report.mKind, CrashKind::kNone);
  EXPECT_EQ(report.mSignal, 0);
  EXPECT_EQ(result, 42);
}

TEST(WF_GUARD_SUITE, EachFaultReturnsOnceToItsGuard) {
  for (const FaultCase& fault : kFaultCases) {
    SCOPED_TRACE(fault.mName);
    for (int round = 0; round < 3; ++round) {
      int entered = 0;
      bool passedFault = false;
      GuardReport report = GuardedCall([&] {
        ++entered;
        fault.mFault();
        passedFault = true;
      });
      EXPECT_TRUE(report.mCrashed);
      EXPECT_EQ(report.mKind, CrashKind::kSignal);
      EXPECT_EQ(report.mSignal, fault.mSignal);
      EXPECT_NE(report.mSignalCode, 0);
      EXPECT_EQ(entered, 1);
      EXPECT_FALSE(passedFault);

      int after = 0;
      EXPECT_FALSE(GuardedCall([&] { after = 1; }).mCrashed);
      EXPECT_EQ(after, 1);
    }
  }
}

TEST(WF_GUARD_SUITE, NullWriteReportsTheAddress) {
  GuardReport report = GuardedCall([] { faults::WriteToNull(); });
  ASSERT_EQ(report.mSignal, SIGSEGV);
  EXPECT_EQ(report.mFaultAddress, nullptr);
  EXPECT_EQ(report.mSignalCode, SEGV_MAPERR);
}

// The jump out of the handler leaves the signal blocked; the thread must get its own mask back, or
// the next fault of that kind would kill the process.
TEST(WF_GUARD_SUITE, CrashGivesTheThreadItsSignalMaskBack) {
  std::thread([] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGRTMIN + 3);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    for (const FaultCase& fault : kFaultCases) {
      SCOPED_TRACE(fault.mName);
      ASSERT_TRUE(GuardedCall([&] { fault.mFault(); }).mCrashed);
      sigset_t after;
      ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
      for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    }
  }).join();
}

// A file mapping whose file was cut short: reading past the new end raises SIGBUS.
TEST(WF_GUARD_SUITE, BusErrorFromTruncatedMapping) {
  char path[] = "/tmp/wf_crashguard_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(ftruncate(fd, page), 0);
  void* map = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(ftruncate(fd, 0), 0);

  for (int round = 0; round < 2; ++round) {
    GuardReport report = GuardedCall([&] { faults::ReadByte(static_cast<const char*>(map)); });
    EXPECT_TRUE(report.mCrashed);
    EXPECT_EQ(report.mSignal, SIGBUS);
    EXPECT_EQ(report.mFaultAddress, map);
  }
  munmap(map, static_cast<size_t>(page));
  close(fd);
}

TEST(WF_GUARD_SUITE, EscapingExceptionIsACrash) {
  GuardReport report = GuardedCall([] { throw std::runtime_error("decoder gave up"); });
  EXPECT_TRUE(report.mCrashed);
  EXPECT_EQ(report.mKind, CrashKind::kException);
  EXPECT_EQ(report.mSignal, 0);
  EXPECT_EQ(report.mWhat, "decoder gave up");

  report = GuardedCall([] { throw 7; });
  EXPECT_TRUE(report.mCrashed);
  EXPECT_EQ(report.mKind, CrashKind::kException);
  EXPECT_FALSE(report.mWhat.empty());
}

TEST(WF_GUARD_SUITE, InnerGuardTakesItsOwnFault) {
  GuardReport inner;
  bool outerGoesOn = false;
  GuardReport outer = GuardedCall([&] {
    inner = GuardedCall([] { faults::WriteToNull(); });
    outerGoesOn = true;
    GuardReport innerException = GuardedCall([] { throw std::logic_error("inner"); });
    EXPECT_EQ(innerException.mWhat, "inner");
    // abort() is the thread sending SIGABRT to itself.
    GuardReport innerAbort = GuardedCall([] { std::abort(); });
    EXPECT_EQ(innerAbort.mSignal, SIGABRT);
    EXPECT_EQ(innerAbort.mSignalCode, SI_TKILL);
  });
  EXPECT_TRUE(inner.mCrashed);
  EXPECT_EQ(inner.mSignal, SIGSEGV);
  EXPECT_TRUE(outerGoesOn);
  EXPECT_FALSE(outer.mCrashed);

  // With the inner guard done, a fault in the outer call returns to the outer guard.
  bool innerDone = false;
  outer = GuardedCall([&] {
    innerDone = !GuardedCall([] {}).mCrashed;
    faults::DivideByZero();
  });
  EXPECT_TRUE(innerDone);
  EXPECT_TRUE(outer.mCrashed);
  EXPECT_EQ(outer.mSignal, SIGFPE);
}

TEST(WF_GUARD_SUITE, ThreadsFaultingTogetherEachGetTheirReport) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::barrier start(kThreads);
  std::vector<std::vector<GuardReport>> reports(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const FaultCase& fault = kFaultCases[t % std::size(kFaultCases)];
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        reports[t].push_back(GuardedCall([&] { fault.mFault(); }));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(reports[t].size(), static_cast<size_t>(kRounds));
    for (const GuardReport& report : reports[t]) {
      EXPECT_TRUE(report.mCrashed);
      EXPECT_EQ(report.mSignal, kFaultCases[t % std::size(kFaultCases)].mSignal) << "thread " << t;
    }
  }
}

TEST(WF_GUARD_SUITE, StackOverflowIsCaughtOnTheAlternateStack) {
  std::vector<GuardReport> reports = wftest::RunOnSmallStack([] {
    std::vector<GuardReport> out;
    for (int round = 0; round < 2; ++round) {
      out.push_back(GuardedCall([] { faults::RecurseForever(); }));
      out.push_back(GuardedCall([] {}));
    }
    return out;
  });
  ASSERT_EQ(reports.size(), 4u);
  for (size_t i = 0; i < reports.size(); i += 2) {
    EXPECT_TRUE(reports[i].mCrashed);
    EXPECT_EQ(reports[i].mSignal, SIGSEGV);
    EXPECT_FALSE(reports[i + 1].mCrashed);
  }
}

#ifdef WF_GUARD_BARE
// Without this the bare build would quietly repeat the other one.
TEST(WF_GUARD_SUITE, StartsWithoutOtherFaultHandlers) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_FALSE(wftest::HadHandlerAtStart(sig)) << sig;
}
#endif

class WF_GUARD_DEATH_SUITE : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WF_GUARD_DEATH_SUITE, FaultOutsideAGuardCrashesAsUsual) {
  wftest::ExpectDiesOfSignal(
      [] {
        GuardedCall([] {});  // the handlers are in place
        faults::WriteToNull();
      },
      SIGSEGV);
}

TEST_F(WF_GUARD_DEATH_SUITE, FaultAfterTheGuardReturnedCrashesAsUsual) {
  wftest::ExpectDiesOfSignal(
      [] {
        GuardedCall([] { faults::WriteToNull(); });
        faults::DivideByZero();
      },
      SIGFPE);
}

// Sends sig to this process and waits in the guarded call until it has been handled: a guard that
// wrongly took it jumps out of the wait, and the process then ends normally.
struct SignalSender {
  const char* mName;
  void (*mSend)(int sig);
};

void SendFromAnotherProcess(int sig) {
  const pid_t target = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    kill(target, sig);
    _exit(0);
  }
  waitpid(sender, nullptr, 0);
}

const SignalSender kSignalSenders[] = {
    {"raise", [](int sig) { raise(sig); }},
    {"kill from the guarded thread", [](int sig) { kill(getpid(), sig); }},
    {"kill from another thread", [](int sig) { std::thread([sig] { kill(getpid(), sig); }).join(); }},
    {"kill from another process", &SendFromAnotherProcess},
    {"sigqueue", [](int sig) { sigqueue(getpid(), sig, sigval{}); }},
};

void SendAndAwait(const SignalSender& inSender, int sig) {
  GuardedCall([&] {
    inSender.mSend(sig);
    for (;;) pause();  // the signal ends the process before pause returns
  });
  _exit(0);
}

// A sent signal is no fault of the guarded code, whoever sends it: it gets its usual disposition.
TEST_F(WF_GUARD_DEATH_SUITE, SentSignalIsNotTaken) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    for (const SignalSender& sender : kSignalSenders) {
      SCOPED_TRACE(std::string(sender.mName) + ", signal " + std::to_string(sig));
      wftest::ExpectDiesOfSignal([&] { SendAndAwait(sender, sig); }, sig);
    }
  }
}

TEST_F(WF_GUARD_DEATH_SUITE, AbortOutsideAGuardAbortsAsUsual) {
  wftest::ExpectDiesOfSignal(
      [] {
        GuardedCall([] { std::abort(); });  // the handlers are in place, and were used once
        std::abort();
      },
      SIGABRT);
}

TEST_F(WF_GUARD_DEATH_SUITE, AbortOnAThreadInNoGuardAbortsWhileAnotherIsGuarded) {
  wftest::ExpectDiesOfSignal(
      [] {
        GuardedCall([] { std::thread([] { std::abort(); }).join(); });
      },
      SIGABRT);
}

// SIGABRT sent with kill, from this process or another one, or queued, is not the guarded call's
// abort() (which raises it on its own thread).
TEST_F(WF_GUARD_DEATH_SUITE, SigabrtSentWithKillIsNotTaken) {
  for (const SignalSender& sender : kSignalSenders) {
    if (std::string(sender.mName) == "raise") continue;
    SCOPED_TRACE(sender.mName);
    wftest::ExpectDiesOfSignal([&] { SendAndAwait(sender, SIGABRT); }, SIGABRT);
  }
}

}  // namespace
