#pragma once
// Input and output contracts. A violation is reported and the code goes on; the macros yield the
// condition so callers can bail out: if (!ZEP_INPUT_CONTRACT(p != nullptr)) return kResult_Failure;
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "zepcore/Strings.h"

namespace zepcore::contract {

enum class Kind { Input, Output };

struct Report {
  Kind mKind;
  UTF8String mCondition;  // the condition as written in the source
  UTF8String mFile;
  int mLine;
  UTF16String mMessage;  // the localised violation message
};

inline constexpr std::u16string_view kInputContractViolationKey =
    u"$$$/zepcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";
inline constexpr std::u16string_view kOutputContractViolationKey =
    u"$$$/zepcore/utility/Error/Contract/OutputContractViolation=An output contract violation has occurred!";

using Sink = std::function<void(const Report&)>;

// Replaces the process-wide sink and answers the previous one; an empty sink means the default,
// which writes one line to stderr. Sinks may be called from any thread.
Sink SetSink(Sink sink);

void ReportViolation(Kind kind, const char* condition, const char* file, int line);

inline bool Check(bool holds, Kind kind, const char* condition, const char* file, int line) {
  if (!holds) ReportViolation(kind, condition, file, line);
  return holds;
}

// Collects the reports of every thread while it lives, instead of the sink it replaced.
class ScopedRecordingSink {
 public:
  ScopedRecordingSink();
  ~ScopedRecordingSink();
  ScopedRecordingSink(const ScopedRecordingSink&) = delete;
  ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;

  std::vector<Report> Reports() const;
  size_t Count() const;
  void Clear();

 private:
  struct State;
  std::shared_ptr<State> mState;
  Sink mPrevious;
};

}  // namespace zepcore::contract

#define ZEP_INPUT_CONTRACT(cond) \
  ::zepcore::contract::Check(static_cast<bool>(cond), ::zepcore::contract::Kind::Input, #cond, __FILE__, __LINE__)
#define ZEP_OUTPUT_CONTRACT(cond) \
  ::zepcore::contract::Check(static_cast<bool>(cond), ::zepcore::contract::Kind::Output, #cond, __FILE__, __LINE__)
