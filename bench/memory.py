"""Transient memory of one kestra.implied_vol call, run in a fresh process:

    python bench/memory.py DATA.bin lists|numpy

The inputs are built and a small call warms the module up; then the kernel's
peak-RSS mark is reset (/proc/self/clear_refs), the call is made, and the new
peak minus the RSS before the call, minus the returned list and its floats, is
the memory the call needed only while it ran. Prints one JSON object.
"""

import json
import pathlib
import sys

import datasets
import peers


# The memory one float of the result takes: the allocator hands out blocks in
# multiples of 16 bytes, so a 24-byte float object occupies 32.
FLOAT_BLOCK = -(-sys.getsizeof(0.0) // 16) * 16


def status_kib(field):
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def main():
    path, form = sys.argv[1], sys.argv[2]
    import kestra

    data = datasets.load(path)
    prepare = {"lists": peers.kestra_lists_inputs, "numpy": peers.kestra_numpy_inputs}[form]
    inputs = prepare(data)
    del data
    kestra.implied_vol(*(x[:64] for x in inputs))

    # Writing 5 resets the peak RSS to the current RSS (Linux 4.0 and later).
    pathlib.Path("/proc/self/clear_refs").write_text("5")
    before = status_kib("VmRSS")
    result = kestra.implied_vol(*inputs)
    peak = status_kib("VmHWM")
    n = len(result)
    returned = sys.getsizeof(result) + n * FLOAT_BLOCK
    transient = (peak - before) * 1024 - returned
    print(json.dumps({"input": form, "n": n, "peak_growth_bytes": (peak - before) * 1024,
                      "result_bytes": returned, "transient_bytes_per_option": transient / n}))


if __name__ == "__main__":
    main()
