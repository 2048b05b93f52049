#include "Faults.h"

namespace faults {
namespace {
// Read at run time so the compiler cannot prove the fault and replace it with a trap.
volatile long sZero = 0;
volatile bool sKeepGoing = true;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (sKeepGoing) return Recurse(depth + 1) + frame[(depth + 1) % 512];
  return frame[0];
}
}  // namespace

__attribute__((noinline)) void WriteToNull() {
  volatile int* target = reinterpret_cast<volatile int*>(sZero);
  *target = 1;
}

__attribute__((noinline)) int DivideByZero() {
  volatile int numerator = 1;
  volatile int denominator = static_cast<int>(sZero);
  return numerator / denominator;
}

__attribute__((noinline)) void IllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) int ReadByte(const volatile char* address) { return *address; }

__attribute__((noinline)) int RecurseForever() { return Recurse(0); }

}  // namespace faults
