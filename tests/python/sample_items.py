"""Small argument items and sequences that the conversion tests share."""


class Floaty:
    """Converts through __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Indexy:
    """Converts through __index__ only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class MyFloat(float):
    pass


class MyStr(str):
    pass


class OldSequence:
    """The old iteration protocol: __getitem__ until IndexError, no __iter__;
    __len__ reports `reported`, or raises when that is None."""

    def __init__(self, items, reported=None):
        self.items, self.reported = items, reported

    def __len__(self):
        if self.reported is None:
            raise RuntimeError("length unknown")
        return self.reported

    def __getitem__(self, i):
        return self.items[i]
