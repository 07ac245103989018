"""How far kestra's answers move when the C library serves another exp.

    python bench/exp_variants.py [--n N]

kestra's answers are bit for bit those of the C library's exp and log. glibc
on x86-64 picks its exp by processor, one build for processors with FMA and
AVX2 and others for those without, and the builds disagree in the last bit now
and then. This solves the benchmark's 1,000,000-option chain here and again in
a child process where GLIBC_TUNABLES masks FMA, so that glibc serves the exp of
a processor without it, and reports how the answers differ.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

import datasets
import kestra

SEED = datasets.SEED + 2  # bench/run.py's 1,000,000-option chain
MASK_FMA = "glibc.cpu.hwcaps=-FMA"


def answers(data):
    columns = (data.spot, data.strike, data.tte, data.rate, data.price)
    return np.array(kestra.implied_vol(*columns, data.kinds()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--child", help=argparse.SUPPRESS)  # where the child saves its answers
    args = parser.parse_args()
    data = datasets.option_chains(args.n, SEED)
    if args.child:
        np.save(args.child, answers(data))
        return
    here = answers(data)
    with tempfile.TemporaryDirectory() as scratch:
        saved = os.path.join(scratch, "answers.npy")
        env = dict(os.environ, GLIBC_TUNABLES=MASK_FMA)
        subprocess.run([sys.executable, __file__, "--n", str(args.n), "--child", saved], env=env,
                       check=True)
        there = np.load(saved)
    differ = here.view(np.uint64) != there.view(np.uint64)
    print(f"{data.name}: {differ.sum():,} of {len(data):,} answers differ with {MASK_FMA}")
    if not differ.any():
        print("(glibc served the same exp, or no argument met a difference)")
        return
    flipped = differ & (np.isnan(here) != np.isnan(there))
    both = differ & ~flipped
    well_posed = data.well_posed()
    for name, rows in (("well-posed", both & well_posed), ("others", both & ~well_posed)):
        largest = np.abs(here - there)[rows].max() if rows.any() else 0.0
        print(f"  {name}: {rows.sum():,} answered in both runs, apart by at most {largest:.2g}")
    print(f"  NaN in one run and answered in the other: {flipped.sum():,}"
          f" ({(flipped & well_posed).sum():,} well-posed)")


if __name__ == "__main__":
    main()
