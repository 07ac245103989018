/*
 * Matches a call's arguments to the parameters in three passes: positional values first, then
 * keywords by name, then a search for gaps. A null slot means "not yet given" throughout, which is
 * how both duplicates and missing arguments are found. The first problem ends the binding with a
 * pending TypeError, so the order of the passes decides which error a call with several mistakes
 * gets.
 */
#include "binding.h"

#include <string>

#include "display_text.h"

namespace kestra {
namespace {

std::string prefix(const SignatureTable& signature) { return std::string(signature.function_name) + "()"; }

PendingError binding_error(std::string message) { return PendingError::lazy(PyExc_TypeError, std::move(message)); }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": a comma before each later name
// only when there are three or more, then " and " before the last.
std::string missing_list(const SignatureTable& signature, const ArgumentSlots& slots) {
  // Counted ahead of the listing, because the separators depend on the total.
  std::size_t missing = 0;
  for (PyObject* slot : slots) missing += slot == nullptr ? 1 : 0;
  std::string list;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] != nullptr) continue;
    if (listed > 0) {
      if (missing >= 3) list += ",";
      list += listed + 1 == missing ? " and " : " ";
    }
    list.append("'").append(signature.parameters[i]).append("'");
    ++listed;
  }
  return std::to_string(missing) +
         (missing == 1 ? " required positional argument: " : " required positional arguments: ") + list;
}

}  // namespace

Status bind_arguments(const SignatureTable& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      ArgumentSlots& slots) {
  const auto count = static_cast<Py_ssize_t>(slots.size());
  slots.fill(nullptr);
  if (args != nullptr) {
    // Stops at count, so surplus arguments never write past the slots; they are reported just
    // below.
    for (Py_ssize_t i = 0; i < nargs && i < count; ++i) slots[static_cast<std::size_t>(i)] = args[i];
  }
  if (nargs > count) {
    return fail(binding_error(prefix(signature) + " takes " + std::to_string(count) + " positional arguments but " +
                              std::to_string(nargs) + (nargs == 1 ? " was given" : " were given")));
  }

  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keywords; ++i) {
      PyObject* name = PyTuple_GET_ITEM(kwnames, i);
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
      // A name that has no UTF-8 form, such as one with a lone surrogate, matches no parameter and
      // is reported as unexpected, so the encoding error is dropped.
      if (utf8 == nullptr) PyErr_Clear();
      std::string_view text = utf8 ? std::string_view(utf8, static_cast<std::size_t>(size)) : "";
      std::size_t match = slots.size();
      for (std::size_t p = 0; utf8 != nullptr && p < slots.size(); ++p) {
        if (signature.parameters[p] == text) match = p;  // length first, then bytes
      }
      if (match == slots.size()) {
        return fail(
            binding_error(prefix(signature) + " got an unexpected keyword argument '" + display_text(name) + "'"));
      }
      if (slots[match] != nullptr) {
        return fail(binding_error(prefix(signature) + " got multiple values for argument '" + std::string(text) + "'"));
      }
      // A fast call puts keyword values straight after the positional ones: with nargs = 4, the
      // second keyword's value is args[5].
      slots[match] = args[nargs + i];
    }
  }

  // Slots below nargs were filled by position, so the search can start there. The message then
  // lists all the gaps, not just this one.
  for (Py_ssize_t p = nargs; p < count; ++p) {
    if (slots[static_cast<std::size_t>(p)] == nullptr) {
      return fail(binding_error(prefix(signature) + " missing " + missing_list(signature, slots)));
    }
  }
  return {};
}

}  // namespace kestra
