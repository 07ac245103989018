// Binding of implied_vol's positional and keyword arguments to its six
// parameters, with the interpreter's own wording for binding errors.
#pragma once

#include <array>
#include <string_view>

#include "pending_error.h"
#include "py_ref.h"

namespace kestra {

struct SignatureTable {
  std::string_view function_name;
  std::array<std::string_view, 6> parameters;  // all positional-or-keyword, all required
};

inline constexpr SignatureTable IMPLIED_VOL_SIGNATURE{"implied_vol",
                                                      {"spot", "strike", "tte", "rate", "price", "kinds"}};

// One borrowed reference per parameter, in parameter order.
using ArgumentSlots = std::array<PyObject*, 6>;

// Fills the slots from a fast-call argument vector or returns the TypeError
// of the first binding problem. Allocates nothing unless it fails.
Status bind_arguments(const SignatureTable& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      ArgumentSlots& slots);

}  // namespace kestra
