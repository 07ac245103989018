"""Hostile arguments for implied_vol, drawn by Hypothesis as plain
descriptions and built into objects on demand, so that one description gives
independent twins: one for the module, one for the model, one with every
argument of a fast-path type hidden behind a plain sequence class.

A description is nested tuples: a call is (arguments, binding), and each
argument is a container holding item descriptions.
"""

import array
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
from hypothesis import strategies as st

import reference

NAMES = ("spot", "strike", "tte", "rate", "price", "kinds")

# ---------------------------------------------------------------- objects


class Logged:
    """Records each call of its protocol methods in its twin's event log."""

    def log(self, method):
        self.build.events.append((self.tag, method))


class Floaty(Logged):
    def __init__(self, value):
        self.value = value

    def __float__(self):
        self.log("__float__")
        return self.value


class Indexy(Logged):
    def __init__(self, value):
        self.value = value

    def __index__(self):
        self.log("__index__")
        return self.value


class MyFloat(float, Logged):
    def __float__(self):
        self.log("__float__")  # never called: a float subclass is read as stored
        return 42.0


class MyStr(str):
    pass


class MyTypeError(TypeError):
    pass


class Halt(BaseException):
    pass


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class Outer:
    class Inner:
        pass


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


def make_exception(description):
    kind, text = description
    if kind == "TypeError with cause":
        exc = TypeError(text)
        exc.__cause__ = KeyError("root")
        return exc
    if kind == "unprintable TypeError":
        return TypeError(Unprintable())
    return {"ValueError": ValueError, "TypeError": TypeError, "MyTypeError": MyTypeError,
            "Halt": Halt, "IndexError": IndexError, "StopIteration": StopIteration,
            "OverflowError": OverflowError}[kind](text)


class Build:
    """The objects of one twin: the exceptions its items raised and the
    callbacks made into it, in order, and the list behind each argument, for
    items that mutate arguments."""

    def __init__(self):
        self.raised = []
        self.lists = {}
        self.events = []
        self.made = 0

    def own(self, obj):
        """Tags a Logged object with its place in the order of making."""
        if isinstance(obj, Logged):
            obj.build, obj.tag = self, self.made
            self.made += 1
        return obj

    def exception(self, description):
        exc = make_exception(description)
        self.raised.append(exc)
        return exc


class Raiser(Logged):
    def __init__(self, description):
        self.description = description

    def __float__(self):
        self.log("__float__")
        raise self.build.exception(self.description)


class Mutator(Logged):
    """Changes the list behind an argument (its own or another) the first
    time it is converted, then converts to its value."""

    def __init__(self, action, target, value):
        self.action, self.target, self.value = action, target, value
        self.done = False

    def __float__(self):
        self.log("__float__")
        target = self.build.lists.get(self.target)
        if not self.done and target is not None:
            self.done = True
            filler = "c" if self.target == 5 else 1.0
            if self.action == "append":
                target.append(filler)
            elif self.action == "pop" and target:
                target.pop()
            elif self.action == "insert at front":
                target.insert(0, filler)
            elif self.action == "clear":
                target.clear()
            elif self.action == "replace next" and len(target) > 1:
                target[1] = filler
            elif self.action == "extend":
                target.extend([filler] * 3)
            elif self.action == "delete the rest" and len(target) > 1:
                del target[1:]
            elif self.action == "replace all":
                target[:] = [filler] * len(target)
        return self.value


class OldSequence(Logged):
    """The __getitem__ protocol over a live list, with a chosen __len__ and,
    optionally, an exception at one index."""

    def __init__(self, items, length, fail):
        self.items, self.length, self.fail = items, length, fail

    def __len__(self):
        self.log("__len__")
        kind, value = self.length
        if kind == "exact":
            return len(self.items)
        if kind == "lie":
            return max(0, len(self.items) + value)
        if kind == "raise":
            raise self.build.exception(value)
        return value  # a wrong type, a negative or an oversized int

    def __getitem__(self, i):
        self.log(("__getitem__", i))
        if self.fail is not None and i == self.fail[0]:
            raise self.build.exception(self.fail[1])
        return self.items[i]


class IterSequence(OldSequence):
    """The same, through __iter__ and an iterator's __next__."""

    def __iter__(self):
        self.log("__iter__")
        return SequenceIterator(self)


class SequenceIterator:
    def __init__(self, sequence):
        self.sequence, self.i = sequence, 0

    def __iter__(self):
        return self

    def __next__(self):
        i, s = self.i, self.sequence
        s.log(("__next__", i))
        self.i += 1
        if s.fail is not None and i == s.fail[0]:
            raise s.build.exception(s.fail[1])
        if i >= len(s.items):
            raise StopIteration
        return s.items[i]


class Plain:
    """A plain sequence class in front of another sequence: the generic path."""

    def __init__(self, inner):
        self.inner = inner

    def __len__(self):
        return len(self.inner)

    def __getitem__(self, i):
        return self.inner[i]


def generator():
    yield 1.0


# ---------------------------------------------------------------- builders


def build_item(description, build):
    return build.own(make_item(description, build))


def make_item(description, build):
    kind, value = description
    if kind == "plain":
        return value
    if kind == "MyFloat":
        return MyFloat(value)
    if kind == "Floaty":
        return Floaty(build_item(value, build))
    if kind == "Indexy":
        return Indexy(build_item(value, build))
    if kind == "Decimal":
        return Decimal(value)
    if kind == "Fraction":
        return Fraction(value)
    if kind == "numpy":
        dtype, v = value
        return np.dtype(dtype).type(v)
    if kind == "MyStr":
        return MyStr(value)
    if kind == "numpy str":
        return np.str_(value)
    if kind == "Raiser":
        return Raiser(value)
    if kind == "Mutator":
        return Mutator(*value)
    if kind == "odd":
        return {"None": None, "complex": 1j, "bytes": b"1", "list": [1.0], "Inner": Outer.Inner(),
                "str": "1.0", "int": 7, "bool": True, "float": 1.5}[value]
    raise AssertionError(description)


def build_argument(description, position, build):
    kind, detail = description
    if kind in ("list", "ListSub", "tuple", "TupleSub"):
        items = [build_item(i, build) for i in detail]
        made = {"list": list, "ListSub": ListSub, "tuple": tuple, "TupleSub": TupleSub}[kind](items)
        if isinstance(made, list):
            build.lists[position] = made
        return made
    if kind in ("old", "iter"):
        item_descriptions, length, fail = detail
        items = [build_item(i, build) for i in item_descriptions]
        build.lists[position] = items
        return build.own((OldSequence if kind == "old" else IterSequence)(items, length, fail))
    if kind == "array":
        code, values = detail
        return array.array(code, values)
    if kind == "memoryview":
        code, values = detail
        return memoryview(array.array(code, values))
    if kind == "memoryview strided":
        doubled = array.array("d", [0.0] * (2 * len(detail)))
        doubled[::2] = array.array("d", detail)
        return memoryview(doubled)[::2]
    if kind == "memoryview 2-D":
        rows = detail or [1.0]  # a view cannot be cast to a shape with a zero
        return memoryview(array.array("d", rows * 2)).cast("B").cast("d", [len(rows), 2])
    if kind == "numpy":
        variant, values = detail
        if variant == "strided":
            doubled = np.zeros(2 * len(values))
            doubled[::2] = values
            return doubled[::2]
        if variant == "reversed":  # negative strides over the values in order
            return np.array(values[::-1], dtype=float)[::-1]
        if variant == "2-D":
            return np.array(values, dtype=float).reshape(len(values), 1)
        if variant == "0-D":
            return np.array(1.0)
        if variant == "object":
            return np.array([build_item(i, build) for i in values] + [None], dtype=object)[:-1]
        return np.array(values, dtype=variant)
    if kind == "bytes":
        return bytes(detail)
    if kind == "bytearray":
        return bytearray(detail)
    if kind == "range":
        start, step, n = detail
        return range(start, start + step * n, step)
    if kind == "not a sequence":
        return {"int": 5, "float": 1.5, "None": None, "dict": {1: 2.0}, "set": {1.0},
                "generator": generator(), "iterator": iter([1.0]), "Inner": Outer.Inner(),
                "str": "1.0", "MyStr": MyStr("put"), "numpy scalar": np.float64(1.0),
                "object": object()}[detail]
    raise AssertionError(description)


def fast_path_candidate(obj):
    """An exact list or tuple, or a one-dimensional buffer that a direct read
    could serve. (A wrapper would change what other shapes give.)"""
    if type(obj) in (list, tuple, array.array):
        return True
    return type(obj) in (memoryview, np.ndarray) and obj.ndim == 1


def build_call(call, generic=False):
    """(args, kwargs, build) for one twin; generic hides the fast-path types."""
    arguments, binding = call
    build = Build()
    objects = [build_argument(description, i, build) for i, description in enumerate(arguments)]
    if generic:
        objects = [Plain(o) if fast_path_candidate(o) else o for o in objects]
    mode, detail = binding
    named = dict(zip(NAMES, objects))
    if mode == "positional":
        return tuple(objects), {}, build
    if mode == "keywords":
        order, split = detail
        return tuple(objects[:split]), {NAMES[i]: named[NAMES[i]] for i in order if i >= split}, build
    if mode == "too many":
        return tuple(objects) + (objects[0],) * detail, {}, build
    if mode == "unknown keyword":
        name, split = detail
        kwargs = {NAMES[i]: objects[i] for i in range(split, 6)}
        kwargs[name] = objects[0]
        return tuple(objects[:split]), kwargs, build
    if mode == "repeated":
        i = detail
        return tuple(objects), {NAMES[i]: objects[i]}, build
    if mode == "missing":
        dropped, split = detail
        kwargs = {NAMES[i]: objects[i] for i in range(split, 6) if i not in dropped}
        return tuple(objects[:split]), kwargs, build
    raise AssertionError(binding)


# ---------------------------------------------------------------- strategies
# Every strategy is made once, here: the draws below pick names from them and
# put the descriptions together in plain Python, which keeps Hypothesis fast.


def bs_price(spot, strike, tte, rate, sigma, put):
    lane = reference.Lane(spot, strike, tte, rate, 1.0, put)
    return lane.price_and_vega(sigma)[0]


def _pool():
    rows = []
    for strike in (80.0, 100.0, 125.0):
        for tte, rate in ((0.25, 0.0), (1.0, 0.05), (2.0, -0.01)):
            for sigma in (0.15, 0.4, 1.5):
                for put, kind in ((False, "c"), (True, "P")):
                    price = bs_price(100.0, strike, tte, rate, sigma, put)
                    rows.append((100.0, strike, tte, rate, price, kind))
    # Inadmissible or unsolvable options.
    rows += [(100.0, 100.0, 0.0, 0.05, 10.0, "c"), (100.0, 100.0, 1.0, 0.05, math.nan, "put"),
             (100.0, 100.0, 1.0, 0.05, 150.0, "call"), (-1.0, 100.0, 1.0, 0.0, 1.0, "p"),
             (100.0, 100.0, 1.0, 0.0, bs_price(100.0, 100.0, 1.0, 0.0, 5.0, False), "c")]
    return rows


POOL = _pool()
any_double = st.floats(allow_nan=True, allow_infinity=True, width=64)
random_row = st.tuples(any_double, any_double, any_double, any_double, any_double,
                       st.sampled_from(["c", "p"]))
ROWS = st.lists(st.one_of(st.sampled_from(POOL), st.sampled_from(POOL), random_row), max_size=20)

KIND_TEXTS = ["put", "PUT", "Put", "pUT", "p", "P", "c", "call", "CALL", "", " put", "put ",
              "puts", "pu", "p\x00", "\u0440ut", "put\u00e9", "\U0001f600", "\udc80",
              "p\ud800", "\udcff put"]
# Text with a lone surrogate somewhere: it has no UTF-8 form.
LONE_SURROGATE = st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF, exclude_categories=())
WITH_SURROGATE = st.builds(lambda a, c, b: a + c + b, st.text(max_size=2), LONE_SURROGATE,
                           st.text(max_size=2))
KIND_TEXT = st.one_of(st.sampled_from(KIND_TEXTS), st.text(max_size=4), WITH_SURROGATE)
EXCEPTIONS = st.tuples(st.sampled_from(["ValueError", "TypeError", "TypeError with cause",
                                        "MyTypeError", "Halt", "unprintable TypeError",
                                        "OverflowError"]),
                       st.sampled_from(["bad", "lone \udc80 surrogate", "\u00e9t\u00e9"]))
# What __getitem__ or __next__ may raise: also the two that end an iteration.
ITERATION_EXCEPTIONS = st.one_of(
    EXCEPTIONS, st.tuples(st.sampled_from(["IndexError", "StopIteration"]), st.just("end")))
LENGTHS = st.one_of(st.just(("exact", None)), st.tuples(st.just("lie"), st.integers(-3, 3)),
                    st.tuples(st.just("raise"), EXCEPTIONS),
                    st.tuples(st.just("odd"), st.sampled_from(["3", -1, 2**70, 2.0])))
ODD_RETURNS = st.sampled_from([("plain", 3), ("plain", "1.0"), ("plain", None), ("MyFloat", 2.5),
                               ("numpy", ("float64", 2.5)), ("plain", True)])
ODD_INDEX_RETURNS = st.sampled_from([("plain", 2.5), ("plain", 2**1100), ("plain", True),
                                     ("plain", -(2**1100)), ("plain", "3")])
MUTATION_KINDS = st.sampled_from(["append", "pop", "insert at front", "clear", "replace next",
                                  "extend", "delete the rest", "replace all"])
MUTATIONS = st.tuples(MUTATION_KINDS, st.integers(0, 5))

# Items that convert to their value (or, for float32 and ints, a value of their own).
SAFE_ITEMS = st.sampled_from(["plain"] * 6 + ["MyFloat", "Floaty", "Decimal", "Fraction",
                                              "float64", "float32", "int", "Indexy", "int64"])
HOSTILE_ITEMS = st.one_of(SAFE_ITEMS, st.sampled_from(
    ["odd __float__", "odd __index__", "huge int", "None", "complex", "bytes", "list", "Inner",
     "str", "raises", "mutates"]))
KIND_ITEMS = st.sampled_from(["plain"] * 4 + ["MyStr", "numpy str"])
HOSTILE_KIND_ITEMS = st.one_of(KIND_ITEMS, st.sampled_from(
    ["text", "None", "int", "bool", "bytes", "float", "Inner"]))

NUMERIC_SHAPES = st.sampled_from(
    ["list"] * 4 + ["tuple"] * 2 + ["ListSub", "TupleSub", "custom", "custom",
                                    "array d", "array f", "array q", "memoryview d", "memoryview f",
                                    "memoryview strided", "numpy float64", "numpy >f8",
                                    "numpy strided", "numpy reversed", "numpy float32",
                                    "numpy int64", "numpy bool", "numpy object", "bytes",
                                    "bytearray", "range"])
HOSTILE_NUMERIC_SHAPES = st.one_of(NUMERIC_SHAPES, st.sampled_from(
    ["not a sequence", "numpy 2-D", "numpy 0-D", "memoryview 2-D"]))
KINDS_SHAPES = st.sampled_from(["list", "list", "tuple", "ListSub", "custom"])
HOSTILE_KINDS_SHAPES = st.one_of(KINDS_SHAPES, st.just("not a sequence"))
NOT_SEQUENCES = st.sampled_from(["int", "float", "None", "dict", "set", "generator", "iterator",
                                 "Inner", "str", "MyStr", "numpy scalar", "object"])
KINDS_NOT_SEQUENCES = st.sampled_from(["str", "MyStr", "int", "dict", "generator", "None"])


def integral(value):
    return math.isfinite(value) and value == int(value) and abs(value) < 2**63


def item_description(draw, name, value):
    if name in ("plain", "float64", "float32") or not math.isfinite(value) and name == "Fraction":
        return ("plain", value) if name in ("plain", "Fraction") else ("numpy", (name, value))
    if name in ("int", "Indexy", "int64"):
        n = int(value) if integral(value) else 3
        return {"int": ("plain", n), "Indexy": ("Indexy", ("plain", n)),
                "int64": ("numpy", ("int64", n))}[name]
    if name in ("MyFloat", "Decimal", "Fraction"):
        return (name, value)
    if name == "Floaty":
        return ("Floaty", ("plain", value))
    if name == "odd __float__":
        return ("Floaty", draw(ODD_RETURNS))
    if name == "odd __index__":
        return ("Indexy", draw(ODD_INDEX_RETURNS))
    if name == "huge int":
        return ("plain", draw(st.sampled_from([2**1100, -(2**1024)])))
    if name == "raises":
        return ("Raiser", draw(EXCEPTIONS))
    if name == "mutates":
        return ("Mutator", (*draw(MUTATIONS), value))
    return ("odd", name)


def custom_sequence(draw, items, hostile):
    fail = None
    if hostile and draw(st.booleans()):
        fail = (draw(st.integers(0, len(items))), draw(ITERATION_EXCEPTIONS))
    return (draw(st.sampled_from(["old", "iter"])), (items, draw(LENGTHS), fail))


def numeric_argument(draw, values, hostile):
    names = draw(st.lists(HOSTILE_ITEMS if hostile else SAFE_ITEMS,
                          min_size=len(values), max_size=len(values)))
    items = [item_description(draw, name, v) for name, v in zip(names, values)]
    floats = [float(v) for v in values]
    small = [int(abs(v)) % 256 if math.isfinite(v) else 0 for v in values]
    shape = draw(HOSTILE_NUMERIC_SHAPES if hostile else NUMERIC_SHAPES)
    if shape in ("list", "tuple", "ListSub", "TupleSub"):
        return (shape, items)
    if shape == "custom":
        return custom_sequence(draw, items, hostile)
    if shape in ("memoryview strided", "memoryview 2-D"):
        return (shape, floats)
    if shape.startswith(("array", "memoryview ")):
        kind, code = shape.split()
        return (kind, (code, small if code == "q" else floats))
    if shape.startswith("numpy "):
        variant = shape[len("numpy "):]
        detail = {"int64": small, "bool": small, "object": items, "0-D": None}.get(variant, floats)
        return ("numpy", (variant, detail))
    if shape in ("bytes", "bytearray"):
        return (shape, small)
    if shape == "range":
        return ("range", (draw(st.integers(-5, 5)), 1, len(values)))
    return ("not a sequence", draw(NOT_SEQUENCES))


def kinds_argument(draw, texts, hostile):
    names = draw(st.lists(HOSTILE_KIND_ITEMS if hostile else KIND_ITEMS,
                          min_size=len(texts), max_size=len(texts)))
    items = []
    for name, text in zip(names, texts):
        if name in ("plain", "MyStr", "numpy str"):
            items.append((name, text))
        elif name == "text":
            items.append(("plain", draw(KIND_TEXT)))
        else:
            items.append(("odd", name))
    shape = draw(HOSTILE_KINDS_SHAPES if hostile else KINDS_SHAPES)
    if shape == "custom":
        return custom_sequence(draw, items, hostile)
    if shape == "not a sequence":
        return (shape, draw(KINDS_NOT_SEQUENCES))
    return (shape, items)


# One call in five has a binding error.
BINDINGS = st.sampled_from(["positional"] * 8 + ["keywords"] * 8 +
                           ["too many", "unknown keyword", "repeated", "missing"])
UNKNOWN_NAMES = st.one_of(st.sampled_from(["Spot", "kind", "sp\udc80ot", "\u00e9t\u00e9", "spot "]),
                          st.text(min_size=1, max_size=5).filter(lambda s: s not in NAMES),
                          WITH_SURROGATE)


def binding(draw):
    mode = draw(BINDINGS)
    split = draw(st.integers(0, 6))
    if mode == "keywords":
        return (mode, (draw(st.permutations(range(6))), split))
    if mode == "too many":
        return (mode, draw(st.integers(1, 2)))
    if mode == "unknown keyword":
        return (mode, (draw(UNKNOWN_NAMES), split))
    if mode == "repeated":
        return (mode, draw(st.integers(0, 5)))
    split = min(split, 5)
    dropped = draw(st.sets(st.integers(split, 5), min_size=1))
    return (mode, (sorted(dropped), split))


@st.composite
def calls(draw):
    """One call: six arguments from n options, now and then a hostile one,
    bound in one of the ways Python allows."""
    options = draw(ROWS)
    columns = [[row[k] for row in options] for k in range(6)]
    # Now and then one argument has an option more or fewer than the rest.
    if options and draw(st.integers(0, 9)) == 0:
        k = draw(st.integers(0, 5))
        columns[k] = columns[k][:-1] if draw(st.booleans()) else columns[k] + columns[k][:1]
    hostile = draw(st.lists(st.integers(0, 9).map(lambda d: d == 0), min_size=6, max_size=6))
    arguments = [numeric_argument(draw, columns[k], hostile[k]) for k in range(5)]
    arguments.append(kinds_argument(draw, columns[5], hostile[5]))
    return (tuple(arguments), binding(draw))


LIST_BACKED = st.sampled_from(["list", "list", "ListSub", "old", "iter"])
# Half the calls keep every length, so that they get as far as the numbers.
SAME_LENGTH_MUTATIONS = st.sampled_from(["replace next", "replace all"])


@st.composite
def mutating_calls(draw):
    """A call on list-backed arguments whose items change the lists, their
    own above all, while the module reads them."""
    options = draw(st.lists(st.sampled_from(POOL), min_size=1, max_size=20))
    mutations = draw(st.sampled_from([MUTATION_KINDS, SAME_LENGTH_MUTATIONS]))
    arguments = []
    for k in range(6):
        column = [row[k] for row in options]
        if k < 5:
            items = [("plain", v) for v in column]
            for _ in range(draw(st.integers(1, 3))):
                i = draw(st.integers(0, len(items) - 1))
                target = k if draw(st.booleans()) else draw(st.integers(0, 5))
                items[i] = ("Mutator", (draw(mutations), target, column[i]))
        else:
            items = [("plain", text) for text in column]
        shape = draw(LIST_BACKED)
        if shape in ("old", "iter"):
            arguments.append((shape, (items, draw(LENGTHS), None)))
        else:
            arguments.append((shape, items))
    return (tuple(arguments), ("positional", None))
