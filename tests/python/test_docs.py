"""The README's and the docs' Python examples run as written, and show what they
print; the runner that checks them fails where a page is wrong."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

import libm_record
from spark_check import spark_unavailable

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUNNER = pathlib.Path(__file__).with_name("doc_examples.py")
PAGES = ["README.md", *sorted(str(p.relative_to(ROOT)) for p in (ROOT / "docs").rglob("*.md"))]


def run_pages(*pages, cwd=ROOT):
    # Warnings are errors here as in the rest of the suite.
    return subprocess.run([sys.executable, "-W", "error", str(RUNNER), *map(str, pages)],
                          capture_output=True, text=True, cwd=cwd, timeout=600)


# Pages whose examples start Dask and Spark.
NEEDS_SPARK = {"docs/scale-out.md"}


@pytest.mark.parametrize("page", [pytest.param(page, marks=pytest.mark.integration)
                                  if page in NEEDS_SPARK else page for page in PAGES])
def test_page_examples_run_as_shown(page):
    # The pages show the doubles their examples print, which rest on the last
    # bits of exp and log.
    if reason := libm_record.unrecorded():
        pytest.skip(reason)
    if page in NEEDS_SPARK and (reason := spark_unavailable()):
        pytest.skip(reason)
    result = run_pages(page)
    assert result.returncode == 0, result.stdout + result.stderr
    text = (ROOT / page).read_text()
    if "```python" in text or "```pycon" in text:
        assert f"{page}: 0 blocks run" not in result.stdout


def test_the_pages_are_all_there():
    assert {"README.md", "docs/index.md", "docs/contract.md", "docs/inputs.md", "docs/accuracy.md",
            "docs/concurrency.md", "docs/scale-out.md", "docs/performance.md",
            "docs/reliability.md", "docs/platforms.md", "docs/development.md", "docs/greeks.md",
            "docs/futures.md"} <= set(PAGES)


OK = """\
Text.

```python
import math
x = math.sqrt(4.0)
print(x)
```

```text
2.0
```

```pycon
>>> x + 1
3.0
```
"""


@pytest.mark.parametrize("page, expected", [
    (OK, "page.md: 2 blocks run, 0 not run"),
    # A block the page marks as not run is skipped, and counted.
    ("<!-- not run: needs a cluster -->\n```python\nraise SystemExit(1)\n```\n" + OK,
     "page.md: 2 blocks run, 1 not run"),
    # Indented blocks, as in a list or an admonition, run too.
    ("- item\n\n    ```python\n    y = 2\n    ```\n\n    ```pycon\n    >>> y * 3\n    6\n    ```\n",
     "page.md: 2 blocks run, 0 not run"),
    # A text block after prose is not an output.
    ("```python\nprint(1)\n```\n\nIt prints:\n\n```text\n2\n```\n", "page.md: 1 blocks run"),
])
def test_runner_passes(tmp_path, page, expected):
    (tmp_path / "page.md").write_text(page)
    result = run_pages("page.md", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert expected in result.stdout


@pytest.mark.parametrize("page, expected", [
    # A shown output that the code no longer prints.
    (OK.replace("2.0\n```", "2.5\n```"), ["page.md, line 4: the block printed\n2.0\n",
                                          "where the page shows (line 10)\n2.5\n"]),
    # A doctest whose answer changed.
    (OK.replace("3.0", "4.0"), ["File \"page.md\", line 14", "Expected:\n    4.0\nGot:\n    3.0"]),
    # A renamed column: the traceback names the page's line.
    ("Intro\n\n```python\nrow = {'tte': 1.0}\nrow['expiry']\n```\n",
     ['File "page.md", line 5', "KeyError: 'expiry'"]),
    # A name from an earlier block that a later one no longer defines.
    ("```python\nx = 1\n```\n\n```pycon\n>>> y\n1\n```\n", ["NameError: name 'y' is not defined"]),
    # Warnings are errors.
    ("```python\nimport warnings\nwarnings.warn('old', DeprecationWarning)\n```\n",
     ["DeprecationWarning: old"]),
])
def test_runner_fails_where_the_page_is_wrong(tmp_path, page, expected):
    (tmp_path / "page.md").write_text(textwrap.dedent(page))
    result = run_pages("page.md", cwd=tmp_path)
    assert result.returncode == 1
    for text in expected:
        assert text in result.stdout
