#!/usr/bin/env python3
"""atheris target for the boundary: the fuzzer's bytes choose a call of
kestra.implied_vol (argument shapes, items, kinds, bindings) from the same
strategies as the Hypothesis tests (argument_shapes), and boundary_check
checks it against the model of the contract, reference counts included.

scripts/fuzz runs it with the instrumented module and the sanitizer runtime
preloaded; the arguments are libFuzzer's."""

import os
import sys

import atheris

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "python")
sys.path[:0] = [TESTS, os.path.join(TESTS, "reliability")]

# Loaded before the fuzzer starts, so that its edge counters are registered.
import kestra  # noqa: E402,F401
from hypothesis import strategies as st  # noqa: E402

from byte_draws import ByteDraws, Rejected  # noqa: E402

# The model and the builders are instrumented too: their branches are the
# contract's cases, and an input reaching a new one is worth keeping.
with atheris.instrument_imports(include=["boundary_model", "argument_builders", "hostile_objects",
                                         "argument_shapes", "boundary_check"]):
    from argument_shapes import calls, mutating_calls
    from boundary_check import check_call

CALLS = st.one_of(calls(), mutating_calls())


def one_input(data):
    try:
        call = ByteDraws(data)(CALLS)
    except Rejected:
        return
    check_call(call)


def main():
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
