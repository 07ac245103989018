"""Calls from several threads at once share nothing: each gets its own answer."""

import struct
import threading

import kestra


def bits(values):
    return [struct.pack("<d", v) for v in values]


def test_concurrent_calls_from_threads_agree_with_serial_calls():
    # Each thread solves a chain of its own, with prices of its own.
    n = 2_001
    strikes = [60.0 + 80.0 * i / n for i in range(n)]
    kinds = ["c", "p"] * (n // 2) + ["c"]
    batches = []
    for t in range(8):
        prices = [max(100.0 - k, 0.0) + 1.0 + t if kind == "c" else max(k - 100.0, 0.0) + 1.0 + t
                  for k, kind in zip(strikes, kinds)]
        batches.append(([100.0] * n, strikes, [0.5] * n, [0.0] * n, prices, kinds))
    serial = [bits(kestra.implied_vol(*b)) for b in batches]
    results = [None] * len(batches)
    start = threading.Barrier(len(batches))

    def solve(i):
        start.wait()
        for _ in range(5):
            results[i] = bits(kestra.implied_vol(*batches[i]))

    threads = [threading.Thread(target=solve, args=(i,)) for i in range(len(batches))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == serial
    assert len({tuple(r) for r in serial}) == len(batches)
