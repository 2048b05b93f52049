#pragma once
// A comment may name SetStepHookForTesting; only declarations are refused.
#include <functional>

class Hooked {
 public:
  void SetStepHookForTesting(std::function<void()> inHook);
  static int CountForTesting();

 private:
  std::function<void()> mStepHookForTesting;
  int mTestingCount = 0;
};
