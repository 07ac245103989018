"""kestra_frame.implied_vols: every container, kinds form and shape gives
kestra's own answers for the same numbers, bit for bit; missing values,
indexes and mistakes are handled as documented."""

import math
import pathlib
import subprocess
import sys
from decimal import Decimal

import numpy as np
import pytest

import kestra

pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")
pa = pytest.importorskip("pyarrow")
import kestra_frame as kf  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def kestra_on_lists(spot, strike, tte, rate, price, puts):
    """The reference: kestra itself on Python lists of the same doubles."""
    return kestra.implied_vol(list(map(float, spot)), list(map(float, strike)),
                              list(map(float, tte)), list(map(float, rate)),
                              list(map(float, price)), ["put" if p else "call" for p in puts])


@pytest.fixture(scope="module")
def chain():
    """The sample chain, both kinds, plus rows kestra gives NaN: 210 options."""
    frame = pd.read_csv(ROOT / "examples" / "data" / "sample_chain.csv")
    bad = pd.DataFrame({"expiry": [0.0, 1.0, 1.0, 1.0, -1.0, 1.0],
                        "strike": [100.0, 100.0, 100.0, math.inf, 100.0, 100.0],
                        "kind": ["call", "put", "call", "call", "put", "call"],
                        "price": [5.0, 1e-9, 100.0, 5.0, 5.0, math.nan],
                        "spot": 100.0, "rate": 0.03, "true_vol": math.nan})
    frame = pd.concat([frame, bad], ignore_index=True)
    frame["put"] = frame["kind"] == "put"
    return frame


@pytest.fixture(scope="module")
def expected(chain):
    return bits(kestra_on_lists(chain["spot"], chain["strike"], chain["expiry"], chain["rate"],
                                chain["price"], chain["put"]))


NUMBER_CONTAINERS = {
    "NumPy float64": lambda v: np.asarray(v, dtype=np.float64),
    "non-native byte order": lambda v: np.asarray(v, dtype=">f8"),
    "strided view": lambda v: np.repeat(np.asarray(v, dtype=np.float64), 2)[::2],
    "list": lambda v: list(map(float, v)),
    "tuple": lambda v: tuple(map(float, v)),
    "pandas float64": lambda v: pd.Series(v, dtype="float64"),
    "pandas Float64": lambda v: pd.Series(v, dtype="Float64"),
    "pandas double[pyarrow]": lambda v: pd.Series(v, dtype="double[pyarrow]"),
    "polars Float64": lambda v: pl.Series(list(map(float, v))),
    "pyarrow Array": lambda v: pa.array(list(map(float, v))),
    "pyarrow ChunkedArray": lambda v: pa.chunked_array([list(map(float, v[:7])),
                                                        list(map(float, v[7:]))]),
    "object array": lambda v: np.asarray(list(map(float, v)), dtype=object),
}

KIND_FORMS = {
    "list of call/put": lambda p: ["put" if x else "call" for x in p],
    "U array of C/P": lambda p: np.where(p, "P", "C"),
    "U array, mixed case": lambda p: np.where(p, "pUt", "CALL"),
    "object array": lambda p: np.array(["p" if x else "c" for x in p], dtype=object),
    "StringDType array": lambda p: np.array(["put" if x else "call" for x in p],
                                            dtype=np.dtypes.StringDType()),
    "bool array (is_put)": lambda p: np.asarray(p, dtype=bool),
    "list of bools": lambda p: [bool(x) for x in p],
    "pandas str": lambda p: pd.Series(np.where(p, "put", "call"), dtype="str"),
    "pandas string[pyarrow]": lambda p: pd.Series(np.where(p, "P", "C"), dtype="string[pyarrow]"),
    "pandas string[python]": lambda p: pd.Series(np.where(p, "Put", "c"), dtype="string[python]"),
    "pandas object": lambda p: pd.Series(list(np.where(p, "put", "call")), dtype=object),
    "pandas category": lambda p: pd.Series(np.where(p, "put", "call"), dtype="category"),
    "pandas category of bools": lambda p: pd.Series(np.asarray(p, dtype=bool), dtype="category"),
    # A category no row holds is never read, even one that is no kind.
    "pandas category, one unused": lambda p: pd.Series(pd.Categorical(
        np.where(p, "put", "call"), categories=["call", "put", 3])),
    "pandas bool": lambda p: pd.Series(np.asarray(p, dtype=bool)),
    "pandas boolean": lambda p: pd.Series(np.asarray(p, dtype=bool), dtype="boolean"),
    "pandas bool[pyarrow]": lambda p: pd.Series(np.asarray(p, dtype=bool), dtype="bool[pyarrow]"),
    "pandas dictionary[pyarrow]": lambda p: pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array(list(np.where(p, "put", "C"))).dictionary_encode())),
    "polars String": lambda p: pl.Series(list(np.where(p, "P", "C"))),
    "polars String, two chunks": lambda p: pl.concat([
        pl.Series(list(np.where(p[:6], "put", "call"))), pl.Series(list(np.where(p[6:], "p", "c")))],
        rechunk=False),
    "polars Categorical": lambda p: pl.Series(list(np.where(p, "put", "call")),
                                              dtype=pl.Categorical),
    "polars Enum": lambda p: pl.Series(list(np.where(p, "put", "call")),
                                       dtype=pl.Enum(["call", "put"])),
    "polars Boolean": lambda p: pl.Series([bool(x) for x in p]),
    "pyarrow string": lambda p: pa.array(list(np.where(p, "put", "call"))),
    "pyarrow large_string": lambda p: pa.array(list(np.where(p, "p", "c")), pa.large_string()),
    "pyarrow chunked string": lambda p: pa.chunked_array([list(np.where(p[:9], "Put", "call")),
                                                          list(np.where(p[9:], "P", "C"))]),
    # Read from its buffers at an offset: the slice starts 11 strings in.
    "pyarrow sliced string": lambda p: pa.array(
        ["no kind"] * 11 + list(np.where(p, "put", "CALL"))).slice(11),
    "pyarrow string_view": lambda p: pa.array(list(np.where(p, "p", "Call")), pa.string_view()),
    "pyarrow dictionary": lambda p: pa.array(list(np.where(p, "P", "C"))).dictionary_encode(),
    "pyarrow chunked dictionary": lambda p: pa.chunked_array([  # dictionaries of their own
        pa.array(["call", "put"]).dictionary_encode().slice(0, 0),
        pa.array(list(np.where(p[:5], "put", "call"))).dictionary_encode(),
        pa.DictionaryArray.from_arrays(pa.array(np.where(p[5:], 0, 1).astype(np.int32)),
                                       pa.array(["PUT", "C"]))]),
    "pyarrow bool": lambda p: pa.array([bool(x) for x in p]),
}


@pytest.mark.parametrize("container", NUMBER_CONTAINERS)
def test_every_number_container_gives_kestras_bits(chain, expected, container):
    make = NUMBER_CONTAINERS[container]
    numbers = [make(chain[c].to_numpy()) for c in ("spot", "strike", "expiry", "rate", "price")]
    vols = kf.implied_vols(*numbers, chain["kind"].to_numpy())
    assert np.array_equal(bits(vols), expected)


@pytest.mark.parametrize("form", KIND_FORMS)
def test_every_kinds_form_gives_kestras_bits(chain, expected, form):
    kinds = KIND_FORMS[form](chain["put"].to_numpy())
    numbers = [chain[c].to_numpy() for c in ("spot", "strike", "expiry", "rate", "price")]
    vols = kf.implied_vols(*numbers, kinds)
    assert np.array_equal(bits(vols), expected)


KIND_TEXTS = {"put": True, "PUT": True, "Put": True, "pUT": True, "p": True, "P": True,
              "call": False, "CALL": False, "Call": False, "c": False, "C": False}
NOT_KINDS = ["", "pu", "puts", " put", "put ", "PE", "CE", "calls", "p\x00", "\uff50",
             "put, beyond twelve bytes",  # an Arrow string view's text out of line
             "p\u0301", "pút", "\u0130", "\u212a", "PUT\u0307", "ПУТ", "cal\u013a"]
# Every container a kind can come in, holding one kind.
ONE_KIND_FORMS = {
    "str": lambda k: k,
    "list": lambda k: [k],
    "U array": lambda k: np.array([k]),
    "object array": lambda k: np.array([k], dtype=object),
    "StringDType array": lambda k: np.array([k], dtype=np.dtypes.StringDType()),
    "pandas object": lambda k: pd.Series([k], dtype=object),
    "pandas category": lambda k: pd.Series([k], dtype="category"),
    "pandas string[pyarrow]": lambda k: pd.Series([k], dtype="string[pyarrow]"),
    "pandas string[python]": lambda k: pd.Series([k], dtype="string[python]"),
    "pandas large_string[pyarrow]": lambda k: pd.Series([k], dtype=pd.ArrowDtype(pa.large_string())),
    "polars String": lambda k: pl.Series([k]),
    "polars Categorical": lambda k: pl.Series([k], dtype=pl.Categorical),
    "pyarrow string": lambda k: pa.array([k]),
    "pyarrow string_view": lambda k: pa.array([k], pa.string_view()),
    "pyarrow dictionary": lambda k: pa.array([k]).dictionary_encode(),
}
# The at-the-money put's price gives a call another volatility.
ONE_OPTION = ([100.0], [100.0], [1.0], [0.05], [5.573526022256971])


@pytest.mark.parametrize("form", ONE_KIND_FORMS)
def test_the_four_kinds_in_any_ascii_case_and_nothing_else(form):
    make = ONE_KIND_FORMS[form]
    for kind, put in KIND_TEXTS.items():
        expected = kestra.implied_vol(*ONE_OPTION, ["put" if put else "call"])
        assert np.array_equal(bits(kf.implied_vols(*ONE_OPTION, make(kind))), bits(expected)), kind
    for text in NOT_KINDS:
        if form == "U array" and text.endswith("\x00"):
            continue  # NumPy's fixed-width strings drop trailing NULs: the array holds "p"
        with pytest.raises(ValueError) as raised:
            kf.implied_vols(*ONE_OPTION, make(text))
        message = str(raised.value)
        shown = (f"{text!r} is not a kind" if form == "str" else
                 f"row 0{' (index label 0)' if form.startswith('pandas') else ''} holds {text!r}, which")
        assert shown in message and '"c", "call", "p" or "put"' in message, message
        # unknown_kinds="call" keeps the module's own rule.
        assert np.array_equal(bits(kf.implied_vols(*ONE_OPTION, make(text), unknown_kinds="call")),
                              bits(kestra.implied_vol(*ONE_OPTION, [text]))), text


@pytest.mark.parametrize("kinds, where", [
    (["call", "put ", "p"], "row 1"),
    (pd.Series(["c", "p", "PE"], index=["x", "y", "z"]), "row 2 (index label 'z')"),
    (pd.Series(["c", "p", "puts"], dtype="category", index=[5, 6, 7]), "row 2 (index label 7)"),
    (np.array([["c", "p"], ["x", "c"]]), "position (1, 0)"),
    (pa.chunked_array([["c"], ["p", "q"]]), "row 2"),
])
def test_text_that_is_no_kind_is_named_where_it_is(kinds, where):
    with pytest.raises(ValueError, match="which is not a kind") as raised:
        kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, kinds)
    assert f"{where} holds" in str(raised.value)


@pytest.mark.parametrize("unknown_kinds", ["Call", None, "ignore"])
def test_unknown_kinds_takes_raise_or_call(unknown_kinds):
    with pytest.raises(ValueError, match='unknown_kinds must be "raise" or "call"'):
        kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, "c", unknown_kinds=unknown_kinds)


def test_polars_strings_never_load_pyarrow_nor_rechunk_the_series():
    # A call that imported pyarrow would leave it half-made in sys.modules,
    # where other threads' calls look, for the length of the import.
    code = ("import sys, polars as pl, kestra_frame as kf\n"
            "kinds = pl.concat([pl.Series(['c']), pl.Series(['P'])], rechunk=False)\n"
            "kf.implied_vols(100.0, 100.0, 1.0, 0.0, [10.0, 9.0], kinds)\n"
            "kf.implied_vols(100.0, 100.0, 1.0, 0.0, [10.0, 9.0], pl.Series(['c', 'P']))\n"
            "print('pyarrow' in sys.modules, kinds.n_chunks())\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          check=True)
    assert done.stdout.split() == ["False", "2"]


def test_a_malformed_arrow_string_array_is_refused():
    # An offset that runs past the data between two that do not, which
    # pyarrow builds having checked only the first and the last.
    offsets = pa.py_buffer(np.array([0, 64, 2], dtype=np.int32).tobytes())
    broken = pa.Array.from_buffers(pa.string(), 2, [None, offsets, pa.py_buffer(b"cp")])
    with pytest.raises(ValueError, match="offsets do not rise within its data"):
        kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, broken)


@pytest.mark.parametrize("shapes, result_shape", [
    (((), (), (), (), (), ()), ()),
    (((5,), (), (), (), (), ()), (5,)),
    (((), (5,), (), (), (5,), ()), (5,)),
    (((3, 1), (1, 4), (), (4,), (3, 4), ()), (3, 4)),
    (((2, 3, 4), (4,), (3, 1), (), (), (2, 1, 1)), (2, 3, 4)),
    (((0,), (), (), (), (), ()), (0,)),
    (((2, 0), (0,), (), (), (), (1,)), (2, 0)),
])
def test_broadcasting_shapes(shapes, result_shape):
    rng = np.random.default_rng(7)
    ranges = [(90, 110), (80, 120), (0.1, 2), (-0.01, 0.05), (1, 20)]
    args = [rng.uniform(low, high, shape) for (low, high), shape in zip(ranges, shapes)]
    puts = rng.random(shapes[5]) < 0.5
    vols = kf.implied_vols(*args, np.where(puts, "put", "call"))
    assert isinstance(vols, np.ndarray) and vols.dtype == np.float64 and vols.shape == result_shape
    reference = kestra_on_lists(*(b.reshape(-1) for b in np.broadcast_arrays(*args, puts)))
    assert np.array_equal(bits(vols).reshape(-1), bits(reference))


@pytest.mark.parametrize("kinds", ["put", True, np.str_("P"), np.bool_(True), ["put"]])
def test_one_kind_for_every_option(kinds):
    vols = kf.implied_vols(100.0, [90.0, 100.0, 110.0], 1.0, 0.05, [2.0, 5.0, 9.0], kinds)
    assert np.array_equal(bits(vols), bits(kestra_on_lists([100.0] * 3, [90.0, 100.0, 110.0],
                                                           [1.0] * 3, [0.05] * 3,
                                                           [2.0, 5.0, 9.0], [True] * 3)))


def test_a_rate_of_zero_as_a_python_int_and_integer_arrays():
    vols = kf.implied_vols(np.array([100, 100]), 100, 1, 0, np.array([8, 12], dtype=np.int8), "c")
    assert np.array_equal(bits(vols), bits(kestra.implied_vol([100, 100], [100, 100], [1, 1],
                                                              [0, 0], [8, 12], ["c", "c"])))


MISSING_NUMBERS = {
    "NumPy NaN": lambda v: np.asarray(v, dtype=float),
    "list with None": lambda v: [None if x != x else x for x in v],
    "masked array": lambda v: np.ma.masked_invalid(np.asarray(v, dtype=float)),
    "object array with pd.NA": lambda v: np.array([pd.NA if x != x else x for x in v], object),
    "pandas Float64 with NA": lambda v: pd.Series([None if x != x else x for x in v],
                                                  dtype="Float64"),
    "pandas Int64 with NA": lambda v: pd.Series([None if x != x else int(x) for x in v],
                                                dtype="Int64"),
    "pandas double[pyarrow]": lambda v: pd.Series([None if x != x else x for x in v],
                                                  dtype="double[pyarrow]"),
    "polars null": lambda v: pl.Series([None if x != x else x for x in v], dtype=pl.Float64),
    "polars Int64 null": lambda v: pl.Series([None if x != x else int(x) for x in v]),
    "pyarrow null": lambda v: pa.array([None if x != x else x for x in v], pa.float64()),
    "pyarrow int null": lambda v: pa.chunked_array([[None if x != x else int(x) for x in v]]),
    # What a masked slot holds is never read, even where it is no number.
    "masked object array": lambda v: np.ma.array(np.array(["x" if x != x else x for x in v], object),
                                                 mask=[x != x for x in v]),
}


@pytest.mark.parametrize("container", MISSING_NUMBERS)
@pytest.mark.parametrize("argument", range(5))
def test_a_missing_number_gives_nan_for_its_option_only(container, argument):
    values = [[100.0, 100.0, 100.0], [100.0, 110.0, 90.0], [1.0, 1.0, 2.0], [0.0, 0.0, 0.0],
              [8.0, 4.0, 20.0]]
    holed = list(values)
    holed[argument] = [values[argument][0], math.nan, values[argument][2]]
    args = [MISSING_NUMBERS[container](v) if i == argument else v for i, v in enumerate(holed)]
    vols = kf.implied_vols(*args, "call")
    reference = kestra_on_lists(*holed, [False] * 3)
    assert math.isnan(vols[1]) and not math.isnan(vols[0])
    assert np.array_equal(bits(vols), bits(reference))


@pytest.mark.parametrize("container", [
    lambda v: np.asarray(v, dtype=np.int64),
    lambda v: pd.Series(v, dtype="Int64"),
    lambda v: pd.Series(v, dtype="int64[pyarrow]"),
    pl.Series,
    pa.array,
    lambda v: pa.chunked_array([v[:1], v[1:]]),
], ids=["NumPy", "pandas Int64", "pandas int64[pyarrow]", "polars", "pyarrow", "pyarrow chunked"])
def test_integers_beyond_2_53_round_as_float_does(container):
    spots = [2**53 + 1, 2**62 + 2**9 + 1, 100]
    found = kf.prices(container(spots), 100.0, 1.0, 0.0, 0.2, "c")
    expected = kf.prices([float(s) for s in spots], 100.0, 1.0, 0.0, 0.2, "c")
    assert np.array_equal(bits(found), bits(expected))


@pytest.mark.parametrize("nulls", [pl.Series([None] * 3), pa.array([None] * 3)])
@pytest.mark.parametrize("argument", [3, 4])  # the rate, the price
def test_a_column_of_nulls_only_is_missing_numbers(nulls, argument):
    args = [100.0, 100.0, 1.0, 0.0, 8.0]
    args[argument] = nulls
    # Missing, not zeros: a zero rate solves, a zero price is below_intrinsic.
    assert [str(c) for c in np.asarray(kf.nan_reasons(*args, "c"))] == ["bad_input"] * 3


@pytest.mark.parametrize("kinds, message", [
    (["call", None, "put"], "row 1"),
    (np.array(["c", "p", np.nan], dtype=object), "row 2"),
    (np.array([None, "c", "p"], dtype=np.dtypes.StringDType(na_object=None)), "row 0"),
    (pd.Series(["c", "p", None], index=["x", "y", "z"]), "row 2 (index label 'z')"),
    (pd.Series(["c", pd.NA, "p"], dtype="string", index=[10, 20, 30]),
     "row 1 (index label 20)"),
    (pd.Series(["c", None, "p"], dtype="category"), "row 1 (index label 1)"),
    (pd.Series([True, None, False], dtype="boolean"), "row 1 (index label 1)"),
    # is_put flags with a blank, as read_csv gives them: objects, one a NaN.
    (pd.Series([True, False, math.nan], dtype=object), "row 2 (index label 2)"),
    ([True, None, False], "row 1"),
    (pd.Series([True, None, False], dtype="bool[pyarrow]"), "row 1 (index label 1)"),
    (pd.Series(pd.arrays.ArrowExtensionArray(pa.array(["c", None, "p"]).dictionary_encode())),
     "row 1 (index label 1)"),
    (pl.Series(["c", "p", None]), "row 2"),
    (pl.concat([pl.Series([None] * 9 + ["c"])[9:], pl.Series(["p", None])], rechunk=False),
     "row 2"),
    (pl.Series([None, "p", "c"], dtype=pl.Categorical), "row 0"),
    (pl.Series([True, None, False]), "row 1"),
    (pl.Series([None, None, None]), "row 0"),  # polars' Null dtype
    (pa.array([None, None, None]), "row 0"),  # Arrow's null type
    (pa.array(["c", None, "p"]), "row 1"),
    (pa.chunked_array([["c"], ["p", None]]), "row 2"),
    # The validity bits of a slice start at its offset.
    (pa.array([None] * 9 + ["c", "p", None, "c"]).slice(9, 3), "row 2"),
    (pa.array(["c", "p", None], pa.large_string()), "row 2"),
    (pa.array(["c", None, "a string too long to be inline"], pa.string_view()), "row 1"),
    (pd.Series(["c", Decimal("NaN"), "p"], dtype=object), "row 1 (index label 1)"),
    (pa.array(["c", "p", None]).dictionary_encode(), "row 2"),
    (pa.array(["c", None, "p"]).dictionary_encode(null_encoding="encode"), "row 1"),
    (np.ma.array(["c", "p", "c"], mask=[False, True, False]), "row 1"),
    (np.ma.array(np.array(["c", "p", "c"], dtype=object), mask=[True, False, False]), "row 0"),
    (np.ma.array([True, False, True], mask=[False, False, True]), "row 2"),
])
def test_a_missing_kind_is_a_value_error_naming_its_row(kinds, message):
    with pytest.raises(ValueError, match=r"argument 'kinds': no kind at (.*)") as raised:
        kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0, 7.0], kinds)
    assert f"no kind at {message};" in str(raised.value)


@pytest.mark.parametrize("call, error, message", [
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0), TypeError,
     "implied_vols() missing required argument: 'kinds'"),
    (lambda: kf.greeks(100.0, 100.0, 1.0, 0.0, 0.2, None), TypeError,
     "greeks() missing required argument: 'kinds'"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, np.nan), ValueError, "no kind given"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0], ["c", 1]), TypeError,
     "row 1 holds 1 (int)"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0], ["c", True]), TypeError,
     "row 1 holds True (bool)"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0],
                             pd.Series(["c", True], dtype="category")), TypeError,
     "row 1 (index label 1) holds True (bool)"),
    # Among is_put flags, the item named is the one that is no flag.
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0], [True, 1]), TypeError,
     "row 1 holds 1 (int)"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0],
                             pd.Series([False, 1], dtype=object, index=["a", "b"])), TypeError,
     "row 1 (index label 'b') holds 1 (int)"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0, 7.0], [True, "c", None]),
     TypeError, "row 0 holds True (bool)"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, 1), TypeError,
     "argument 'kinds': 1 (int) is not a kind; a kind is a str"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, np.array([b"c"])), TypeError,
     "bytes are not kinds"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, np.array([1, 0])), TypeError,
     "not an array of int64"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, pd.Series([1.5])), TypeError,
     "not a Series of float64"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, pd.Series([1, 2], dtype="category")),
     TypeError, "row 0 (index label 0) holds 1 (int64)"),
    # A category that is no kind is refused where a row holds it, and only there.
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, [5.0, 6.0], pa.DictionaryArray.from_arrays(
        pa.array([1, 0], pa.int8()), pa.array([3, 4]))), TypeError, "row 0 holds 4 (int)"),
    (lambda: kf.implied_vols("100", 100.0, 1.0, 0.0, 5.0, "c"), TypeError,
     "argument 'spot': numbers expected, not str"),
    (lambda: kf.implied_vols(np.array(["100"]), 100.0, 1.0, 0.0, 5.0, "c"), TypeError,
     "argument 'spot': numbers expected, not an array of <U3"),
    (lambda: kf.implied_vols(100.0, [100.0, "x"], 1.0, 0.0, 5.0, "c"), TypeError,
     "argument 'strike': row 1 holds 'x' (str), not a number"),
    (lambda: kf.implied_vols(100.0, [[100.0], [b"x"]], 1.0, 0.0, 5.0, "c"), TypeError,
     "argument 'strike': position (1, 0) holds b'x' (bytes), not a number"),
    (lambda: kf.implied_vols([[100.0, 1.0], [100.0]], 100.0, 1.0, 0.0, 5.0, "c"), ValueError,
     "argument 'spot': setting an array element with a sequence"),
    (lambda: kf.implied_vols(100.0, 100.0, np.array([1.0, "1"], dtype=object), 0.0, 5.0, "c"),
     TypeError, "argument 'tte': row 1 holds '1' (str), not a number"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, pd.Series([0.0, {}]), 5.0, "c"), TypeError,
     "argument 'rate': row 1 (index label 1) holds {} (dict), not a number"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, pd.Series(
        [0.0, {}], index=pd.MultiIndex.from_tuples([("a", 1), ("a", 2)])), 5.0, "c"), TypeError,
     "argument 'rate': row 1 (index label ('a', 2)) holds {} (dict), not a number"),
    (lambda: kf.implied_vols(100.0, 100.0, np.asarray({}), 0.0, 5.0, "c"), TypeError,
     "argument 'tte' is {} (dict), not a number"),
    # Values float() cannot hold keep their error's type and words, with the argument named.
    (lambda: kf.implied_vols(100.0, 10**400, 1.0, 0.0, 5.0, "c"), OverflowError,
     f"argument 'strike' is {str(10**400)[:40]}... (int): int too large to convert to float"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, pd.Series([0.0, Decimal("sNaN")], index=["a", "b"]),
                             5.0, "c"), ValueError,
     "argument 'rate': row 1 (index label 'b') holds Decimal('sNaN') (Decimal): cannot convert "
     "signaling NaN to float"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, pd.Series(["5"]), "c"), TypeError,
     "argument 'price': numbers expected, not a Series of str"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, pa.array(["5"]), "c"), TypeError,
     "argument 'price': numbers expected, not an Arrow array of string"),
    (lambda: kf.implied_vols(100.0, 100.0, 1.0, 0.0, pl.Series(["5"]), "c"), TypeError,
     "argument 'price': numbers expected, not a Series of String"),
    (lambda: kf.implied_vols(100.0, 100.0, np.array([1 + 0j]), 0.0, 5.0, "c"), TypeError,
     "argument 'tte': numbers expected, not an array of complex128"),
    (lambda: kf.implied_vols(pd.DataFrame({"s": [1.0]}), 100.0, 1.0, 0.0, 5.0, "c"), TypeError,
     "argument 'spot': a whole table where one column belongs"),
    (lambda: kf.implied_vols([1.0, 2.0], [1.0, 2.0, 3.0], 1.0, 0.0, 5.0, "c"), ValueError,
     "the arguments' shapes do not broadcast together: spot (2,), strike (3,), tte (), rate (), "
     "price (), kinds ()"),
    (lambda: kf.implied_vols(np.broadcast_to(1.0, (2**32, 1)), np.broadcast_to(1.0, (1, 2**32)),
                             1.0, 0.0, 5.0, "c"), ValueError,
     "the arguments' shapes broadcast to more options than an array can hold: spot (4294967296, "
     "1), strike (1, 4294967296)"),
])
def test_mistakes_raise_clearly(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_objects_of_every_kind_read_as_float_reads_them():
    # Floats and Nones are read by the core, the rest one by one, each into
    # its own slot.
    class Quote(float):
        def __float__(self):
            return 97.0

    items = [101.5, None, math.nan, np.float64(99.0), 100, Decimal("98.25"), pd.NA, -0.0, True,
             Quote(1.0), 102.0]
    values = [101.5, math.nan, math.nan, 99.0, 100.0, 98.25, math.nan, -0.0, 1.0, 97.0, 102.0]
    for objects in (np.array(items, dtype=object), pd.Series(items, dtype=object)):
        got = kf.prices(objects, 100.0, 1.0, 0.01, 0.2, "c")
        assert np.array_equal(bits(got), bits(kf.prices(np.array(values), 100.0, 1.0, 0.01, 0.2, "c")))


def test_an_items_own_error_is_the_cause_of_the_refusal():
    class Quote:
        def __float__(self):
            raise TypeError("no price yet")

    with pytest.raises(TypeError, match="argument 'price': row 0 holds") as raised:
        kf.implied_vols(100.0, 100.0, 1.0, 0.0, [Quote()], "c")
    assert str(raised.value.__cause__) == "no price yet"


def test_pandas_series_give_a_series_on_their_index(chain, expected):
    frame = chain.set_index(chain.index * 3 + 1000)
    vols = kf.implied_vols(frame["spot"], frame["strike"], frame["expiry"], 0.03,
                           frame["price"].to_numpy(), frame["kind"])
    assert isinstance(vols, pd.Series) and vols.dtype == np.float64
    assert vols.index.equals(frame.index) and vols.name == "implied_vol"
    assert np.array_equal(bits(vols.to_numpy()), expected)


def test_polars_series_give_a_polars_series(chain, expected):
    frame = pl.from_pandas(chain)
    vols = kf.implied_vols(frame["spot"], frame["strike"], frame["expiry"], 0.03, frame["price"],
                           frame["kind"])
    assert isinstance(vols, pl.Series) and vols.dtype == pl.Float64 and vols.name == "implied_vol"
    assert np.array_equal(bits(vols.to_numpy()), expected)


def test_arrow_inputs_give_an_array():
    vols = kf.implied_vols(pa.array([100.0]), 100.0, 1.0, 0.05, 10.450583572185565, pa.array(["c"]))
    assert isinstance(vols, np.ndarray) and vols.shape == (1,)


def test_arrow_scalars_are_their_values():
    # NumPy alone would read a pyarrow scalar as the sequence of its bytes.
    vols = kf.implied_vols(pa.scalar(100.0), pa.scalar(100), 1.0, 0.05,
                           [10.450583572185565, 11.0], pa.scalar("call"))
    assert np.array_equal(bits(vols), bits(kf.implied_vols(100.0, 100.0, 1.0, 0.05,
                                                           [10.450583572185565, 11.0], "call")))
    assert np.isnan(kf.implied_vols(pa.scalar(None, pa.float64()), 100.0, 1.0, 0.05, 10.0, "c"))
    with pytest.raises(ValueError, match="argument 'kinds': no kind given"):
        kf.implied_vols(100.0, 100.0, 1.0, 0.05, 10.0, pa.scalar(None, pa.string()))


@pytest.mark.parametrize("other, message", [
    (lambda s: s.set_axis(s.index[::-1]), "different indexes"),
    (lambda s: s.reset_index(drop=True), "different indexes"),
    (lambda s: s.iloc[:1], "a Series of 1 items among arguments of shape (3,)"),
])
def test_series_are_never_realigned(other, message):
    spot = pd.Series([100.0, 100.0, 100.0], index=["a", "b", "c"])
    strike = other(pd.Series([90.0, 100.0, 110.0], index=["a", "b", "c"]))
    with pytest.raises(ValueError, match="never|different indexes") as raised:
        kf.implied_vols(spot, strike, 1.0, 0.0, [12.0, 8.0, 4.0], "c")
    assert message in str(raised.value)


def test_pandas_and_polars_do_not_mix():
    with pytest.raises(TypeError, match="pandas and polars Series in one call"):
        kf.implied_vols(pd.Series([100.0]), pl.Series([100.0]), 1.0, 0.0, 5.0, "c")


def test_a_polars_series_is_never_broadcast():
    with pytest.raises(ValueError, match="a Series is never broadcast"):
        kf.implied_vols(pl.Series([100.0]), [90.0, 100.0], 1.0, 0.0, 5.0, "c")


def test_inputs_are_left_unchanged(chain):
    spot = chain["spot"].to_numpy().copy()
    before = spot.copy()
    kf.implied_vols(spot, chain["strike"], chain["expiry"], chain["rate"], chain["price"],
                    chain["kind"], dividend_yield=0.02)
    assert np.array_equal(spot, before)


def misaligned(values):
    """A copy of values whose buffer starts one byte past an aligned address."""
    values = np.asarray(values)
    buffer = np.zeros(values.nbytes + 1, dtype=np.uint8)
    copy = np.ndarray(values.shape, values.dtype, buffer=buffer, offset=1)
    copy[...] = values
    assert not copy.flags.aligned
    return copy


def test_inputs_at_odd_addresses_give_the_same_bits(chain, expected):
    # As np.frombuffer with an offset gives them: the core reads whole
    # doubles and UCS-4 characters, which such buffers do not hold in place.
    plain = [chain[c].to_numpy() for c in ("spot", "strike", "expiry", "rate", "price")]
    numbers = [misaligned(v) for v in plain]
    kinds = misaligned(np.where(chain["put"].to_numpy(), "P", "C"))
    assert np.array_equal(bits(kf.implied_vols(*numbers, kinds, threads=2)), expected)
    vols = np.full(len(chain), 0.2)
    assert np.array_equal(bits(kf.prices(*numbers[:4], misaligned(vols), kinds)),
                          bits(kf.prices(*plain[:4], vols, kinds.copy())))


# --- dividend yield ------------------------------------------------------------------

@pytest.mark.parametrize("dividend_yield", [
    0.013, -0.02, [0.0, 0.01, 0.02, 0.0, math.nan, -800.0],
    pd.Series([0.0, 0.01, 0.02, 0.0, 0.03, 0.04]), 0.0, np.zeros(6),
])
def test_the_yield_enters_as_the_spot_times_the_c_librarys_exp(dividend_yield):
    spot = [100.0, 100.0, 100.0, 95.0, 105.0, 100.0]
    strike = [100.0, 90.0, 110.0, 100.0, 100.0, 100.0]
    tte = [1.0, 0.5, 2.0, 0.25, 1.5, 1.0]
    price = [9.0, 13.0, 12.0, 3.5, 14.0, 9.5]
    q = np.broadcast_to(np.asarray(dividend_yield, dtype=float), (6,))
    # math.exp is the C library's exp, as kestra's own.
    adjusted = []
    for s, t, y in zip(spot, tte, q):
        try:
            adjusted.append(s * math.exp(-(y * t)))
        except OverflowError:
            adjusted.append(math.inf)
    kinds = ["c", "p", "c", "p", "c", "p"]
    vols = kf.implied_vols(spot, strike, tte, 0.03, price, kinds, dividend_yield=dividend_yield)
    reference = kestra.implied_vol(adjusted, strike, tte, [0.03] * 6, price, kinds)
    assert np.array_equal(bits(vols), bits(reference))
    assert math.isnan(reference[4]) == math.isnan(q[4])


def test_the_yield_uses_the_c_librarys_exp_bit_for_bit():
    # Volatilities react to the spot's last bit, so an exp that differed
    # from the C library's (math.exp) would show here.
    rng = np.random.default_rng(3)
    n = 3000
    q, tte = rng.uniform(-0.5, 0.5, n), rng.uniform(0.01, 5.0, n)
    spot = 100.0 * np.exp(rng.normal(0.0, 0.2, n))
    price = rng.uniform(1.0, 20.0, n)
    adjusted = [s * math.exp(-(y * t)) for s, y, t in zip(spot.tolist(), q.tolist(), tte.tolist())]
    vols = kf.implied_vols(spot, 100.0, tte, 0.01, price, "c", dividend_yield=q)
    reference = kestra.implied_vol(adjusted, [100.0] * n, tte, [0.01] * n, price, ["c"] * n)
    assert np.isfinite(vols).mean() > 0.5
    assert np.array_equal(bits(vols), bits(reference))


# --- frames --------------------------------------------------------------------------

@pytest.mark.parametrize("make", [lambda f: f, pl.from_pandas], ids=["pandas", "polars"])
def test_frame_columns_by_name_and_scalars(chain, expected, make):
    frame = make(chain.drop(columns=["rate"]))
    vols = kf.frame_implied_vols(frame, tte="expiry", rate=0.03)
    assert len(vols) == len(chain)
    assert np.array_equal(bits(np.asarray(vols)), expected)
    if isinstance(frame, pd.DataFrame):
        assert vols.index.equals(frame.index)


FRAME_WITH_YIELD = {"spot": [100.0, 100.0, 100.0], "strike": [95.0, 105.0, 100.0], "tte": 0.5,
                    "rate": 0.03, "q": [0.02, 0.04, 0.0], "price": [7.0, 4.0, 5.0], "vol": 0.2,
                    "kind": ["c", "puts", "p"]}


@pytest.mark.parametrize("make", [pd.DataFrame, pl.DataFrame], ids=["pandas", "polars"])
@pytest.mark.parametrize("function, plain, last", [
    (kf.frame_implied_vols, kf.implied_vols, "price"), (kf.frame_nan_reasons, kf.nan_reasons, "price"),
    (kf.frame_prices, kf.prices, "vol"), (kf.frame_greeks, kf.greeks, "vol"),
])
def test_frame_forms_pass_on_a_yield_column_and_unknown_kinds(make, function, plain, last):
    found = function(make(FRAME_WITH_YIELD), dividend_yield="q", unknown_kinds="call")
    columns = {k: np.broadcast_to(v, (3,)) for k, v in FRAME_WITH_YIELD.items()}
    expected = plain(*(columns[c] for c in ("spot", "strike", "tte", "rate", last)),
                     columns["kind"], dividend_yield=columns["q"], unknown_kinds="call")
    if function is kf.frame_greeks:
        found, expected = np.asarray(found), np.column_stack(list(expected.values()))
    if function is kf.frame_nan_reasons:
        assert list(found) == expected.tolist()
    else:
        assert np.array_equal(bits(found), bits(expected))


def test_frame_kind_as_a_column_of_flags_or_one_bool(chain):
    frame = chain.set_index(chain.index + 5)
    by_flags = kf.frame_implied_vols(frame, tte="expiry", kinds="put")
    by_kind = kf.frame_implied_vols(frame, tte="expiry")
    assert np.array_equal(bits(by_flags), bits(by_kind))
    all_puts = kf.frame_implied_vols(frame, tte="expiry", kinds=True)
    assert np.array_equal(bits(all_puts), bits(kestra_on_lists(
        frame["spot"], frame["strike"], frame["expiry"], frame["rate"], frame["price"],
        [True] * len(frame))))


def test_frame_of_scalars_only_is_still_a_column_of_the_frame():
    frame = pd.DataFrame({"x": [1, 2, 3]}, index=[7, 8, 9])
    vols = kf.frame_implied_vols(frame, spot=100.0, strike=100.0, tte=1.0, rate=0.05,
                                 price=10.450583572185565, kinds=False)
    assert list(vols.index) == [7, 8, 9] and np.allclose(vols, 0.2)
    assert len(kf.frame_nan_reasons(pl.DataFrame({"x": [1, 2]}), spot=1.0, strike=1.0, tte=1.0,
                                    rate=0.0, price=2.0, kinds=False)) == 2


@pytest.mark.parametrize("frame, arguments, error, message", [
    (pd.DataFrame({"spot": [1.0]}), {}, KeyError, "strike='strike': the frame has no column"),
    (pd.DataFrame([[1.0, 2.0]], columns=["spot", "spot"]), {"strike": 1.0}, ValueError,
     "more than one column 'spot'"),
    (pl.DataFrame({"spot": [1.0]}).lazy(), {}, TypeError, "collect() it first"),
    ({"spot": [1.0]}, {}, TypeError, "a pandas or polars DataFrame expected, not dict"),
    # A spot the caller names is never dropped for a forward without a word.
    (pd.DataFrame({"S": [100.0], "F": [101.0]}), {"spot": "S", "forward": "F"}, TypeError,
     "spot='S' and forward='F': give spot or forward, not both"),
    (pl.DataFrame({"F": [101.0]}), {"spot": 100.0, "forward": "F"}, TypeError,
     "spot=100.0 and forward='F': give spot or forward, not both"),
    # The rules on spot, forward and yield are the frame_ function's own.
    (pd.DataFrame({"F": [101.0], "q": [0.01]}), {"forward": "F", "dividend_yield": "q"},
     TypeError, "frame_implied_vols(): forward and dividend_yield exclude each other"),
    (pd.DataFrame({"spot": [100.0]}), {"spot": None}, TypeError,
     "frame_implied_vols() missing required argument: 'spot' (or forward=)"),
    (pd.DataFrame([[1.0, 2.0]], columns=pd.MultiIndex.from_tuples([("spot", "a"), ("spot", "b")])),
     {}, ValueError, "spot='spot': the frame's columns are a MultiIndex, under which 'spot' is 2 "
     "column(s)"),
])
def test_frame_mistakes(frame, arguments, error, message):
    with pytest.raises(error) as raised:
        kf.frame_implied_vols(frame, **arguments)
    assert message in str(raised.value)


@pytest.mark.parametrize("function, last", [
    (kf.frame_implied_vols, {"price": 10.0}), (kf.frame_nan_reasons, {"price": 10.0}),
    (kf.frame_prices, {"vol": 0.2}), (kf.frame_greeks, {"vol": 0.2}),
])
@pytest.mark.parametrize("frame, spot, message", [
    (pd.DataFrame({"x": [1, 2]}, index=[10, 11]), pd.Series([100.0, 100.0]),
     "a Series given as an argument is not on the frame's rows"),
    (pl.DataFrame({"x": [1, 2]}), pl.Series([100.0] * 3),
     "a Series given as an argument is not on the frame's rows"),
    (pl.DataFrame({"x": [1, 2]}), pd.Series([100.0, 100.0]),
     "a Series given as an argument is not on the frame's rows"),
    (pd.DataFrame({"x": [1, 2]}), np.array([100.0] * 3), "the arguments' shape (3,) is not the "
     "frame's 2 rows"),
])
def test_a_frames_result_is_on_its_rows_or_refused(function, last, frame, spot, message):
    with pytest.raises(ValueError) as raised:
        function(frame, spot=spot, strike=100.0, tte=1.0, rate=0.05, kinds=False, **last)
    assert str(raised.value).startswith(f"{function.__name__}(): {message}")
    # A Series of the frame's own rows is a column of it.
    column = pd.Series([100.0, 100.0], index=frame.index) if isinstance(frame, pd.DataFrame) \
        else pl.Series([100.0, 100.0])
    result = function(frame, spot=column, strike=100.0, tte=1.0, rate=0.05, kinds=False, **last)
    assert len(result) == len(frame)


def test_a_frames_forward_stands_in_for_its_default_spot_column():
    frame = pd.DataFrame({"spot": [100.0, 100.0], "F": [101.0, 99.0], "strike": 100.0,
                          "tte": 0.5, "rate": 0.03, "price": [6.0, 5.0], "kind": ["c", "p"]})
    expected = kf.implied_vols(forward=frame["F"], strike=frame["strike"], tte=0.5, rate=0.03,
                               price=frame["price"], kinds=frame["kind"])
    assert np.array_equal(bits(kf.frame_implied_vols(frame, forward="F")), bits(expected))
    # spot=None says "no spot", as it does for implied_vols.
    assert np.array_equal(bits(kf.frame_implied_vols(frame, spot=None, forward="F")),
                          bits(expected))
    assert not np.array_equal(bits(kf.frame_implied_vols(frame)), bits(expected))
