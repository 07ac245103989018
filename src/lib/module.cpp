// The module's one exported symbol and everything it does: create the module
// once per process, place implied_vol in it, remember the owning interpreter.
#include <atomic>
#include <cstdint>

#include "call_implied_vol.h"
#include "display_text.h"
#include "entry_point.h"
#include "py_ref.h"

#if PY_VERSION_HEX < 0x030C0000
#error "kestra needs CPython 3.12 or later"
#endif

namespace kestra {
namespace {

// CPython's C API version, as PyModule_Create2 expects it.
constexpr int CPYTHON_API_VERSION = 1013;

constexpr char IMPLIED_VOL_DOC[] =
    "implied_vol(spot, strike, tte, rate, price, kinds)\n"
    "--\n"
    "\n"
    "`implied_vol(spot, strike, tte, rate, price, kinds) -> list[float]`\n"
    "\n"
    "`spot`/`strike`/`tte`/`rate`/`price`: equal-length sequences of floats.\n"
    "`kinds`: a sequence the same length, each item truthy-or-`'c'` for a call,\n"
    "falsy-or-`'p'` for a put. Returns the implied vols (NaN where unsolvable).";
static_assert(sizeof(IMPLIED_VOL_DOC) == 346);

PyMethodDef implied_vol_method = {
    "implied_vol",
    // The fast-call-with-keywords signature, stored as the generic pointer type.
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_implied_vol)),
    METH_FASTCALL | METH_KEYWORDS,
    IMPLIED_VOL_DOC,
};

Status populate_module(PyObject* module);

struct ModuleRecord {
  Status (*initializer)(PyObject* module);
  PyModuleDef def;
  std::atomic<std::int64_t> owner_interpreter;
  PyObject* cached_module;  // strong reference, kept until the process ends
};

ModuleRecord module_record = {
    populate_module,
    {
        PyModuleDef_HEAD_INIT,
        "kestra",  // m_name
        "",        // m_doc: __doc__ is the empty string, not None
        0,         // m_size
        nullptr,   // m_methods: functions are added by populate_module
        nullptr,   // m_slots: single-phase initialisation
        nullptr,
        nullptr,
        nullptr,
    },
    -1,
    nullptr,
};

// "__name__" and "__all__", made and interned once per process.
Expected<PyObject*> interned(PyObject*& cache, const char* text) {
  if (!cache) {
    PyObject* name = PyUnicode_FromString(text);
    if (!name) return fail(PendingError::fetch());
    PyUnicode_InternInPlace(&name);
    cache = name;  // nothing above runs Python code, so no other import came between
  }
  return cache;
}

PyObject* name_attribute = nullptr;
PyObject* all_attribute = nullptr;

// The module's __all__, made empty if it does not exist yet.
Expected<PyRef> export_list(PyObject* module, PyObject* all_name) {
  PyRef all = PyRef::steal(PyObject_GetAttr(module, all_name));
  if (!all) {
    PyRef raised = PyRef::steal(PyErr_GetRaisedException());
    if (!raised || !PyErr_GivenExceptionMatches(raised.get(), PyExc_AttributeError)) {
      PyErr_SetRaisedException(raised.release());
      return fail(PendingError::fetch());
    }
    all = PyRef::steal(PyList_New(0));
    if (!all) return fail(PendingError::fetch());
    if (PyObject_SetAttr(module, all_name, all.get()) < 0) return fail(PendingError::fetch());
  }
  if (!PyList_Check(all.get())) return fail(PendingError::lazy(PyExc_TypeError, "__all__ must be a list"));
  return all;
}

// "could not append __name__ to __all__: " and the pending error's type,
// value and traceback.
[[noreturn]] void append_failed() {
  PyRef raised = PyRef::steal(PyErr_GetRaisedException());
  std::string detail = "no exception set";
  if (raised) {
    PyRef traceback = PyRef::steal(PyException_GetTraceback(raised.get()));
    detail = display_text(reinterpret_cast<PyObject*>(Py_TYPE(raised.get()))) + ": " + display_text(raised.get()) +
             " (traceback: " + (traceback ? display_text(traceback.get()) : std::string("none")) + ")";
  }
  throw InternalFailure("could not append __name__ to __all__: " + detail);
}

// Adds a function under its own __name__ and lists it in __all__.
Status register_function(PyObject* module, PyObject* function) {
  Expected<PyObject*> name_name = interned(name_attribute, "__name__");
  if (!name_name) return fail(std::move(name_name.error()));
  Expected<PyObject*> all_name = interned(all_attribute, "__all__");
  if (!all_name) return fail(std::move(all_name.error()));

  PyRef name = PyRef::steal(PyObject_GetAttr(function, *name_name));
  if (!name) return fail(PendingError::fetch());
  if (!PyUnicode_Check(name.get())) {
    return fail(PendingError::lazy(PyExc_TypeError, "a function's __name__ must be a str"));
  }
  Expected<PyRef> all = export_list(module, *all_name);
  if (!all) return fail(std::move(all.error()));
  if (PyList_Append(all->get(), name.get()) < 0) append_failed();
  if (PyObject_SetAttr(module, name.get(), function) < 0) return fail(PendingError::fetch());
  return {};
}

Status populate_module(PyObject* module) {
  PyRef function;
  {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return fail(PendingError::fetch());
    function = PyRef::steal(PyCMethod_New(&implied_vol_method, module, module_name.get(), nullptr));
  }
  if (!function) return fail(PendingError::fetch());
  return register_function(module, function.get());
}

Expected<PyRef> create_module() {
  // Only the main interpreter may own the module, and a sub-interpreter is
  // refused before anything is made or recorded: what is made here lives as
  // long as the process, which a sub-interpreter does not, and Python 3.12
  // runs this in an isolated sub-interpreter only to refuse the module
  // afterwards; had that import claimed it, no interpreter could import it.
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const bool main = interpreter == PyInterpreterState_Main();
  const std::int64_t id = main ? PyInterpreterState_GetID(interpreter) : -1;
  if (main && id == -1) return fail(PendingError::fetch());
  std::int64_t expected = -1;
  if (!main || (!module_record.owner_interpreter.compare_exchange_strong(expected, id) && expected != id)) {
    return fail(PendingError::lazy(PyExc_ImportError,
                                   "kestra cannot be imported here: extension modules of its kind do not yet support "
                                   "sub-interpreters, and it belongs to the main interpreter"));
  }
  // Every later import returns the module made by the first.
  if (module_record.cached_module) return PyRef::borrow(module_record.cached_module);

  PyRef module = PyRef::steal(PyModule_Create2(&module_record.def, CPYTHON_API_VERSION));
  if (!module) return fail(PendingError::fetch());
  if (Status populated = module_record.initializer(module.get()); !populated) {
    return fail(std::move(populated.error()));
  }
  // Populating ran Python code; if another import cached a module meanwhile,
  // that one stays and this one is released.
  if (!module_record.cached_module) module_record.cached_module = module.release();
  return PyRef::borrow(module_record.cached_module);
}

}  // namespace
}  // namespace kestra

PyMODINIT_FUNC PyInit_kestra(void) {
  return kestra::run_entry_point([] { return kestra::create_module(); });
}
