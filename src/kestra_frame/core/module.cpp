// kestra_frame._core: the companion's native core. It reads contiguous
// float64 and uint8 arrays in place, releases the GIL while the engine runs
// over them on threads of its own, and returns new NumPy arrays. The package's
// Python code converts and checks everything before it calls in here.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arrow_stream.h"
#include "chunked_run.h"
#include "kind_codes.h"
#include "nan_reason.h"
#include "newton.h"
#include "price_options.h"
#include "reason_text.h"
#include "result_memory.h"
#include "solve_options.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace kestra::frame {
namespace {

// Read-only, one-dimensional and contiguous, so a data pointer and a length describe the whole of
// it.
template <class T>
using Array = nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
template <class T>
using NewArray = nb::ndarray<nb::numpy, T, nb::ndim<1>>;
template <class T>
using NewRows = nb::ndarray<nb::numpy, T, nb::ndim<2>>;
using TextTable = nb::ndarray<const std::uint32_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// Where a result's storage goes back to when its array is freed.
struct GiveBack {
  void operator()(void* data) const noexcept { result_memory().give_back(data); }
};

// Storage for a result array, taken while the GIL is held and handed to
// NumPy afterwards; given back here if it never gets there.
template <class T>
class Output {
 public:
  explicit Output(std::size_t n, std::size_t width = 1) : data_(allocate(n, width)), n_(n), width_(width) {}
  T* data() { return data_.get(); }
  // The array that owns the storage from now on: n items, or n rows of width.
  NewArray<T> to_numpy() {
    nb::capsule owner = take();
    return NewArray<T>(owner.data(), {n_}, owner);
  }
  NewRows<T> rows_to_numpy() {
    nb::capsule owner = take();
    return NewRows<T>(owner.data(), {n_, width_}, owner);
  }

 private:
  // The bytes of n rows of width items, refused (as too large to allocate)
  // where they do not fit in a size_t.
  static std::size_t bytes(std::size_t n, std::size_t width) {
    if (width != 0 && n > std::numeric_limits<std::size_t>::max() / sizeof(T) / width) {
      throw std::bad_array_new_length();
    }
    return n * width * sizeof(T);
  }
  // Storage that cannot be had is a MemoryError that says how much was asked
  // for, as NumPy's does, rather than the bare name of the C++ exception.
  static std::unique_ptr<T, GiveBack> allocate(std::size_t n, std::size_t width) {
    try {
      return std::unique_ptr<T, GiveBack>(static_cast<T*>(result_memory().take(bytes(n, width))));
    } catch (const std::bad_alloc&) {
      const double mib = static_cast<double>(n) * static_cast<double>(width) * sizeof(T) / (1024.0 * 1024.0);
      char message[160];
      std::snprintf(message, sizeof message, "unable to allocate %.1f MiB for a result of %zu options", mib, n);
      PyErr_SetString(PyExc_MemoryError, message);
      throw nb::python_error();
    }
  }
  // A capsule that gives the storage back, which this no longer owns.
  nb::capsule take() {
    nb::capsule owner(data_.get(), [](void* p) noexcept { GiveBack{}(p); });
    data_.release();
    return owner;
  }

  std::unique_ptr<T, GiveBack> data_;
  std::size_t n_, width_;
};

// An argument as a column of n options: n values, or one for every option.
template <class T>
Column<T> column_of(const Array<T>& array, std::size_t n, const char* name) {
  const std::size_t length = array.shape(0);
  if (length != n && length != 1) {
    throw nb::value_error((std::string("_core: ") + name + " has " + std::to_string(length) + " items, for " +
                           std::to_string(n) + " options")
                              .c_str());
  }
  // A single item is broadcast unless n is 1, when it is an ordinary full column: length 1 gives
  // true for n = 5 and false for n = 1.
  return {array.data(), length != n};
}

// Checks the columns' lengths and gathers them for the engine. The result points into the arrays
// without owning them, so they must outlive it. last becomes in.price, which carries the price for
// solve but the volatility for prices and greeks.
OptionColumns columns_of(std::size_t n, const Array<double>& first, const Array<double>& strike,
                         const Array<double>& tte, const Array<double>& rate, const Array<double>& last,
                         const Array<std::uint8_t>& put_flags, const std::optional<Array<double>>& dividend_yield,
                         bool forward) {
  if (forward && dividend_yield) throw nb::value_error("_core: a forward price takes no dividend yield");
  OptionColumns in{column_of(first, n, "first"),
                   column_of(strike, n, "strike"),
                   column_of(tte, n, "tte"),
                   column_of(rate, n, "rate"),
                   column_of(last, n, "price"),
                   column_of(put_flags, n, "put_flags"),
                   {},
                   n,
                   forward ? SpotForm::forward : SpotForm::spot};
  if (dividend_yield) {
    in.dividend_yield = column_of(*dividend_yield, n, "dividend_yield");
    in.form = SpotForm::spot_less_yield;
  }
  return in;
}

nb::object solve(std::size_t n, Array<double> first, Array<double> strike, Array<double> tte, Array<double> rate,
                 Array<double> price, Array<std::uint8_t> put_flags, std::optional<Array<double>> dividend_yield,
                 bool forward, bool with_reasons, std::optional<TextTable> reason_text, int threads) {
  const OptionColumns in = columns_of(n, first, strike, tte, rate, price, put_flags, dividend_yield, forward);
  // A reason byte picks a row of this table, so one with too few rows would be read past its end.
  if (reason_text && (!with_reasons || reason_text->shape(0) != static_cast<std::size_t>(NAN_REASON_COUNT))) {
    throw nb::value_error("_core: reason_text takes with_reasons, and one row for each reason");
  }
  // The text first: its n rows of width are the one size that can overflow.
  const std::size_t width = reason_text ? reason_text->shape(1) : 0;
  std::optional<Output<std::uint32_t>> text;
  if (reason_text) text.emplace(n, width);
  Output<double> vols(n);
  std::optional<Output<std::uint8_t>> reasons;
  if (with_reasons) reasons.emplace(n);
  ReasonText spelled;
  if (reason_text) {
    static_assert(sizeof(char32_t) == sizeof(std::uint32_t));
    spelled = {reinterpret_cast<const char32_t*>(reason_text->data()), width,
               reinterpret_cast<char32_t*>(text->data())};
  }
  {
    // The arguments hold their arrays until the call returns, so the
    // buffers stay valid while other threads run.
    nb::gil_scoped_release unlocked;
    // The GIL comes back at the end of this block, even if an exception leaves it, and so before
    // to_numpy creates Python objects.
    solve_options(in, vols.data(), reasons ? reasons->data() : nullptr, threads, text ? &spelled : nullptr);
  }
  if (!reasons) return nb::cast(vols.to_numpy());
  // With text, the reason bytes were only a step towards the text rows, so they are not returned
  // and are freed with reasons.
  if (text) return nb::make_tuple(vols.to_numpy(), text->rows_to_numpy());
  return nb::make_tuple(vols.to_numpy(), reasons->to_numpy());
}

NewArray<double> prices(std::size_t n, Array<double> first, Array<double> strike, Array<double> tte, Array<double> rate,
                        Array<double> vol, Array<std::uint8_t> put_flags, std::optional<Array<double>> dividend_yield,
                        bool forward, int threads) {
  const OptionColumns in = columns_of(n, first, strike, tte, rate, vol, put_flags, dividend_yield, forward);
  Output<double> out(n);
  {
    nb::gil_scoped_release unlocked;
    price_options(in, out.data(), nullptr, threads);
  }
  return out.to_numpy();
}

using GreekArrays =
    std::tuple<NewArray<double>, NewArray<double>, NewArray<double>, NewArray<double>, NewArray<double>>;

GreekArrays greeks(std::size_t n, Array<double> first, Array<double> strike, Array<double> tte, Array<double> rate,
                   Array<double> vol, Array<std::uint8_t> put_flags, std::optional<Array<double>> dividend_yield,
                   bool forward, int threads) {
  const OptionColumns in = columns_of(n, first, strike, tte, rate, vol, put_flags, dividend_yield, forward);
  Output<double> delta(n), gamma(n), vega(n), theta(n), rho(n);
  // These addresses have to be taken before to_numpy gives the storage away; the Outputs still own
  // it while the threads write.
  const GreekColumns out{delta.data(), gamma.data(), vega.data(), theta.data(), rho.data()};
  {
    nb::gil_scoped_release unlocked;
    price_options(in, nullptr, &out, threads);
  }
  return {delta.to_numpy(), gamma.to_numpy(), vega.to_numpy(), theta.to_numpy(), rho.to_numpy()};
}

NewArray<std::uint8_t> codes_of_ucs4(
    nb::ndarray<const std::uint32_t, nb::ndim<2>, nb::c_contig, nb::device::cpu> text) {
  const std::size_t n = text.shape(0), width = text.shape(1);
  Output<std::uint8_t> codes(n);
  static_assert(sizeof(char32_t) == sizeof(std::uint32_t));
  kind_codes_ucs4(reinterpret_cast<const char32_t*>(text.data()), n, width, codes.data());
  return codes.to_numpy();
}

// The kinds of an Arrow stream handed over in a capsule (the
// __arrow_c_stream__() of a polars Series or a pyarrow ChunkedArray): the
// stream is moved out of the capsule, as the
// interface asks, and released here whatever happens.
NewArray<std::uint8_t> codes_of_arrow_stream(nb::object capsule) {
  auto* source = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.ptr(), "arrow_array_stream"));
  if (source == nullptr) throw nb::python_error();
  if (source->release == nullptr) throw nb::value_error("_core: the Arrow stream was read already");
  struct Moved {
    ArrowArrayStream stream;
    ~Moved() {
      if (stream.release != nullptr) stream.release(&stream);
    }
  } moved{*source};
  source->release = nullptr;
  std::vector<std::uint8_t> codes;
  std::string error;
  if (!kind_codes_arrow_stream(moved.stream, codes, error)) {
    throw nb::value_error(("argument 'kinds': " + error).c_str());
  }
  Output<std::uint8_t> out(codes.size());
  std::copy(codes.begin(), codes.end(), out.data());
  return out.to_numpy();
}

NewArray<std::uint8_t> codes_of_objects(nb::typed<nb::list, nb::object> items) {
  const std::size_t n = nb::len(items);
  Output<std::uint8_t> codes(n);
  std::size_t i = 0;
  for (nb::handle item : items) {
    PyObject* text = item.ptr();
    KindCode code = KindCode::not_text;
    if (PyUnicode_Check(text)) {
      code = kind_code_of_chars(PyUnicode_DATA(text), static_cast<int>(PyUnicode_KIND(text)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    }
    codes.data()[i++] = static_cast<std::uint8_t>(code);
  }
  return codes.to_numpy();
}

// The floats of a list's items, read here where each is a float (a NaN as
// the one quiet NaN) or None (NaN), and the positions of the others, which
// the caller reads by its own rules: one Python step for those alone.
std::tuple<NewArray<double>, NewArray<std::int64_t>> floats_of_objects(nb::typed<nb::list, nb::object> items) {
  const std::size_t n = nb::len(items);
  Output<double> values(n);
  std::vector<std::int64_t> others;
  double* out = values.data();
  std::size_t i = 0;
  for (nb::handle item : items) {
    PyObject* object = item.ptr();
    if (PyFloat_CheckExact(object)) {
      const double value = PyFloat_AS_DOUBLE(object);
      out[i] = value == value ? value : std::numeric_limits<double>::quiet_NaN();
    } else if (object == Py_None) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
    } else {
      out[i] = 0.0;
      others.push_back(static_cast<std::int64_t>(i));
    }
    ++i;
  }
  Output<std::int64_t> positions(others.size());
  std::copy(others.begin(), others.end(), positions.data());
  return {values.to_numpy(), positions.to_numpy()};
}

}  // namespace
}  // namespace kestra::frame

NB_MODULE(_core, m) {
  using namespace kestra::frame;
  m.doc() = "kestra_frame's native core (private: use the kestra_frame functions)";
  m.def("solve", &solve, "n"_a, "first"_a.noconvert(), "strike"_a.noconvert(), "tte"_a.noconvert(),
        "rate"_a.noconvert(), "price"_a.noconvert(), "put_flags"_a.noconvert(), nb::kw_only(),
        "dividend_yield"_a.noconvert() = nb::none(), "forward"_a = false, "with_reasons"_a = false,
        "reason_text"_a.noconvert() = nb::none(), "threads"_a = 1,
        "Implied volatilities of n options from contiguous 1-D columns of n values or of one value for\n"
        "all, and with with_reasons a NanReason code per option: a byte, or with reason_text (a row of\n"
        "UCS-4 text for each reason) the row of its reason.");
  m.def("prices", &prices, "n"_a, "first"_a.noconvert(), "strike"_a.noconvert(), "tte"_a.noconvert(),
        "rate"_a.noconvert(), "vol"_a.noconvert(), "put_flags"_a.noconvert(), nb::kw_only(),
        "dividend_yield"_a.noconvert() = nb::none(), "forward"_a = false, "threads"_a = 1,
        "Black-Scholes prices of n options at the given volatilities, columns as solve takes them.");
  m.def("greeks", &greeks, "n"_a, "first"_a.noconvert(), "strike"_a.noconvert(), "tte"_a.noconvert(),
        "rate"_a.noconvert(), "vol"_a.noconvert(), "put_flags"_a.noconvert(), nb::kw_only(),
        "dividend_yield"_a.noconvert() = nb::none(), "forward"_a = false, "threads"_a = 1,
        "(delta, gamma, vega, theta, rho) of n options at the given volatilities.");
  m.def("kind_codes_ucs4", &codes_of_ucs4, "text"_a.noconvert(),
        "The KindCode of each row of a (n, width) uint32 view of a native 'U' array.");
  m.def("kind_codes_arrow_stream", &codes_of_arrow_stream, "stream"_a,
        "The KindCode of each string of an Arrow stream of string arrays, given as its PyCapsule.");
  m.def("kind_codes_objects", &codes_of_objects, "items"_a,
        "The KindCode of each item of a list: unknown for text that is no kind, not_text for a non-str.");
  m.def("floats_of_objects", &floats_of_objects, "items"_a,
        "(values, others): each item of a list that is a float or None as a double (NaN for None), and\n"
        "the positions of the other items, whose values are left for the caller.");
  m.def(
      "keep_result_memory", [](std::size_t limit) { result_memory().set_limit(limit); }, "limit"_a,
      "Keep at most limit bytes of freed large results' memory for later results (0: none).");
  m.def(
      "kept_result_bytes", [] { return result_memory().kept_bytes(); },
      "The bytes of freed results' memory kept for later results.");
  m.attr("CHUNK_OPTIONS") = CHUNK_OPTIONS;
  m.attr("SIGMA_ACCEPT_LOW") = kestra::SIGMA_ACCEPT_LOW;
  m.attr("SIGMA_ACCEPT_HIGH") = kestra::SIGMA_ACCEPT_HIGH;
  m.attr("NAN_REASON_COUNT") = kestra::NAN_REASON_COUNT;
}
