"""Draws from Hypothesis strategies with the fuzzer's bytes, without
Hypothesis's engine: the fuzz target reuses the argument shapes of the
Hypothesis tests, and their draws through Hypothesis itself would cost
several times the call they build.

Covers the strategy kinds that argument_shapes uses, as this pinned
Hypothesis builds them; any other fails loudly, so a new kind in the shapes
is noticed rather than drawn wrong. When the bytes run out every choice takes
its first option, so each input gives one call."""

import math
import struct

import atheris

# A list with no upper bound is drawn at most this much over its minimum.
UNBOUNDED_EXTRA = 8
FILTER_TRIES = 4


class Rejected(Exception):
    """A filter turned down every draw: the input gives no call."""


class ByteDraws:
    def __init__(self, data):
        self.bytes = atheris.FuzzedDataProvider(data)

    def __call__(self, strategy):
        return self.draw(strategy)

    def index(self, n):
        return self.bytes.ConsumeIntInRange(0, n - 1) if n > 1 else 0

    def draw(self, s):
        kind = type(s).__name__
        method = getattr(self, "draw_" + kind, None)
        if method is None:
            raise TypeError(f"no byte draw for {kind}: {s!r}")
        return method(s)

    def draw_LazyStrategy(self, s):
        return self.draw(s.wrapped_strategy)

    def draw_CompositeStrategy(self, s):
        return s.definition(self, *s.args, **s.kwargs)

    def draw_SampledFromStrategy(self, s):
        for _ in range(FILTER_TRIES):
            value = s.elements[self.index(len(s.elements))]
            for name, function, _ in s._transformations:
                if name == "map":
                    value = function(value)
                elif not function(value):
                    break
            else:
                return value
        raise Rejected

    draw_JustStrategy = draw_SampledFromStrategy

    def draw_OneOfStrategy(self, s):
        options = s.original_strategies
        return self.draw(options[self.index(len(options))])

    def draw_TupleStrategy(self, s):
        return tuple(self.draw(e) for e in s.element_strategies)

    def draw_IntegersStrategy(self, s):
        return self.bytes.ConsumeIntInRange(s.start, s.end)

    def draw_BooleansStrategy(self, s):
        return self.bytes.ConsumeBool()

    def draw_FloatStrategy(self, s):
        # Any double, by its bits (the shapes ask for every float there is).
        assert s.allow_nan and math.isinf(s.min_value) and math.isinf(s.max_value)
        raw = self.bytes.ConsumeBytes(8).ljust(8, b"\0")
        return struct.unpack("<d", raw)[0]

    def size(self, s):
        high = s.max_size if s.max_size != math.inf else s.min_size + UNBOUNDED_EXTRA
        return self.bytes.ConsumeIntInRange(s.min_size, high)

    def draw_ListStrategy(self, s):
        return [self.draw(s.element_strategy) for _ in range(self.size(s))]

    def draw_TextStrategy(self, s):
        return "".join(self.draw_ListStrategy(s))

    def draw_UniqueSampledListStrategy(self, s):
        pool = list(s.element_strategy.elements)
        drawn = []
        for _ in range(min(self.size(s), len(pool))):
            drawn.append(pool.pop(self.index(len(pool))))
        return drawn

    def draw_OneCharStringStrategy(self, s):
        return chr(s.intervals[self.index(len(s.intervals))])

    def draw_BuildsStrategy(self, s):
        args = [self.draw(a) for a in s.args]
        kwargs = {k: self.draw(v) for k, v in s.kwargs.items()}
        return s.target(*args, **kwargs)

    def draw_MappedStrategy(self, s):
        return s.pack(self.draw(s.mapped_strategy))

    def draw_FilteredStrategy(self, s):
        for _ in range(FILTER_TRIES):
            value = self.draw(s.filtered_strategy)
            if all(condition(value) for condition in s.flat_conditions):
                return value
        raise Rejected

    def draw_PermutationStrategy(self, s):
        values = list(s.values)
        for i in range(len(values) - 1, 0, -1):
            j = self.index(i + 1)
            values[i], values[j] = values[j], values[i]
        return values
