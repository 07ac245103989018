#include "conversion.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal_fault.h"
#include "print_exception.h"

#if defined(_MSC_VER) && defined(_M_X64)
#include <xmmintrin.h>
#endif

// The per-item readers are inlined into the walks where the compiler takes
// the attribute; MSVC decides for itself.
#if defined(__GNUC__)
#define KESTRA_INLINE_LAMBDA __attribute__((always_inline))
#else
#define KESTRA_INLINE_LAMBDA
#endif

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
  return PendingError::lazy(PyExc_TypeError, "'" + type_name + "' object cannot be converted to '" + target + "'");
}

// The checks shared by both conversions: str refused first, then the
// sequence test. Returns the reported length, or 0 when the query fails
// (that failure is silent: the iteration alone decides the length), unless
// what it raised is an InternalFault, which is resumed as anywhere else.
Expected<std::size_t> check_sequence(PyObject* object) {
  if (PyUnicode_Check(object)) return fail(PendingError::lazy(PyExc_TypeError, STR_REFUSAL_MESSAGE));
  if (!PySequence_Check(object)) return fail(type_mismatch(Py_TYPE(object), "Sequence"));
  Py_ssize_t reported = PySequence_Size(object);
  if (reported < 0) {
    // Taken like any other pending exception, so that an InternalFault is
    // resumed, and then dropped.
    (void)PendingError::fetch();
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

// Whether reading an item (as a float, or as a kind) can run Python code:
// only then does the walk below need to hold a reference to it. Exact types
// only: a str subclass may define __float__.
bool read_may_run_python_code(PyObject* item) { return !PyFloat_CheckExact(item) && !PyUnicode_CheckExact(item); }

// How many items ahead of the one being read a list or tuple walk asks for
// the next object: the item objects may lie anywhere on the heap (those of a
// list that was sorted do), and fetched one at a time the walk would wait on
// memory for each. The distance is where timing put it.
constexpr Py_ssize_t PREFETCH_DISTANCE = 16;

// A hint only, which never faults: both cache lines that an object of a
// float's size may straddle.
inline void prefetch_line(const char* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#elif defined(_MSC_VER) && defined(_M_X64)
  _mm_prefetch(address, _MM_HINT_T0);
#else
  (void)address;
#endif
}

inline void prefetch_item(PyObject* item) {
  const char* bytes = reinterpret_cast<const char*>(item);
  prefetch_line(bytes);
  prefetch_line(bytes + sizeof(PyFloatObject) - 1);
}

// Calls read(item) for each item that iterating the object would yield, in
// order, from the item at index first on (an exact list or tuple only; other
// objects start at 0). read returns a Status; the first failure ends the walk.
//
// An exact list or tuple is walked in place, with no iterator object: this is
// what their iterators do, and the list's length is read again before every
// item, as its iterator does, in case an item's own code changes the list
// (which is also why such an item is held while it is read).
template <class Read>
Status for_each_item(PyObject* object, Read&& read, Py_ssize_t first = 0) {
  if (PyList_CheckExact(object)) {
    for (Py_ssize_t i = first; i < PyList_GET_SIZE(object); ++i) {
      if (i + PREFETCH_DISTANCE < PyList_GET_SIZE(object)) {
        prefetch_item(PyList_GET_ITEM(object, i + PREFETCH_DISTANCE));
      }
      PyObject* item = PyList_GET_ITEM(object, i);
      PyRef held = read_may_run_python_code(item) ? PyRef::borrow(item) : PyRef();
      if (Status status = read(item); !status) return status;
    }
    return {};
  }
  if (PyTuple_CheckExact(object)) {
    for (Py_ssize_t i = first; i < PyTuple_GET_SIZE(object); ++i) {
      if (i + PREFETCH_DISTANCE < PyTuple_GET_SIZE(object)) {
        prefetch_item(PyTuple_GET_ITEM(object, i + PREFETCH_DISTANCE));
      }
      if (Status status = read(PyTuple_GET_ITEM(object, i)); !status) return status;
    }
    return {};
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return fail(PendingError::fetch());
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (Status status = read(item.get()); !status) return status;
  }
  if (PyErr_Occurred()) return fail(PendingError::fetch());
  return {};
}

// Reads the leading exact floats of an exact list or tuple into values and
// returns how many it read: the common case of a list of floats, in a loop
// with nothing else in it. Reading an exact float runs no Python code, so the
// sequence cannot change under the loop and no item needs holding.
Py_ssize_t read_leading_floats(PyObject* object, FloatArray& values) {
  if (!PyList_CheckExact(object) && !PyTuple_CheckExact(object)) return 0;
  PyObject* const* items = PySequence_Fast_ITEMS(object);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(object);
  Py_ssize_t i = 0;
  for (; i < n; ++i) {
    if (i + PREFETCH_DISTANCE < n) prefetch_item(items[i + PREFETCH_DISTANCE]);
    if (!Py_IS_TYPE(items[i], &PyFloat_Type)) break;
    values.push_back(PyFloat_AS_DOUBLE(items[i]));
  }
  return i;
}

// Types whose iteration yields the values in their buffer without running
// Python code: memoryview, array.array and numpy.ndarray, matched exactly. An
// immutable type cannot be made or renamed from Python, so its name identifies
// it; subclasses have names of their own.
bool iterates_its_buffer(PyTypeObject* type) {
  if (!PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE)) return false;
  const std::string_view name = type->tp_name;
  return name == "memoryview" || name == "array.array" || name == "numpy.ndarray";
}

bool is_numpy_array(PyTypeObject* type) {
  return PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE) && std::string_view(type->tp_name) == "numpy.ndarray";
}

// The object's buffer if it is one-dimensional and says its format; an empty
// view otherwise (the general path then converts the object).
BufferView one_dimensional_buffer(PyObject* object) {
  BufferView buffer = BufferView::request(object);
  const Py_buffer* view = buffer.get();
  if (view == nullptr || view->ndim != 1 || view->format == nullptr) return BufferView();
  return buffer;
}

// Calls read(item) for each item of a numpy.ndarray's one-dimensional buffer
// of objects: iterating such an array yields the objects it points to, None
// for an empty slot. Returns nothing for a buffer of another format. Only for
// the kinds: reading a str item runs no Python code and any other item ends
// the conversion, so the array cannot change while it is read.
template <class Read>
std::optional<Status> for_each_object_in_buffer(const Py_buffer& view, Read&& read) {
  if (view.itemsize != sizeof(PyObject*) || std::string_view(view.format) != "O") return std::nullopt;
  const char* slot = static_cast<const char*>(view.buf);
  for (Py_ssize_t i = 0; i < view.shape[0]; ++i, slot += view.strides[0]) {
    PyObject* item;
    std::memcpy(&item, slot, sizeof item);
    if (Status status = read(item != nullptr ? item : Py_None); !status) return status;
  }
  return Status();
}

// Appends the UTF-8 encoding of a code point; false for one that has none (a
// surrogate, or a value beyond U+10FFFF).
bool append_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  return true;
}

// The kinds in a numpy.ndarray's one-dimensional buffer of native fixed-width
// unicode (dtype 'U'). Iterating such an array yields one numpy.str_ per item:
// its code points without the trailing NULs, whose UTF-8 encoding the
// conversion then takes. Nothing for a buffer of another format, and also when
// an item holds a code point without an encoding: iteration then gives that
// item's own error, so the general path converts the array.
std::optional<StringArray> read_unicode_buffer(const Py_buffer& view) {
  // NumPy gives native unicode as "<count>w" (or "w" for a count of 1),
  // with a byte-order prefix only when the order is not native.
  const std::string_view format = view.format;
  if (format.empty() || format.back() != 'w' || format.find_first_not_of("0123456789") != format.size() - 1) {
    return std::nullopt;
  }
  if (view.itemsize <= 0 || static_cast<std::size_t>(view.itemsize) % sizeof(std::uint32_t) != 0) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(view.itemsize) / sizeof(std::uint32_t);
  StringArray strings;
  strings.reserve(static_cast<std::size_t>(view.shape[0]));
  std::string text;
  const char* item = static_cast<const char*>(view.buf);
  for (Py_ssize_t i = 0; i < view.shape[0]; ++i, item += view.strides[0]) {
    std::size_t length = width;
    auto code_point = [&](std::size_t j) {
      std::uint32_t c;
      std::memcpy(&c, item + j * sizeof c, sizeof c);
      return c;
    };
    while (length > 0 && code_point(length - 1) == 0) --length;
    text.clear();
    for (std::size_t j = 0; j < length; ++j) {
      if (!append_utf8(code_point(j), text)) return std::nullopt;
    }
    strings.push_back(text);
  }
  return strings;
}

// Whether converting an object of this type can run Python code before its
// items are read: its length, its buffer and its iteration are all C code only
// for exact lists and tuples and for the buffer types above.
bool conversion_runs_only_c_code(PyTypeObject* type) {
  return type == &PyList_Type || type == &PyTuple_Type || iterates_its_buffer(type);
}

// Reading an item as a double runs no Python code for an exact float (read
// directly), an exact int or a bool (converted by int's own C code).
bool float_read_runs_only_c_code(PyObject* item) {
  return PyFloat_CheckExact(item) || PyLong_CheckExact(item) || PyBool_Check(item);
}

// One item of a native buffer as the double that iterating the buffer and
// converting the item gives: for an integer (a Python int or a NumPy integer
// scalar) the nearest double, for a bool 0 or 1, for a float32 its exact value.
template <class T>
double buffer_item(const char* item) {
  T value;
  std::memcpy(&value, item, sizeof value);
  return static_cast<double>(value);
}

// A bool byte is read as a byte: any value but 0 is true, as iteration has it.
double buffer_bool(const char* item) {
  unsigned char byte;
  std::memcpy(&byte, item, 1);
  return byte != 0 ? 1.0 : 0.0;
}

using ReadItem = double (*)(const char*);

// The reader of native integers of one signedness by their size: the formats
// of C's integer types name no size, so the buffer's itemsize decides.
template <class I1, class I2, class I4, class I8>
ReadItem integer_item_reader(Py_ssize_t itemsize) {
  switch (itemsize) {
    case 1:
      return buffer_item<I1>;
    case 2:
      return buffer_item<I2>;
    case 4:
      return buffer_item<I4>;
    case 8:
      return buffer_item<I8>;
    default:
      return nullptr;
  }
}

// How to read the items of a native buffer format, or nullptr for a format
// whose items are left to iteration ("e", a non-native byte order, a struct).
ReadItem numeric_item_reader(std::string_view format, Py_ssize_t itemsize) {
  if (!format.empty() && format.front() == '@') format.remove_prefix(1);
  if (format.size() != 1) return nullptr;
  switch (format.front()) {
    case 'd':
      return itemsize == sizeof(double) ? buffer_item<double> : nullptr;
    case 'f':
      return itemsize == sizeof(float) ? buffer_item<float> : nullptr;
    case '?':
      return itemsize == 1 ? buffer_bool : nullptr;
    case 'b':
    case 'h':
    case 'i':
    case 'l':
    case 'q':
      return integer_item_reader<std::int8_t, std::int16_t, std::int32_t, std::int64_t>(itemsize);
    case 'B':
    case 'H':
    case 'I':
    case 'L':
    case 'Q':
      return integer_item_reader<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>(itemsize);
    default:
      return nullptr;
  }
}

// The doubles of a one-dimensional native numeric buffer of such a type, or
// nothing, in which case the general path converts the object (and reports
// whatever error it has, a released memoryview's for example). A contiguous,
// aligned float64 buffer is read in place; any other is converted item by item.
std::optional<FloatArgument> read_numeric_buffer(PyObject* object) {
  if (!iterates_its_buffer(Py_TYPE(object))) return std::nullopt;
  BufferView buffer = one_dimensional_buffer(object);
  const Py_buffer* view = buffer.get();
  if (view == nullptr) return std::nullopt;
  const ReadItem read_item = numeric_item_reader(view->format, view->itemsize);
  if (read_item == nullptr) return std::nullopt;
  const auto n = static_cast<std::size_t>(view->shape[0]);
  const bool aligned = reinterpret_cast<std::uintptr_t>(view->buf) % alignof(double) == 0;
  if (read_item == buffer_item<double> && aligned && (n <= 1 || view->strides[0] == sizeof(double))) {
    return FloatArgument(std::move(buffer));
  }
  FloatArray values;
  reserve(values, n);
  const char* item = static_cast<const char*>(view->buf);
  for (std::size_t i = 0; i < n; ++i, item += view->strides[0]) values.push_back(read_item(item));
  return FloatArgument(std::move(values));
}

}  // namespace

Expected<FloatArgument> extract_float_sequence(PyObject* object, const EarlierArguments& earlier) {
  if (!conversion_runs_only_c_code(Py_TYPE(object))) earlier.secure();
  Expected<std::size_t> reported = check_sequence(object);
  if (!reported) return fail(std::move(reported.error()));
  if (std::optional<FloatArgument> read = read_numeric_buffer(object)) return *std::move(read);
  FloatArray values;
  reserve(values, *reported);
  const Py_ssize_t read = read_leading_floats(object, values);
  Status status = for_each_item(
      object,
      [&](PyObject* item) KESTRA_INLINE_LAMBDA -> Status {
        double value;
        if (Py_IS_TYPE(item, &PyFloat_Type)) {
          value = PyFloat_AS_DOUBLE(item);
        } else {
          if (!float_read_runs_only_c_code(item)) earlier.secure();
          value = PyFloat_AsDouble(item);
          // -1.0 with nothing pending is a genuine -1.0.
          if (value == -1.0 && PyErr_Occurred()) return fail(PendingError::fetch());
        }
        values.push_back(value);
        return {};
      },
      read);
  if (!status) return fail(std::move(status.error()));
  return FloatArgument(std::move(values));
}

Expected<StringArray> extract_string_sequence(PyObject* object, const EarlierArguments& earlier) {
  // Reading str items runs no Python code; the sequence itself may.
  if (!conversion_runs_only_c_code(Py_TYPE(object))) earlier.secure();
  Expected<std::size_t> reported = check_sequence(object);
  if (!reported) return fail(std::move(reported.error()));
  // A NumPy array's buffer, asked for once: unicode is decoded from it, and
  // objects are walked through it.
  BufferView buffer = is_numpy_array(Py_TYPE(object)) ? one_dimensional_buffer(object) : BufferView();
  if (buffer.get() != nullptr) {
    if (std::optional<StringArray> decoded = read_unicode_buffer(*buffer.get())) return *std::move(decoded);
  }
  StringArray strings;
  strings.reserve(*reported);
  auto read = [&](PyObject* item) KESTRA_INLINE_LAMBDA -> Status {
    if (!PyUnicode_Check(item)) return fail(type_mismatch(Py_TYPE(item), "str"));
    if (PyUnicode_IS_COMPACT_ASCII(item)) {
      // ASCII text is its own UTF-8 encoding, stored right after the header.
      strings.push_back(std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(item))));
      return {};
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item, &size);
    if (data == nullptr) return fail(PendingError::fetch());
    strings.push_back(std::string_view(data, static_cast<std::size_t>(size)));
    return {};
  };
  std::optional<Status> walked;
  if (buffer.get() != nullptr) walked = for_each_object_in_buffer(*buffer.get(), read);
  buffer = BufferView();  // iteration, if it comes to that, runs without it
  Status status = walked ? *std::move(walked) : for_each_item(object, read);
  if (!status) return fail(std::move(status.error()));
  return strings;
}

PyRef build_float_list(FloatArray array) {
  const auto n = static_cast<Py_ssize_t>(array.size());
  PyRef list = PyRef::steal(PyList_New(n));
  if (!list) {
    print_pending_exception(KeepAsLast::yes);
    throw InternalFailure(API_CALL_FAILED);
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* value = PyFloat_FromDouble(array[static_cast<std::size_t>(i)]);
    if (!value) {
      print_pending_exception(KeepAsLast::yes);
      throw InternalFailure(API_CALL_FAILED);
    }
    PyList_SET_ITEM(list.get(), i, value);
  }
  FloatArray().swap(array);
  return list;
}

}  // namespace kestra
