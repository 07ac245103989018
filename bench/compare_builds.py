"""Times two or more builds of the module against each other, in one process.

    python bench/compare_builds.py BUILD BUILD... [--n N] [--layout made|scattered]
                                   [--input lists|numpy] [--rounds R]

Each BUILD is a kestra extension file or a directory holding one (a build
tree, a site-packages). This machine's speed drifts by up to 2x from one second
to the next, so separate processes cannot tell a few per cent apart: here every
build is loaded into the same process, a round calls each once on the same
arguments, the order rotating from round to round, and a build's figure is the
median over the rounds of its time over the first build's in that round. The
builds must give the same results bit for bit, or the run fails.

--layout scattered rebuilds the float lists so that their objects lie in random
order on the heap, as those of a list that was sorted do; made keeps them as
NumPy's tolist() lays them out, one after another.
"""

import argparse
import importlib
import os
import pathlib
import random
import shutil
import statistics
import sys
import tempfile
import time

# One thread for NumPy's and SciPy's libraries, set before they load.
for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import numpy as np  # noqa: E402

import datasets  # noqa: E402

SEED = datasets.SEED


def extension_file(build):
    path = pathlib.Path(build)
    if path.is_file():
        return path
    found = sorted(path.rglob("kestra.cpython-*.so"))
    if not found:
        raise SystemExit(f"{build}: no kestra extension module in it")
    return found[0]


def load(source, copy_dir):
    """The module in source, loaded under its own name from a private copy: the
    dynamic loader hands out one instance per path, and each build's module
    keeps its own state."""
    copy = pathlib.Path(copy_dir) / "kestra.so"
    copy.parent.mkdir(parents=True)
    shutil.copy(source, copy)
    sys.modules.pop("kestra", None)
    sys.path.insert(0, str(copy.parent))
    try:
        importlib.invalidate_caches()
        return importlib.import_module("kestra")
    finally:
        sys.path.remove(str(copy.parent))
        sys.modules.pop("kestra", None)


def scattered(values):
    """The same floats as fresh objects, made in a random order of the items."""
    order = list(range(len(values)))
    random.Random(SEED).shuffle(order)
    out = [None] * len(values)
    for i in order:
        out[i] = values[i] * 1.0  # a new float object with the same value
    return out


def arguments(data, layout, given_as):
    kinds = data.kinds()
    arrays = (data.spot, data.strike, data.tte, data.rate, data.price)
    if given_as == "numpy":
        return (*arrays, kinds)
    lists = [a.tolist() for a in arrays]
    if layout == "scattered":
        lists = [scattered(values) for values in lists]
    return (*lists, kinds)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="+", help="extension files or directories holding one")
    parser.add_argument("--n", type=int, default=1_000_000, help="options (default 1,000,000)")
    parser.add_argument("--layout", choices=("made", "scattered"), default="made")
    parser.add_argument("--input", choices=("lists", "numpy"), default="lists")
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as scratch:
        modules = [load(extension_file(b), os.path.join(scratch, str(j)))
                   for j, b in enumerate(args.builds)]
        data = datasets.option_chains(args.n, SEED)
        call = arguments(data, args.layout, args.input)
        expected = np.array(modules[0].implied_vol(*call)).tobytes()
        for build, module in zip(args.builds[1:], modules[1:]):
            if np.array(module.implied_vol(*call)).tobytes() != expected:
                raise SystemExit(f"{build}: results differ from those of {args.builds[0]}")

        times = [[] for _ in modules]
        order = list(range(len(modules)))
        for _ in range(args.rounds):
            for j in order:
                start = time.perf_counter()
                result = modules[j].implied_vol(*call)
                del result  # the list's release is part of the call's cost
                times[j].append(time.perf_counter() - start)
            order = order[1:] + order[:1]

    print(f"chain of {args.n:,} options from {args.input}"
          + (f" ({args.layout})" if args.input == "lists" else "") + f", {args.rounds} rounds")
    for build, own in zip(args.builds, times):
        ratio = statistics.median(t / first for t, first in zip(own, times[0]))
        print(f"{statistics.median(own) * 1e9 / args.n:8.1f} ns/option  "
              f"{ratio:6.3f} x first  {build}")


if __name__ == "__main__":
    main()
