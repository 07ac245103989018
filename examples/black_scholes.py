"""The exact Black-Scholes price, with the normal distribution from math.erfc.

Independent of kestra (which uses a rational approximation of the normal
distribution), so the examples can check its answers against it.

Needs: nothing beyond Python. A module of accuracy.py and make_sample_chain.py.
"""

import math


def normal_cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def black_scholes(kind, spot, strike, expiry, rate, sigma):
    """Price of a European call (kind "call") or put (any other kind)."""
    s = sigma * math.sqrt(expiry)
    d1 = (math.log(spot / strike) + (rate + 0.5 * sigma * sigma) * expiry) / s
    d2 = d1 - s
    kd = strike * math.exp(-rate * expiry)
    call = spot * normal_cdf(d1) - kd * normal_cdf(d2)
    return call if kind == "call" else call - spot + kd


if __name__ == "__main__":  # a module: run alone, it shows this help
    from command_line import module_help
    module_help(__doc__)
