"""Handles of the objects of an open shotfile, in the manner of h5py's
datasets: sf["Ipa"] describes the object without reading its values, and
slicing it (sf["Ipa"][1000:2000], a step, a channel of a group) reads only
the samples asked for, through the library's index ranges."""

from typing import Any, List, Optional, Tuple

import numpy as np

from . import _types as T
from . import errors


def _first_axis(key, n) -> Tuple[int, int, int, bool]:
    """(first, last, step, scalar) of an index or slice along the samples,
    0-based and inclusive; last < first for an empty selection."""
    if isinstance(key, (int, np.integer)):
        i = int(key)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError(f"index {int(key)} is out of range for {n} samples")
        return i, i, 1, True
    if isinstance(key, slice):
        start, stop, step = key.indices(n)
        count = len(range(start, stop, step))
        if count == 0:
            return 0, -1, 1, False
        last = start + (count - 1) * step
        return start, last, step, False
    raise TypeError(f"samples are chosen by an int or a slice, not {type(key).__name__}")


def _split(key, ndim) -> Tuple[Any, tuple]:
    """The index along the samples and the rest, Ellipsis expanded."""
    if not isinstance(key, tuple):
        key = (key,)
    if any(k is Ellipsis for k in key):
        i = next(i for i, k in enumerate(key) if k is Ellipsis)
        fill = (slice(None),) * max(ndim - len(key) + 1, 0)
        key = key[:i] + fill + key[i + 1:]
    if len(key) > max(ndim, 1):
        raise IndexError(f"too many indices: {len(key)} for {ndim} dimensions")
    if not key:
        return slice(None), ()
    return key[0], tuple(key[1:])


class Object:
    """One object of an open shotfile.

    name, kind ("SIGNAL", "SIG_GROUP", "TIME_BASE", "AREA_BASE",
    "PARAM_SET" ...), format (stored format), dtype (the numpy type of the
    stored values), shape, unit, relations, text. Indexing reads values:
    obj[k1:k2], obj[::10], obj[:, 2] (a channel of a group), obj["GAIN"]
    (a parameter of a set); obj[()] or obj[...] reads everything.
    """

    def __init__(self, sf, entry):
        self._sf = sf
        self._e = entry
        self.name: str = entry.name

    # ---- description ---------------------------------------------------------------

    @property
    def info(self):
        """The object's ObjectInfo (kind, format, shape, unit, relations ...)."""
        return self._e.info

    @property
    def kind(self) -> str:
        return T.KINDS.get(self._e.kind, f"type_{self._e.kind}")

    @property
    def format(self) -> str:
        return self.info.format

    @property
    def shape(self) -> tuple:
        return self.info.shape

    @property
    def ndim(self) -> int:
        return len(self.shape)

    @property
    def size(self) -> int:
        return int(np.prod(self.shape)) if self.shape else 0

    @property
    def dtype(self) -> np.dtype:
        """The numpy type that delivers the stored values unchanged."""
        fmt = self.info.format_code
        return T.user_type(None, fmt)[1] if fmt else np.dtype(np.float32)

    @property
    def unit(self):
        return self.info.unit

    @property
    def relations(self) -> tuple:
        return self.info.relations

    @property
    def text(self) -> str:
        return self._e.text

    @property
    def timebase(self) -> str:
        """The name of the related time base ("" when none)."""
        return self._e.timebase

    def __len__(self) -> int:
        shape = self.shape
        return shape[0] if shape else 0

    def __repr__(self) -> str:
        return (f"<sfkit.Object {self.name!r} {self.kind} {self.format} shape={self.shape}"
                f" of {self._sf}>")

    def _repr_html_(self) -> str:
        from . import display
        return display.object_html(self)

    # ---- values ----------------------------------------------------------------------

    def read(self, **kwargs):
        """The whole object as Shotfile.signal() reads it (a Signal, an Area, a
        ParamSet); keywords as there."""
        kind = self._e.kind
        if kind in (T.PARAM_SET, T.DEVICE):
            return self._sf.params(self.name)
        return self._sf.signal(self.name, **kwargs)

    @property
    def time(self) -> Optional[np.ndarray]:
        """The times in seconds of the samples (None without a time base)."""
        if self._e.kind != T.TIME_BASE and not self._e.timebase:
            return None
        return self._sf.timebase(self.name).data

    def __array__(self, dtype=None, copy=None):
        data = self[()]
        return data if dtype is None else data.astype(dtype)

    def keys(self) -> List[str]:
        """The parameter names of a parameter set or device, the members of a list."""
        if self._e.kind == T.LIST:
            return self._sf.members(self.name)
        if self._e.kind in (T.PARAM_SET, T.DEVICE):
            return list(self._sf.params(self.name).keys())
        return []

    def __getitem__(self, key):
        plain = self._e.plain
        if plain is not None and key.__class__ is slice and key.indices(plain[2]) == (
                0, plain[2], 1):
            return self._sf._plain_signal(self._e, False).data
        kind = self._e.kind
        if isinstance(key, str):
            if kind in (T.PARAM_SET, T.DEVICE):
                return self._sf.param(self.name, key)
            raise TypeError(f"{self.name} is a {self.kind}: it is indexed by samples")
        if kind in (T.PARAM_SET, T.DEVICE):
            raise TypeError(f"{self.name} is a {self.kind}: it is indexed by parameter name")
        if kind == T.LIST:
            return np.array(self.keys(), dtype=object)[key]
        shape = self.shape
        n = shape[0] if shape else 0
        if key == () or key is Ellipsis:
            first_key, rest = slice(None), ()
        else:
            first_key, rest = _split(key, len(shape))
        first, last, step, scalar = _first_axis(first_key, n)
        sf, name = self._sf, self.name
        if step > 0 and last < first:
            return self._empty(shape)
        # Read the samples first..last (1-based k1..k2) and take the step from them.
        lo, hi = (first, last) if step > 0 else (last, first)
        k1, k2 = lo + 1, hi + 1
        if kind == T.SIGNAL:
            data = sf._read(sf._lib.ddsignal, f"signal '{name}'", self._e.bname, k1, k2, (),
                            None, self._e.header[T.Word.SIG_FORMAT], (), None, None)
        elif kind == T.SIG_GROUP:
            channel = _channel_of(rest, shape[1:])
            if channel is not None:
                idx, ind = sf._indices(channel)
                data = sf._read(sf._lib.ddxtrsignal, f"channel {idx} of '{name}'",
                                self._e.bname, k1, k2, (ind,), None,
                                self._e.header[T.Word.SIG_FORMAT], (), None, None)
                rest = ()
            else:
                dims, shown = sf._channels(self._e.header)
                data = sf._read(sf._lib.ddsgroup, f"signal group '{name}'", self._e.bname, k1,
                                k2, (), None, self._e.header[T.Word.SIG_FORMAT], dims, None, None)
                data = data[(slice(None),) * (1 + shown) + (0,) * (3 - shown)]
        elif kind == T.TIME_BASE:
            data = sf._times(self._e.bname, k1, k2, required=True, what=name)
        elif kind == T.AREA_BASE:
            data = sf.area(name, k1=k1, k2=k2).data
        else:
            raise TypeError(f"{name} is a {self.kind}: it holds no samples to index")
        data = data[::step] if step > 0 else data[::-1][::-step]
        if scalar:
            data = data[0]
            return data[rest] if rest else data
        return data[(slice(None),) + rest] if rest else data

    def _empty(self, shape):
        return np.empty((0,) + tuple(shape[1:]), self.dtype)

    # ---- labelled results ---------------------------------------------------------------

    def to_xarray(self, **kwargs):
        """The object as an xarray DataArray (an area base: a Dataset); keywords
        as for Shotfile.signal()."""
        return self.read(**kwargs).to_xarray()

    def to_pandas(self, **kwargs):
        """The object as a pandas Series or DataFrame indexed by time."""
        return self.read(**kwargs).to_pandas()


def _channel_of(rest, dims) -> Optional[tuple]:
    """The channel (i2[, i3[, i4]]) that the indices after the samples name,
    when each of them is a single index; else None."""
    if not rest or not all(isinstance(r, (int, np.integer)) for r in rest):
        return None
    if len(rest) != len(dims):
        return None
    idx = []
    for r, d in zip(rest, dims):
        i = int(r) + d if int(r) < 0 else int(r)
        if not 0 <= i < d:
            raise IndexError(f"channel index {int(r)} is out of range for {d} channels")
        idx.append(i)
    return tuple(idx)


__all__ = ["Object", "errors"]
