"""Reading shotfiles: a shotfile opened by experiment, diagnostic, shot and
edition, its header and object table, and reads of signals, signal groups,
single channels, time bases, area bases and parameters. Values go straight
from the library's transfer into the numpy arrays that are returned."""

import ctypes
import datetime
import difflib
import types
import weakref
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _types as T
from . import errors, progress
from ._lib import lib

_HEADER_WORDS = T.Word.WORDS
_NO_RELATION = 65535
# The header words of an object that cannot be described: no extents, no
# relations. The read then reports the library's own error.
_NO_HEADER = ((0,) * T.Word.REL + (_NO_RELATION,) * T.Word.REL_COUNT +
              (0,) * (_HEADER_WORDS - T.Word.REL - T.Word.REL_COUNT))
_NAME_ROOM = 8

# Routine numbers of the read family whose codes the package looks at.
_DDTBASE, _DDTBASE_NO_TIMEBASE = 4, 3
_W_NOT_CALIBRATED = 1  # calibrated reads: "Type must be REAL or DOUBLE PRECISION"


_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1


def _name(name):
    """A name for the library: str or bytes without NUL."""
    if isinstance(name, str):
        b = name.encode("latin-1", errors="replace")
    elif isinstance(name, (bytes, bytearray)):
        b = bytes(name)
    else:
        raise TypeError(f"a name must be str, not {type(name).__name__}")
    if b"\0" in b:
        raise errors.UsageError(0, "", "sfkit", f"name {name!r} holds a NUL character")
    return b


def _text(raw):
    # A text field ends at its first NUL (unit texts carry one after 12
    # characters when the field is wider), then trailing blanks go.
    return raw.split(b"\0", 1)[0].rstrip(b" ").decode("latin-1")


def _ptr(array):
    return ctypes.c_void_p(array.ctypes.data)


_BYTE = ctypes.c_char


def _address(array):
    """The data of an array for the library: a reference through the buffer
    protocol where the array allows it (several times cheaper than
    array.ctypes.data, which builds an object per call)."""
    if array.flags.c_contiguous and array.nbytes and array.flags.writeable:
        return ctypes.byref(_BYTE.from_buffer(array))
    return array.ctypes.data


def _deliver_text(array, dtype):
    """Stored fixed-width strings as str with trailing blanks removed, or as
    they are stored when bytes were asked for."""
    if dtype is bytes or (isinstance(dtype, np.dtype) and dtype.kind == "S"):
        return array
    return np.char.decode(np.char.rstrip(array, b" "), "latin-1")


@dataclass
class Signal:
    """Values of a signal (or group, channel, time base) with their times.

    data   numpy array; axis 0 runs over time
    time   times of the samples in seconds (None without a time base)
    unit   the physical unit's text ("" when none is recorded)
    name, kind        the object read
    ncal   calibration steps applied (calibrated reads; else None)
    warnings          the library's warnings of this read (WarningError ...)
    """

    data: np.ndarray
    time: Optional[np.ndarray]
    unit: str
    name: str = ""
    kind: str = ""
    ncal: Optional[int] = None
    warnings: list = field(default_factory=list)
    source: dict = field(default_factory=dict)
    timebase: str = ""
    area: Optional["Area"] = None
    channel: Optional[tuple] = None
    text: str = ""

    def __array__(self, dtype=None, copy=None):
        return self.data if dtype is None else self.data.astype(dtype)

    def __len__(self) -> int:
        return len(self.data)

    @property
    def calibrated(self) -> bool:
        """Whether the values were calibrated into physical units."""
        return self.ncal is not None

    def to_xarray(self):
        """An xarray.DataArray: dimension "time" (seconds) when the object has a
        time base, else "sample"; a group's further dimensions NAME_i2 ...;
        the related area base's coordinates where they fit; the unit in the
        attribute "units" and the shotfile's names, the object's name and the
        calibration in the other attributes."""
        from . import labelled
        return labelled.signal_to_xarray(self)

    def to_pandas(self):
        """A pandas Series (one value per sample) or DataFrame (a group: one
        column per channel) indexed by time in seconds, or by sample."""
        from . import labelled
        return labelled.signal_to_pandas(self)


@dataclass
class Area:
    """The coordinates of an area base: data[step] holds x, then y, then z."""

    data: np.ndarray
    x: np.ndarray
    y: np.ndarray
    z: np.ndarray
    units: tuple
    time: Optional[np.ndarray]
    name: str = ""
    source: dict = field(default_factory=dict)
    timebase: str = ""
    text: str = ""

    def to_xarray(self):
        """An xarray.Dataset with the variables x, y and z (dimensions "step"
        or "time", and NAME_x, NAME_y, NAME_z), units as attributes."""
        from . import labelled
        return labelled.area_to_xarray(self)

    def to_pandas(self):
        """A pandas DataFrame, one row per step (indexed by time where the area
        base has a time base), columns x0.., y0.., z0.."""
        from . import labelled
        return labelled.area_to_pandas(self)


@dataclass
class ObjectInfo:
    """One object of a shotfile, from its header.

    number     its object number
    kind       "SIGNAL", "SIG_GROUP", "TIME_BASE", "PARAM_SET" ...
    format     stored data format ("IEEE_FLOAT", "CHAR_64", "-" when none)
    shape      extents: signals (samples,), groups (samples, i2[, i3[, i4]]),
               time bases (steps,), area bases (steps, x + y + z), parameter
               sets and lists (items,)
    unit       physical unit text (area bases: a tuple of three)
    relations  names of the related objects
    """

    number: int
    name: str
    kind: str
    type: int
    format: str
    format_code: int
    shape: tuple
    unit: object
    relations: tuple
    status: int
    level: int
    text: str
    header: tuple = ()


@dataclass
class Resampled:
    """Several signals on one time axis: data[k, j] is signal names[j] at
    time[k], in physical units; units[j] its unit."""

    time: np.ndarray
    data: np.ndarray
    names: list
    units: list
    warnings: list = field(default_factory=list)

    def __getitem__(self, name):
        return self.data[:, self.names.index(name)]


class ParamSet(dict):
    """Parameters of a set or device: name -> numpy array (numbers) or str
    (texts; a list of str for several). .units and .formats by name."""

    def __init__(self, name):
        super().__init__()
        self.name = name
        self.units = {}
        self.formats = {}


class _Entry:
    """What a reader needs of one object, found once per open shotfile: the
    name as handed to the library, the header words, and (looked up on first
    use) the unit text and the related time base and area base."""

    __slots__ = ("_file", "name", "bname", "header", "kind", "text", "_unit", "_rel", "_plain",
                 "_info")

    def __init__(self, sf, name, header, text):
        # A weak reference: a shotfile dropped without close() is closed when
        # its last reference goes, not at the next garbage collection.
        self._file = weakref.proxy(sf)
        self.name = str(name) if not isinstance(name, bytes) else name.decode("latin-1")
        self.bname = _name(name)
        self.header = header
        self.kind = header[T.Word.TYPE]
        self.text = text
        self._unit = None
        self._rel = None
        self._plain = False
        self._info = None

    @property
    def plain(self):
        """(user type, dtype, samples, time base, unit) of a whole read of a
        signal in its stored numeric type without an area base; None for
        other objects."""
        if self._plain is False:
            h = self.header
            plan = None
            # A header claiming more than its data area holds takes the
            # general read, which refuses it.
            n = h[T.Word.SIG_INDEX_1]
            if (self.kind == T.SIGNAL and n > 0 and not T.is_text(h[T.Word.SIG_FORMAT])
                    and not self.area_name and T.claim_fits(h, n)):
                ut, dt = T.user_type(None, h[T.Word.SIG_FORMAT])
                plan = (ut, dt, n, self.timebase, self.unit)
            self._plain = plan
        return self._plain

    @property
    def info(self):
        """The object's ObjectInfo, described once."""
        if self._info is None:
            self._info = self._file._describe(self.name)
        return self._info

    @property
    def unit(self):
        if self._unit is None:
            self._unit = self._file.unit_text(self.header[T.Word.SIG_UNIT]) if self.kind in (
                T.SIGNAL, T.SIG_GROUP) else "s" if self.kind == T.TIME_BASE else ""
        return self._unit

    @property
    def units(self):
        """The three unit texts of an area base."""
        units = self.header[T.Word.AB_UNIT:T.Word.AB_UNIT + 3]
        return tuple(self._file.unit_text(u) for u in units)

    def _relations(self):
        """(time base name, area base name): the first related time base, and
        the last related area base (as the library's area read takes it)."""
        if self._rel is None:
            tb = area = ""
            for r in self.header[T.Word.REL:T.Word.REL + T.Word.REL_COUNT]:
                if r & 0xFFFF == _NO_RELATION:
                    continue
                rname = self._file._safe_name(r)
                other = self._file._entry(rname)
                if other is None:
                    continue
                if other.kind == T.TIME_BASE and not tb:
                    tb = rname
                elif other.kind == T.AREA_BASE:
                    area = rname
            self._rel = (tb, area)
        return self._rel

    @property
    def timebase(self):
        return self._relations()[0]

    @property
    def area_name(self):
        return self._relations()[1] if self.kind in (T.SIGNAL, T.SIG_GROUP) else ""


class Shotfile:
    """An open shotfile; use it as a context manager or call close()."""

    def __init__(self, experiment: str, diagnostic: str, shot: int, edition: int = 0,
                 strict: bool = False, quiet: Optional[bool] = None):
        self._lib = lib()
        self._diaref = 0
        self.strict = strict
        self.experiment = str(experiment).upper()
        self.diagnostic = str(diagnostic).upper()
        # As asked: a file found in the cache opens only as edition 0.
        self._asked_edition = int(edition)
        err, dia = ctypes.c_int(0), ctypes.c_int(0)
        timetext = ctypes.create_string_buffer(b" " * 18)
        # ctypes would cut a larger number to 32 bits and open another shot.
        for what, value in (("shot", shot), ("edition", edition)):
            if not _INT32_MIN <= int(value) <= _INT32_MAX:
                raise errors.UsageError(0, f"open {self.experiment}:{self.diagnostic}", "sfkit",
                                        f"{what} number {value} is out of range")
        with progress.captured(quiet):
            self._lib.ddopen(err, _name(experiment), _name(diagnostic), int(shot),
                             int(edition), dia, timetext)
        if err.value:
            errors.check(err.value, f"open {self.experiment}:{self.diagnostic} {shot}({edition})")
        self._diaref = dia.value
        self._entries = {}
        self._names = None
        try:
            self.created_text = _text(timetext.value).strip()
            head = self._describe_number(0)
            h = head.header
            self.shot = h[T.Word.DIAG_SHOT]
            self.edition = h[T.Word.DIAG_EDITION]
            self.level = h[T.Word.LEVEL]
            self.version = h[T.Word.DIAG_VERSION]
            self.created = datetime.datetime.fromtimestamp(h[T.Word.DIAG_C_TIME],
                                                           datetime.timezone.utc)
            self.text = head.text
            self._count = h[T.Word.DIAG_NUM_OBJS]
            self._source = types.MappingProxyType({
                "experiment": self.experiment, "diagnostic": self.diagnostic,
                "shot": self.shot, "edition": self.edition})
        except BaseException:
            self.close()
            raise

    # ---- life -------------------------------------------------------------------

    def close(self) -> None:
        """Closes the shotfile; later calls through this object fail with the
        library's "DIAREF illegal" error of the routine called."""
        if self._diaref:
            err = ctypes.c_int(0)
            self._lib.ddclose(ctypes.byref(err), self._diaref)
            self._diaref = 0
            self._entries = {}
            if err.value:
                errors.check(err.value, f"close {self}")

    @property
    def closed(self) -> bool:
        return self._diaref == 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            if self._diaref:
                self._lib.ddclose(ctypes.byref(ctypes.c_int(0)), self._diaref)
                self._diaref = 0
        except Exception:
            pass

    def __repr__(self):
        state = " closed" if self.closed else ""
        return f"<sfkit.Shotfile {self}{state}>"

    def __str__(self):
        return f"{self.experiment}:{self.diagnostic} {getattr(self, 'shot', '?')}" \
               f"({getattr(self, 'edition', '?')})"

    def _check(self, code, what, strict=None):
        if code == 0:  # the usual case: no message to build
            return 0
        return errors.check(code, f"{what} of {self}", self.strict if strict is None else strict)

    # ---- objects ------------------------------------------------------------------

    def _entry(self, name):
        """The cached description of an object (_Entry), or None when the
        library cannot describe it (the read then reports its own error).
        A shotfile open for reading does not change, so each object is
        described once per open."""
        e = self._entries.get(name)
        if e is None:
            got = self._header(name)
            if isinstance(got, int):
                return None
            e = _Entry(self, name, got[0], got[1])
            self._entries[name] = e
        return e

    @property
    def source(self) -> Mapping[str, Any]:
        """experiment, diagnostic, shot and edition: the attributes of labelled results."""
        return self._source

    def _header(self, name):
        """(26 header words, text) of an object, or the error code."""
        err = ctypes.c_int(0)
        words = (ctypes.c_int * _HEADER_WORDS)()
        text = ctypes.create_string_buffer(b" " * 64)
        self._lib.ddobjhdr(ctypes.byref(err), self._diaref, _name(name), words, text)
        if err.value:
            return err.value
        return tuple(words), _text(text.value)

    def _name_of(self, number):
        err = ctypes.c_int(0)
        buf = ctypes.create_string_buffer(b" " * _NAME_ROOM)
        self._lib.ddobjname(ctypes.byref(err), self._diaref, number, buf)
        self._check(err.value, f"name of object {number}", strict=True)
        return _text(buf.value)

    def unit_text(self, code: int) -> str:
        """The text of a physical-unit code ("" for code 0)."""
        err = ctypes.c_int(0)
        buf = ctypes.create_string_buffer(b" " * 12)
        self._lib.dddim(ctypes.byref(err), int(code), buf)
        if err.value:
            return f"unit code {code}"
        return _text(buf.value)

    def _describe_number(self, number, names=None):
        return self._describe(self._name_of(number), number, names)

    def _describe(self, name, number=None, names=None):
        got = self._header(name)
        if isinstance(got, int):
            raise self._not_found(name, got)
        h, text = got
        kind = h[T.Word.TYPE]
        fmt = 0
        shape = ()
        unit = ""
        if kind in (T.SIGNAL, T.SIG_GROUP):
            fmt = h[T.Word.SIG_FORMAT]
            unit = self.unit_text(h[T.Word.SIG_UNIT])
            if kind == T.SIGNAL:
                shape = (h[T.Word.SIG_INDEX_1],)
            else:
                dims, shown = self._channels(h)
                shape = (h[T.Word.SIG_INDEX_1],) + dims[:shown]
        elif kind == T.TIME_BASE:
            fmt, shape, unit = h[T.Word.TB_FORMAT], (h[T.Word.TB_N_STEPS],), "s"
        elif kind == T.AREA_BASE:
            fmt = h[T.Word.AB_FORMAT]
            shape = (h[T.Word.AB_N_STEPS],
                     h[T.Word.AB_SIZE_X] + h[T.Word.AB_SIZE_Y] + h[T.Word.AB_SIZE_Z])
            unit = tuple(self.unit_text(u) for u in h[T.Word.AB_UNIT:T.Word.AB_UNIT + 3])
        elif kind == T.PARAM_SET:
            shape = (h[T.Word.PSET_ITEMS],)
        elif kind in (T.LIST, T.DEVICE):
            fmt = h[T.Word.LIST_FORMAT] if kind == T.LIST else h[T.Word.DEV_FORMAT]
            shape = (h[T.Word.LIST_ITEMS] if kind == T.LIST else h[T.Word.DEV_ITEMS],)
        relations = []
        for r in h[T.Word.REL:T.Word.REL + T.Word.REL_COUNT]:
            if r & 0xFFFF == _NO_RELATION:
                continue
            relations.append(names[r] if names and 0 <= r < len(names) else self._safe_name(r))
        return ObjectInfo(number=number if number is not None else -1, name=name,
                          kind=T.KINDS.get(kind, f"type_{kind}"),
                          type=T.Kind(kind) if kind in T.KINDS else kind,
                          format=T.format_name(fmt), format_code=fmt, shape=shape, unit=unit,
                          relations=tuple(relations), status=h[T.Word.STATUS],
                          level=h[T.Word.LEVEL], text=text, header=h)

    def _safe_name(self, number):
        try:
            return self._name_of(number)
        except errors.Error:
            return f"#{number}"

    def names(self) -> List[str]:
        """The names of all objects, the diagnostic header first."""
        if getattr(self, "_names", None) is None or self.closed:
            names = [self._name_of(i) for i in range(self._count)]
            self._names = names
        return list(self._names)

    # ---- the object model ----------------------------------------------------------

    def keys(self) -> List[str]:
        """The names of the objects after the diagnostic header, in object order."""
        return self.names()[1:]

    def __iter__(self) -> Iterator[str]:
        return iter(self.keys())

    def __len__(self) -> int:
        return max(self._count - 1, 0)

    def __getitem__(self, name: str) -> "Object":
        """The handle of an object: sf["Ipa"][1000:2000] reads those samples only."""
        from .objects import Object
        e = self._entry(name)
        if e is None:
            raise self._not_found(name)
        return Object(self, e)

    def get(self, name: str, default=None):
        """The handle of an object, or default when the shotfile has none of that name."""
        e = self._entry(name)
        if e is None:
            return default
        from .objects import Object
        return Object(self, e)

    def items(self):
        return [(n, self[n]) for n in self.keys()]

    def values(self):
        return [self[n] for n in self.keys()]

    def suggest(self, name: str) -> List[str]:
        """Names of this shotfile's objects close to `name` (object names are
        case-sensitive): the same name in another case first."""
        text = str(name)
        keys = self.keys()
        same = [k for k in keys if k.lower() == text.lower() and k != text]
        close = difflib.get_close_matches(text, keys, n=3, cutoff=0.6)
        folded = difflib.get_close_matches(text.lower(), [k.lower() for k in keys], n=3,
                                           cutoff=0.6)
        by_lower = {k.lower(): k for k in keys}
        out = []
        for k in same + close + [by_lower[f] for f in folded]:
            if k not in out and k != text:
                out.append(k)
        return out[:3]

    def _not_found(self, name, code=None):
        """The library's error for an object it cannot find, with the names
        this shotfile holds that come close."""
        if code is None:
            got = self._header(name)
            code = got if isinstance(got, int) else 0
        context = f"object '{name}' of {self}"
        if not self.closed:
            hints = self.suggest(name)
            if hints:
                context += "; did you mean " + " or ".join(f"'{h}'" for h in hints) + "?"
        return errors.from_code(code, context) if code else errors.Error(
            0, context, "sfkit", f"no object '{name}'")

    def _repr_html_(self) -> str:
        from . import display
        return display.shotfile_html(self)

    def to_xarray(self, names: Optional[Sequence[str]] = None, tmin: Optional[float] = None,
                  tmax: Optional[float] = None, dtype=None, calibrated: bool = False):
        """An xarray.Dataset of several objects (default: every signal and
        signal group): each time base a dimension and coordinate of its own
        name shared by the objects on it, a group's channels NAME_i2 ..., an
        area base's coordinates where they fit; the shotfile's names as
        attributes."""
        from . import labelled
        return labelled.shotfile_to_xarray(self, names, tmin, tmax, dtype, calibrated)

    def objects(self) -> List[ObjectInfo]:
        """Every object after the diagnostic header, as ObjectInfo."""
        names = self.names()
        return [self._describe(names[i], i, names) for i in range(1, len(names))]

    def object(self, name: str) -> ObjectInfo:
        """One object's ObjectInfo; the library's "object not found" when absent."""
        return self._describe(name)

    def __contains__(self, name: object) -> bool:
        return not isinstance(self._header(name), int)

    def _kind(self, name):
        """(kind, header words) of an object, or (None, _NO_HEADER) when the
        header cannot be had: the read then reports the library's own error."""
        e = self._entry(name)
        if e is None:
            return None, _NO_HEADER
        return e.kind, e.header

    def members(self, name: str) -> List[str]:
        """The member names of a LIST object."""
        kind, h = self._kind(name)
        room = h[T.Word.LIST_ITEMS] if kind == T.LIST else 1
        err, n = ctypes.c_int(0), ctypes.c_int(room)
        buf = ctypes.create_string_buffer(9 * max(room, 1))
        self._lib.ddlnames(ctypes.byref(err), self._diaref, _name(name), ctypes.byref(n), buf)
        self._check(err.value, f"members of '{name}'", strict=True)
        raw = buf.raw
        return [_text(raw[9 * i:9 * i + 9]) for i in range(min(n.value, room))]

    # ---- times ----------------------------------------------------------------------

    def time_range(self, name: str) -> Tuple[float, float, int, int]:
        """(first time, last time, steps, pre-trigger samples) of the time
        base of `name` (a time base, signal, group or area base)."""
        err, tb, te = ctypes.c_int(0), ctypes.c_double(0), ctypes.c_double(0)
        n, npre = ctypes.c_int(0), ctypes.c_int(0)
        self._lib.dddtrange(ctypes.byref(err), self._diaref, _name(name), ctypes.byref(tb),
                            ctypes.byref(te), ctypes.byref(n), ctypes.byref(npre))
        self._check(err.value, f"time range of '{name}'")
        return tb.value, te.value, n.value, npre.value

    def _window(self, name, n, tmin, tmax):
        """1-based samples k1, k2 of `name` for the times tmin..tmax: the samples
        nearest to them, the window cut to the time base's range."""
        if tmin is None and tmax is None:
            return 1, n
        tb, te, _, _ = self.time_range(name)
        lo = tb if tmin is None else max(float(tmin), tb)
        hi = te if tmax is None else min(float(tmax), te)
        if lo > hi:
            # Outside the time base (or tmin > tmax): the library says so.
            lo = tb if tmin is None else float(tmin)
            hi = te if tmax is None else float(tmax)
        err, k1, k2 = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(0)
        self._lib.dddtindex(ctypes.byref(err), self._diaref, _name(name), lo, hi,
                            ctypes.byref(k1), ctypes.byref(k2))
        self._check(err.value, f"time window {lo}..{hi} of '{name}'")
        return k1.value, min(k2.value, n) if n else k2.value

    def _times_of(self, e, k1, count, wanted, warn):
        """Times of `count` samples from k1 of the object of entry e, when
        wanted and it has a time base; else None."""
        if not wanted or count <= 0 or e is None or not e.timebase:
            return None
        return self._times(e.bname, k1, k1 + count - 1, warn=warn, what=e.name)

    def _times(self, name, k1, k2, dtype=np.float64, required=False, warn=None, what=None):
        """Times of samples k1..k2 through the time base of `name`; None when it
        has none (unless required)."""
        ut, dt = T.user_type(dtype, T.IEEE_DOUBLE)
        count = max(k2 - k1 + 1, 0)
        buf = np.empty(count if ut != T.NO_TYPE else 2, dt)
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        self._lib.ddtbase(err, self._diaref, name if isinstance(name, bytes) else _name(name),
                          k1, k2, ut, count, buf.ctypes.data, leng)
        code = err.value
        if code:
            e = errors.from_code(code)
            if (not required and e.pack == 33 and e.routine_number == _DDTBASE
                    and e.severity == 0 and e.number == _DDTBASE_NO_TIMEBASE):
                return None
            self._note(code, f"times of '{what or name}'", warn)
        return buf[:leng.value]

    def timebase(self, name: str, tmin: Optional[float] = None, tmax: Optional[float] = None,
                 dtype=np.float64) -> Signal:
        """The times in seconds of a time base, or of the time base of a signal,
        group or area base (dtype float64, float32; int64 nanoseconds for
        time bases stored as 64-bit integers)."""
        e = self._entry(name)
        # Times computed from a clock need no data area; stored ones do.
        if e is not None and T.stores_times(e.header):
            T.check_claim(name, e.header, e.header[T.Word.TB_N_STEPS])
        _, _, n, _ = self.time_range(name)
        k1, k2 = self._window(name, n, tmin, tmax)
        warn = []
        t = self._times(name, k1, k2, dtype, required=True, warn=warn)
        tbname = str(name) if e is None or e.kind == T.TIME_BASE else e.timebase
        return Signal(t, t, "s", str(name), "TIME_BASE", None, warn, self.source, tbname,
                      text=e.text if e else "")

    # ---- values -----------------------------------------------------------------------

    def _note(self, code, what, warn):
        """Raises an error code; a warning (the values delivered) is issued and
        collected."""
        if code:
            self._check(code, what)
            if warn is not None:
                warn.append(errors.from_code(code, f"{what} of {self}"))

    @staticmethod
    def _buffer(out, shape, dt):
        """The array a read fills: `out` (checked) or a new one, laid out in
        Fortran order as the library fills groups (time fastest)."""
        if out is None:
            return np.empty(shape, dt, order="F")
        size = int(np.prod(shape))
        if (not isinstance(out, np.ndarray) or out.dtype != dt or not out.flags.writeable
                or out.size < size or not (out.flags.c_contiguous or out.flags.f_contiguous)):
            raise errors.UsageError(
                0, "", "sfkit",
                f"out must be a writeable contiguous {dt} array of at least {shape} elements")
        return out.ravel(order="K")[:size].reshape(shape, order="F")

    def _read(self, routine, what, bname, k1, k2, extra, dtype, fmt, shape, out, warn):
        """One read of samples k1..k2 by a raw read routine into an array of
        `shape` (samples first): the array cut to the samples delivered."""
        ut, dt = T.user_type(dtype, fmt)
        count = k2 - k1 + 1 if k2 >= k1 else 0
        buf = self._buffer(out, (count,) + shape, dt)
        lbuf = count * dt.itemsize if ut == T.CHARS else count
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        routine(err, self._diaref, bname, k1, k2, *extra, ut, lbuf, _address(buf), leng)
        if err.value:
            try:
                self._note(err.value, what, warn)
            except errors.SevereError as exc:
                if not self.closed and self._entry(bname) is None:
                    raise self._not_found(bname.decode("latin-1"), exc.code) from None
                raise
        got = leng.value // dt.itemsize if ut == T.CHARS else leng.value
        data = buf[:got] if got != count else buf
        return _deliver_text(data, dtype) if ut == T.CHARS else data

    def _result(self, e, name, data, t, kind, warn, ncal=None, unit=None, channel=None):
        return Signal(data, t, e.unit if unit is None and e else (unit or ""), str(name), kind,
                      ncal, warn, self.source, e.timebase if e else "",
                      None, channel, e.text if e else "")

    def signal(self, name: str, tmin: Optional[float] = None, tmax: Optional[float] = None,
               dtype=None, calibrated: bool = False, channel=None, time: bool = True,
               out: Optional[np.ndarray] = None):
        """The values of a signal with their time vector, as a Signal.

        A signal group gives all its channels (see group()), or with
        `channel` one of them (see channel()); a time base gives its times, an
        area base its coordinates (see area()). tmin, tmax (seconds) choose
        the samples nearest to them; dtype is the type delivered (None, the
        default: the stored type; str for texts); calibrated=True applies
        the signal's calibration (float32 unless dtype says float64).
        time=False leaves the times out; out: an array to read into instead
        of a new one.
        """
        e = self._entries.get(name)
        if (e is not None and e.plain is not None and tmin is None and tmax is None
                and dtype is None and out is None and not calibrated):
            return self._plain_signal(e, time)
        e = self._entry(name)
        kind = e.kind if e is not None else None
        if kind == T.SIG_GROUP:
            if channel is not None:
                return self.channel(name, channel, tmin, tmax, dtype, calibrated, time, out)
            return self.group(name, tmin, tmax, dtype, calibrated, time, out)
        if kind == T.TIME_BASE:
            return self.timebase(name, tmin, tmax, np.float64 if dtype is None else dtype)
        if kind == T.AREA_BASE:
            return self.area(name, dtype)
        if kind != T.SIGNAL:
            e = None
        h = e.header if e is not None else _NO_HEADER
        bname = e.bname if e is not None else _name(name)
        n = h[T.Word.SIG_INDEX_1]
        k1, k2 = self._window(name, n, tmin, tmax) if e is not None else (1, 1)
        if e is not None:
            T.check_claim(name, h, k2)
        if calibrated:
            return self._calibrated("ddcsgnl", "calibrated signal", name, k1, k2, (), dtype, (),
                                    e, time, out)
        warn = []
        data = self._read(self._lib.ddsignal, f"signal '{name}'", bname, k1, k2, (), dtype,
                          h[T.Word.SIG_FORMAT], (), out, warn)
        t = self._times_of(e, k1, len(data), time, warn)
        got = self._result(e, name, data, t, "SIGNAL", warn)
        if e is not None and e.area_name:
            got.area = self._area_of(e)
        return got

    def _plain_signal(self, e, time):
        """The whole signal in its stored type: the read most programs make,
        with everything about it found once per object (e.plain)."""
        ut, dt, n, tb, unit = e.plain
        buf = np.empty(n, dt)
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        self._lib.ddsignal(err, self._diaref, e.bname, 1, n, ut, n,
                           ctypes.byref(_BYTE.from_buffer(buf)), leng)
        warn = []
        if err.value:
            self._note(err.value, f"signal '{e.name}'", warn)
        if leng.value != n:
            buf = buf[:leng.value]
        t = self._times_of(e, 1, len(buf), True, warn) if tb and time else None
        return Signal(buf, t, unit, e.name, "SIGNAL", None, warn, self._source, tb, None, None,
                      e.text)

    @staticmethod
    def _channels(h):
        """Extents (i2, i3, i4) of a group, and how many of them the arrays
        show: its dimensions after the first, and any further one that holds
        more than one channel."""
        dims = (max(h[T.Word.SIG_INDEX_2], 1), max(h[T.Word.SIG_INDEX_3], 1),
                max(h[T.Word.SIG_INDEX_4], 1))
        shown = max(h[T.Word.SIG_NUM_DIMS] - 1, 1, *(i + 1 for i, d in enumerate(dims) if d > 1))
        return dims, min(shown, 3)

    def group(self, name: str, tmin: Optional[float] = None, tmax: Optional[float] = None,
              dtype=None, calibrated: bool = False, time: bool = True,
              out: Optional[np.ndarray] = None) -> Signal:
        """All channels of a signal group: data[k, i2, i3, i4] (the unused
        trailing dimensions left out), time along axis 0, in the stored type
        unless dtype says otherwise. The array is in Fortran order, as the
        library lays the channels out, so that data[:, c] is contiguous. A
        channel whose status bars access gives a warning and its stored
        values."""
        e = self._entry(name)
        if e is not None and e.kind != T.SIG_GROUP:
            e = None
        h = e.header if e is not None else _NO_HEADER
        dims, shown = self._channels(h)
        n = h[T.Word.SIG_INDEX_1]
        k1, k2 = self._window(name, n, tmin, tmax) if e is not None else (1, 1)
        if e is not None:
            T.check_claim(name, h, k2, int(np.prod(dims)))
        if calibrated:
            got = self._calibrated("ddcsgrp", "calibrated signal group", name, k1, k2, (), dtype,
                                   dims, e, time, out)
        else:
            warn = []
            data = self._read(self._lib.ddsgroup, f"signal group '{name}'",
                              e.bname if e is not None else _name(name), k1, k2, (), dtype,
                              h[T.Word.SIG_FORMAT], dims, out, warn)
            t = self._times_of(e, k1, len(data), time, warn)
            got = self._result(e, name, data, t, "SIG_GROUP", warn)
        # The trailing dimensions of one channel each are left out (views).
        got.data = got.data[(slice(None),) * (1 + shown) + (0,) * (3 - shown)]
        if e is not None and e.area_name:
            got.area = self._area_of(e)
        return got

    @staticmethod
    def _indices(channel):
        idx = (channel,) if isinstance(channel, (int, np.integer)) else tuple(channel)
        if not 1 <= len(idx) <= 3:
            raise errors.UsageError(0, "", "sfkit",
                                    f"channel {channel!r}: one to three indices")
        one_based = [int(i) + 1 for i in idx] + [1] * (3 - len(idx))
        return idx, (ctypes.c_int * 3)(*one_based)

    def channel(self, name: str, channel, tmin: Optional[float] = None,
                tmax: Optional[float] = None, dtype=None, calibrated: bool = False,
                time: bool = True, out: Optional[np.ndarray] = None) -> Signal:
        """One channel of a signal group; `channel` is its index along the
        group's second dimension, or a tuple of up to three indices (0-based,
        as in the array group() returns). The stored type unless dtype says
        otherwise."""
        e = self._entry(name)
        if e is not None and e.kind != T.SIG_GROUP:
            e = None
        h = e.header if e is not None else _NO_HEADER
        n = h[T.Word.SIG_INDEX_1]
        k1, k2 = self._window(name, n, tmin, tmax) if e is not None else (1, 1)
        if e is not None:
            T.check_claim(name, h, k2, int(np.prod(self._channels(h)[0])))
        idx, ind = self._indices(channel)
        if calibrated:
            got = self._calibrated("ddcxsig", f"calibrated channel {idx}", name, k1, k2, (ind,),
                                   dtype, (), e, time, out)
            got.channel = idx
            return got
        warn = []
        data = self._read(self._lib.ddxtrsignal, f"channel {idx} of '{name}'",
                          e.bname if e is not None else _name(name), k1, k2, (ind,), dtype,
                          h[T.Word.SIG_FORMAT], (), out, warn)
        t = self._times_of(e, k1, len(data), time, warn)
        return self._result(e, name, data, t, "SIG_GROUP", warn, channel=idx)

    def _area_of(self, e):
        """The area base a signal or group relates to, read whole; None when
        it cannot be read."""
        try:
            return self.area(e.area_name)
        except errors.Error:
            return None

    def area(self, name: str, dtype=None, k1: int = 1, k2: Optional[int] = None) -> Area:
        """The coordinates of an area base, or of the area base a signal or
        group relates to (the last one in relation order, as the library
        reads it): data[step] = x..., y..., z..., with x, y, z views of it,
        in the stored type unless dtype says otherwise. k1, k2: the 1-based
        steps to read (default all)."""
        e = self._entry(name)
        target = name
        if e is not None and e.kind in (T.SIGNAL, T.SIG_GROUP) and e.area_name:
            target, e = e.area_name, self._entry(e.area_name)
        if e is not None and e.kind != T.AREA_BASE:
            e = None
        h = e.header if e is not None else _NO_HEADER
        steps = max(h[T.Word.AB_N_STEPS], 1)
        sx, sy, sz = h[T.Word.AB_SIZE_X], h[T.Word.AB_SIZE_Y], h[T.Word.AB_SIZE_Z]
        last = steps if k2 is None else min(int(k2), steps)
        first = int(k1)
        count = max(last - first + 1, 1)
        size = max(sx + sy + sz, 1)
        if e is not None:
            T.check_claim(target, h, last, sx + sy + sz)
        ut, dt = T.user_type(dtype, h[T.Word.AB_FORMAT])
        buf = np.empty((count, size), dt)  # step after step, `size` values each
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        self._lib.ddagroup(err, self._diaref, e.bname if e is not None else _name(target),
                           first, last, ut, size, buf.ctypes.data, leng)
        self._check(err.value, f"area base '{target}'")
        n = min(leng.value, count)
        data = buf[:n, :sx + sy + sz]
        t = self._times_of(e, first, n, True, None)
        units = e.units if e is not None else ("", "", "")
        return Area(data, data[:, :sx], data[:, sx:sx + sy], data[:, sx + sy:], units, t,
                    str(target), self.source, e.timebase if e is not None else "",
                    e.text if e is not None else "")

    # ---- calibrated values -------------------------------------------------------------

    def _calibrated(self, routine, what, name, k1, k2, extra, dtype, dims, e, time, out):
        """A calibrated read (ddcsgnl, ddcsgrp, ddcxsig) as float or double."""
        fn = getattr(self._lib, routine)
        if fn is None:
            raise errors.UsageError(0, "", "sfkit",
                                    f"this libsfkit has no calibrated reads ({routine})")
        ut, dt = T.user_type(np.float32 if dtype is None else dtype, T.IEEE_FLOAT)
        count = max(k2 - k1 + 1, 1)
        buf = self._buffer(out, (count,) + dims, dt)
        err, rlen, ncal = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(0)
        unit = ctypes.create_string_buffer(b" " * 16)
        fn(ctypes.byref(err), self._diaref, _name(name), k1, k2, *extra, ut, count, _ptr(buf),
           ctypes.byref(rlen), ctypes.byref(ncal), unit)
        warn = []
        if err.value:
            exc = errors.from_code(err.value, f"{what} '{name}' of {self}")
            if exc.severity == errors.SEVERITY_WARNING and exc.number == _W_NOT_CALIBRATED:
                raise exc  # nothing was delivered
            self._note(err.value, f"{what} '{name}'", warn)
        got = min(rlen.value, count)
        t = self._times_of(e, k1, got, time, warn)
        kind = "SIGNAL" if routine == "ddcsgnl" else "SIG_GROUP"
        return self._result(e, name, buf[:got], t, kind, warn, ncal.value, _text(unit.value))

    # ---- parameters ---------------------------------------------------------------------

    def _param_value(self, setname, pname, items, fmt, dtype=None):
        err, physdim = ctypes.c_int(0), ctypes.c_int(0)
        what = f"parameter '{pname}' of '{setname}'"
        if T.is_text(fmt) and (dtype is None or T.is_string_dtype(dtype)):
            width = max(T.element_length(fmt), 1)
            length = items * width
            buf = ctypes.create_string_buffer(max(length, 1))
            self._lib.ddparm(ctypes.byref(err), self._diaref, _name(setname), _name(pname),
                             T.CHARS, length, buf, ctypes.byref(physdim))
            self._check(err.value, what, strict=True)
            raw = buf.raw[:length]
            if width == 1:
                value = _text(raw)
            else:
                value = [_text(raw[i * width:(i + 1) * width]) for i in range(items)]
                value = value[0] if items == 1 else value
        else:
            ut, dt = T.user_type(dtype, fmt)
            buf = np.empty(max(items, 1) if ut != T.NO_TYPE else 2, dt)
            self._lib.ddparm(ctypes.byref(err), self._diaref, _name(setname), _name(pname), ut,
                             items, _ptr(buf), ctypes.byref(physdim))
            self._check(err.value, what, strict=True)
            value = buf[:items]
        return value, physdim.value

    def params(self, name: str) -> "ParamSet":
        """Every parameter of a parameter set or device, as a ParamSet."""
        kind, h = self._kind(name)
        room = (h[T.Word.DEV_ITEMS] if kind == T.DEVICE else
                h[T.Word.PSET_ITEMS] if kind == T.PARAM_SET else 1)
        room = max(room, 1)
        err, npar = ctypes.c_int(0), ctypes.c_int(room)
        pnames = ctypes.create_string_buffer(8 * room)
        items = (ctypes.c_int * room)()
        formats = (ctypes.c_short * room)()
        status = (ctypes.c_int * room)()
        self._lib.ddprinfo(ctypes.byref(err), self._diaref, _name(name), ctypes.byref(npar),
                           pnames, items, formats, status)
        self._check(err.value, f"parameter set '{name}'")
        result = ParamSet(str(name))
        raw = pnames.raw
        for i in range(min(npar.value, room)):
            pname = _text(raw[8 * i:8 * i + 8])
            fmt = formats[i] & 0xFFFF
            value, unit = self._param_value(name, pname, items[i], fmt)
            result[pname] = value
            result.units[pname] = self.unit_text(unit)
            result.formats[pname] = T.format_name(fmt)
        return result

    def resample(self, names: Union[str, Sequence[str]], tmin: Optional[float] = None,
                 tmax: Optional[float] = None, timebase: Optional[str] = None) -> "Resampled":
        """Several signals, calibrated, on one time axis (see sfkit.resample);
        the library opens the shotfile of this object's name for it."""
        return resample(self.experiment, self.diagnostic, self.shot, names, tmin, tmax,
                        timebase, self._asked_edition, self.strict)

    def _steps_of_timebase(self, name):
        """Steps of the time base that `name` is or relates to."""
        kind, h = self._kind(name)
        if kind == T.TIME_BASE:
            return h[T.Word.TB_N_STEPS]
        for r in h[T.Word.REL:T.Word.REL + T.Word.REL_COUNT]:
            if r & 0xFFFF != _NO_RELATION:
                rkind, rh = self._kind(self._safe_name(r))
                if rkind == T.TIME_BASE:
                    return rh[T.Word.TB_N_STEPS]
        return 0

    def param(self, setname: str, pname: str, dtype=None):
        """One parameter: a numpy array of dtype (None: the stored type), or
        the text of a character parameter."""
        err, items, fmt = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_short(0)
        self._lib.dd_prinfo(ctypes.byref(err), self._diaref, _name(setname), _name(pname),
                            ctypes.byref(items), ctypes.byref(fmt))
        self._check(err.value, f"parameter '{pname}' of '{setname}'", strict=True)
        return self._param_value(setname, pname, items.value, fmt.value & 0xFFFF, dtype)[0]


_SLOT = 8  # room of one name in the names array
_UNIT_SLOT = 16  # room of one unit text


def resample(experiment: str, diagnostic: str, shot: int, names: Union[str, Sequence[str]],
             tmin: Optional[float] = None, tmax: Optional[float] = None,
             timebase: Optional[str] = None, edition: int = 0,
             strict: bool = False) -> Resampled:
    """Reads signals of one shotfile calibrated, in double precision, on one
    common time axis within tmin..tmax (both None: the whole range common to
    them): the time base of the first signal, or `timebase` "DIA:NAME" (or
    "DIA" for its only time base) of another diagnostic of experiment KYRD,
    or "CTB" for the full common range. Signals on another time base are
    interpolated, with the library's warning "SIGNALs have different
    Timebases". Returns a Resampled."""
    library = lib()
    fn = library.dddgetsig_
    if fn is None:
        raise errors.UsageError(0, "", "sfkit", "this libsfkit has no resampled reads (dddgetsig)")
    names = [names] if isinstance(names, str) else list(names)
    if not names:
        raise errors.UsageError(0, "", "sfkit", "resample: no signal named")
    encoded = [_name(n) for n in names]
    slot = max([_SLOT] + [len(n) for n in encoded])
    diag = str(diagnostic).upper()
    if timebase is None:
        tbdiag, tbname = diag, ""
    else:
        tbdiag, _, tbname = str(timebase).partition(":")
        tbdiag = tbdiag.upper()
    # Room for the reference times: the steps of the reference time base.
    with Shotfile(experiment, diagnostic, shot, edition) as sf:
        capacity = sf._steps_of_timebase(names[0])
    if tbdiag not in (diag, "CTB"):
        with Shotfile("KYRD", tbdiag, shot) as ref:
            if tbname:
                capacity = max(capacity, ref._steps_of_timebase(tbname))
            else:
                capacity = max([capacity] + [o.shape[0] for o in ref.objects()
                                             if o.type == T.TIME_BASE])
    capacity = max(capacity, 1)
    tb_arg = tbdiag.ljust(3)[:3].encode("latin-1") + b" " + _name(tbname).ljust(_SLOT)
    times = np.zeros(capacity, np.float64)
    data = np.zeros((len(names), capacity), np.float64)
    units = ctypes.create_string_buffer(b" " * (_UNIT_SLOT * len(names)))
    err, length = ctypes.c_int(0), ctypes.c_int(capacity)
    exp_b, diag_b = _name(experiment), _name(diagnostic)
    fn(ctypes.byref(err), exp_b, diag_b, ctypes.byref(ctypes.c_int(int(shot))),
       ctypes.byref(ctypes.c_int(int(edition))), b"".join(n.ljust(slot) for n in encoded),
       ctypes.byref(ctypes.c_double(0.0 if tmin is None else float(tmin))),
       ctypes.byref(ctypes.c_double(0.0 if tmax is None else float(tmax))), tb_arg, _ptr(times),
       _ptr(data), ctypes.byref(length), ctypes.byref(ctypes.c_int(len(names))), units,
       len(exp_b), len(diag_b), slot, len(tb_arg), _UNIT_SLOT)
    warn = []
    code = err.value
    if code:
        errors.check(code, f"resampled read of {diag} {shot}: {', '.join(names)}", strict)
        warn.append(errors.from_code(code, f"resampled read of {diag} {shot}"))
    n = min(length.value, capacity)
    raw = units.raw
    unit_texts = [_text(raw[i * _UNIT_SLOT:(i + 1) * _UNIT_SLOT]) for i in range(len(names))]
    return Resampled(times[:n], data[:, :n].T, [str(x) for x in names], unit_texts, warn)


def open(experiment: str, diagnostic: str, shot: int, edition: int = 0,  # noqa: A001
         strict: bool = False, quiet: Optional[bool] = None) -> Shotfile:
    """Opens the shotfile of experiment, diagnostic, shot and edition (0: the
    newest closed edition) for reading. strict=True raises the library's
    warnings too instead of issuing them as LibraryWarning; quiet=True
    silences the library's progress lines for this open."""
    return Shotfile(experiment, diagnostic, shot, edition, strict, quiet)
