"""The objects that hostile arguments are made of: items whose conversion
runs Python code (logging each callback, raising, changing the lists being
read), custom sequences with chosen __len__, __getitem__ and __next__, and
the record of one built twin."""


class Logged:
    """Records each call of its protocol methods in its twin's event log."""

    def log(self, method):
        self.build.events.append((self.tag, method))


class Floaty(Logged):
    def __init__(self, value):
        self.value = value

    def __float__(self):
        self.log("__float__")
        return self.value


class Indexy(Logged):
    def __init__(self, value):
        self.value = value

    def __index__(self):
        self.log("__index__")
        return self.value


class MyFloat(float, Logged):
    def __float__(self):
        self.log("__float__")  # never called: a float subclass is read as stored
        return 42.0


class MyStr(str):
    pass


class MyTypeError(TypeError):
    pass


class Halt(BaseException):
    pass


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class Outer:
    class Inner:
        pass


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


def make_exception(description):
    kind, text = description
    if kind == "TypeError with cause":
        exc = TypeError(text)
        exc.__cause__ = KeyError("root")
        return exc
    if kind == "unprintable TypeError":
        return TypeError(Unprintable())
    return {"ValueError": ValueError, "TypeError": TypeError, "MyTypeError": MyTypeError,
            "Halt": Halt, "IndexError": IndexError, "StopIteration": StopIteration,
            "OverflowError": OverflowError}[kind](text)


class Build:
    """The objects of one twin: the exceptions its items raised and the
    callbacks made into it, in order, the list behind each argument, for
    items that mutate arguments, and every object made."""

    def __init__(self):
        self.raised = []
        self.lists = {}
        self.events = []
        self.made = 0
        self.objects = []

    def own(self, obj):
        """Keeps every object made (for the reference-count check) and tags a
        Logged object with its place in the order of making."""
        self.objects.append(obj)
        if isinstance(obj, Logged):
            obj.build, obj.tag = self, self.made
            self.made += 1
        return obj

    def exception(self, description):
        exc = make_exception(description)
        self.raised.append(exc)
        return exc


class Raiser(Logged):
    def __init__(self, description):
        self.description = description

    def __float__(self):
        self.log("__float__")
        raise self.build.exception(self.description)


class Mutator(Logged):
    """Changes the list behind an argument (its own or another) the first
    time it is converted, then converts to its value."""

    def __init__(self, action, target, value):
        self.action, self.target, self.value = action, target, value
        self.done = False

    def __float__(self):
        self.log("__float__")
        target = self.build.lists.get(self.target)
        if not self.done and target is not None:
            self.done = True
            filler = "c" if self.target == 5 else 1.0
            if self.action == "append":
                target.append(filler)
            elif self.action == "pop" and target:
                target.pop()
            elif self.action == "insert at front":
                target.insert(0, filler)
            elif self.action == "clear":
                target.clear()
            elif self.action == "replace next" and len(target) > 1:
                target[1] = filler
            elif self.action == "extend":
                target.extend([filler] * 3)
            elif self.action == "delete the rest" and len(target) > 1:
                del target[1:]
            elif self.action == "replace all":
                target[:] = [filler] * len(target)
        return self.value


class OldSequence(Logged):
    """The __getitem__ protocol over a live list, with a chosen __len__ and,
    optionally, an exception at one index."""

    def __init__(self, items, length, fail):
        self.items, self.length, self.fail = items, length, fail

    def __len__(self):
        self.log("__len__")
        kind, value = self.length
        if kind == "exact":
            return len(self.items)
        if kind == "lie":
            return max(0, len(self.items) + value)
        if kind == "raise":
            raise self.build.exception(value)
        return value  # a wrong type, a negative or an oversized int

    def __getitem__(self, i):
        self.log(("__getitem__", i))
        if self.fail is not None and i == self.fail[0]:
            raise self.build.exception(self.fail[1])
        return self.items[i]


class IterSequence(OldSequence):
    """The same, through __iter__ and an iterator's __next__."""

    def __iter__(self):
        self.log("__iter__")
        return SequenceIterator(self)


class SequenceIterator:
    def __init__(self, sequence):
        self.sequence, self.i = sequence, 0

    def __iter__(self):
        return self

    def __next__(self):
        i, s = self.i, self.sequence
        s.log(("__next__", i))
        self.i += 1
        if s.fail is not None and i == s.fail[0]:
            raise s.build.exception(s.fail[1])
        if i >= len(s.items):
            raise StopIteration
        return s.items[i]


class Plain:
    """A plain sequence class in front of another sequence: the generic path."""

    def __init__(self, inner):
        self.inner = inner

    def __len__(self):
        return len(self.inner)

    def __getitem__(self, i):
        return self.inner[i]


def generator():
    yield 1.0
