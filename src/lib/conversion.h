// Conversion of Python sequences into the engine's arrays, and of the
// engine's result back into a list.
#pragma once

#include "float_argument.h"
#include "implied_vol.h"
#include "pending_error.h"
#include "py_ref.h"

namespace kestra {

inline constexpr const char* STR_REFUSAL_MESSAGE = "a str cannot be extracted into a sequence of values";

// The items of a non-str sequence, read as doubles in iteration order. Before
// any step that may run Python code, the earlier arguments are secured.
Expected<FloatArgument> extract_float_sequence(PyObject* object, const EarlierArguments& earlier);

// The items of a non-str sequence of str, as their UTF-8 bytes. The earlier
// arguments are secured as above.
Expected<StringArray> extract_string_sequence(PyObject* object, const EarlierArguments& earlier);

// A new list holding one float per element. Frees the array. Its only
// failure is internal (InternalFailure "Python API call failed").
PyRef build_float_list(FloatArray array);

}  // namespace kestra
