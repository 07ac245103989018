"""The Dask example: partitions solved in worker processes, equal to one direct call."""

import os
import pathlib
import struct
import sys

import pytest

import kestra

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
import dask_chain  # noqa: E402
import option_table  # noqa: E402


def bits(values):
    return [struct.pack("<d", v) for v in values]


@pytest.fixture(scope="module")
def client():
    with dask_chain.local_cluster(2) as cluster, distributed.Client(cluster) as c:
        c.wait_for_workers(2)
        yield c


def test_workers_are_separate_processes(client):
    pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids


# Uneven partitions, so that blocks of eight straddle partition edges and
# partial blocks fall in the middle of the table.
@pytest.mark.parametrize("options, partitions", [(204, 1), (1000, 7), (4099, 13)])
def test_partitioned_result_equals_one_direct_call(client, options, partitions):
    table = option_table.sample_table(options)
    direct = kestra.implied_vol(*(table[c].tolist() for c in option_table.NUMERIC),
                                table["kind"].tolist())
    vols = dask_chain.implied_vols(dd.from_pandas(table, npartitions=partitions)).compute()
    assert list(vols.index) == list(table.index)
    assert bits(vols.tolist()) == bits(direct)
    assert any(v != v for v in direct) and any(v == v for v in direct)


def test_example_runs_and_checks_its_result(capsys):
    dask_chain.main(["--options", "3000", "--workers", "2", "--partitions", "3"])
    out = capsys.readouterr().out
    assert ("3,000 options in 3 partitions on 2 worker processes: 2,400 solved, 600 NaN; "
            "equal to one direct call bit for bit\n") in out
