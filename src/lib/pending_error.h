// The error value of the boundary. Every failing step returns one instead of
// raising; only the two entry points raise it, on their way out.
#pragma once

#include <expected>
#include <string>

#include "py_ref.h"

namespace kestra {

inline constexpr const char* NONE_SET_MESSAGE = "attempted to fetch exception but none was set";

class PendingError {
 public:
  // An exception type and the text of its single argument; the exception
  // object is only made when the error is raised or materialised.
  static PendingError lazy(PyObject* type, std::string message);
  // A lazy InternalFault; the type itself is only looked up when needed.
  static PendingError internal_fault(std::string message);
  // An exception object, owned.
  static PendingError materialised(PyRef exception);
  // Takes the exception the interpreter holds after an API call reported
  // failure, or the SystemError substitute when none is pending. A fetched
  // InternalFault resumes the internal failure instead: this throws.
  static PendingError fetch();

  // Turns the error into an exception object. Never NULL: if making the
  // intended object fails, the exception of that failure is returned.
  PyRef materialise() &&;
  // Sets the interpreter's error indicator. Only the entry points call this.
  void raise() &&;

 private:
  PendingError() = default;
  PyRef type_;
  bool internal_fault_ = false;
  std::string message_;
  PyRef exception_;
};

template <class T>
using Expected = std::expected<T, PendingError>;

// Success of a step that produces nothing.
using Status = Expected<void>;

inline std::unexpected<PendingError> fail(PendingError error) {
  return std::unexpected<PendingError>(std::move(error));
}

}  // namespace kestra
