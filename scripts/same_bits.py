"""The same inputs solved by two builds of kestra (the x86-64 wheel here, the
aarch64 wheel under emulation), compared bit for bit.

    python scripts/same_bits.py inputs DIR [--small]   the data sets, into DIR (needs SciPy)
    python scripts/same_bits.py solve DIR LABEL        this kestra's answers, into DIR/LABEL
    python scripts/same_bits.py compare DIR A B        the answers of A and B, bit for bit
    python scripts/same_bits.py trace DIR LABEL        exp and log along each differing solve
    python scripts/same_bits.py explain DIR A B        which function the differences come from

The data sets are the benchmark's chains and hard mix, the shipped SPX chain
and the tests' hostile random mix (--small leaves out the 1,000,000-option
chain). kestra's answers are bit for bit those of its platform's exp and log,
so two platforms can differ only where their exp or log does: compare lists
the options whose answers differ, trace follows each of them through the
tests' scalar reference model on one platform, recording every exp and log
call, and explain finds, for each option, the first call whose result differs
between the two platforms. A difference that no such call explains is a fault.
"""

import argparse
import csv
import json
import pathlib
import struct
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
COLUMNS = ("spot", "strike", "tte", "rate", "price")


def data_sets(small):
    """name -> (five float64 columns, kinds as str)."""
    sys.path[:0] = [str(ROOT / "bench"), str(ROOT / "tests" / "python")]
    import datasets
    from test_reference import random_rows

    seed = datasets.SEED  # bench/run.py's data sets: SEED + k for the k-th
    bench = [datasets.option_chains(1_000, seed), datasets.option_chains(100_000, seed + 1)]
    if not small:
        bench.append(datasets.option_chains(1_000_000, seed + 2))
    bench.append(datasets.hard_mix(100_000, seed + 3))
    sets = {d.name: ([getattr(d, c) for c in COLUMNS], d.kinds()) for d in bench}

    # The README's SPX example: the spot less a 1.3 % dividend yield, a 4 % rate.
    with open(ROOT / "examples" / "data" / "spx_chain.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    tte = np.array([float(r["time_to_maturity"]) for r in rows])
    spot = np.array([float(r["spot"]) for r in rows]) * np.exp(-0.013 * tte)
    mid = np.array([(float(r["bid"]) + float(r["ask"])) / 2 for r in rows])
    strike = np.array([float(r["strike"]) for r in rows])
    sets["spx-chain"] = ([spot, strike, tte, np.full(len(rows), 0.04), mid],
                         [r["option_type"] for r in rows])

    mix = random_rows(100_000)
    sets["random-mix"] = ([np.array([r[j] for r in mix]) for j in range(5)], [r[5] for r in mix])
    return sets


def load(directory):
    sets = {}
    for path in sorted(directory.glob("*.npz")):
        with np.load(path) as f:
            sets[path.stem] = ([f[c] for c in COLUMNS], f["kinds"].tolist())
    return sets


def answers(directory, label):
    return {p.stem: np.load(p) for p in sorted((directory / label).glob("*.npy"))}


def differing(a, b):
    return np.flatnonzero(a.view(np.uint64) != b.view(np.uint64))


def cmd_inputs(args):
    args.dir.mkdir(parents=True, exist_ok=True)
    for name, (columns, kinds) in data_sets(args.small).items():
        np.savez(args.dir / f"{name}.npz", kinds=np.array(kinds), **dict(zip(COLUMNS, columns)))


def cmd_solve(args):
    import kestra

    out = args.dir / args.label
    out.mkdir(parents=True, exist_ok=True)
    for name, (columns, kinds) in load(args.dir).items():
        np.save(out / f"{name}.npy", np.array(kestra.implied_vol(*columns, kinds), dtype=np.float64))
    print(f"{args.label}: {kestra.__file__}")


def cmd_compare(args):
    a, b = answers(args.dir, args.a), answers(args.dir, args.b)
    if a.keys() != b.keys() or not a:
        sys.exit(f"the data sets solved differ: {sorted(a)} and {sorted(b)}")
    differ = {}
    print(f"| data set | options | answers that differ, {args.a} and {args.b} |")
    print("|---|--:|--:|")
    for name in a:
        rows = differing(a[name], b[name])
        differ[name] = rows.tolist()
        print(f"| {name} | {len(a[name]):,} | {len(rows):,} |")
    (args.dir / "differ.json").write_text(json.dumps(differ))
    total = sum(map(len, differ.values()))
    print(f"{total:,} of {sum(map(len, a.values())):,} answers differ")


def cmd_trace(args):
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    import kestra
    import reference

    calls = []

    def recorded(name, function):
        def call(x):
            y = function(x)
            calls.append((name, struct.pack("<d", x).hex(), struct.pack("<d", y).hex()))
            return y
        return call

    reference.exp = recorded("exp", reference.exp)
    reference.log = recorded("log", reference.log)
    differ = json.loads((args.dir / "differ.json").read_text())
    sets = load(args.dir)
    traces = {}
    for name, rows in differ.items():
        columns, kinds = sets[name]
        for i in rows:
            option = [float(c[i]) for c in columns]
            calls.clear()
            model, _ = reference.solve(*option, reference.is_put(kinds[i]))
            module = kestra.implied_vol(*[[v] for v in option], [kinds[i]])[0]
            if struct.pack("<d", model) != struct.pack("<d", module):
                sys.exit(f"{name}[{i}]: kestra's answer differs from the reference model's here")
            traces[f"{name}:{i}"] = list(calls)
    (args.dir / args.label / "trace.json").write_text(json.dumps(traces))


def cmd_explain(args):
    a = json.loads((args.dir / args.a / "trace.json").read_text())
    b = json.loads((args.dir / args.b / "trace.json").read_text())
    first = {"exp": 0, "log": 0}
    calls_differ = {"exp": set(), "log": set()}
    unexplained = []
    for key in a:
        for call_a, call_b in zip(a[key], b[key]):
            name, x, y = call_a
            if [name, x] != call_b[:2]:
                unexplained.append(key)  # the paths parted without a result that differs
                break
            if y != call_b[2]:
                first[name] += 1
                calls_differ[name].add(x)
                break
        else:
            unexplained.append(key)
    for name in ("exp", "log"):
        print(f"{name}: first differing result in {first[name]:,} of the {len(a):,} options "
              f"({len(calls_differ[name]):,} arguments)")
    if unexplained:
        sys.exit(f"{len(unexplained):,} differences that no exp or log result explains: "
                 f"{unexplained[:5]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("inputs")
    p.add_argument("dir", type=pathlib.Path)
    p.add_argument("--small", action="store_true")
    for name in ("solve", "trace"):
        p = commands.add_parser(name)
        p.add_argument("dir", type=pathlib.Path)
        p.add_argument("label")
    for name in ("compare", "explain"):
        p = commands.add_parser(name)
        p.add_argument("dir", type=pathlib.Path)
        p.add_argument("a")
        p.add_argument("b")
    args = parser.parse_args()
    globals()[f"cmd_{args.command}"](args)


if __name__ == "__main__":
    main()
