"""Calls that kestra's type stub must accept, and mistakes that it must reject.

Not a test module: test_typing.py has mypy check it with --warn-unused-ignores,
so a good call that the stub rejects is an error, and so is a mistake (marked
with the error code it must raise) that the stub lets through.
"""

import array

import numpy as np

import kestra

S, K, T, R, P = [100.0], [100.0], [1.0], [0.05], [10.450583572185565]

vols: list[float] = kestra.implied_vol(S, K, T, R, P, ["call"])
kestra.implied_vol(spot=S, strike=K, tte=T, rate=R, price=P, kinds=["c"])
kestra.implied_vol((100,), (100,), (1,), (0,), (10.45,), ("put",))
kestra.implied_vol(range(100, 101), [True], [1], [0.0], P, ("p",))
kestra.implied_vol(array.array("d", S), array.array("d", K), T, R, P, ["c"])
kestra.implied_vol(np.array(S), np.array(K), np.array(T), np.array(R), np.array(P),
                   np.array(["call"]))
kestra.implied_vol(np.float64(100.0) * np.ones(1), K, T, R, P, ["c"])

kestra.implied_vol("100", K, T, R, P, ["call"])  # type: ignore[arg-type]
kestra.implied_vol(S, K, T, R, [b"10"], ["call"])  # type: ignore[list-item]
kestra.implied_vol(S, K, T, R, P, [1])  # type: ignore[list-item]
kestra.implied_vol(iter(S), K, T, R, P, ["call"])  # type: ignore[arg-type]
kestra.implied_vol({100.0}, K, T, R, P, ["call"])  # type: ignore[arg-type]
kestra.implied_vol(S, K, T, R, P)  # type: ignore[call-arg]
kestra.implied_vol(S, K, T, R, P, ["c"], ["c"])  # type: ignore[call-arg]
kestra.implied_vol(S, K, T, R, P, kind=["c"])  # type: ignore[call-arg]
text: str = kestra.implied_vol(S, K, T, R, P, ["c"])  # type: ignore[assignment]
kestra.InternalFault  # type: ignore[attr-defined]  # noqa: B018
