#pragma once
// The foundation library's exception classes.
#include <exception>
#include <string>

namespace Kiln {

class Exception : public std::exception {
 public:
  explicit Exception(std::string what = "Kiln::Exception") : mWhat(std::move(what)) {}
  const char* what() const noexcept override { return mWhat.c_str(); }

 private:
  std::string mWhat;
};

// An empty interface reference was used.
class NullInterfaceException : public Exception {
 public:
  NullInterfaceException() : Exception("Kiln::NullInterfaceException") {}
};

// An object did not answer the interface asked for.
class InterfaceNotFoundException : public Exception {
 public:
  InterfaceNotFoundException() : Exception("Kiln::InterfaceNotFoundException") {}
};

// Two references were compared and one of them does not answer KilnUnknown.
class IllegalComparisonException : public Exception {
 public:
  IllegalComparisonException() : Exception("Kiln::IllegalComparisonException") {}
};

}  // namespace Kiln
