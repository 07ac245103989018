"""The module against the independent scalar reference, bit for bit."""

import math
import os
import pathlib
import platform
import random
import struct
import typing

import pytest

import libm_record
import reference
from kestra import implied_vol

# The bit-exact set: every wheel and build variant runs it (pytest -m bitexact).
pytestmark = pytest.mark.bitexact

INF, NAN = math.inf, math.nan


def bits(values):
    return [struct.pack("<d", v) for v in values]


def bounds(S, K, T, r, put):
    KD = reference.exp(-(r * T)) * K
    lower = reference.vmax(KD - S, 0.0) if put else reference.vmax(S - KD, 0.0)
    return lower, (KD if put else S)


def random_option(rng):
    """One option from a mix meant to reach every branch of the solver."""
    put = rng.random() < 0.5
    S = 100.0 * math.exp(rng.uniform(-1.0, 1.0))
    spread = 5.0 if rng.random() < 0.15 else 0.7  # sometimes deep in or out of the money
    K = S * math.exp(rng.uniform(-spread, spread))
    T = math.exp(rng.uniform(math.log(1 / 365), math.log(30.0)))
    r = 0.0 if rng.random() < 0.1 else rng.uniform(-0.05, 0.15)
    lower, upper = bounds(S, K, T, r, put)
    kind = rng.random()
    if kind < 0.6:
        sigma = rng.uniform(0.011, 4.9)
        P = reference.Lane(S, K, T, r, 1.0, put).price_and_vega(sigma)[0]
    elif kind < 0.72:
        # On a bound, or one double to either side of it.
        edge = rng.choice([lower, upper])
        P = rng.choice([edge, math.nextafter(edge, INF), math.nextafter(edge, -INF)])
    elif kind < 0.84:
        P = rng.uniform(lower, upper)
    elif kind < 0.92:
        values = [S, K, T, r, rng.uniform(lower, upper)]
        values[rng.randrange(5)] = rng.choice([NAN, INF, -INF])
        S, K, T, r, P = values
    else:
        values = [S, K, T, rng.uniform(lower, upper)]
        values[rng.randrange(3)] = rng.choice([0.0, -0.0, -1.0, -S])
        S, K, T, P = values
    return S, K, T, r, P, rng.choice(["put", "P", "p"] if put else ["call", "c", "C"])


def random_rows(count):
    rng = random.Random(20261220)
    return [random_option(rng) for _ in range(count)]


def random_columns(count):
    return [list(c) for c in zip(*random_rows(count))]


# The size of the random mix. The emulated run of the aarch64 wheel (scripts/
# emulated-test --ci) takes a smaller one, in minutes rather than ten, and
# compares a whole mix with the x86-64 wheel's answers besides.
RANDOM_OPTIONS = int(os.environ.get("KESTRA_RANDOM_OPTIONS", 100_000))


@pytest.fixture(scope="module")
def random_options():
    return random_rows(RANDOM_OPTIONS)


def test_random_options_match_the_reference_bit_for_bit(random_options):
    columns = [list(c) for c in zip(*random_options)]
    expected = reference.implied_vol(*columns)
    got = implied_vol(*columns)
    mismatches = [(option, e, g) for option, e, g in zip(random_options, expected, got)
                  if bits([e]) != bits([g])]
    assert not mismatches, mismatches[:5]
    # The mix reaches both outcomes in quantity.
    solved = sum(v == v for v in got)
    assert 0.4 * len(got) < solved < 0.9 * len(got)


# Options whose solver paths differ: quick, slow, rejected and never converging.
SAMPLES = [
    (100.0, 100.0, 1.0, 0.05, 10.450583572185565, "c"),                          # converges in 3
    (100.0, 24.063231123272598, 0.51145482605420811, 0.058955518400348642,
     7.1054273576010019e-15, "p"),                                                # rejected at the end
    (100.0, 107.48882115519456, 26.69958284373341, 0.11305379677597954,
     99.995047403856702, "c"),                                                    # never converges
    (100.0, 100.0, 0.0, 0.05, 10.0, "c"),                                         # inadmissible
    (100.0, 81.007661298917029, 13.728482295134976, -0.050785834247273676,
     99.999999999913427, "c"),                                                    # creeps for 26 passes
    (50.0, 60.0, 0.25, -0.01, 12.0, "put"),                                       # in the money, 4
]


def single(option):
    return implied_vol(*[[v] for v in option])[0]


class Path(typing.NamedTuple):
    vol: float
    finished: int  # the pass in which the option finished, or 0
    admissible: bool

    @property
    def solved(self):
        return self.vol == self.vol


def sample_paths():
    """Each sample's path through the reference solver."""
    paths = []
    for o in SAMPLES:
        put = reference.is_put(o[5])
        paths.append(Path(*reference.solve(*o[:5], put), reference.Lane(*o[:5], put).admissible))
    return paths


def test_samples_take_the_kinds_of_path_their_comments_say():
    # Which pass an option finishes in rests on the last bits of exp and log;
    # the kind of path does not, and the module must follow the reference's.
    paths = sample_paths()
    quick, rejected, endless, inadmissible, creeping, in_the_money = paths
    assert quick.solved and 0 < quick.finished <= 5
    assert not rejected.solved and rejected.finished > 0
    assert endless.admissible and not endless.solved and endless.finished == 0
    assert not inadmissible.admissible and not inadmissible.solved
    assert creeping.solved and creeping.finished > 16
    assert in_the_money.solved and 0 < in_the_money.finished <= 5
    assert bits([single(o) for o in SAMPLES]) == bits([p.vol for p in paths])


def test_samples_take_the_passes_recorded():
    if reason := libm_record.unrecorded():
        pytest.skip(reason)
    assert [p.finished for p in sample_paths()] == [3, 22, 0, 0, 26, 4]


@pytest.mark.parametrize("size", [1, 7, 8, 9, 15, 16, 17])
def test_a_result_never_depends_on_its_neighbours_or_its_lane(size):
    rng = random.Random(size)
    alone = {o: bits([single(o)]) for o in SAMPLES}
    for target in SAMPLES:
        for position in range(size):
            batch = [rng.choice(SAMPLES) for _ in range(size)]
            batch[position] = target
            got = implied_vol(*[list(c) for c in zip(*batch)])
            assert len(got) == size
            assert bits(got) == [alone[o][0] for o in batch]


def has_glibc_fma_exp():
    """glibc on x86-64 serves exp from code built for FMA where the processor has
    FMA and AVX2, and from other code where it has not; the two disagree in the
    last bit for about one argument in 1,400. Tunables set outside would leave
    unknown which one serves this process."""
    if platform.machine() != "x86_64" or platform.libc_ver()[0] != "glibc":
        return False
    if "GLIBC_TUNABLES" in os.environ:
        return False
    with open("/proc/cpuinfo") as cpuinfo:
        flags = next((line.split() for line in cpuinfo if line.startswith("flags")), [])
    return "fma" in flags and "avx2" in flags


@pytest.mark.skipif(not has_glibc_fma_exp(),
                    reason="needs glibc, an x86-64 processor with FMA and AVX2, no GLIBC_TUNABLES")
def test_results_follow_whichever_exp_the_c_library_serves(run_python, tmp_path):
    # With FMA masked, glibc serves the exp it gives processors without FMA, in
    # the reference as in the module; both must still agree bit for bit.
    count = 20_000
    out = tmp_path / "results"
    result = run_python(f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        import reference
        from test_reference import bits, random_columns
        from kestra import implied_vol
        columns = random_columns({count})
        expected, got = bits(reference.implied_vol(*columns)), bits(implied_vol(*columns))
        open({str(out)!r}, "wb").write(b"".join(expected + got))
    """, env={"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-FMA"})
    assert result.returncode == 0, result.stderr
    data = out.read_bytes()
    expected, got = data[:8 * count], data[8 * count:]
    mismatches = sum(got[i:i + 8] != expected[i:i + 8] for i in range(0, 8 * count, 8))
    assert mismatches == 0, f"{mismatches} answers differ from the reference's"
    # The other exp did serve the reference: some of its answers differ from
    # this process's, where the FMA one serves.
    here = b"".join(bits(implied_vol(*random_columns(count))))
    assert here != expected, "masking FMA changed no answer"
