"""Two calls timed taking turns: each repeat times both, the one that goes
first alternating, so that neither always follows the other and the machine's
drift falls on both alike. Ratios are formed from each repeat's pair."""

import gc
import time


def timed(call):
    """The call's time in nanoseconds, after a collection of the heap's cycles."""
    gc.collect()
    start = time.perf_counter_ns()
    call()
    return time.perf_counter_ns() - start


def taking_turns(first, second, repeats):
    """(first's times, second's times) in nanoseconds, one of each a repeat."""
    first_ns, second_ns = [], []
    for i in range(repeats):
        if i % 2:
            s, f = timed(second), timed(first)
        else:
            f, s = timed(first), timed(second)
        first_ns.append(f)
        second_ns.append(s)
    return first_ns, second_ns


def median_pair(first_ns, second_ns):
    """(second ÷ first, first's time, second's time) of the repeat whose ratio
    is the median (the lower of the middle two for an even count): the times
    printed beside a ratio are then the pair it was formed from, where the
    medians of each side's times, taken apart, can disagree with it when
    the machine drifts."""
    pairs = sorted(zip(first_ns, second_ns), key=lambda p: p[1] / p[0])
    first, second = pairs[(len(pairs) - 1) // 2]
    return second / first, first, second
