"""kestra_frame's native core (private: use the kestra_frame functions)"""

from typing import Annotated

import numpy
from numpy.typing import NDArray


def solve(n: int, first: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], strike: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], tte: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], rate: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], price: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], put_flags: Annotated[NDArray[numpy.uint8], dict(shape=(None,), order='C', device='cpu', writable=False)], *, dividend_yield: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)] | None = None, forward: bool = False, with_reasons: bool = False, reason_text: Annotated[NDArray[numpy.uint32], dict(shape=(None, None), order='C', device='cpu', writable=False)] | None = None, threads: int = 1) -> object:
    """
    Implied volatilities of n options from contiguous 1-D columns of n values or of one value for
    all, and with with_reasons a NanReason code per option: a byte, or with reason_text (a row of
    UCS-4 text for each reason) the row of its reason.
    """

def prices(n: int, first: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], strike: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], tte: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], rate: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], vol: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], put_flags: Annotated[NDArray[numpy.uint8], dict(shape=(None,), order='C', device='cpu', writable=False)], *, dividend_yield: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)] | None = None, forward: bool = False, threads: int = 1) -> Annotated[NDArray[numpy.float64], dict(shape=(None,))]:
    """
    Black-Scholes prices of n options at the given volatilities, columns as solve takes them.
    """

def greeks(n: int, first: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], strike: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], tte: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], rate: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], vol: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)], put_flags: Annotated[NDArray[numpy.uint8], dict(shape=(None,), order='C', device='cpu', writable=False)], *, dividend_yield: Annotated[NDArray[numpy.float64], dict(shape=(None,), order='C', device='cpu', writable=False)] | None = None, forward: bool = False, threads: int = 1) -> tuple[Annotated[NDArray[numpy.float64], dict(shape=(None,))], Annotated[NDArray[numpy.float64], dict(shape=(None,))], Annotated[NDArray[numpy.float64], dict(shape=(None,))], Annotated[NDArray[numpy.float64], dict(shape=(None,))], Annotated[NDArray[numpy.float64], dict(shape=(None,))]]:
    """
    (delta, gamma, vega, theta, rho) of n options at the given volatilities.
    """

def kind_codes_ucs4(text: Annotated[NDArray[numpy.uint32], dict(shape=(None, None), order='C', device='cpu', writable=False)]) -> Annotated[NDArray[numpy.uint8], dict(shape=(None,))]:
    """
    The KindCode of each row of a (n, width) uint32 view of a native 'U' array.
    """

def kind_codes_arrow_stream(stream: object) -> Annotated[NDArray[numpy.uint8], dict(shape=(None,))]:
    """
    The KindCode of each string of an Arrow stream of string arrays, given as its PyCapsule.
    """

def kind_codes_objects(items: list[object]) -> Annotated[NDArray[numpy.uint8], dict(shape=(None,))]:
    """
    The KindCode of each item of a list: unknown for text that is no kind, not_text for a non-str.
    """

def floats_of_objects(items: list[object]) -> tuple[Annotated[NDArray[numpy.float64], dict(shape=(None,))], Annotated[NDArray[numpy.int64], dict(shape=(None,))]]:
    """
    (values, others): each item of a list that is a float or None as a double (NaN for None), and
    the positions of the other items, whose values are left for the caller.
    """

def keep_result_memory(limit: int) -> None:
    """
    Keep at most limit bytes of freed large results' memory for later results (0: none).
    """

def kept_result_bytes() -> int:
    """The bytes of freed results' memory kept for later results."""

CHUNK_OPTIONS: int = 8192

SIGMA_ACCEPT_LOW: float = 0.010000001000000001

SIGMA_ACCEPT_HIGH: float = 4.9999995

NAN_REASON_COUNT: int = 7
