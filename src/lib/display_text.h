// Rendering of Python objects inside error messages, always as valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "py_ref.h"

namespace kestra {

// Repairs ill-formed UTF-8: each maximal subpart of an ill-formed sequence
// becomes one U+FFFD, so an encoded lone surrogate becomes three.
std::string repair_utf8(std::string_view bytes);

// The UTF-8 text of a str; lone surrogates come out as U+FFFD. Returns
// nothing, with no exception pending, if the text cannot be had at all.
std::optional<std::string> utf8_text(PyObject* str);

// str(object) as UTF-8, or nothing (no exception pending) if str() fails.
std::optional<std::string> str_text(PyObject* object);

// str(object) for a message. If str() fails, its exception is reported as
// unraisable and the text is "<unprintable TYPE object>".
std::string display_text(PyObject* object);

}  // namespace kestra
