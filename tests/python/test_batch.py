"""The batch driver as seen from Python: kinds, sizes and NaN results."""

import math
import struct

import pytest

from kestra import implied_vol

# The bit-exact set: every wheel and build variant runs it (pytest -m bitexact).
pytestmark = pytest.mark.bitexact

# In the money, so that the same price means different volatilities for a
# call and a put.
S, K, T, R, P = 130.0, 100.0, 1.0, 0.01, 33.0


def solve_kinds(kinds):
    n = len(kinds)
    return implied_vol([S] * n, [K] * n, [T] * n, [R] * n, [P] * n, kinds)


PUTS = ["put", "PUT", "Put", "pUT", "p", "P"]
CALLS = ["call", "CALL", "c", "C", "pu", "puts", " put", "put ", "", "p\x00", "\u0440ut", "anything"]


def test_kinds_classification():
    call, put = solve_kinds(["c", "p"])
    assert call == call and put == put and call != put
    assert solve_kinds(PUTS) == [put] * len(PUTS)
    assert solve_kinds(CALLS) == [call] * len(CALLS)


@pytest.mark.parametrize("n", [1, 7, 8, 9, 15, 16, 17, 1000])
def test_every_size_returns_one_result_per_option_in_order(n):
    prices = [1.0 + (i % 37) for i in range(n)]
    result = implied_vol([100.0] * n, [100.0] * n, [1.0] * n, [0.0] * n, prices, ["c"] * n)
    assert len(result) == n
    for i in range(1, n):
        assert (result[i] > result[i - 1]) == (prices[i] > prices[i - 1])


def test_inadmissible_options_give_the_canonical_nan_and_leave_neighbours_alone():
    options = [
        (100.0, 100.0, 1.0, 0.05, 10.450583572185565),
        (100.0, 100.0, 0.0, 0.05, 10.0),           # no time left
        (100.0, 100.0, 1.0, 0.05, math.nan),       # no price
        (100.0, 100.0, 1.0, 0.05, 10.450583572185565),
    ]
    result = implied_vol(*[list(c) for c in zip(*options)], ["c"] * 4)
    assert struct.pack("<d", result[1]) == struct.pack("<d", result[2]) == bytes.fromhex("000000000000f87f")
    assert result[0] == result[3] and abs(result[0] - 0.2) < 1e-15
