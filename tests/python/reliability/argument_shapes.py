"""Hypothesis strategies for hostile calls of implied_vol. They draw plain
descriptions (see argument_builders) that the tests build into objects.

Every strategy is made once, here: the draws pick names from them and put
the descriptions together in plain Python, which keeps Hypothesis fast.
"""

import math

from hypothesis import strategies as st

import reference

NAMES = ("spot", "strike", "tte", "rate", "price", "kinds")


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

# Buffers of every array.array code but 'u' (deprecated), memoryviews of
# several, and NumPy arrays of each numeric kind, native and not.
ARRAY_CODES = "bBhHiIlLqQfd"
NUMPY_INTEGERS = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", ">i4",
                  "<u8"]
NUMERIC_SHAPES = st.sampled_from(
    ["list"] * 4 + ["tuple"] * 2 + ["ListSub", "TupleSub", "custom", "custom",
                                    "memoryview d", "memoryview f", "memoryview b", "memoryview Q",
                                    "memoryview strided", "numpy float64", "numpy >f8",
                                    "numpy strided", "numpy reversed", "numpy float32",
                                    "numpy float16", "numpy bool", "numpy object", "bytes",
                                    "bytearray", "range"]
    + [f"array {code}" for code in ARRAY_CODES] + [f"numpy {name}" for name in NUMPY_INTEGERS])
HOSTILE_NUMERIC_SHAPES = st.one_of(NUMERIC_SHAPES, st.sampled_from(
    ["not a sequence", "numpy 2-D", "numpy 0-D", "memoryview 2-D"]))
KINDS_SHAPES = st.sampled_from(["list", "list", "tuple", "ListSub", "custom", "numpy unicode",
                                "numpy object"])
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
    signed_bytes = [v % 128 for v in small]
    if shape.startswith(("array", "memoryview ")):
        kind, code = shape.split()
        integers = signed_bytes if code == "b" else small
        return (kind, (code, floats if code in "fd" else integers))
    if shape.startswith("numpy "):
        variant = shape[len("numpy "):]
        integers = signed_bytes if variant == "int8" else small
        detail = {"bool": small, "object": items, "0-D": None}.get(variant, floats)
        return ("numpy", (variant, integers if variant in NUMPY_INTEGERS else detail))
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
    if shape.startswith("numpy "):
        return ("numpy", (shape[len("numpy "):], items))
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
