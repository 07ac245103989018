"""Transient memory of one kestra.implied_vol call, run in a fresh process:

    python bench/memory.py DATA.bin lists|numpy|frame|frame-reasons

The inputs are built and a small call warms the module up; then the kernel's
peak-RSS mark is reset (/proc/self/clear_refs), the call is made, and the new
peak minus the RSS before the call, minus what it returned (the list and its
floats, or the arrays), is the memory the call needed only while it ran.
"frame" is one kestra_frame.implied_vols call on the NumPy arrays (kinds as a
string array), "frame-reasons" the same with with_reasons=True, which also
returns the codes as a string array. Prints one JSON object.
"""

import json
import pathlib
import sys

import numpy as np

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


def frame_inputs(d):
    return (d.spot.copy(), d.strike.copy(), d.tte.copy(), d.rate.copy(), d.price.copy(),
            np.where(d.is_put, "put", "call"))


def main():
    path, form = sys.argv[1], sys.argv[2]
    import kestra
    import kestra_frame

    data = datasets.load(path)
    prepare = {"lists": peers.kestra_lists_inputs, "numpy": peers.kestra_numpy_inputs,
               "frame": frame_inputs, "frame-reasons": frame_inputs}[form]
    call = {"frame": kestra_frame.implied_vols,
            "frame-reasons": lambda *a: kestra_frame.implied_vols(*a, with_reasons=True)
            }.get(form, kestra.implied_vol)
    inputs = prepare(data)
    del data
    call(*(x[:64] for x in inputs))

    # Writing 5 resets the peak RSS to the current RSS (Linux 4.0 and later).
    pathlib.Path("/proc/self/clear_refs").write_text("5")
    before = status_kib("VmRSS")
    result = call(*inputs)
    peak = status_kib("VmHWM")
    arrays = result if form == "frame-reasons" else (result,)
    n = len(arrays[0])
    returned = (sum(a.nbytes for a in arrays) if form.startswith("frame")
                else sys.getsizeof(result) + n * FLOAT_BLOCK)
    transient = (peak - before) * 1024 - returned
    print(json.dumps({"input": form, "n": n, "peak_growth_bytes": (peak - before) * 1024,
                      "result_bytes": returned, "transient_bytes_per_option": transient / n}))


if __name__ == "__main__":
    main()
