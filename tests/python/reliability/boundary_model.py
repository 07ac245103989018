"""What one call of implied_vol must give, worked out in Python from the
contract alone: binding with its messages, conversion through the
interpreter's own protocols (the sequence test and length query of the C API,
iter(), float()), the re-wrapping of plain TypeErrors, the length check, and
the scalar reference model for the numbers.

outcome(args, kwargs) returns ("list", [bit patterns]) or ("raise", exception);
the exception is the one the module must raise, equal in type and text.
"""

import ctypes
import functools
import struct

import reference

NAMES = ("spot", "strike", "tte", "rate", "price", "kinds")
STR_REFUSAL = "a str cannot be extracted into a sequence of values"
LENGTHS_DIFFER = "all input sequences must have the same length"
HEAPTYPE = 1 << 9

_sequence_check = ctypes.pythonapi.PySequence_Check
_sequence_check.argtypes, _sequence_check.restype = [ctypes.py_object], ctypes.c_int
_sequence_size = ctypes.pythonapi.PySequence_Size
_sequence_size.argtypes, _sequence_size.restype = [ctypes.py_object], ctypes.c_ssize_t


def bits(value):
    return struct.pack("<d", value)


def repaired(text):
    """UTF-8 text with each lone surrogate shown as U+FFFD characters."""
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def display(exc):
    try:
        return repaired(str(exc))
    except Exception:  # noqa: BLE001 - any failure of __str__
        return f"<unprintable {type(exc).__name__} object>"


def bind(args, kwargs):
    """The six bound arguments, or the binding TypeError."""
    prefix = "implied_vol()"
    if len(args) > 6:
        return None, TypeError(f"{prefix} takes 6 positional arguments but {len(args)} were given")
    slots = list(args) + [None] * (6 - len(args))
    filled = [True] * len(args) + [False] * (6 - len(args))
    for name, value in kwargs.items():
        if name not in NAMES:
            return None, TypeError(f"{prefix} got an unexpected keyword argument '{repaired(name)}'")
        i = NAMES.index(name)
        if filled[i]:
            return None, TypeError(f"{prefix} got multiple values for argument '{name}'")
        slots[i], filled[i] = value, True
    missing = [f"'{NAMES[i]}'" for i in range(6) if not filled[i]]
    if missing:
        k = len(missing)
        listed = missing[0]
        for j, name in enumerate(missing[1:], start=1):
            listed += ("," if k >= 3 else "") + (" and " if j == k - 1 else " ") + name
        noun = "argument" if k == 1 else "arguments"
        return None, TypeError(f"{prefix} missing {k} required positional {noun}: {listed}")
    return slots, None


def check_sequence(obj):
    if isinstance(obj, str):
        raise TypeError(STR_REFUSAL)
    if not _sequence_check(obj):
        raise TypeError(f"'{type(obj).__qualname__}' object cannot be converted to 'Sequence'")
    try:
        _sequence_size(obj)  # only reserves; a failure is ignored
    except BaseException:  # noqa: BLE001, S110
        pass


def type_name(t):
    """The type's tp_name, as CPython's own messages show it."""
    if t.__flags__ & HEAPTYPE or t.__module__ == "builtins":
        return t.__name__
    return f"{t.__module__}.{t.__name__}"


def as_double(item):
    """PyFloat_AsDouble: a float (subclass) is read as stored; anything else
    goes through its __float__ or __index__, which float() calls the same
    way for objects that are neither text nor buffers."""
    if isinstance(item, float):
        return float.__float__(item)
    t = type(item)
    if hasattr(t, "__float__") or hasattr(t, "__index__"):
        return float(item)
    raise TypeError(f"must be real number, not {type_name(t)}")


def floats(obj):
    check_sequence(obj)
    return [as_double(item) for item in iter(obj)]


def strings(obj):
    check_sequence(obj)
    out = []
    for item in iter(obj):
        if not isinstance(item, str):
            raise TypeError(f"'{type(item).__qualname__}' object cannot be converted to 'str'")
        out.append(str.encode(item, "utf-8"))
    return out


def wrapped(name, exc):
    if type(exc) is not TypeError:
        return exc
    outer = TypeError(f"argument '{name}': {display(exc)}")
    outer.__cause__ = exc.__cause__
    outer.inner = exc
    return outer


# Bounded: a long fuzz run meets millions of distinct options.
@functools.lru_cache(maxsize=1 << 16)
def solved(option_bits, put):
    values = struct.unpack("<5d", option_bits)
    return bits(reference.solve(*values, put)[0])


def outcome(args, kwargs):
    slots, error = bind(args, kwargs)
    if error is not None:
        return ("raise", error)
    arrays = []
    for name, obj in zip(NAMES, slots):
        try:
            arrays.append(strings(obj) if name == "kinds" else floats(obj))
        except BaseException as e:  # noqa: BLE001
            return ("raise", wrapped(name, e))
    if any(len(a) != len(arrays[0]) for a in arrays):
        return ("raise", ValueError(LENGTHS_DIFFER))
    results = []
    for *values, kind in zip(*arrays):
        put = reference.is_put(kind.decode("utf-8"))
        results.append(solved(struct.pack("<5d", *values), put))
    return ("list", results)
