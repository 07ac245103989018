#pragma once

#include <string_view>

#include "pending_error.h"
#include "py_ref.h"

namespace kestra {

// The METH_FASTCALL | METH_KEYWORDS handler of implied_vol.
PyObject* call_implied_vol(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A conversion error of argument `name`: a plain TypeError is re-raised as
// "argument 'name': ..." with the inner cause; anything else passes unchanged.
PendingError wrap_argument_error(std::string_view name, PendingError error);

}  // namespace kestra
