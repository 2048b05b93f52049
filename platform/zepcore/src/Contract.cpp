/*
 * Delivers contract violations to one replaceable process-wide sink, or to stderr when none is
 * set. ReportViolation builds the report, takes a shared reference to the current sink under the
 * mutex and calls it after unlocking. ScopedRecordingSink installs a sink that appends to its own
 * state, and puts the old one back when destroyed.
 */
#include "zepcore/Contract.h"

#include <cstdio>
#include <mutex>

#include "zepcore/ScopedLock.h"
#include "zepcore/Localizer.h"

namespace zepcore::contract {
namespace {
std::mutex sSinkMutex;
std::shared_ptr<const Sink> sSink;  // guarded by sSinkMutex; empty = default

void WriteToStderr(const Report& report) {
  const UTF8String message = UTF16ToUTF8(report.mMessage);
  std::fprintf(stderr, "%s: %s (%s) at %s:%d\n", report.mKind == Kind::Input ? "Input contract" : "Output contract",
               message.c_str(), report.mCondition.c_str(), report.mFile.c_str(), report.mLine);
}
}  // namespace

Sink SetSink(Sink sink) {
  std::shared_ptr<const Sink> next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  ScopedLock lock(sSinkMutex, "contract::SetSink");
  Sink previous = sSink ? *sSink : Sink{};
  sSink = std::move(next);
  return previous;
}

void ReportViolation(Kind kind, const char* condition, const char* file, int line) {
  Report report{kind, condition ? condition : "", file ? file : "", line,
                config::Localizer::Localize(kind == Kind::Input ? kInputContractViolationKey
                                                                : kOutputContractViolationKey)};
  // Keeps the sink alive through the call if another thread replaces it meanwhile; a sink can
  // therefore still be running after SetSink has taken it out.
  std::shared_ptr<const Sink> sink;
  {
    ScopedLock lock(sSinkMutex, "contract::ReportViolation");
    sink = sSink;
  }
  // Called outside the lock: a sink may itself check contracts or replace the sink.
  if (sink) {
    (*sink)(report);
  } else {
    WriteToStderr(report);
  }
}

struct ScopedRecordingSink::State {
  mutable std::mutex mMutex;
  std::vector<Report> mReports;
};

ScopedRecordingSink::ScopedRecordingSink() : mState(std::make_shared<State>()) {
  // The sink holds its own reference to the state, so a report still under way when this object is
  // destroyed has somewhere to go.
  std::shared_ptr<State> state = mState;
  mPrevious = SetSink([state](const Report& report) {
    ScopedLock lock(state->mMutex, "ScopedRecordingSink::Record");
    state->mReports.push_back(report);
  });
}

// Nested recorders must end in reverse order of creation: if the outer one went first, the inner
// one would later reinstall the outer's sink.
ScopedRecordingSink::~ScopedRecordingSink() { SetSink(std::move(mPrevious)); }

std::vector<Report> ScopedRecordingSink::Reports() const {
  ScopedLock lock(mState->mMutex, "ScopedRecordingSink::Reports");
  return mState->mReports;
}

size_t ScopedRecordingSink::Count() const {
  ScopedLock lock(mState->mMutex, "ScopedRecordingSink::Count");
  return mState->mReports.size();
}

void ScopedRecordingSink::Clear() {
  ScopedLock lock(mState->mMutex, "ScopedRecordingSink::Clear");
  mState->mReports.clear();
}

}  // namespace zepcore::contract
