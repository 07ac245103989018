"""Property-based fuzzing of the boundary: generated argument shapes, items
and bindings. Each call must give what the model of the contract gives,
bit for bit or exception for exception, with the same callbacks into the
arguments in the same order, and leave the reference counts of its objects
as they were; and an argument of a type that a direct read could serve must
give the same as behind a plain sequence class (see boundary_check)."""

import os

from hypothesis import HealthCheck, event, given, settings

from argument_shapes import calls, mutating_calls
from boundary_check import check_call, outcome_label
from memory_checkers import UNDER_ASAN, UNDER_VALGRIND

# Examples per run: scripts/test runs this on two Pythons and scripts/sanitize
# once more, slower, with fewer. KESTRA_FUZZ_EXAMPLES overrides both.
DEFAULT_EXAMPLES = 300 if UNDER_VALGRIND else 4_000 if UNDER_ASAN else 8_000
EXAMPLES = int(os.environ.get("KESTRA_FUZZ_EXAMPLES", DEFAULT_EXAMPLES))
MUTATING_EXAMPLES = EXAMPLES // 4


FUZZ = dict(deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


@settings(max_examples=EXAMPLES, **FUZZ)
@given(calls())
def test_every_call_gives_the_contracts_outcome(call):
    event(outcome_label(check_call(call)))


@settings(max_examples=MUTATING_EXAMPLES, **FUZZ)
@given(mutating_calls())
def test_arguments_changed_while_they_are_read(call):
    event(outcome_label(check_call(call)))
