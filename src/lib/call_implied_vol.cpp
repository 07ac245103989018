#include "call_implied_vol.h"

#include <string>
#include <utility>

#include "binding.h"
#include "conversion.h"
#include "display_text.h"
#include "entry_point.h"

namespace kestra {

PendingError wrap_argument_error(std::string_view name, PendingError error) {
  PyRef inner = std::move(error).materialise();
  // Exactly TypeError: subclasses and every other exception pass unchanged.
  if (Py_TYPE(inner.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    return PendingError::materialised(std::move(inner));
  }
  std::string message = "argument '" + std::string(name) + "': " + display_text(inner.get());
  PyRef outer = PendingError::lazy(PyExc_TypeError, std::move(message)).materialise();
  // Setting the cause, even to none, also sets __suppress_context__.
  PyException_SetCause(outer.get(), PyException_GetCause(inner.get()));
  return PendingError::materialised(std::move(outer));
}

namespace {

// The engine's only whole-call error is the length check's ValueError.
PendingError engine_error(EngineError error) {
  return PendingError::lazy(PyExc_ValueError, std::string(engine_error_message(error)));
}

Expected<PyRef> implied_vol(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const SignatureTable& signature = IMPLIED_VOL_SIGNATURE;
  ArgumentSlots slots;
  if (Status bound = bind_arguments(signature, args, nargs, kwnames, slots); !bound) {
    return fail(std::move(bound.error()));
  }
  // The first failing conversion ends the call; later arguments are never
  // touched, and the arrays already built (and buffers held) are freed on the
  // way out.
  FloatArgument numbers[5];
  for (std::size_t i = 0; i < 5; ++i) {
    Expected<FloatArgument> converted = extract_float_sequence(slots[i], EarlierArguments({numbers, i}));
    if (!converted) return fail(wrap_argument_error(signature.parameters[i], std::move(converted.error())));
    numbers[i] = std::move(*converted);
  }
  Expected<StringArray> kinds = extract_string_sequence(slots[5], EarlierArguments(numbers));
  if (!kinds) return fail(wrap_argument_error(signature.parameters[5], std::move(kinds.error())));

  // From here to the engine's return no Python code runs, so buffers read in
  // place still hold the doubles they held when they were read.
  EngineOutcome outcome = implied_vol_py(numbers[0].hand_over(), numbers[1].hand_over(), numbers[2].hand_over(),
                                         numbers[3].hand_over(), numbers[4].hand_over(), std::move(*kinds));
  // Building the list may run Python code (a garbage collection); the buffers
  // are let go before it.
  for (FloatArgument& number : numbers) number = FloatArgument();
  if (!outcome) return fail(engine_error(outcome.error()));
  return build_float_list(std::move(*outcome));
}

}  // namespace

PyObject* call_implied_vol(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry_point([&] { return implied_vol(args, nargs, kwnames); });
}

}  // namespace kestra
