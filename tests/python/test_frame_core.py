"""kestra_frame's native core: the same bits as kestra.implied_vol at every
thread count and size, the reasons from the same pass, the GIL released, and
many callers at once with inputs changing under them."""

import datetime
import gc
import math
import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest

import kestra

import kestra_frame as kf
from kestra_frame import _core
from memory_checkers import needs_address_space_limit, needs_plain_stack_frames, needs_throwing_new


def _optional(name):
    # The threaded checks also run where some of these are not installed
    # (under ThreadSanitizer, which polars' own runtime does not start under).
    try:
        return __import__(name)
    except ImportError:
        return None


pd, pl, pa = _optional("pandas"), _optional("polars"), _optional("pyarrow")

CHUNK = _core.CHUNK_OPTIONS
SIZES = [0, 1, 7, 8, 9, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK - 1, 2 * CHUNK + 1, 3 * CHUNK + 5]
THREADS = [1, 2, 3, 8]


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def options(n, seed):
    """n options of every sort: well-posed ones both kinds, a few the
    screening refuses, some outside the band; as float64 arrays and flags."""
    rng = np.random.default_rng(seed)
    spot = 100.0 * np.exp(rng.normal(0.0, 0.1, n))
    strike = 100.0 * np.exp(rng.normal(0.0, 0.3, n))
    tte = rng.choice([1 / 365, 0.1, 0.5, 2.0, 10.0], n)
    rate = rng.uniform(-0.01, 0.06, n)
    put = rng.random(n) < 0.5
    discounted = strike * np.exp(-rate * tte)
    low = np.where(put, np.maximum(discounted - spot, 0), np.maximum(spot - discounted, 0))
    high = np.where(put, discounted, spot)
    price = low + (high - low) * rng.uniform(-0.02, 1.02, n) ** 3
    price[rng.random(n) < 0.01] = math.nan
    return spot, strike, tte, rate, price, put


def reference(spot, strike, tte, rate, price, put):
    return np.asarray(kestra.implied_vol(spot, strike, tte, rate, price,
                                         np.where(put, "put", "call")))


# The containers of the columns, each a way the core is reached.
CONTAINERS = {
    "NumPy arrays": lambda cols, put: (*cols, put),
    "kinds as strings": lambda cols, put: (*cols, np.where(put, "P", "c")),
    "lists": lambda cols, put: (*(c.tolist() for c in cols), np.where(put, "put", "call").tolist()),
}
if pd is not None:
    CONTAINERS["pandas"] = lambda cols, put: (*(pd.Series(c) for c in cols), pd.Series(put))
if pl is not None:
    CONTAINERS["polars"] = lambda cols, put: (*(pl.Series(c) for c in cols),
                                              pl.Series(np.where(put, "p", "C")))
if pa is not None:
    CONTAINERS["Arrow"] = lambda cols, put: (*(pa.array(c) for c in cols),
                                             pa.array(np.where(put, "p", "c")))


@pytest.mark.parametrize("container", CONTAINERS)
@pytest.mark.parametrize("n", SIZES)
def test_the_same_bits_as_kestra_at_every_thread_count(container, n):
    spot, strike, tte, rate, price, put = options(n, n)
    expected = bits(reference(spot, strike, tte, rate, price, put))
    args = CONTAINERS[container]((spot, strike, tte, rate, price), put)
    for threads in THREADS:
        vols, reasons = kf.implied_vols(*args, threads=threads, with_reasons=True)
        assert np.array_equal(bits(np.asarray(vols)), expected), threads
        assert np.array_equal(np.asarray(reasons) == "ok", np.isfinite(np.asarray(vols)))


@pytest.mark.parametrize("n", [2 * CHUNK + 3, 5 * CHUNK])
@pytest.mark.parametrize("form", ["scalars", "dividend yield", "forward"])
def test_broadcast_columns_and_formed_spots_at_every_thread_count(n, form):
    spot, strike, tte, rate, price, put = options(n, 11)
    if form == "scalars":
        # One rate, one expiry and one kind for all: the core broadcasts them.
        args, kwargs = (spot, strike, 0.5, 0.02, price, "put"), {}
        expected = reference(spot, strike, np.full(n, 0.5), np.full(n, 0.02), price, np.ones(n, bool))
    elif form == "dividend yield":
        q = np.where(np.arange(n) % 3 == 0, 0.0, 0.013)
        args, kwargs = (spot, strike, tte, rate, price, put), {"dividend_yield": q}
        formed = [s * math.exp(-(y * t)) for s, y, t in zip(spot.tolist(), q.tolist(), tte.tolist())]
        expected = reference(np.array(formed), strike, tte, rate, price, put)
    else:
        args, kwargs = (), {"strike": strike, "tte": tte, "rate": rate, "price": price,
                            "kinds": put, "forward": spot}
        formed = [f * math.exp(-(r * t)) for f, r, t in zip(spot.tolist(), rate.tolist(), tte.tolist())]
        expected = reference(np.array(formed), strike, tte, rate, price, put)
    for threads in THREADS:
        vols = kf.implied_vols(*args, threads=threads, **kwargs)
        assert np.array_equal(bits(vols), bits(expected)), threads


def test_one_value_reaches_the_core_as_one_even_broadcast_by_numpy(monkeypatch):
    lengths = []

    def solve(n, *columns, **kwargs):
        lengths.extend(len(c) for c in columns)
        return real(n, *columns, **kwargs)

    real = _core.solve
    monkeypatch.setattr(_core, "solve", solve)
    n = 3 * CHUNK
    spot, strike, _, _, price, put = options(n, 5)
    vols = kf.implied_vols(spot, strike, np.broadcast_to(0.5, (n,)), np.broadcast_to(0.02, (n,)),
                           price, put)
    scalars = kf.implied_vols(spot, strike, 0.5, 0.02, price, put)
    assert lengths == [n, n, 1, 1, n, n] * 2
    assert np.array_equal(bits(vols), bits(scalars))


def test_with_reasons_gives_nan_reasons_and_the_vols_of_one_solve():
    spot, strike, tte, rate, price, put = options(3 * CHUNK, 5)
    vols, reasons = kf.implied_vols(spot, strike, tte, rate, price, put, with_reasons=True)
    assert np.array_equal(bits(vols), bits(kf.implied_vols(spot, strike, tte, rate, price, put)))
    assert np.array_equal(reasons, kf.nan_reasons(spot, strike, tte, rate, price, put, threads=3))
    # The mix reaches the screening, the band and the solved options alike.
    assert {"ok", "bad_input", "below_intrinsic", "above_upper_bound", "below_band"} <= set(reasons)


@pytest.mark.parametrize("n", [0, 1, CHUNK + 1, 3 * CHUNK])
def test_the_codes_spelled_as_it_solves_are_the_reason_bytes(n):
    # An array's codes are written as text by the threads that solve; a
    # Series' come from the bytes.
    spot, strike, tte, rate, price, put = options(n, 7)
    _, codes = _core.solve(n, spot, strike, tte, rate, price, put.view(np.uint8), with_reasons=True)
    expected = np.array(list(kf.NanReason), dtype=str)[codes]
    for threads in THREADS:
        assert np.array_equal(kf.nan_reasons(spot, strike, tte, rate, price, put, threads=threads),
                              expected), threads


@pytest.mark.parametrize("table, with_reasons", [(np.zeros((6, 17), np.uint32), True),
                                                 (np.zeros((7, 17), np.uint32), False)])
def test_the_core_refuses_a_text_table_it_cannot_spell_from(table, with_reasons):
    one = np.ones(1)
    with pytest.raises(ValueError, match="reason_text takes with_reasons"):
        _core.solve(1, one, one, one, one, one, np.zeros(1, np.uint8), with_reasons=with_reasons,
                    reason_text=table)


def test_a_text_table_too_large_to_allocate_for_is_a_memory_error(tmp_path):
    # 2**31 rows of a table 2**33 wide are 2**64 characters, which a size_t
    # wraps to none: refused before anything is allocated or written. A
    # sparse file backs the table, so none of it is on disk.
    rows, width = len(kf.NanReason), 2**33
    path = tmp_path / "table"
    with open(path, "wb") as f:
        f.truncate(rows * width * 4)
    try:
        table = np.memmap(path, dtype=np.uint32, mode="r", shape=(rows, width))
    except (OSError, ValueError) as error:
        pytest.skip(f"no room here to map a table that wide: {error}")
    one = np.ones(1)
    with pytest.raises(MemoryError, match=r"unable to allocate [0-9.]+ MiB for a result of "
                                          r"2147483648 options"):
        _core.solve(2**31, one, one, one, one, one, np.zeros(1, np.uint8), with_reasons=True,
                    reason_text=table, threads=1)


@needs_address_space_limit
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_a_result_beyond_the_memory_left_is_a_memory_error_that_says_how_large(
        run_under_address_space_limit):
    lines = run_under_address_space_limit("""
    import resource
    import numpy as np
    import kestra_frame as kf

    puts = np.zeros(10**8, bool)
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    """, "mapped + 2 * 1024**3", """
    try:
        kf.nan_reasons(100.0, 100.0, 1.0, 0.0, 10.0, puts, threads=1)
    except MemoryError as error:
        print(error)
    # The process goes on and can still call.
    print(kf.implied_vols(100.0, 100.0, 1.0, 0.0, 10.0, "c"))
    """)
    # 10**8 rows of the 17-character codes, 4 bytes a character.
    assert lines[0] == "unable to allocate 6485.0 MiB for a result of 100000000 options"
    assert math.isfinite(float(lines[1]))



@needs_address_space_limit
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_memory_kept_for_results_is_given_up_before_a_new_result_fails(
        run_under_address_space_limit):
    # The Greeks of 2,000,000 options leave 80 MB kept; a result of 24 MB,
    # which none of it fits, then finds room only once that is freed.
    lines = run_under_address_space_limit("""
    import resource
    import numpy as np
    import kestra_frame as kf
    from kestra_frame import _core

    two, three = np.full(2_000_000, 100.0), np.full(3_000_000, 100.0)
    kf.prices(two[:10], 100.0, 1.0, 0.0, 0.2, "c", threads=1)
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    """, "mapped + 90 * 2**20", """
    greeks = kf.greeks(two, 100.0, 1.0, 0.01, 0.2, "c", threads=1)
    del greeks
    print(_core.kept_result_bytes() >= 4 * 16_000_000)
    prices = kf.prices(three, 100.0, 1.0, 0.01, 0.2, "c", threads=1)
    print(np.isfinite(prices).all(), _core.kept_result_bytes())
    """)
    assert lines == ["True", "True 0"]


@needs_throwing_new
@pytest.mark.skipif(not hasattr(os, "RTLD_GLOBAL"), reason="needs dlopen's RTLD_GLOBAL")
def test_a_failed_allocation_is_a_memory_error_beside_another_cpp_runtime():
    # Modules loaded RTLD_GLOBAL put NumPy's C++ runtime in the global scope
    # before the core: the core's allocations must still throw what its own
    # runtime catches (a wheel's core links its runtime in).
    code = """if True:
        import os, sys
        sys.setdlopenflags(os.RTLD_GLOBAL | os.RTLD_NOW)
        import numpy as np
        import kestra_frame as kf
        try:
            kf.implied_vols(np.broadcast_to(100.0, (2**59,)), 100.0, 1.0, 0.0, 10.0, "c",
                            threads=1)
        except MemoryError as error:
            print(error)
    """
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0 and run.stdout.startswith("unable to allocate"), run

SMALL_STACK_CALLS = """
import sys, threading
import numpy as np
import kestra_frame as kf

n = 3000
spot, strike = np.full(n, 100.0), np.linspace(50.0, 150.0, n)
tte, rate, price = np.ones(n), np.full(n, 0.01), np.full(n, 12.0)
calls = {
    "in place": lambda: kf.implied_vols(spot, strike, tte, rate, price, "c", threads=1),
    "broadcast": lambda: kf.implied_vols(100.0, strike, 1.0, 0.01, price, "c", threads=1),
    "dividend yield": lambda: kf.implied_vols(spot, strike, tte, rate, price, "c",
                                              dividend_yield=0.02, threads=1),
    "forward": lambda: kf.implied_vols(forward=spot, strike=strike, tte=tte, rate=rate,
                                       price=price, kinds="c", threads=1),
    "reasons": lambda: kf.nan_reasons(spot, strike, tte, rate, price, "c", threads=1),
    "prices": lambda: kf.prices(spot, strike, tte, rate, 0.2, "c", threads=1),
    "greeks": lambda: kf.greeks(spot, strike, tte, rate, 0.2, "c", threads=1)["delta"],
}

def allowed(kib):
    try:
        threading.stack_size(kib * 1024)
    except ValueError:  # below this platform's least (128 KiB on aarch64 Linux)
        return False
    return True


# The two smallest sizes the platform allows.
sizes = [kib for kib in (32, 48, 64, 128, 160, 192) if allowed(kib)][:2]
done = []
for kib in sizes:
    threading.stack_size(kib * 1024)
    for name, call in calls.items():
        t = threading.Thread(target=lambda: done.append((kib, name, len(call()))))
        t.start()
        t.join()
print(len(sizes) == 2 and done == [(kib, name, n) for kib in sizes for name in calls])
"""


@needs_plain_stack_frames
def test_a_python_thread_with_the_smallest_stack_python_allows_can_call():
    # Python lets a thread have as little as 32 KiB of stack where the
    # platform does; what the core keeps on the calling thread's stack must
    # fit. In a child, as running out of it is a crash.
    run = subprocess.run([sys.executable, "-c", SMALL_STACK_CALLS], capture_output=True,
                         text=True, timeout=120)
    assert (run.returncode, run.stdout.strip()) == (0, "True"), run.stderr


@pytest.mark.skipif(pd is None, reason="needs pandas")
def test_with_reasons_follows_the_inputs_container():
    vols, reasons = kf.implied_vols(pd.Series([100.0, 0.0], index=["a", "b"]), 100.0, 1.0, 0.05,
                                    10.450583572185565, "c", with_reasons=True)
    assert vols.name == "implied_vol" and reasons.name == "nan_reason"
    assert reasons.to_dict() == {"a": "ok", "b": "bad_input"}


@pytest.mark.parametrize("threads, error, message", [
    (0, ValueError, "threads must be 1 or more, not 0"),
    (-2, ValueError, "threads must be 1 or more"),
    (2.0, TypeError, "threads must be an int or None, not float"),
    (True, TypeError, "not bool"),
    ("4", TypeError, "not str"),
])
def test_threads_must_be_a_positive_int(threads, error, message):
    with pytest.raises(error, match=message):
        kf.implied_vols(100.0, 100.0, 1.0, 0.05, 10.0, "c", threads=threads)


@pytest.mark.parametrize("threads", [np.int64(2), 2**31, 10**30])
def test_any_whole_number_of_one_or_more_is_a_thread_count(threads):
    assert np.isfinite(kf.implied_vols(100.0, 100.0, 1.0, 0.05, 10.0, "c", threads=threads))


@pytest.fixture
def fresh_default(monkeypatch):
    """The default thread count read again, as in a new process, and forgotten after."""
    from kestra_frame import _threads

    monkeypatch.setattr(_threads, "_default", None)
    return monkeypatch


@pytest.mark.parametrize("value, expected", [
    ("3", 3), ("1", 1),
    ("2147483648", 2**31 - 1),  # beyond the core's C int: no different from its most
])
def test_the_default_thread_count_from_the_environment_is_read_once(fresh_default, value,
                                                                     expected):
    from kestra_frame import _threads

    fresh_default.setenv("KESTRA_FRAME_THREADS", value)
    assert np.isfinite(kf.implied_vols(100.0, 100.0, 1.0, 0.05, 10.0, "c"))
    assert _threads.default_threads() == expected
    fresh_default.setenv("KESTRA_FRAME_THREADS", "5")
    assert _threads.default_threads() == expected


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity here")
def test_the_default_thread_count_is_the_cores_this_process_may_use(run_python):
    result = run_python("""
    import os
    os.environ.pop("KESTRA_FRAME_THREADS", None)
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:1]))
    from kestra_frame import _threads
    print(_threads.default_threads())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["1"]


@pytest.mark.parametrize("value", ["0", "-1", "many", ""])
def test_a_bad_thread_count_in_the_environment_is_named(fresh_default, value):
    fresh_default.setenv("KESTRA_FRAME_THREADS", value)
    with pytest.raises(ValueError, match=f"KESTRA_FRAME_THREADS={value!r}: a whole number of threads"):
        kf.implied_vols(100.0, 100.0, 1.0, 0.0, 5.0, "c")


@pytest.fixture
def fresh_keep(monkeypatch):
    """The limit of kept result memory read again, as in a new process, and
    the default restored after."""
    from kestra_frame import _memory

    monkeypatch.setattr(_memory, "_configured", False)
    monkeypatch.delenv("KESTRA_FRAME_KEEP_MIB", raising=False)
    yield monkeypatch
    _core.keep_result_memory(_memory.DEFAULT_MIB * 2**20)


# Results of 1 MiB and more are kept once freed: the vols (8 bytes an option)
# and the reasons' text (68) of this many options are.
KEPT_OPTIONS = 140_000


def test_kept_memory_gives_each_call_its_own_answers(fresh_keep):
    # The first call's results are long codes and NaNs, freed; the next call,
    # in the same memory, must overwrite all of it: every text row to its end.
    spot, strike, tte, rate, price, put = options(KEPT_OPTIONS, 41)
    vols, reasons = kf.implied_vols(spot, strike, tte, rate, spot + strike, put, with_reasons=True)
    assert set(reasons) == {"above_upper_bound"}
    del vols, reasons
    kept = _core.kept_result_bytes()
    assert kept >= KEPT_OPTIONS * (8 + 68)
    vols, reasons = kf.implied_vols(spot, strike, tte, rate, price, put, with_reasons=True)
    assert _core.kept_result_bytes() < kept
    assert np.array_equal(vols, reference(spot, strike, tte, rate, price, put), equal_nan=True)
    assert np.array_equal(reasons == "ok", np.isfinite(vols))
    greeks = kf.greeks(spot, strike, tte, rate, np.full(KEPT_OPTIONS, 0.2), put)
    assert all(np.isfinite(g).all() for g in greeks.values())


@pytest.mark.parametrize("value, kept", [("0", False), ("1", False), ("64", True)])
def test_the_memory_kept_is_bounded_by_the_environment(fresh_keep, value, kept):
    # 1 MiB is less than one result of these: nothing fits under it.
    fresh_keep.setenv("KESTRA_FRAME_KEEP_MIB", value)
    spot, strike, tte, rate, price, put = options(KEPT_OPTIONS, 42)
    kf.implied_vols(spot, strike, tte, rate, price, put, with_reasons=True)
    assert (_core.kept_result_bytes() > 0) == kept
    assert _core.kept_result_bytes() <= int(value) * 2**20


@pytest.mark.parametrize("value", ["-1", "some", "", "1.5"])
def test_a_bad_memory_limit_in_the_environment_is_named(fresh_keep, value):
    fresh_keep.setenv("KESTRA_FRAME_KEEP_MIB", value)
    with pytest.raises(ValueError, match=f"KESTRA_FRAME_KEEP_MIB={value!r}: a whole number of MiB"):
        kf.prices(100.0, 100.0, 1.0, 0.0, 0.2, "c")


@pytest.mark.parametrize("function", [_core.solve, _core.prices, _core.greeks])
def test_the_gil_is_released_while_the_core_works(function):
    # With a switch interval far longer than the test, the interpreter hands
    # the GIL from the worker to this thread only where the worker lets it go.
    # This thread waits for the worker to start, and once it runs again tells
    # it to stop: had the core kept the GIL, it would run only after the
    # worker had made all its calls. The worker calls the core itself, since
    # kestra_frame's own NumPy steps before it let the GIL go on their own.
    spot, strike, tte, rate, price, put = options(CHUNK, 2)
    columns = [np.tile(c, 10) for c in (spot, strike, tte, rate, price)]
    flags = np.tile(put, 10).view(np.uint8)
    started, stop = threading.Event(), threading.Event()
    most, calls = 100, 0

    def work():
        nonlocal calls
        started.set()
        while calls < most and not stop.is_set():
            function(len(flags), *columns, flags, threads=1)
            calls += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        stop.set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert calls < most


def test_many_threads_call_at_once_while_another_mutates_an_input():
    n = 4 * CHUNK + 3
    batches = [options(n, 100 + t) for t in range(6)]
    expected = [bits(reference(*b)) for b in batches]
    # One input that a thread keeps rewriting, and replacing, during the calls.
    shared = list(options(n, 99))
    shared_spot = shared[0].copy()
    stop = threading.Event()
    errors = []
    results = [[] for _ in batches]

    def mutate():
        rng = np.random.default_rng(1)
        while not stop.is_set():
            shared_spot[:] = rng.uniform(50, 150, n)
            shared_spot[rng.integers(0, n, 50)] = math.nan

    def call(t):
        try:
            for i in range(4):
                results[t].append(bits(kf.implied_vols(*batches[t], threads=1 + (t + i) % 4)))
                vols = kf.implied_vols(shared_spot, *shared[1:], threads=3)
                assert vols.shape == (n,)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    mutator = threading.Thread(target=mutate)
    callers = [threading.Thread(target=call, args=(t,)) for t in range(len(batches))]
    mutator.start()
    for c in callers:
        c.start()
    for c in callers:
        c.join()
    stop.set()
    mutator.join()
    assert errors == []
    for t, runs in enumerate(results):
        assert len(runs) == 4 and all(np.array_equal(r, expected[t]) for r in runs)


@pytest.mark.loops
def test_repeated_calls_leave_nothing_behind():
    spot, strike, tte, rate, price, put = options(CHUNK + 5, 4)
    args = (spot, strike, tte, rate, price, np.where(put, "p", "c"))
    before = [sys.getrefcount(a) for a in args]
    for _ in range(3):
        kf.implied_vols(*args, with_reasons=True, threads=2)
    # Generator expressions leave cycles for the collector: collected first.
    gc.collect()
    blocks = sys.getallocatedblocks()
    for _ in range(300):
        kf.implied_vols(*args, with_reasons=True, threads=2)
        kf.nan_reasons(*args, threads=1)
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 100
    assert [sys.getrefcount(a) for a in args] == before


def test_the_cores_stub_is_what_stubgen_writes(tmp_path):
    stubgen = pytest.importorskip("nanobind.stubgen")
    out = tmp_path / "_core.pyi"
    subprocess.run([sys.executable, "-m", stubgen.__name__, "-q", "-m", "kestra_frame._core",
                    "-o", str(out)], check=True, capture_output=True)
    installed = pathlib.Path(kf.__file__).with_name("_core.pyi")
    assert out.read_text() == installed.read_text()


def test_an_arrow_stream_is_read_once_and_only_from_its_capsule():
    polars = pytest.importorskip("polars")
    capsule = polars.Series(["c", "P", None]).__arrow_c_stream__()
    assert np.asarray(_core.kind_codes_arrow_stream(capsule)).tolist() == [0, 1, 3]
    with pytest.raises(ValueError, match="the Arrow stream was read already"):
        _core.kind_codes_arrow_stream(capsule)
    for other in (datetime.datetime_CAPI, "a string"):  # another capsule, no capsule
        with pytest.raises(ValueError, match="PyCapsule"):
            _core.kind_codes_arrow_stream(other)
    with pytest.raises(ValueError, match="an Arrow stream of g, not of strings"):
        _core.kind_codes_arrow_stream(polars.Series([1.0]).__arrow_c_stream__())
