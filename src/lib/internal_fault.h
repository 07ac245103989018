// Internal failures of the module's own code: thrown as InternalFailure (or
// any C++ exception) and turned into the Python exception InternalFault at
// the entry points.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "py_ref.h"

namespace kestra {

// Keeps its message whole (what() would stop at an embedded NUL), and an
// empty message stays empty: a resumed InternalFault's text is passed on as is.
class InternalFailure : public std::runtime_error {
 public:
  explicit InternalFailure(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

inline constexpr const char* GENERIC_INTERNAL_FAILURE = "an internal failure occurred in kestra's native code";
inline constexpr const char* API_CALL_FAILED = "Python API call failed";

// The InternalFault type, created on first use and kept for the life of the
// process. Borrowed; NULL with an exception set if it cannot be created.
PyObject* internal_fault_type();

// Whether an exception fetched from Python is an InternalFault. If the type
// does not exist yet and cannot be made, nothing can be an instance of it.
bool is_internal_fault(PyObject* exception);

// Resumes an internal failure whose InternalFault was fetched from Python
// code: reports it on standard error and throws InternalFailure carrying its
// message.
[[noreturn]] void resume_internal_fault(PyRef exception);

}  // namespace kestra
