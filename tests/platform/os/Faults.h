#pragma once
// Code that faults on purpose, built without sanitizer checks so that the fault itself happens.

namespace faults {

void WriteToNull();
int DivideByZero();
void IllegalInstruction();
int ReadByte(const volatile char* address);
int RecurseForever();

}  // namespace faults
