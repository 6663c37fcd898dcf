"""Reading shotfiles: a shotfile opened by experiment, diagnostic, shot and
edition, its header and object table, and reads of signals, signal groups,
single channels, time bases, area bases and parameters. Values go straight
from the library's transfer into the numpy arrays that are returned."""

import ctypes
import datetime
from dataclasses import dataclass, field

import numpy as np

from . import _types as T
from . import errors
from ._lib import lib

_HEADER_WORDS = 26
_NO_RELATION = 65535
# The header words of an object that cannot be described: no extents, no
# relations. The read then reports the library's own error.
_NO_HEADER = (0,) * 4 + (_NO_RELATION,) * 8 + (0,) * (_HEADER_WORDS - 12)
_NAME_ROOM = 8

# Routine numbers of the read family whose codes the package looks at.
_DDTBASE, _DDTBASE_NO_TIMEBASE = 4, 3
_W_NOT_CALIBRATED = 1  # calibrated reads: "Type must be REAL or DOUBLE PRECISION"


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
    time: object
    unit: str
    name: str = ""
    kind: str = ""
    ncal: object = None
    warnings: list = field(default_factory=list)

    def __array__(self, dtype=None, copy=None):
        return self.data if dtype is None else self.data.astype(dtype)

    def __len__(self):
        return len(self.data)


@dataclass
class Area:
    """The coordinates of an area base: data[step] holds x, then y, then z."""

    data: np.ndarray
    x: np.ndarray
    y: np.ndarray
    z: np.ndarray
    units: tuple
    time: object
    name: str = ""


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


class Shotfile:
    """An open shotfile; use it as a context manager or call close()."""

    def __init__(self, experiment, diagnostic, shot, edition=0, strict=False):
        self._lib = lib()
        self._diaref = 0
        self.strict = strict
        self.experiment = str(experiment).upper()
        self.diagnostic = str(diagnostic).upper()
        # As asked: a file found in the cache opens only as edition 0.
        self._asked_edition = int(edition)
        err, dia = ctypes.c_int(0), ctypes.c_int(0)
        timetext = ctypes.create_string_buffer(b" " * 18)
        self._lib.ddopen(ctypes.byref(err), _name(experiment), _name(diagnostic), int(shot),
                         int(edition), ctypes.byref(dia), timetext)
        errors.check(err.value, f"open {self.experiment}:{self.diagnostic} {shot}({edition})")
        self._diaref = dia.value
        try:
            self.created_text = _text(timetext.value).strip()
            head = self._describe_number(0)
            h = head.header
            self.shot = h[17]
            self.edition = h[3]
            self.level = h[1]
            self.version = h[21]
            self.created = datetime.datetime.fromtimestamp(h[18], datetime.timezone.utc)
            self.text = head.text
            self._count = h[15]
        except BaseException:
            self.close()
            raise

    # ---- life -------------------------------------------------------------------

    def close(self):
        """Closes the shotfile; later calls through this object fail with the
        library's "DIAREF illegal" error of the routine called."""
        if self._diaref:
            err = ctypes.c_int(0)
            self._lib.ddclose(ctypes.byref(err), self._diaref)
            errors.check(err.value, f"close {self}")
            self._diaref = 0

    @property
    def closed(self):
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
        return errors.check(code, f"{what} of {self}", self.strict if strict is None else strict)

    # ---- objects ------------------------------------------------------------------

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

    def unit_text(self, code):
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
            self._check(got, f"object '{name}'", strict=True)
        h, text = got
        kind = h[0]
        fmt = 0
        shape = ()
        unit = ""
        if kind in (T.SIGNAL, T.SIG_GROUP):
            fmt = h[14]
            unit = self.unit_text(h[15])
            if kind == T.SIGNAL:
                shape = (h[21],)
            else:
                dims, shown = self._channels(h)
                shape = (h[21],) + dims[:shown]
        elif kind == T.TIME_BASE:
            fmt, shape, unit = h[14], (h[21],), "s"
        elif kind == T.AREA_BASE:
            fmt = h[14]
            shape = (h[21], h[18] + h[19] + h[20])
            unit = tuple(self.unit_text(u) for u in h[15:18])
        elif kind == T.PARAM_SET:
            shape = (h[15],)
        elif kind in (T.LIST, T.DEVICE):
            fmt = h[14]
            shape = (h[15] if kind == T.LIST else h[16],)
        relations = []
        for r in h[4:12]:
            if r & 0xFFFF == _NO_RELATION:
                continue
            relations.append(names[r] if names and 0 <= r < len(names) else self._safe_name(r))
        return ObjectInfo(number=number if number is not None else -1, name=name,
                          kind=T.KINDS.get(kind, f"type_{kind}"), type=kind,
                          format=T.format_name(fmt), format_code=fmt, shape=shape, unit=unit,
                          relations=tuple(relations), status=h[2], level=h[1], text=text,
                          header=h)

    def _safe_name(self, number):
        try:
            return self._name_of(number)
        except errors.Error:
            return f"#{number}"

    def names(self):
        """The names of all objects, the diagnostic header first."""
        return [self._name_of(i) for i in range(self._count)]

    def objects(self):
        """Every object after the diagnostic header, as ObjectInfo."""
        names = self.names()
        return [self._describe(names[i], i, names) for i in range(1, len(names))]

    def object(self, name):
        """One object's ObjectInfo; the library's "object not found" when absent."""
        return self._describe(name)

    def __contains__(self, name):
        return not isinstance(self._header(name), int)

    def _kind(self, name):
        """(kind, header words) of an object, or (None, _NO_HEADER) when the
        header cannot be had: the read then reports the library's own error."""
        got = self._header(name)
        if isinstance(got, int):
            return None, _NO_HEADER
        return got[0][0], got[0]

    def members(self, name):
        """The member names of a LIST object."""
        kind, h = self._kind(name)
        room = h[15] if kind == T.LIST else 1
        err, n = ctypes.c_int(0), ctypes.c_int(room)
        buf = ctypes.create_string_buffer(9 * max(room, 1))
        self._lib.ddlnames(ctypes.byref(err), self._diaref, _name(name), ctypes.byref(n), buf)
        self._check(err.value, f"members of '{name}'", strict=True)
        raw = buf.raw
        return [_text(raw[9 * i:9 * i + 9]) for i in range(min(n.value, room))]

    # ---- times ----------------------------------------------------------------------

    def time_range(self, name):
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

    def _has_timebase(self, h):
        """Whether an object with header words h relates to a time base."""
        for r in h[4:12]:
            if r & 0xFFFF != _NO_RELATION and self._kind(self._safe_name(r))[0] == T.TIME_BASE:
                return True
        return False

    def _times_of(self, name, h, k1, count, wanted, warn):
        """Times of `count` samples from k1 of an object with header words h,
        when wanted and it has a time base; else None."""
        if not wanted or count <= 0 or not self._has_timebase(h):
            return None
        return self._times(name, k1, k1 + count - 1, warn=warn)

    def _times(self, name, k1, k2, dtype=np.float64, required=False, warn=None):
        """Times of samples k1..k2 through the time base of `name`; None when it
        has none (unless required)."""
        ut, dt = T.user_type(dtype, T.IEEE_DOUBLE)
        count = max(k2 - k1 + 1, 0)
        buf = np.empty(count if ut != T.NO_TYPE else 2, dt)
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        self._lib.ddtbase(ctypes.byref(err), self._diaref, _name(name), k1, k2, ut, count,
                          _ptr(buf), ctypes.byref(leng))
        code = err.value
        e = errors.from_code(code) if code else None
        if (not required and e is not None and e.pack == 33 and e.routine_number == _DDTBASE
                and e.severity == 0 and e.number == _DDTBASE_NO_TIMEBASE):
            return None
        self._note(code, f"times of '{name}'", warn)
        return buf[:leng.value]

    def timebase(self, name, tmin=None, tmax=None, dtype=np.float64):
        """The times in seconds of a time base, or of the time base of a signal,
        group or area base (dtype float64, float32; int64 nanoseconds for
        time bases stored as 64-bit integers)."""
        _, _, n, _ = self.time_range(name)
        k1, k2 = self._window(name, n, tmin, tmax)
        warn = []
        t = self._times(name, k1, k2, dtype, required=True, warn=warn)
        return Signal(t, t, "s", str(name), "TIME_BASE", None, warn)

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
        size = int(np.prod(shape))
        if out is None:
            return np.empty(shape, dt, order="F")
        if (not isinstance(out, np.ndarray) or out.dtype != dt or not out.flags.writeable
                or out.size < size or not (out.flags.c_contiguous or out.flags.f_contiguous)):
            raise errors.UsageError(
                0, "", "sfkit",
                f"out must be a writeable contiguous {dt} array of at least {shape} elements")
        return out.ravel(order="K")[:size].reshape(shape, order="F")

    def _read(self, routine, what, name, k1, k2, extra, dtype, fmt, shape, out, warn):
        """One read of samples k1..k2 by a raw read routine into an array of
        `shape` (samples first): the array cut to the samples delivered."""
        ut, dt = T.user_type(dtype, fmt)
        count = max(k2 - k1 + 1, 0)
        buf = self._buffer(out, (count,) + shape, dt)
        lbuf = count * dt.itemsize if ut == T.CHARS else count
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        getattr(self._lib, routine)(ctypes.byref(err), self._diaref, _name(name), k1, k2, *extra,
                                    ut, lbuf, _ptr(buf), ctypes.byref(leng))
        self._note(err.value, what, warn)
        got = leng.value // dt.itemsize if ut == T.CHARS else leng.value
        data = buf[:got]
        return _deliver_text(data, dtype) if ut == T.CHARS else data

    def signal(self, name, tmin=None, tmax=None, dtype=np.float32, calibrated=False,
               channel=None, time=True, out=None):
        """The values of a signal with their time vector.

        A signal group gives all its channels (see group()), or with
        `channel` one of them (see channel()); a time base gives its times, an
        area base its coordinates (see area()). tmin, tmax (seconds) choose
        the samples nearest to them; dtype is the type delivered (None: the
        stored type; str for texts); calibrated=True applies the signal's
        calibration. out: an array to read into instead of a new one.
        """
        kind, h = self._kind(name)
        if kind == T.SIG_GROUP:
            if channel is not None:
                return self.channel(name, channel, tmin, tmax, dtype, calibrated, time, out)
            return self.group(name, tmin, tmax, dtype, calibrated, time, out)
        if kind == T.TIME_BASE:
            return self.timebase(name, tmin, tmax, dtype)
        if kind == T.AREA_BASE:
            return self.area(name, dtype)
        if kind != T.SIGNAL:
            h = _NO_HEADER
        k1, k2 = self._window(name, h[21], tmin, tmax) if kind == T.SIGNAL else (1, 1)
        if calibrated:
            return self._calibrated("ddcsgnl", "calibrated signal", name, k1, k2, (), dtype, (),
                                    h, time, out)
        warn = []
        data = self._read("ddsignal", f"signal '{name}'", name, k1, k2, (), dtype, h[14], (),
                          out, warn)
        t = self._times_of(name, h, k1, len(data), time, warn)
        return Signal(data, t, self.unit_text(h[15]), str(name), "SIGNAL", None, warn)

    @staticmethod
    def _channels(h):
        """Extents (i2, i3, i4) of a group, and how many of them the arrays
        show: its dimensions after the first, and any further one that holds
        more than one channel."""
        dims = (max(h[20], 1), max(h[19], 1), max(h[18], 1))
        shown = max(h[16] - 1, 1, *(i + 1 for i, d in enumerate(dims) if d > 1))
        return dims, min(shown, 3)

    def group(self, name, tmin=None, tmax=None, dtype=np.float32, calibrated=False, time=True,
              out=None):
        """All channels of a signal group: data[k, i2, i3, i4] (the unused
        trailing dimensions left out), time along axis 0. The array is in
        Fortran order, as the library lays the channels out, so that
        data[:, c] is contiguous. A channel whose status bars access gives a
        warning and its stored values."""
        kind, h = self._kind(name)
        if kind != T.SIG_GROUP:
            h = _NO_HEADER
        dims, shown = self._channels(h)
        k1, k2 = self._window(name, h[21], tmin, tmax) if kind == T.SIG_GROUP else (1, 1)
        if calibrated:
            got = self._calibrated("ddcsgrp", "calibrated signal group", name, k1, k2, (), dtype,
                                   dims, h, time, out)
        else:
            warn = []
            data = self._read("ddsgroup", f"signal group '{name}'", name, k1, k2, (), dtype,
                              h[14], dims, out, warn)
            t = self._times_of(name, h, k1, len(data), time, warn)
            got = Signal(data, t, self.unit_text(h[15]), str(name), "SIG_GROUP", None, warn)
        # The trailing dimensions of one channel each are left out (views).
        got.data = got.data[(slice(None),) * (1 + shown) + (0,) * (3 - shown)]
        return got

    @staticmethod
    def _indices(channel):
        idx = (channel,) if isinstance(channel, (int, np.integer)) else tuple(channel)
        if not 1 <= len(idx) <= 3:
            raise errors.UsageError(0, "", "sfkit",
                                    f"channel {channel!r}: one to three indices")
        one_based = [int(i) + 1 for i in idx] + [1] * (3 - len(idx))
        return idx, (ctypes.c_int * 3)(*one_based)

    def channel(self, name, channel, tmin=None, tmax=None, dtype=np.float32, calibrated=False,
                time=True, out=None):
        """One channel of a signal group; `channel` is its index along the
        group's second dimension, or a tuple of up to three indices (0-based,
        as in the array group() returns)."""
        kind, h = self._kind(name)
        if kind != T.SIG_GROUP:
            h = _NO_HEADER
        k1, k2 = self._window(name, h[21], tmin, tmax) if kind == T.SIG_GROUP else (1, 1)
        idx, ind = self._indices(channel)
        if calibrated:
            return self._calibrated("ddcxsig", f"calibrated channel {idx}", name, k1, k2, (ind,),
                                    dtype, (), h, time, out)
        warn = []
        data = self._read("ddxtrsignal", f"channel {idx} of '{name}'", name, k1, k2, (ind,),
                          dtype, h[14], (), out, warn)
        t = self._times_of(name, h, k1, len(data), time, warn)
        return Signal(data, t, self.unit_text(h[15]), str(name), "SIG_GROUP", None, warn)

    def area(self, name, dtype=np.float32):
        """The coordinates of an area base, or of the area base a signal or
        group relates to (the last one in relation order, as the library
        reads it): data[step] = x..., y..., z..., with x, y, z views of it."""
        kind, h = self._kind(name)
        target = name
        if kind in (T.SIGNAL, T.SIG_GROUP):
            for r in reversed(h[4:12]):
                if r & 0xFFFF == _NO_RELATION:
                    continue
                rname = self._safe_name(r)
                rkind, rh = self._kind(rname)
                if rkind == T.AREA_BASE:
                    target, kind, h = rname, rkind, rh
                    break
        if kind != T.AREA_BASE:
            h = _NO_HEADER
        steps, sx, sy, sz = max(h[21], 1), h[18], h[19], h[20]
        size = max(sx + sy + sz, 1)
        ut, dt = T.user_type(dtype, h[14])
        buf = np.empty((steps, size), dt)  # step after step, `size` values each
        err, leng = ctypes.c_int(0), ctypes.c_int(0)
        self._lib.ddagroup(ctypes.byref(err), self._diaref, _name(target), 1, steps, ut, size,
                           _ptr(buf), ctypes.byref(leng))
        self._check(err.value, f"area base '{target}'")
        data = buf[:leng.value, :sx + sy + sz]
        t = self._times_of(target, h, 1, leng.value, True, None)
        units = tuple(self.unit_text(u) for u in h[15:18])
        return Area(data, data[:, :sx], data[:, sx:sx + sy], data[:, sx + sy:], units, t,
                    str(target))

    # ---- calibrated values -------------------------------------------------------------

    def _calibrated(self, routine, what, name, k1, k2, extra, dtype, dims, h, time, out):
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
            e = errors.from_code(err.value, f"{what} '{name}' of {self}")
            if e.severity == errors.SEVERITY_WARNING and e.number == _W_NOT_CALIBRATED:
                raise e  # nothing was delivered
            self._note(err.value, f"{what} '{name}'", warn)
        got = min(rlen.value, count)
        t = self._times_of(name, h, k1, got, time, warn)
        kind = "SIGNAL" if routine == "ddcsgnl" else "SIG_GROUP"
        return Signal(buf[:got], t, _text(unit.value), str(name), kind, ncal.value, warn)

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

    def params(self, name):
        """Every parameter of a parameter set or device, as a ParamSet."""
        kind, h = self._kind(name)
        room = h[16] if kind == T.DEVICE else h[15] if kind == T.PARAM_SET else 1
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

    def resample(self, names, tmin=None, tmax=None, timebase=None):
        """Several signals, calibrated, on one time axis (see sfkit.resample);
        the library opens the shotfile of this object's name for it."""
        return resample(self.experiment, self.diagnostic, self.shot, names, tmin, tmax,
                        timebase, self._asked_edition, self.strict)

    def _steps_of_timebase(self, name):
        """Steps of the time base that `name` is or relates to."""
        kind, h = self._kind(name)
        if kind == T.TIME_BASE:
            return h[21]
        for r in h[4:12]:
            if r & 0xFFFF != _NO_RELATION:
                rkind, rh = self._kind(self._safe_name(r))
                if rkind == T.TIME_BASE:
                    return rh[21]
        return 0

    def param(self, setname, pname, dtype=None):
        """One parameter: a numpy array of dtype (None: the stored type), or
        the text of a character parameter."""
        err, items, fmt = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_short(0)
        self._lib.dd_prinfo(ctypes.byref(err), self._diaref, _name(setname), _name(pname),
                            ctypes.byref(items), ctypes.byref(fmt))
        self._check(err.value, f"parameter '{pname}' of '{setname}'", strict=True)
        return self._param_value(setname, pname, items.value, fmt.value & 0xFFFF, dtype)[0]


_SLOT = 8  # room of one name in the names array
_UNIT_SLOT = 16  # room of one unit text


def resample(experiment, diagnostic, shot, names, tmin=None, tmax=None, timebase=None, edition=0,
             strict=False):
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


def open(experiment, diagnostic, shot, edition=0, strict=False):  # noqa: A001
    """Opens the shotfile of experiment, diagnostic, shot and edition (0: the
    newest closed edition) for reading. strict=True raises the library's
    warnings too instead of issuing them as LibraryWarning."""
    return Shotfile(experiment, diagnostic, shot, edition, strict)
