"""Runs the Python examples of Markdown pages the way a reader would.

    python tests/python/doc_examples.py README.md docs/contract.md ...

Run from the repository root, each page in a fresh interpreter of its own:

- every ```python block runs as a script, top to bottom, in one namespace per
  page, so that a page can build on its earlier blocks;
- a ```text block that follows a python block with nothing but blank lines
  between is that block's output: what the block prints must equal it (line
  ends' spaces and the last blank lines aside);
- every ```pycon block is a doctest, in the same namespace;
- a block on the line after the comment <!-- not run: REASON --> is skipped
  (the page must say so to its reader too).

Prints one summary line per page and exits 1 at the first failure, naming the
page and the line.
"""

import contextlib
import dataclasses
import doctest
import io
import re
import sys
import traceback

FENCE = re.compile(r"^(?P<indent>[ \t]*)(?P<fence>`{3,}|~{3,})[ \t]*(?P<lang>[\w+-]*)(?P<info>.*)$")
NOT_RUN = re.compile(r"^\s*<!--\s*not run:\s*(?P<reason>\S.*?)\s*-->\s*$")


@dataclasses.dataclass
class Block:
    lang: str
    line: int  # of the block's first line of code, counting from 1
    code: str
    not_run: str | None  # the reason, if the block is marked not to run
    output: "Block | None" = None


def blocks(text):
    """The fenced code blocks of a Markdown text, each python block with its
    output block, if it has one."""
    lines = text.splitlines()
    found, i = [], 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, fence = opening["indent"], opening["fence"]
        start = i + 1
        i = start
        while i < len(lines) and not (lines[i].strip().startswith(fence)
                                      and not lines[i].strip().strip(fence[0])):
            i += 1
        body = [line[len(indent):] if line.startswith(indent) else line.lstrip()
                for line in lines[start:i]]
        before = next((lines[j] for j in range(start - 2, -1, -1) if lines[j].strip()), "")
        marker = NOT_RUN.match(before)
        found.append((Block(opening["lang"], start + 1, "\n".join(body) + "\n",
                            marker["reason"] if marker else None), start - 1, i))
        i += 1
    result = []
    for k, (block, first, _last) in enumerate(found):
        previous = result[-1] if result else None
        if block.lang == "text" and previous and previous.lang == "python" \
                and previous.output is None \
                and not any(line.strip() for line in lines[found[k - 1][2] + 1:first]):
            result[-1].output = block
            continue
        result.append(block)
    return [b for b in result if b.lang in ("python", "pycon")]


def same_output(printed, shown):
    tidy = lambda s: "\n".join(line.rstrip() for line in s.splitlines()).rstrip("\n")  # noqa: E731
    return tidy(printed) == tidy(shown)


def run_script(page, block, namespace):
    """Runs one python block; returns a failure message, or None."""
    # Blank lines before the code make a traceback give the page's line numbers.
    code = compile("\n" * (block.line - 1) + block.code, page, "exec")
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            exec(code, namespace)
    except BaseException:  # noqa: BLE001 - reported, with its traceback
        return f"{page}, line {block.line}: the block raised\n{traceback.format_exc()}"
    if block.output is not None and not same_output(printed.getvalue(), block.output.code):
        return (f"{page}, line {block.line}: the block printed\n{printed.getvalue()}"
                f"where the page shows (line {block.output.line})\n{block.output.code}")
    return None


def run_doctest(page, block, namespace):
    test = doctest.DocTestParser().get_doctest(block.code, namespace, page, page, block.line - 1)
    report = io.StringIO()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.write, clear_globs=False)
    # The test ran in a copy of the namespace: what it defined goes on.
    namespace.update(test.globs)
    return report.getvalue() if runner.failures else None


def run_page(page):
    """Runs a page's blocks in order; returns (blocks run, blocks not run, failure)."""
    with open(page, encoding="utf-8") as f:
        found = blocks(f.read())
    namespace = {"__name__": "__main__"}
    ran = skipped = 0
    for block in found:
        if block.not_run:
            skipped += 1
            continue
        run = run_script if block.lang == "python" else run_doctest
        failure = run(page, block, namespace)
        ran += 1
        if failure:
            return ran, skipped, failure
    return ran, skipped, None


def main(pages):
    for page in pages:
        ran, skipped, failure = run_page(page)
        if failure:
            print(failure)
            return 1
        print(f"{page}: {ran} blocks run, {skipped} not run")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
