#include "print_exception.h"

#include <cstdio>

namespace kestra {
namespace {

void set_sys(const char* name, PyObject* value) {
  if (PySys_SetObject(name, value) < 0) PyErr_Clear();
}

// Reports the pending failure of an audit hook under the interpreter's own
// heading for it, which 3.12 only offers as a private function.
void write_unraisable_audit_failure() {
#if PY_VERSION_HEX >= 0x030D0000
  PyErr_FormatUnraisable("Exception ignored in audit hook");
#else
  _PyErr_WriteUnraisableMsg("in audit hook", nullptr);
#endif
}

}  // namespace

void print_exception(PyObject* exception, KeepAsLast keep) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
  PyRef traceback = PyRef::steal(PyException_GetTraceback(exception));
  PyObject* tb = traceback ? traceback.get() : Py_None;
  if (keep == KeepAsLast::yes) {
    set_sys("last_exc", exception);
    set_sys("last_type", type);
    set_sys("last_value", exception);
    set_sys("last_traceback", tb);
  }
  // Owned: an audit hook could replace sys.excepthook while it is in use.
  PyRef hook = PyRef::borrow(PySys_GetObject("excepthook"));
  PyObject* hook_or_none = hook ? hook.get() : Py_None;
  if (PySys_Audit("sys.excepthook", "OOOO", hook_or_none, type, exception, tb) < 0) {
    // An audit hook refuses the display with RuntimeError; any other failure
    // of the hook is reported and the display goes ahead.
    if (PyErr_ExceptionMatches(PyExc_RuntimeError)) {
      PyErr_Clear();
      return;
    }
    write_unraisable_audit_failure();
  }
  if (!hook) {
    PySys_WriteStderr("sys.excepthook is missing\n");
    PyErr_DisplayException(exception);
    return;
  }
  PyRef shown = PyRef::steal(PyObject_CallFunctionObjArgs(hook.get(), type, exception, tb, nullptr));
  if (shown) return;
  PyRef failure = PyRef::steal(PyErr_GetRaisedException());
  std::fflush(stdout);
  PySys_WriteStderr("Error in sys.excepthook:\n");
  PyErr_DisplayException(failure.get());
  PySys_WriteStderr("\nOriginal exception was:\n");
  PyErr_DisplayException(exception);
}

void print_pending_exception(KeepAsLast keep) {
  PyRef exception = PyRef::steal(PyErr_GetRaisedException());
  if (exception) print_exception(exception.get(), keep);
}

}  // namespace kestra
