#include "conversion.h"

#include <new>
#include <string>
#include <utility>

#include "internal_fault.h"

namespace kestra {
namespace {

// "'int' object cannot be converted to 'Sequence'", with the qualified type
// name (no module prefix).
PendingError type_mismatch(PyTypeObject* type, const char* target) {
  std::string type_name = "<failed to extract type name>";
  PyRef qualname = PyRef::steal(PyType_GetQualName(type));
  Py_ssize_t size = 0;
  const char* data = qualname ? PyUnicode_AsUTF8AndSize(qualname.get(), &size) : nullptr;
  if (data) {
    type_name.assign(data, static_cast<std::size_t>(size));
  } else {
    PyErr_Clear();
  }
  return PendingError::lazy(PyExc_TypeError,
                            "'" + type_name + "' object cannot be converted to '" + target + "'");
}

// The checks shared by both conversions: str refused first, then the
// sequence test. Returns the reported length, or 0 when the query fails
// (that failure is silent: the iteration alone decides the length).
Expected<std::size_t> check_sequence(PyObject* object) {
  if (PyUnicode_Check(object)) return fail(PendingError::lazy(PyExc_TypeError, STR_REFUSAL_MESSAGE));
  if (!PySequence_Check(object)) return fail(type_mismatch(Py_TYPE(object), "Sequence"));
  Py_ssize_t reported = PySequence_Size(object);
  if (reported < 0) {
    PyErr_Clear();
    reported = 0;
  }
  return static_cast<std::size_t>(reported);
}

template <class Vector>
void reserve(Vector& storage, std::size_t items) {
  // A length too large to reserve is an allocation that cannot be made.
  if (items > storage.max_size()) throw std::bad_alloc();
  storage.reserve(items);
}

// Calls read(item) for each item the object's iterator yields, releasing
// each item after it is read. read returns a Status; the first failure ends
// the iteration.
template <class Read>
Status for_each_item(PyObject* object, Read&& read) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return fail(PendingError::fetch());
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (Status status = read(item.get()); !status) return status;
  }
  if (PyErr_Occurred()) return fail(PendingError::fetch());
  return {};
}

}  // namespace

Expected<FloatArray> extract_float_sequence(PyObject* object) {
  Expected<std::size_t> reported = check_sequence(object);
  if (!reported) return fail(std::move(reported.error()));
  FloatArray values;
  reserve(values, *reported);
  Status status = for_each_item(object, [&](PyObject* item) -> Status {
    double value;
    if (Py_IS_TYPE(item, &PyFloat_Type)) {
      value = PyFloat_AS_DOUBLE(item);
    } else {
      value = PyFloat_AsDouble(item);
      // -1.0 with nothing pending is a genuine -1.0.
      if (value == -1.0 && PyErr_Occurred()) return fail(PendingError::fetch());
    }
    values.push_back(value);
    return {};
  });
  if (!status) return fail(std::move(status.error()));
  return values;
}

Expected<StringArray> extract_string_sequence(PyObject* object) {
  Expected<std::size_t> reported = check_sequence(object);
  if (!reported) return fail(std::move(reported.error()));
  StringArray strings;
  strings.reserve(*reported);
  Status status = for_each_item(object, [&](PyObject* item) -> Status {
    if (!PyUnicode_Check(item)) return fail(type_mismatch(Py_TYPE(item), "str"));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item, &size);
    if (data == nullptr) return fail(PendingError::fetch());
    strings.push_back(std::string_view(data, static_cast<std::size_t>(size)));
    return {};
  });
  if (!status) return fail(std::move(status.error()));
  return strings;
}

PyRef build_float_list(FloatArray array) {
  const auto n = static_cast<Py_ssize_t>(array.size());
  PyRef list = PyRef::steal(PyList_New(n));
  if (!list) {
    PyErr_Print();
    throw InternalFailure(API_CALL_FAILED);
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* value = PyFloat_FromDouble(array[static_cast<std::size_t>(i)]);
    if (!value) {
      PyErr_Print();
      throw InternalFailure(API_CALL_FAILED);
    }
    PyList_SET_ITEM(list.get(), i, value);
  }
  FloatArray().swap(array);
  return list;
}

}  // namespace kestra
