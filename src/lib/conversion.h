// Conversion of Python sequences into the engine's arrays, and of the
// engine's result back into a list.
#pragma once

#include "implied_vol.h"
#include "pending_error.h"

namespace kestra {

inline constexpr const char* STR_REFUSAL_MESSAGE =
    "a str cannot be extracted into a sequence of values";

// The items of a non-str sequence, read as doubles in iteration order.
Expected<FloatArray> extract_float_sequence(PyObject* object);

// The items of a non-str sequence of str, as their UTF-8 bytes.
Expected<StringArray> extract_string_sequence(PyObject* object);

// A new list holding one float per element. Frees the array. Its only
// failure is internal (InternalFailure "Python API call failed").
PyRef build_float_list(FloatArray array);

}  // namespace kestra
