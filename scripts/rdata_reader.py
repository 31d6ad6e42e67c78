"""Reads character vectors out of an R package's lazy-load data base
(data/Rdata.rdx and data/Rdata.rdb) without R itself.

Only the parts of R's XDR serialisation that such data uses are handled:
vectors, pairlists, symbols, strings and references. Anything else raises
ValueError, so an unexpected package version fails loudly instead of yielding
half a text.
"""

import gzip
import struct
import zlib

_NILVALUE, _REF, _GLOBALENV, _EMPTYENV, _BASEENV = 254, 255, 253, 242, 241
_SYM, _LIST, _CHAR, _LGL, _INT, _REAL, _STR, _VEC = 1, 2, 9, 10, 13, 14, 16, 19
_PAIRLIKE = {2, 3, 5, 6, 17}  # pairlist, closure, promise, call, dots
_ALTREP = 238


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.refs = []

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("serialised R data ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def int(self):
        return struct.unpack(">i", self.take(4))[0]

    def header(self):
        if self.take(2) != b"X\n":
            raise ValueError("not XDR-serialised R data")
        version = self.int()
        self.int()  # writer's R version
        self.int()  # oldest reader's R version
        if version == 3:
            self.take(self.int())  # native encoding name
        elif version != 2:
            raise ValueError(f"unsupported serialisation version {version}")

    def item(self):
        flags = self.int()
        kind = flags & 0xFF
        has_attr = bool(flags & (1 << 9))
        has_tag = bool(flags & (1 << 10))
        if kind in (_NILVALUE, _GLOBALENV, _EMPTYENV, _BASEENV):
            return None
        if kind == _REF:
            index = flags >> 8
            if index == 0:
                index = self.int()
            return self.refs[index - 1]
        if kind == _SYM:
            name = self.item()
            self.refs.append(name)
            return name
        if kind in _PAIRLIKE:
            attr = self.item() if has_attr else None
            tag = self.item() if has_tag else None
            head = self.item()
            tail = self.item()
            cell = [(tag, head)]
            if isinstance(tail, _Pairs):
                cell.extend(tail.cells)
            return _Pairs(cell, attr)
        if kind == _CHAR:
            n = self.int()
            return None if n == -1 else self.take(n).decode("utf-8")
        if kind in (_LGL, _INT):
            n = self.int()
            value = list(struct.unpack(f">{n}i", self.take(4 * n)))
        elif kind == _REAL:
            n = self.int()
            value = list(struct.unpack(f">{n}d", self.take(8 * n)))
        elif kind in (_STR, _VEC):
            value = [self.item() for _ in range(self.int())]
        else:
            raise ValueError(f"unsupported R object type {kind}")
        if has_attr:
            value = _RVector(value)
            value.attrs = self.item().as_dict()
        return value


class _RVector(list):
    attrs = {}


class _Pairs:
    def __init__(self, cells, attr):
        self.cells = cells
        self.attr = attr

    def as_dict(self):
        return {tag: value for tag, value in self.cells}


def _unserialize(data):
    reader = _Reader(data)
    reader.header()
    return reader.item()


def read_lazyload_strings(data_dir):
    """Returns {variable name: list of str} for every character vector in
    data_dir/Rdata.rdb."""
    with open(f"{data_dir}/Rdata.rdx", "rb") as f:
        index_blob = f.read()
    index = _unserialize(zlib.decompress(index_blob) if index_blob[:2] != b"\x1f\x8b"
                         else gzip.decompress(index_blob))
    # The index is list(variables = <named list of c(offset, length)>, ...).
    names = _names_of(index)
    variables = index[names.index("variables")]
    var_names = _names_of(variables)
    with open(f"{data_dir}/Rdata.rdb", "rb") as f:
        blob = f.read()
    out = {}
    for name, (offset, length) in zip(var_names, variables):
        record = blob[int(offset):int(offset) + int(length)]
        # Each record: 4-byte big-endian plain length, then zlib data.
        value = _unserialize(zlib.decompress(record[4:]))
        if isinstance(value, list) and all(v is None or isinstance(v, str) for v in value):
            out[name] = ["" if v is None else v for v in value]
    return out


def _names_of(vector):
    names = getattr(vector, "attrs", {}).get("names")
    if names is None:
        raise ValueError("R list without names")
    return names
