/*
 * Carries a failure as a value in one of three forms: an exception object, a type with its message
 * text, or a flag that postpones the type lookup. Each factory fills one form. raise and
 * materialise consume the value, looking first at the object, then the flag, then the type.
 */
#include "pending_error.h"

#include <utility>

#include "internal_fault.h"

namespace kestra {

PendingError PendingError::lazy(PyObject* type, std::string message) {
  PendingError error;
  error.type_ = PyRef::borrow(type);
  error.message_ = std::move(message);
  return error;
}

PendingError PendingError::internal_fault(std::string message) {
  PendingError error;
  error.internal_fault_ = true;
  error.message_ = std::move(message);
  return error;
}

PendingError PendingError::materialised(PyRef exception) {
  PendingError error;
  error.exception_ = std::move(exception);
  return error;
}

PendingError PendingError::fetch() {
  PyRef exception = PyRef::steal(PyErr_GetRaisedException());
  if (!exception) return lazy(PyExc_SystemError, NONE_SET_MESSAGE);
  if (is_internal_fault(exception.get())) resume_internal_fault(std::move(exception));
  return materialised(std::move(exception));
}

void PendingError::raise() && {
  if (exception_) {
    PyErr_SetRaisedException(exception_.release());
    return;
  }
  PyRef type = std::move(type_);
  if (internal_fault_) {
    // If the type cannot be made, the exception of that failure is the one
    // left set, so exactly one exception is raised either way.
    type = PyRef::borrow(internal_fault_type());
    if (!type) return;
  }
  // The order matters: the first test proves that the object is itself a class, and only then may
  // the second cast it to PyTypeObject and read its flags.
  if (!PyType_HasFeature(Py_TYPE(type.get()), Py_TPFLAGS_TYPE_SUBCLASS) ||
      !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(type.get()), Py_TPFLAGS_BASE_EXC_SUBCLASS)) {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return;
  }
  PyRef value = PyRef::steal(PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size())));
  // A message that is not valid UTF-8 fails here with its own exception already set, so one is
  // still raised.
  if (!value) return;
  PyErr_SetObject(type.get(), value.get());
}

PyRef PendingError::materialise() && {
  if (exception_) return std::move(exception_);
  // Each path of raise leaves an exception set, so the fetch below finds one and also clears the
  // indicator.
  std::move(*this).raise();
  return PyRef::steal(PyErr_GetRaisedException());
}

}  // namespace kestra
