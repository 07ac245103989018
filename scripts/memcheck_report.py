"""Reads memcheck's XML logs (one per process) and counts, among its errors,
those whose stack passes through kestra's module: definite leaks and memory
errors. Prints a summary; exits 1 if there is any."""

import sys
import xml.etree.ElementTree as ET
from collections import Counter


def in_module(error):
    return any("kestra" in (frame.findtext("obj") or "")
               for stack in error.findall("stack") for frame in stack.findall("frame"))


def where(error):
    frames = error.find("stack").findall("frame")
    return " < ".join((f.findtext("fn") or f.findtext("obj") or "?") for f in frames[:4])


def main(paths):
    processes, total, ours, shown, others = 0, Counter(), Counter(), [], Counter()
    for path in paths:
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            # A child that went on to run a program not followed (nm, say),
            # or that was killed, leaves its log unfinished.
            print(f"unfinished log: {path}")
            continue
        processes += 1
        for error in root.iter("error"):
            kind = error.findtext("kind")
            total[kind] += 1
            if in_module(error) and (kind == "Leak_DefinitelyLost" or not kind.startswith("Leak_")):
                ours[kind] += 1
                shown.append(ET.tostring(error, encoding="unicode"))
            elif not kind.startswith("Leak_"):
                others[f"{kind} at {where(error)}"] += 1
    print(f"memcheck: {processes} processes; all reports: {dict(total) or 'none'}")
    print(f"memcheck: definite leaks and memory errors in kestra's module: {dict(ours) or 'none'}")
    for place, count in others.most_common():
        print(f"memcheck: elsewhere: {count} x {place}")
    for text in shown[:5]:
        print(text)
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
