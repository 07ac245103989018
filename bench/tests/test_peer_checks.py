"""Checks against peers, which live only in the benchmark's environment:
bench/run runs these with it."""

import greeks_quantlib


def test_prices_and_greeks_agree_with_quantlib_or_are_nearer_the_exact_value():
    for row in greeks_quantlib.compare():
        assert row["compared"] > 0.6 * row["options"], row
        # Within 1e-12 of QuantLib's analytic engine, or, where the two differ
        # by more, nearer the exact value than QuantLib is (QuantLib's theta
        # loses digits where its terms cancel).
        assert row["from_quantlib"] <= 1e-12 or row["apart"] == row["apart_kestra_nearer"], row
        assert row["from_exact"] <= 3e-12, row
