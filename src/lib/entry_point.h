// The one place where errors cross into the interpreter. Both entry points
// run their body through run_entry_point: an error value is raised, and any
// C++ exception is caught and raised as MemoryError or InternalFault, so none
// ever reaches the interpreter.
#pragma once

#include <cassert>
#include <exception>
#include <new>
#include <optional>

#include "internal_fault.h"
#include "pending_error.h"
#include "py_ref.h"

namespace kestra {

template <class Body>
PyObject* run_entry_point(Body&& body) noexcept {
  std::optional<PendingError> error;
  try {
    try {
      Expected<PyRef> outcome = body();
      if (outcome) {
        assert(!PyErr_Occurred());
        return outcome->release();
      }
      error.emplace(std::move(outcome.error()));
    } catch (const std::bad_alloc&) {
      error.emplace(PendingError::lazy(PyExc_MemoryError, "out of memory"));
    } catch (const InternalFailure& failure) {
      error.emplace(PendingError::internal_fault(failure.message()));
    } catch (const std::exception& failure) {
      const char* what = failure.what();
      error.emplace(PendingError::internal_fault(what && *what ? what : GENERIC_INTERNAL_FAILURE));
    } catch (...) {
      error.emplace(PendingError::internal_fault(GENERIC_INTERNAL_FAILURE));
    }
  } catch (...) {
    // Not even the error value could be made (its message needs memory).
    PyErr_NoMemory();
    return nullptr;
  }
  std::move(*error).raise();
  assert(PyErr_Occurred());
  return nullptr;
}

}  // namespace kestra
