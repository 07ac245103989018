"""Builds a drawn call description into fresh objects, so that one
description gives independent twins: one for the module, one for the model,
one with every argument of a fast-path type hidden behind a plain sequence
class.

A description is nested tuples: a call is (arguments, binding), and each
argument is a container holding item descriptions.
"""

import array
from decimal import Decimal
from fractions import Fraction

import numpy as np

from hostile_objects import (Build, Floaty, Indexy, IterSequence, ListSub, Mutator, MyFloat,
                             MyStr, OldSequence, Outer, Plain, Raiser, TupleSub, generator)

NAMES = ("spot", "strike", "tte", "rate", "price", "kinds")


def build_item(description, build):
    return build.own(make_item(description, build))


def make_item(description, build):
    kind, value = description
    if kind == "plain":
        return value
    if kind == "MyFloat":
        return MyFloat(value)
    if kind == "Floaty":
        return Floaty(build_item(value, build))
    if kind == "Indexy":
        return Indexy(build_item(value, build))
    if kind == "Decimal":
        return Decimal(value)
    if kind == "Fraction":
        return Fraction(value)
    if kind == "numpy":
        dtype, v = value
        return np.dtype(dtype).type(v)
    if kind == "MyStr":
        return MyStr(value)
    if kind == "numpy str":
        return np.str_(value)
    if kind == "Raiser":
        return Raiser(value)
    if kind == "Mutator":
        return Mutator(*value)
    if kind == "odd":
        return {"None": None, "complex": 1j, "bytes": b"1", "list": [1.0], "Inner": Outer.Inner(),
                "str": "1.0", "int": 7, "bool": True, "float": 1.5}[value]
    raise AssertionError(description)


def build_argument(description, position, build):
    kind, detail = description
    if kind in ("list", "ListSub", "tuple", "TupleSub"):
        items = [build_item(i, build) for i in detail]
        made = {"list": list, "ListSub": ListSub, "tuple": tuple, "TupleSub": TupleSub}[kind](items)
        if isinstance(made, list):
            build.lists[position] = made
        return made
    if kind in ("old", "iter"):
        item_descriptions, length, fail = detail
        items = [build_item(i, build) for i in item_descriptions]
        build.lists[position] = items
        return build.own((OldSequence if kind == "old" else IterSequence)(items, length, fail))
    if kind == "array":
        code, values = detail
        return array.array(code, values)
    if kind == "memoryview":
        code, values = detail
        return memoryview(array.array(code, values))
    if kind == "memoryview strided":
        doubled = array.array("d", [0.0] * (2 * len(detail)))
        doubled[::2] = array.array("d", detail)
        return memoryview(doubled)[::2]
    if kind == "memoryview 2-D":
        rows = detail or [1.0]  # a view cannot be cast to a shape with a zero
        return memoryview(array.array("d", rows * 2)).cast("B").cast("d", [len(rows), 2])
    if kind == "numpy":
        variant, values = detail
        if variant == "strided":
            doubled = np.zeros(2 * len(values))
            doubled[::2] = values
            return doubled[::2]
        if variant == "reversed":  # negative strides over the values in order
            return np.array(values[::-1], dtype=float)[::-1]
        if variant == "2-D":
            return np.array(values, dtype=float).reshape(len(values), 1)
        if variant == "0-D":
            return np.array(1.0)
        if variant == "object":
            return np.array([build_item(i, build) for i in values] + [None], dtype=object)[:-1]
        if variant == "unicode":  # fixed-width text: each item's str(), trailing NULs dropped
            return np.array([build_item(i, build) for i in values], dtype=str)
        return np.array(values, dtype=variant)
    if kind == "bytes":
        return bytes(detail)
    if kind == "bytearray":
        return bytearray(detail)
    if kind == "range":
        start, step, n = detail
        return range(start, start + step * n, step)
    if kind == "not a sequence":
        return {"int": 5, "float": 1.5, "None": None, "dict": {1: 2.0}, "set": {1.0},
                "generator": generator(), "iterator": iter([1.0]), "Inner": Outer.Inner(),
                "str": "1.0", "MyStr": MyStr("put"), "numpy scalar": np.float64(1.0),
                "object": object()}[detail]
    raise AssertionError(description)


def fast_path_candidate(obj):
    """An exact list or tuple, or a one-dimensional buffer that a direct read
    could serve. (A wrapper would change what other shapes give.)"""
    if type(obj) in (list, tuple, array.array):
        return True
    return type(obj) in (memoryview, np.ndarray) and obj.ndim == 1


def build_call(call, generic=False):
    """(args, kwargs, build) for one twin; generic hides the fast-path types."""
    arguments, binding = call
    build = Build()
    objects = [build_argument(description, i, build) for i, description in enumerate(arguments)]
    if generic:
        objects = [Plain(o) if fast_path_candidate(o) else o for o in objects]
    mode, detail = binding
    named = dict(zip(NAMES, objects))
    if mode == "positional":
        return tuple(objects), {}, build
    if mode == "keywords":
        order, split = detail
        return tuple(objects[:split]), {NAMES[i]: named[NAMES[i]] for i in order if i >= split}, build
    if mode == "too many":
        return tuple(objects) + (objects[0],) * detail, {}, build
    if mode == "unknown keyword":
        name, split = detail
        kwargs = {NAMES[i]: objects[i] for i in range(split, 6)}
        kwargs[name] = objects[0]
        return tuple(objects[:split]), kwargs, build
    if mode == "repeated":
        i = detail
        return tuple(objects), {NAMES[i]: objects[i]}, build
    if mode == "missing":
        dropped, split = detail
        kwargs = {NAMES[i]: objects[i] for i in range(split, 6) if i not in dropped}
        return tuple(objects[:split]), kwargs, build
    raise AssertionError(binding)
