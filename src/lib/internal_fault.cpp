/*
 * Turns internal failures into a Python exception type and back into C++ throws. The type is made
 * on first use and cached, and is_internal_fault matches exceptions against that cached object.
 * resume_internal_fault writes its banner straight to descriptor 2, prints the exception, then
 * throws its text as InternalFailure.
 */
#include "internal_fault.h"

#include <climits>
#include <string_view>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "display_text.h"
#include "print_exception.h"

namespace kestra {
namespace {

constexpr const char* INTERNAL_FAULT_DOC =
    "Raised when kestra's native code, called from Python, fails internally.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so it\n"
    "typically propagates all the way up the stack and makes the interpreter exit.";

constexpr std::string_view RESUME_BANNER =
    "kestra: resuming an internal failure after an InternalFault was fetched from Python code\n";
constexpr std::string_view STACK_TRACE_LINE = "Python stack trace below:\n";
constexpr const char* UNREADABLE_MESSAGE =
    "an internal failure was resumed, but the message of its InternalFault could not be read";

// Owned reference, never released. It stays null after a failed creation, so the next call tries
// again.
PyObject* cached_internal_fault = nullptr;

// Writes straight to file descriptor 2, below any Python-level buffering.
void write_stderr(std::string_view text) {
  // A write may take only part of the text: if 30 of 90 bytes go out, the next pass sends the
  // other 60. Zero or an error drops the rest silently, so a closed stderr cannot stop the throw.
  while (!text.empty()) {
#if defined(_WIN32)
    // The C runtime's write takes an unsigned int count.
    const unsigned chunk = text.size() < INT_MAX ? static_cast<unsigned>(text.size()) : INT_MAX;
    const int written = ::_write(2, text.data(), chunk);
#else
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
#endif
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

PyObject* internal_fault_type() {
  if (cached_internal_fault) return cached_internal_fault;
  PyObject* type =
      PyErr_NewExceptionWithDoc("kestra_runtime.InternalFault", INTERNAL_FAULT_DOC, PyExc_BaseException, nullptr);
  if (!type) return nullptr;
  // Making the type can run Python code (a collection, say); if another
  // creation stored one meanwhile, the first stored wins.
  if (cached_internal_fault) {
    Py_DECREF(type);
  } else {
    cached_internal_fault = type;
  }
  return cached_internal_fault;
}

bool is_internal_fault(PyObject* exception) {
  PyObject* type = internal_fault_type();
  if (!type) {
    // The creation error is dropped so that a plain false leaves nothing pending.
    PyErr_Clear();
    return false;
  }
  return PyErr_GivenExceptionMatches(exception, type) != 0;
}

void resume_internal_fault(PyRef exception) {
  write_stderr(RESUME_BANNER);
  write_stderr(STACK_TRACE_LINE);
  print_exception(exception.get(), KeepAsLast::no);
  std::optional<std::string> message = str_text(exception.get());
  // Tests for presence, not length: an empty message is passed on, and only a failed str() gets
  // the fallback.
  throw InternalFailure(message ? *message : UNREADABLE_MESSAGE);
}

}  // namespace kestra
