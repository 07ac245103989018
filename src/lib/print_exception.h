// Writing an exception to sys.stderr from inside a call.
#pragma once

#include "py_ref.h"

namespace kestra {

// Whether the printed exception is also stored as sys.last_exc (and the
// legacy sys.last_type, sys.last_value and sys.last_traceback).
enum class KeepAsLast : bool { no, yes };

// Prints an exception as PyErr_PrintEx does: through sys.excepthook, with the
// hook's own failure shown before the exception if the hook fails. Unlike
// PyErr_PrintEx it never ends the process: a SystemExit, whether the
// exception itself or one raised by the hook, is printed like any other, so
// that the call can go on to raise its InternalFault. Leaves no exception set.
void print_exception(PyObject* exception, KeepAsLast keep);

// print_exception on the exception the interpreter holds, which it clears.
void print_pending_exception(KeepAsLast keep);

}  // namespace kestra
