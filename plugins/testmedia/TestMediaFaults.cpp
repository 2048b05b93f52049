// Built without sanitizers: the store must reach the processor and fault, not a sanitizer report.
void TestMediaNullWrite() {
  static int* volatile sNowhere = nullptr;  // volatile: the compiler cannot see that it is null
  *sNowhere = 42;
}
