"""Binding of positional and keyword arguments, and its TypeError messages."""

import math

import pytest

from kestra import implied_vol

ONE = ([100.0], [100.0], [1.0], [0.05], [10.450583572185565], ["c"])
NAMES = ("spot", "strike", "tte", "rate", "price", "kinds")
KW = dict(zip(NAMES, ONE))

# (positional arguments, keyword arguments, message)
BINDING_ERRORS = [
    ((), {}, "implied_vol() missing 6 required positional arguments: "
             "'spot', 'strike', 'tte', 'rate', 'price', and 'kinds'"),
    (ONE[:5], {}, "implied_vol() missing 1 required positional argument: 'kinds'"),
    (ONE[:4], {}, "implied_vol() missing 2 required positional arguments: 'price' and 'kinds'"),
    (ONE[:3], {}, "implied_vol() missing 3 required positional arguments: "
                  "'rate', 'price', and 'kinds'"),
    (ONE[:1], {"tte": ONE[2]}, "implied_vol() missing 4 required positional arguments: "
                               "'strike', 'rate', 'price', and 'kinds'"),
    (ONE + ([1.0],), {}, "implied_vol() takes 6 positional arguments but 7 were given"),
    (ONE + ([1.0], [2.0]), {"bogus": 1}, "implied_vol() takes 6 positional arguments but 8 were given"),
    (ONE[:5], {"Spot": 1}, "implied_vol() got an unexpected keyword argument 'Spot'"),
    ((), {"kinds": 1, "volatility": 2}, "implied_vol() got an unexpected keyword argument 'volatility'"),
    (ONE[:1], {"spot": 1}, "implied_vol() got multiple values for argument 'spot'"),
    (ONE[:5], {"kinds": ONE[5], "tte": 1}, "implied_vol() got multiple values for argument 'tte'"),
    ((), {"sp\udc80ot": 1}, "implied_vol() got an unexpected keyword argument 'sp\ufffd\ufffd\ufffdot'"),
    # The characters whose UTF-8 forms start with the lead bytes of narrowed
    # second-byte ranges (E0, F0) stay, beside the repaired surrogate.
    ((), {"\u0800\U00010000\ud800": 1},
     "implied_vol() got an unexpected keyword argument '\u0800\U00010000\ufffd\ufffd\ufffd'"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING_ERRORS)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        implied_vol(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


class Untouched:
    """A sequence that fails the test if anything looks at it."""

    def __len__(self):
        raise AssertionError("argument touched")

    def __getitem__(self, i):
        raise AssertionError("argument touched")


def test_binding_errors_touch_no_argument():
    with pytest.raises(TypeError, match="unexpected keyword"):
        implied_vol(Untouched(), Untouched(), bogus=Untouched())
    with pytest.raises(TypeError, match="missing 1 required"):
        implied_vol(Untouched(), Untouched(), Untouched(), Untouched(), Untouched())


@pytest.mark.parametrize("split", range(7))
def test_positional_and_keyword_binding_agree(split):
    expected = implied_vol(*ONE)
    assert math.isclose(expected[0], 0.2, rel_tol=1e-14)
    positional = ONE[:split]
    keywords = dict(reversed(list(zip(NAMES[split:], ONE[split:]))))
    assert implied_vol(*positional, **keywords) == expected
