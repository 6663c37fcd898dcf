"""Many shots at once: read_many reads the same signals of one diagnostic from a
list of shots into one xarray.Dataset with a `shot` dimension, in the calling
process, on a pool of worker processes or on a Dask cluster. Every shot's
outcome is recorded (`status`, `message`, `edition`), so that a missing or
broken shot never stops or alters the others.

The values of a shot go from the library's transfer into a block of rows per
group of shots: in this process the result's own rows; in a pool worker rows
it keeps from group to group, whose bytes then travel over its socket straight
into the result's rows (fresh shared memory costs a page fault per 4 KiB, the
result's private arrays take large pages); in a Dask task one block per group."""

import atexit
import contextlib
import ctypes
import multiprocessing
import multiprocessing.connection
import os
import signal
import sys
from dataclasses import dataclass, replace

import numpy as np

from . import _types as T
from . import errors
from . import progress as _lines
from ._lib import lib
from .reader import _name, _text

# Outcomes found outside the library (the library's own codes are positive or
# its packed negatives of pack 128 and above never come out as small numbers).
BAD_SHOT = -1  # not a shot number: the library is not asked
WORKER_LOST = -2  # the process reading the shot ended, twice
NO_WORKERS = -3  # the cluster had no worker left to read it
NOT_ON_AXIS = -4  # a whole signal group asked for on a common time axis
CHANGED = -5  # the shotfile grew between the lazy Dataset's planning and its read
FAILED = -6  # the package could not read it (the message says why)

_MESSAGES = {
    BAD_SHOT: "not a shot number (1 to 99999)",
    WORKER_LOST: "the worker process reading this shot ended, also when it was read again",
    NO_WORKERS: "no worker of the cluster was left to read this shot",
    NOT_ON_AXIS: "a whole signal group has no place on a common time axis: name a channel as "
                 "NAME:I",
    CHANGED: "the shotfile holds more samples than when the Dataset was planned",
    FAILED: "the package could not read it",
}

FIRST_SHOT, LAST_SHOT = 1, 99999
_HEADER_WORDS = T.Word.WORDS
_UNIT_ROOM = 16
# The read family's code of a time base read of an object that has none.
_PACK_READ, _DDTBASE, _NO_TIMEBASE = 33, 4, 3
_EXACT_IN_DOUBLE = 2 ** 53

byref = ctypes.byref


@dataclass(frozen=True)
class _Name:
    label: str  # as the caller gave it: "Ipa", "Bcoils:2"
    obj: bytes  # the object's name for the library
    channel: object  # None, or the three 1-based indices of a group channel


@dataclass(frozen=True)
class _Request:
    experiment: bytes
    diagnostic: bytes
    edition: int
    names: tuple
    tmin: object
    tmax: object
    calibrated: bool
    dtype: object  # None or a numpy dtype
    axis: object  # None, or the common times (float64)


def _parse_name(label):
    if not isinstance(label, str):
        raise TypeError(f"a signal name must be str, not {type(label).__name__}")
    obj, sep, channel = label.partition(":")
    if not sep:
        return _Name(label, _name(obj), None)
    bad = errors.UsageError(0, "", "sfkit", f"{label!r}: a channel is NAME:I, I from 0")
    try:
        index = int(channel)
    except ValueError:
        raise bad from None
    if index < 0:
        raise bad
    return _Name(label, _name(obj), (index + 1, 1, 1))


def _check_claim(name, h, samples):
    """Refuses (sfkit.Error) a header claiming more samples, of every channel
    of a group, than its data area holds."""
    channels = (max(h[T.Word.SIG_INDEX_2], 1) * max(h[T.Word.SIG_INDEX_3], 1) *
                max(h[T.Word.SIG_INDEX_4], 1) if h[T.Word.TYPE] == T.SIG_GROUP else 1)
    T.check_claim(name.obj.decode("latin-1"), h, samples, channels)


class _Failed(Exception):
    """A code that ends the read of one name of one shot."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


def _rank(code):
    """Orders codes by how bad they are: the package's own and the library's
    errors first, then warnings, notices, comments."""
    if code == 0:
        return 9
    if code < 0 and code in _MESSAGES:
        return 0
    return 1 + ((code >> 8) & 0xFF)


def _describe(code):
    if code in _MESSAGES:
        return _MESSAGES[code]
    return lib().line(code)


# ---- one shot ------------------------------------------------------------------------

class _ShotReader:
    """Reads the names of a request from one shot after another through the
    library's read family, into rows given to it or into arrays of its own."""

    def __init__(self, request):
        # An axis that travelled to a worker may arrive at any byte offset of
        # a message buffer; the library reads it as doubles in place.
        if request.axis is not None and not request.axis.flags.aligned:
            request = replace(request, axis=np.require(request.axis, np.float64, "CA"))
        self.r = request
        self.lib = lib()
        self.err = ctypes.c_int(0)
        self.leng = ctypes.c_int(0)
        self.words = (ctypes.c_int * _HEADER_WORDS)()
        self.htext = ctypes.create_string_buffer(b" " * 64)
        self.timetext = ctypes.create_string_buffer(b" " * 18)
        self.unit = ctypes.create_string_buffer(b" " * _UNIT_ROOM)
        self.ncal = ctypes.c_int(0)
        self.k = (ctypes.c_int(0), ctypes.c_int(0))
        self.trange = (ctypes.c_double(0), ctypes.c_double(0), ctypes.c_int(0), ctypes.c_int(0))
        self.units = {}
        self.refs = None  # per name the times a row may share, or None
        self.ref = None  # that of the name being read
        self.same = False  # whether the name just read has the reference times
        self.tscratch = np.empty(0, np.float64)
        self.channels = {n.label: (ctypes.c_int * 3)(*n.channel) for n in request.names
                         if n.channel}

    def unit_of(self, h):
        """The unit text of a name just read: the calibrated read's, or its
        header's unit code."""
        if self.r.calibrated:
            return _text(self.unit.raw)
        buf = ctypes.create_string_buffer(b" " * 12)
        self.lib.dddim(byref(ctypes.c_int(0)), h[T.Word.SIG_UNIT], buf)
        return _text(buf.value)

    def header(self, dia, obj):
        self.lib.ddobjhdr(byref(self.err), dia, obj, self.words, self.htext)
        if self.err.value:
            raise _Failed(self.err.value)
        return tuple(self.words)

    def window(self, dia, obj, n, tmin, tmax):
        """1-based samples k1, k2 nearest to tmin..tmax, cut to the time base."""
        if tmin is None and tmax is None:
            return 1, n
        tb, te, steps, pre = self.trange
        self.lib.dddtrange(byref(self.err), dia, obj, byref(tb), byref(te), byref(steps),
                           byref(pre))
        if self.err.value:
            raise _Failed(self.err.value)
        lo = tb.value if tmin is None else max(float(tmin), tb.value)
        hi = te.value if tmax is None else min(float(tmax), te.value)
        if lo > hi:  # outside the time base: the library says so
            lo = tb.value if tmin is None else float(tmin)
            hi = te.value if tmax is None else float(tmax)
        k1, k2 = self.k
        self.lib.dddtindex(byref(self.err), dia, obj, lo, hi, byref(k1), byref(k2))
        if self.err.value:
            raise _Failed(self.err.value)
        return k1.value, min(k2.value, n) if n else k2.value

    def times(self, dia, obj, k1, count, out):
        """Times of `count` samples from k1 into out (float64); NaN without a
        time base. Returns a code to note (0 when none)."""
        self.lib.ddtbase(byref(self.err), dia, obj, k1, k1 + count - 1, T.DOUBLE, count,
                         out.ctypes.data, byref(self.leng))
        code = self.err.value
        if code:
            out[:] = np.nan
            u = code & 0xFFFFFFFF
            if (u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF) == (
                    _PACK_READ, _DDTBASE, 0, _NO_TIMEBASE):
                return 0
        else:
            out[self.leng.value:] = np.nan
        return code

    def values(self, dia, name, h, k1, k2, dt, out):
        """Samples k1..k2 of a signal or channel into out (dtype dt); the
        number delivered and a code to note."""
        lib, err, count = self.lib, self.err, k2 - k1 + 1
        if dt is None:
            ut, dt = T.user_type(self.r.dtype, h[T.Word.SIG_FORMAT])
        else:
            ut = T.user_type(dt, h[T.Word.SIG_FORMAT])[0]
        ptr = out.ctypes.data
        ind = self.channels.get(name.label)
        if self.r.calibrated:
            fn = lib.ddcxsig if ind else lib.ddcsgnl
            args = (ind,) if ind else ()
            fn(byref(err), dia, name.obj, k1, k2, *args, ut, count, ptr, byref(self.leng),
               byref(self.ncal), self.unit)
        elif ind:
            lib.ddxtrsignal(byref(err), dia, name.obj, k1, k2, ind, ut, count, ptr,
                            byref(self.leng))
        else:
            lib.ddsignal(byref(err), dia, name.obj, k1, k2, ut, count, ptr, byref(self.leng))
        code = err.value
        if code and _rank(code) <= 1:
            raise _Failed(code)
        return min(self.leng.value, count), code

    def value_type(self, h):
        """The dtype a name's values are delivered in, from its header."""
        if self.r.calibrated:
            return T.user_type(np.float32 if self.r.dtype is None else self.r.dtype,
                               T.IEEE_FLOAT)[1]
        return T.user_type(self.r.dtype, h[T.Word.SIG_FORMAT])[1]

    def own_time(self, dia, name, h, row):
        """A name on its own time axis: (length, code, spill) where spill
        holds (values, times) when they did not fit into `row` (values, times)."""
        n = h[T.Word.SIG_INDEX_1]
        k1, k2 = self.window(dia, name.obj, n, self.r.tmin, self.r.tmax)
        _check_claim(name, h, k2)
        if h[T.Word.TYPE] == T.SIG_GROUP and name.channel is None:
            return self.group(dia, name, h, k1, k2)
        count = max(k2 - k1 + 1, 0)
        in_row = row is not None and count <= row[0].shape[0]
        if in_row:
            data, times = row[0][:count], row[1][:count]
        else:
            dt = self.value_type(h) if row is None else row[0].dtype
            data, times = np.empty(count, dt), np.empty(count, np.float64)
        got, code = self.values(dia, name, h, k1, k2, data.dtype, data) if count else (0, 0)
        ref = self.ref if in_row else None
        if ref is not None and got == len(ref):
            # Into a scratch row first: times like the reference's are only marked.
            if len(self.tscratch) < got:
                self.tscratch = np.empty(got, np.float64)
            scratch = self.tscratch[:got]
            tcode = self.times(dia, name.obj, k1, got, scratch)
            self.same = not tcode and np.array_equal(scratch, ref)
            if not self.same:
                times[:got] = scratch
        else:
            tcode = self.times(dia, name.obj, k1, got, times[:got]) if got else 0
        if not in_row:
            return got, code or tcode, (data[:got], times[:got])
        _pad(row[0], got)
        if not self.same:
            row[1][got:] = np.nan
        return got, code or tcode, None

    def group(self, dia, name, h, k1, k2):
        """Every channel of a signal group: data[k, i2(, i3(, i4))]."""
        count = max(k2 - k1 + 1, 0)
        dims = (max(h[T.Word.SIG_INDEX_2], 1), max(h[T.Word.SIG_INDEX_3], 1),
                max(h[T.Word.SIG_INDEX_4], 1))
        shown = max(1, *(i + 1 for i, d in enumerate(dims) if d > 1))
        dt = self.value_type(h)
        data = np.empty((max(count, 1),) + dims, dt, order="F")
        ut = T.user_type(dt, h[T.Word.SIG_FORMAT])[0]
        err = self.err
        if self.r.calibrated:
            self.lib.ddcsgrp(byref(err), dia, name.obj, k1, k2, ut, count, data.ctypes.data,
                             byref(self.leng), byref(self.ncal), self.unit)
        else:
            self.lib.ddsgroup(byref(err), dia, name.obj, k1, k2, ut, count, data.ctypes.data,
                              byref(self.leng))
        code = err.value
        if code and _rank(code) <= 1:
            raise _Failed(code)
        got = min(self.leng.value, count)
        times = np.empty(got, np.float64)
        tcode = self.times(dia, name.obj, k1, got, times) if got else 0
        data = data[(slice(0, got),) + (slice(None),) * shown + (0,) * (3 - shown)]
        return got, code or tcode, (data, times)

    def on_axis(self, dia, name, h, row):
        """A signal or channel resampled onto the request's common axis with
        the library's resampled read (calibrated) or its interpolation (raw
        values); NaN where the axis lies outside the signal's own times."""
        axis = self.r.axis
        if h[T.Word.TYPE] == T.SIG_GROUP and name.channel is None:
            raise _Failed(NOT_ON_AXIS)
        out = row if row is not None else np.empty(len(axis), np.float64)
        out[:] = np.nan
        tb, te, steps, pre = self.trange
        self.lib.dddtrange(byref(self.err), dia, name.obj, byref(tb), byref(te), byref(steps),
                           byref(pre))
        if self.err.value:
            raise _Failed(self.err.value)
        i0 = int(np.searchsorted(axis, tb.value, "left"))
        i1 = int(np.searchsorted(axis, te.value, "right"))
        if i0 >= i1:
            return len(axis), 0, None if row is not None else (out, None)
        n = h[T.Word.SIG_INDEX_1]
        k1, k2 = self.window(dia, name.obj, n, axis[i0], axis[i1 - 1])
        k1, k2 = max(k1 - 1, 1), min(k2 + 1, n)  # a sample beyond each end of the axis
        _check_claim(name, h, k2)
        count = k2 - k1 + 1
        htime = np.empty(count, np.float64)
        code = self.times(dia, name.obj, k1, count, htime)
        if code and _rank(code) <= 1:
            raise _Failed(code)
        hdata = np.empty(count, np.float64)
        lib, err = self.lib, self.err
        if self.r.calibrated:
            ind = self.channels.get(name.label, _NO_CHANNEL)
            hlen = ctypes.c_int(0)
            lib.dddrqdata(byref(err), dia, name.obj, k1, k2, ind, T.DOUBLE, count, 2,
                          out[i0:].ctypes.data, hdata.ctypes.data, axis[i0:].ctypes.data,
                          htime.ctypes.data, byref(hlen), i1 - i0, self.unit, len(name.obj),
                          _UNIT_ROOM)
            if err.value and _rank(err.value) <= 1:
                out[:] = np.nan
                raise _Failed(err.value)
            code = code or err.value
        else:
            got, rcode = self.values(dia, name, h, k1, k2, np.dtype(np.float64), hdata)
            lib.dddinterpol(htime.ctypes.data, hdata.ctypes.data, got, axis[i0:].ctypes.data,
                            out[i0:].ctypes.data, i1 - i0)
            code = code or rcode
        return len(axis), code, None if row is not None else (out, None)

    def shot(self, shot, rows):
        """Reads one shot: (status, message, edition, lengths, spills); rows[j]
        is where name j goes (None: arrays of its own, in spills)."""
        r, lib = self.r, self.lib
        nnames = len(r.names)
        if not FIRST_SHOT <= shot <= LAST_SHOT:
            # Shot 0 would wait for the next shot, and the library takes 32 bits.
            return BAD_SHOT, _MESSAGES[BAD_SHOT], -1, (-1,) * nnames, {}
        err, dia = ctypes.c_int(0), ctypes.c_int(0)
        lib.ddopen(byref(err), r.experiment, r.diagnostic, int(shot), r.edition, byref(dia),
                   self.timetext)
        if err.value:
            return err.value, _describe(err.value), -1, (-1,) * nnames, {}
        status, message, lengths, spills, same = 0, "", [-1] * nnames, {}, []
        try:
            try:
                edition = self.header(dia.value, r.diagnostic)[T.Word.DIAG_EDITION]
            except _Failed:
                edition = -1
            for j, name in enumerate(r.names):
                try:
                    h = self.header(dia.value, name.obj)
                    read = self.on_axis if r.axis is not None else self.own_time
                    self.ref = self.refs[j] if self.refs and rows else None
                    self.same = False
                    got, code, spill = read(dia.value, name, h, rows[j] if rows else None)
                    lengths[j] = got
                    if self.same:
                        same.append(j)
                    if name.label not in self.units:
                        self.units[name.label] = self.unit_of(h)
                    if spill is not None:
                        spills[j] = spill
                    text = None
                except _Failed as f:
                    code, text = f.code, None
                except Exception as exc:  # noqa: BLE001 (recorded, the other shots go on)
                    code, text = FAILED, f"{_MESSAGES[FAILED]}: {type(exc).__name__}: {exc}"
                if code and _rank(code) < _rank(status):
                    status, message = code, f"{name.label}: {text or _describe(code)}"
        finally:
            lib.ddclose(byref(ctypes.c_int(0)), dia.value)
        return status, message, edition, tuple(lengths), spills, tuple(same)


def _same_times(res):
    """The names whose times a result left to the reference (results made
    outside the reader have five fields)."""
    return res[5] if len(res) > 5 else ()


_NO_CHANNEL = (ctypes.c_int * 3)(0, 0, 0)


def _pad(row, got):
    if row.dtype.kind == "f":
        row[got:] = np.nan
    else:
        row[got:] = 0


# ---- the result's arrays ----------------------------------------------------------------

@dataclass
class _Layout:
    """Where each name's rows go: a dense array of `cap` samples per shot
    (1-D names), or None for names whose arrays are gathered per shot."""

    caps: list  # per name: samples per row, or None
    dtypes: list  # per name: numpy dtype of the values
    units: list
    # Per name the times of a whole row of the first shot read (own axes
    # only): rows of other shots with the same times are not written, only
    # marked, and the result's time coordinate shares one row when all do.
    times: list = None


def _rows_of(arrays, row, on_axis):
    """Per name the rows of one shot: the values on a common axis, (values,
    times) on the shot's own axis, or None."""
    if arrays is None:
        return None
    return [None if a is None else a[0][row] if on_axis else (a[0][row], a[1][row])
            for a in arrays]


def _read_rows(reader, shots, rows, arrays, layout=None):
    on_axis = reader.r.axis is not None
    reader.refs = None if layout is None or on_axis else layout.times
    return [reader.shot(shot, _rows_of(arrays, row, on_axis)) for shot, row in zip(shots, rows)]


def _block_arrays(layout, nrows, on_axis):
    return [None if cap is None else
            (np.empty((nrows, cap), dt),) + (() if on_axis else (np.empty((nrows, cap)),))
            for cap, dt in zip(layout.caps, layout.dtypes)]


def _shared_arrays(buf, layout, nrows, on_axis):
    """The arrays of _block_arrays laid out one after another in `buf` (with
    buf None: the bytes they need). A worker and the caller lay them out
    alike in the memory they share."""
    arrays, at = [], 0
    for cap, dt in zip(layout.caps, layout.dtypes):
        if cap is None:
            arrays.append(None)
            continue
        parts = []
        for dtype in (np.dtype(dt),) + (() if on_axis else (np.dtype(np.float64),)):
            at = -(-at // 64) * 64
            if buf is not None:
                parts.append(np.frombuffer(buf, dtype, nrows * cap, at).reshape(nrows, cap))
            at += nrows * cap * dtype.itemsize
        arrays.append(tuple(parts))
    return at if buf is None else arrays


def _block_bytes(layout, nrows, on_axis):
    return max(_shared_arrays(None, layout, nrows, on_axis), 1)


def _mapped_block(fd, layout, nrows, on_axis):
    """The arrays of a worker's block in the memory file `fd`."""
    import mmap
    buf = mmap.mmap(fd, _block_bytes(layout, nrows, on_axis))
    return _shared_arrays(buf, layout, nrows, on_axis)


def _read_block(request, layout, shots, arrays=None):
    """A group of shots read into arrays of its own (a Dask task; those of
    _block_arrays, or `arrays` of that form): (arrays, results), arrays[j]
    name j's rows (values, times) as in the result; the times None when
    every row has the reference times."""
    if arrays is None:
        arrays = _block_arrays(layout, len(shots), request.axis is not None)
    arrays = list(arrays)  # the caller's list stays as it is
    results = _read_rows(_ShotReader(request), shots, range(len(shots)), arrays, layout)
    for j, a in enumerate(arrays):
        if a is not None and len(a) > 1 and all(j in _same_times(r) for r in results):
            arrays[j] = (a[0], None)
    return arrays, results


# ---- the pool of worker processes ----------------------------------------------------------

def _serve(fd):
    """A worker process: reads the groups of shots it is sent into arrays in
    memory it shares with the caller, kept from one group to the next (their
    pages stay mapped), and sends each group's results; the caller takes the
    rows from the shared memory before it sends the next group. A new block
    goes to the caller (its memory file, and its rows) before the results
    that use it."""
    from multiprocessing import reduction
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent ends the run
    if os.environ.get("SFKIT_QUIET", "1") not in ("", "0"):
        # The library's progress lines of thousands of shots: their outcome
        # is recorded instead.
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.close(null)
    conn = multiprocessing.connection.Connection(fd)
    reader, layout, arrays = None, None, None
    while True:
        try:
            msg = conn.recv()
        except (EOFError, OSError):
            return
        if msg[0] == "run":
            _, env, request, layout = msg
            for k in [k for k in os.environ if k.startswith("SFKIT_") or k == "ddbhost"]:
                del os.environ[k]
            os.environ.update(env)
            reader, arrays = _ShotReader(request), None
            continue
        _, shots, rows = msg
        n = len(shots)
        if arrays is None or _block_rows(arrays) < n:
            on_axis = reader.r.axis is not None
            memfd = os.memfd_create("sfkit-rows", os.MFD_CLOEXEC)
            try:
                os.ftruncate(memfd, _block_bytes(layout, n, on_axis))
                arrays = _mapped_block(memfd, layout, n, on_axis)
                conn.send(("block", n))
                reduction.send_handle(conn, memfd, os.getppid())
            finally:
                os.close(memfd)
        mine = [None if a is None else tuple(part[:n] for part in a) for a in arrays]
        conn.send(_read_rows(reader, shots, range(n), mine, layout))


def _own_times(results, j):
    """The rows of a group whose times of name j travel (the others have the
    reference's)."""
    return [k for k, res in enumerate(results) if j not in _same_times(res)]


def _block_rows(arrays):
    return min((a[0].shape[0] for a in arrays if a is not None), default=1 << 62)


def _site_environment():
    """The caller's site settings for the workers; the library's progress
    lines ("Requesting shot ...") off unless the caller set SFKIT_QUIET."""
    env = {k: v for k, v in os.environ.items() if k.startswith("SFKIT_") or k == "ddbhost"}
    env.setdefault("SFKIT_QUIET", "1")
    return env


class _Worker:
    """A worker process of its own interpreter (nothing of the caller's
    program, threads or main module goes with it), talking over a socket."""

    def __init__(self):
        import socket
        import subprocess
        ours, theirs = socket.socketpair()
        package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [package] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
        code = f"from sfkit.many import _serve; _serve({theirs.fileno()})"
        self.proc = subprocess.Popen([sys.executable, "-c", code], pass_fds=[theirs.fileno()],
                                     env=env, stdin=subprocess.DEVNULL)
        theirs.close()
        self.conn = multiprocessing.connection.Connection(ours.detach())
        self.run = None  # the run it is set up for
        self.block = None  # the arrays of the memory it shares, as it laid them out

    def receive(self, layout, on_axis):
        """The next group's results, after the block they use when the
        worker made a new one."""
        from multiprocessing import reduction
        got = self.conn.recv()
        if isinstance(got, tuple) and got and got[0] == "block":
            try:
                fd = reduction.recv_handle(self.conn)
            except RuntimeError as e:  # something else than its memory file came
                raise EOFError(str(e)) from e
            try:
                self.block = _mapped_block(fd, layout, got[1], on_axis)
            finally:
                os.close(fd)
            got = self.conn.recv()
        return got

    def end(self, kill=False):
        self.conn.close()
        if kill:
            self.proc.kill()
        try:
            self.proc.wait(5)
        except Exception:
            self.proc.kill()
            self.proc.wait()


class _Pool:
    """Worker processes, each keeping its library state between runs."""

    def __init__(self, size):
        self.size = size
        self.slots = [_Worker() for _ in range(size)]

    def alive(self):
        return all(w.proc.poll() is None for w in self.slots)

    def close(self, kill=False):
        for w in self.slots:
            w.end(kill)
        self.slots = []

    def run(self, run_id, request, layout, blocks, tasks, done):
        """Hands out the tasks (shots, rows, attempt), receives each group's
        rows into blocks (the result's arrays, as _block_arrays makes them)
        and calls done(shots, rows, results) for each group read. A group
        whose worker ended is read again shot by shot; a shot whose worker
        ends again is WORKER_LOST."""
        env = _site_environment()
        queue = list(tasks)[::-1]
        held = {}  # slot number -> task
        while queue or held:
            for i, w in enumerate(self.slots):
                if i in held or not queue:
                    continue
                task = queue.pop()
                held[i] = task
                try:
                    if w.run != run_id:
                        w.conn.send(("run", env, request, layout))
                        w.run, w.block = run_id, None
                    w.conn.send(("task", task[0], task[1]))
                except OSError:
                    pass  # its end is seen below
            waiting = {self.slots[i].conn: i for i in held}
            for ready in multiprocessing.connection.wait(list(waiting)):
                i = waiting[ready]
                task = held.pop(i)
                w = self.slots[i]
                try:
                    got = w.receive(layout, request.axis is not None)
                    _receive_rows(w.block, blocks, task[1], got)
                except (EOFError, OSError):
                    got = None
                if got is not None:
                    done(task[0], task[1], got)
                    continue
                # The worker ended with the task it held.
                w = self.slots[i]
                w.end()
                self.slots[i] = _Worker()
                shots, rows, attempt = task
                if attempt == 1:
                    queue.extend(([s], [r], 2) for s, r in zip(shots, rows))
                else:
                    msg = f"{_MESSAGES[WORKER_LOST]} (exit code {w.proc.returncode})"
                    done(shots, rows, [(WORKER_LOST, msg, -1, None, {})] * len(shots))


def _receive_rows(shared, blocks, rows, results):
    """A group's rows from a worker's shared block into the result's arrays:
    the values of consecutive rows (the usual group) in one piece, then the
    times of the rows that do not have the reference's."""
    rows = list(rows)
    first, n = rows[0], len(rows)
    for j, a in enumerate(blocks):
        if a is None:
            continue
        values, theirs = a[0], shared[j]
        if rows == list(range(first, first + n)):
            values[first:first + n] = theirs[0][:n]
        else:
            values[rows] = theirs[0][:n]
        if len(a) > 1:
            for k in _own_times(results, j):
                a[1][rows[k]] = theirs[1][k]


_POOL = None


def _pool(size):
    global _POOL
    if _POOL is not None and (_POOL.size != size or not _POOL.alive()):
        _POOL.close(kill=True)
        _POOL = None
    if _POOL is None:
        _POOL = _Pool(size)
    return _POOL


@atexit.register
def _close_pool():
    global _POOL
    if _POOL is not None:
        _POOL.close()
        _POOL = None
# ---- planning and assembling the result ------------------------------------------------

_PROBES = 8  # shots read in the caller to learn the rows' sizes and types


def _plan(request, shots):
    """The layout of the result's rows, from the first readable shots (read
    in the calling process; their results are kept): (layout, {position in
    shots: result})."""
    n = len(request.names)
    on_axis = request.axis is not None
    reader = _ShotReader(request)
    caps, dtypes, probed = [None] * n, [None] * n, {}
    if on_axis:
        caps, dtypes = [len(request.axis)] * n, [np.dtype(np.float64)] * n
    for pos, shot in enumerate(shots[:_PROBES]):
        res = reader.shot(shot, None)
        probed[pos] = res
        for j, (data, _) in res[4].items():
            if caps[j] is None and data.ndim == 1:
                caps[j], dtypes[j] = len(data), data.dtype
        if all(c is not None for c in caps) and len(reader.units) == n:
            break
    units = [reader.units.get(name.label, "") for name in request.names]
    refs = [None] * n
    if not on_axis:
        for res in probed.values():
            for j, (data, times) in res[4].items():
                if refs[j] is None and data.ndim == 1 and len(times) == caps[j] and \
                        np.isfinite(times).all():
                    refs[j] = np.array(times, np.float64)
    return _Layout(caps, dtypes, units, refs), probed


def _fill_of(dtype):
    return np.nan if dtype.kind in "fc" else 0


def _exact_in_double(a):
    if a.dtype.kind not in "iu" or a.size == 0:
        return True
    if a.dtype.itemsize < 8:
        return True
    return int(np.abs(a).max()) < _EXACT_IN_DOUBLE if a.dtype.kind == "i" else \
        int(a.max()) < _EXACT_IN_DOUBLE


def _dense(nrows, block, lengths, spills, on_axis, same=None, ref=None):
    """One name's rows as dense arrays (values, times) padded with NaN: the
    rows written in place (block, or None) with the spilled ones placed, and
    the reference times `ref` in the rows marked `same`. When every row is
    marked, the times are one row seen by all (read-only, no memory per
    shot)."""
    shapes = [d.shape for d, _ in spills.values()]
    width = max([0 if block is None else block[0].shape[1]] + [s[0] for s in shapes])
    inner = tuple(max(s[i] for s in shapes) for i in range(1, max(len(s) for s in shapes))) \
        if shapes else ()
    if block is not None:
        dtype = block[0].dtype
    else:
        dtype = np.result_type(*[d.dtype for d, _ in spills.values()]) if spills else \
            np.dtype(np.float64)
    ragged = bool((lengths < width).any()) or any(s[1:] != inner for s in shapes)
    if ragged and dtype.kind in "iu":
        if all(_exact_in_double(d) for d, _ in spills.values()) and (
                block is None or _exact_in_double(block[0])):
            dtype = np.dtype(np.float64)
    if same is not None and ref is not None:
        for row, (_, t) in spills.items():  # rows read before the reference was known
            same[row] = t is not None and np.array_equal(t, ref)
    shared = (not on_axis and same is not None and ref is not None and bool(same.all()) and
              len(ref) == width)
    if block is not None and block[0].shape[1] == width and dtype == block[0].dtype:
        values = block[0]
        times = None if on_axis or shared else block[1]
    else:
        values = np.full((nrows, width) + inner, _fill_of(dtype), dtype)
        times = None if on_axis or shared else np.full((nrows, width), np.nan)
        if block is not None:
            cap = block[0].shape[1]
            values[:, :cap] = block[0]
            if times is not None:
                times[:, :cap] = block[1]
    if times is not None and same is not None and ref is not None and same.any():
        times[same, :len(ref)] = ref
    for row, (d, t) in spills.items():
        values[(row,) + tuple(slice(0, k) for k in d.shape)] = d
        if times is not None and t is not None:
            times[row, :len(t)] = t
            times[row, len(t):] = np.nan
    if shared:
        # Every row has the reference's times and all its samples.
        return values, np.broadcast_to(ref, (nrows, width))
    # Rows that failed, and what lies beyond each row's samples.
    fill = _fill_of(dtype)
    for row in np.nonzero(lengths < width)[0]:
        got = max(int(lengths[row]), 0)
        values[row, got:] = fill
        if times is not None:
            times[row, got:] = np.nan
    return values, times


def _dataset(request, shots, results, layout, blocks, extra_attrs):
    import xarray as xr

    nrows = len(shots)
    status = np.zeros(nrows, np.int32)
    edition = np.full(nrows, -1, np.int32)
    message = np.empty(nrows, object)
    lengths = np.full((nrows, len(request.names)), -1, np.int64)
    for row, res in results.items():
        status[row], message[row], edition[row] = res[0], res[1], res[2]
        if res[3] is not None:
            lengths[row] = res[3]
    data_vars = {"status": ("shot", status, {"description": "the library's code (0: read)"}),
                 "message": ("shot", message.astype(str)),
                 "edition": ("shot", edition, {"description": "edition read (-1: none)"})}
    coords = {"shot": ("shot", np.asarray(shots, np.int64))}
    on_axis = request.axis is not None
    if on_axis:
        coords["time"] = ("time", request.axis, {"units": "s"})
    for j, name in enumerate(request.names):
        spills = {row: res[4][j] for row, res in results.items() if res[4] and j in res[4]}
        same = np.zeros(nrows, bool)
        for row, res in results.items():
            same[row] = j in _same_times(res)
        ref = layout.times[j] if layout.times else None
        values, times = _dense(nrows, blocks[j], lengths[:, j], spills, on_axis, same, ref)
        attrs = {"units": layout.units[j], "object": name.obj.decode("latin-1")}
        if on_axis:
            data_vars[name.label] = (("shot", "time"), values, attrs)
            continue
        sample = f"{name.label}_sample"
        dims = ("shot", sample) + tuple(f"{name.label}_i{k + 2}" for k in range(values.ndim - 2))
        data_vars[name.label] = (dims, values, attrs)
        coords[f"{name.label}_time"] = (("shot", sample), times, {"units": "s"})
    attrs = {"experiment": request.experiment.decode("latin-1"),
             "diagnostic": request.diagnostic.decode("latin-1"),
             "edition_asked": request.edition, "calibrated": int(request.calibrated)}
    attrs.update(extra_attrs)
    return xr.Dataset(data_vars, coords, attrs)


# ---- the call ----------------------------------------------------------------------------

def _quiet_reads():
    """The library's progress lines off while this process reads many shots,
    unless the caller chose with SFKIT_QUIET."""
    return contextlib.nullcontext() if "SFKIT_QUIET" in os.environ else _lines.quiet(True)


def _shot_list(shots):
    """The shots in the order given, each once, and those given more than once."""
    unique, seen, twice = [], set(), []
    for s in np.asarray(shots, dtype=object).ravel() if not isinstance(shots, range) else shots:
        if isinstance(s, (bool, np.bool_)) or not isinstance(s, (int, np.integer)):
            if isinstance(s, (float, np.floating)) and float(s).is_integer():
                s = int(s)
            else:
                raise TypeError(f"a shot is an integer, not {s!r}")
        s = int(s)
        if not -2 ** 63 <= s < 2 ** 63:
            raise OverflowError(f"shot {s} does not fit a 64-bit integer")
        if s in seen:
            twice.append(s)
            continue
        seen.add(s)
        unique.append(s)
    return unique, sorted(set(twice))


def _common_axis(request, shots, timebase):
    """The common times: an array given, or the time base `timebase` (an
    object of the diagnostic, or one a signal relates to) of the first shot
    that has it, within tmin..tmax."""
    if not isinstance(timebase, str):
        axis = np.array(timebase, dtype=np.float64).ravel()
        if axis.size > 1 and not (np.diff(axis) > 0).all():
            raise errors.UsageError(0, "", "sfkit", "timebase: times must be increasing")
        source = "given"
    else:
        from .reader import Shotfile
        axis, source = None, None
        for shot in shots:
            if not FIRST_SHOT <= shot <= LAST_SHOT:
                continue
            try:
                with Shotfile(request.experiment.decode("latin-1"),
                              request.diagnostic.decode("latin-1"), shot, request.edition,
                              quiet=True) as sf:
                    axis = np.asarray(sf.timebase(timebase).data, np.float64)
                    source = f"{timebase} of shot {shot}"
                    break
            except errors.Error:
                continue
        if axis is None:
            raise errors.UsageError(0, "", "sfkit",
                                    f"timebase {timebase!r}: no shot of the list has it")
    keep = np.ones(axis.size, bool)
    if request.tmin is not None:
        keep &= axis >= float(request.tmin)
    if request.tmax is not None:
        keep &= axis <= float(request.tmax)
    return np.ascontiguousarray(axis[keep]), source


def _progress_bar(progress, total):
    """A tqdm bar on a terminal or in Jupyter (progress=None), always
    (True) or never (False)."""
    if progress is False or (progress is None and not _interactive()):
        return None
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="shot", desc="read_many", leave=False)


def _interactive():
    try:
        shell = get_ipython().__class__.__name__  # noqa: F821 (Jupyter's)
        if shell == "ZMQInteractiveShell":
            return True
    except NameError:
        pass
    return sys.stderr is not None and sys.stderr.isatty()


def _chunks(positions, shots, size):
    return [([shots[p] for p in positions[i:i + size]], positions[i:i + size], 1)
            for i in range(0, len(positions), size)]


def read_many(exp, diag, shots, names, *, edition=0, tmin=None, tmax=None, calibrated=False,
              dtype=None, timebase=None, workers=None, client=None, lazy=False, progress=None):
    """Reads signals (or group channels "NAME:I", I from 0, or whole groups)
    of diagnostic `diag` of experiment `exp` from many shots into one
    xarray.Dataset with a `shot` dimension (the shots in the order given,
    each once; those given more than once are listed in the attribute
    `duplicates`).

    Per shot: `status` (0, or the library's code of the most severe failure
    or warning met; negative for BAD_SHOT, WORKER_LOST, NO_WORKERS,
    NOT_ON_AXIS), `message` (the library's report, with the name) and
    `edition` (the edition read, -1 when none). A shot or name that cannot
    be read leaves NaN in its place and never stops the others.

    Without `timebase` each name NAME has its own axis: NAME(shot,
    NAME_sample) with the coordinate NAME_time(shot, NAME_sample) in
    seconds, padded with NaN (integers become float64 when they need
    padding). With `timebase` (an object of the diagnostic, whose times in
    the first shot that has it are taken, or an array of times) every name
    is resampled onto that common axis: NAME(shot, time) in float64,
    calibrated through the library's resampled read when calibrated=True,
    else interpolated by the library; NaN where the axis lies outside a
    shot's own times. tmin, tmax (seconds) cut the samples or the axis.

    workers: readers (default: the machine's cores; 1 reads in this
    process): processes of the local pool for shots of less than 1 MiB,
    threads of this process for larger ones. Shots whose times are those
    of the first shot read share one row of times (a read-only view when
    all do). client: a dask.distributed.Client whose workers
    read the shots instead (their rows come straight from the workers
    unless the client was made with direct_to_workers=False); lazy=True
    returns a Dataset of dask arrays, one chunk per group of shots, read
    when computed. progress: a tqdm bar (None: only on a terminal or in
    Jupyter)."""
    unique, duplicates = _shot_list(shots)
    labels = [names] if isinstance(names, str) else list(names)
    if not labels:
        raise errors.UsageError(0, "", "sfkit", "read_many: no signal named")
    parsed = tuple(_parse_name(n) for n in labels)
    if len({n.label for n in parsed}) != len(parsed):
        raise errors.UsageError(0, "", "sfkit", "read_many: a name is given twice")
    dt = None if dtype is None else np.dtype(dtype)
    request = _Request(_name(str(exp).upper()), _name(str(diag).upper()), int(edition), parsed,
                       tmin, tmax, bool(calibrated), dt, None)
    attrs = {"duplicates": duplicates}
    if timebase is not None:
        axis, source = _common_axis(request, unique, timebase)
        request = _Request(*[getattr(request, f) for f in request.__dataclass_fields__][:-1],
                           axis)
        attrs["timebase"] = source
    if lazy:
        return _lazy_dataset(request, unique, client, attrs)
    with _quiet_reads():
        layout, results = _plan(request, unique)
    rest = [p for p in range(len(unique)) if p not in results]
    nworkers = int(workers) if workers else (len(os.sched_getaffinity(0))
                                             if hasattr(os, "sched_getaffinity") else
                                             os.cpu_count() or 1)
    size = max(1, min(256, -(-len(rest) // max(4 * nworkers, 1))))
    bar = _progress_bar(progress, len(unique))
    if bar is not None:
        bar.update(len(results))

    def done(_shots, rows, got):
        for row, res in zip(rows, got):
            results[row] = res
        if bar is not None:
            bar.update(len(rows))

    try:
        on_axis = request.axis is not None
        if client is not None:
            blocks = _block_arrays(layout, len(unique), on_axis)
            _run_dask(client, request, layout, _chunks(rest, unique, size), blocks, done)
        elif nworkers <= 1 or len(rest) <= nworkers:
            blocks = _block_arrays(layout, len(unique), on_axis)
            reader = _ShotReader(request)
            with _quiet_reads():
                for chunk in _chunks(rest, unique, size):
                    done(chunk[0], chunk[1],
                         _read_rows(reader, chunk[0], chunk[1], blocks, layout))
        elif _row_bytes(layout, on_axis) >= _THREADS_FROM_BYTES:
            blocks = _block_arrays(layout, len(unique), on_axis)
            with _quiet_reads():
                _run_threads(nworkers, request, layout, _chunks(rest, unique, size), blocks,
                             done)
        else:
            blocks = _run_pool(nworkers, len(unique), request, layout,
                               _chunks(rest, unique, size), done)
    finally:
        if bar is not None:
            bar.close()
    return _dataset(request, unique, results, layout, blocks, attrs)


_RUNS = iter(range(1, 1 << 62))

# From this many bytes per shot the library's transfers outweigh the Python
# share of reading a shot: threads of this process, whose library calls run
# in parallel, then beat worker processes, which must send the bytes on.
_THREADS_FROM_BYTES = 1 << 20


def _row_bytes(layout, on_axis):
    """Bytes of one shot's rows; 0 when a name has no fixed row."""
    if any(cap is None for cap in layout.caps):
        return 0
    return sum(cap * (dt.itemsize + (0 if on_axis else 8))
               for cap, dt in zip(layout.caps, layout.dtypes))


def _run_threads(nworkers, request, layout, tasks, blocks, done):
    """The groups of shots read by threads of this process straight into the
    result's rows (ctypes lets go of the interpreter's lock during each
    library call). Ctrl-C lets the groups being read end and starts none."""
    import concurrent.futures
    import threading

    stop, local = threading.Event(), threading.local()

    def read(task):
        if stop.is_set():
            return None
        if getattr(local, "reader", None) is None:
            local.reader = _ShotReader(request)
        return _read_rows(local.reader, task[0], task[1], blocks, layout)

    with concurrent.futures.ThreadPoolExecutor(nworkers, "sfkit-read") as pool:
        futures = {pool.submit(read, task): task for task in tasks}
        try:
            for fut in concurrent.futures.as_completed(futures):
                task = futures[fut]
                done(task[0], task[1], fut.result())
        except BaseException:
            stop.set()
            for fut in futures:
                fut.cancel()
            raise


def _run_pool(nworkers, nrows, request, layout, tasks, done):
    global _POOL
    blocks = _block_arrays(layout, nrows, request.axis is not None)
    try:
        _pool(nworkers).run(next(_RUNS), request, layout, blocks, tasks, done)
    except BaseException:
        # Ctrl-C (or any failure here): the workers are ended, not left reading.
        if _POOL is not None:
            _POOL.close(kill=True)
            _POOL = None
        raise
    return blocks


# ---- Dask ----------------------------------------------------------------------------------

_NO_WORKER_GRACE = 30.0  # seconds a cluster may be without workers before shots are given up


def _dask_block(request, layout, shots):
    """A Dask task: a group of shots read by a worker, (arrays, results) as
    _read_block gives them, in the form a message carries as it is."""
    arrays = _spare_arrays(layout, len(shots), request.axis is not None)
    return _as_is(_read_block(request, layout, shots, arrays))


# A worker's blocks of its earlier tasks, taken again by a task of the same
# shape once no result holds them any more: fresh memory costs a page fault
# (and the zeroing of a page) per page written, about a sixth of a worker's
# time for rows of 40 kB. Few and small enough to be kept between calls.
_SPARE = []  # (shape, arrays)
_SPARE_COUNT, _SPARE_BYTES = 4, 128 << 20


def _spare_arrays(layout, nrows, on_axis):
    key = (nrows, on_axis, tuple(layout.caps), tuple(dt.str for dt in layout.dtypes))
    free = [e for e in _SPARE if _unheld(e[1])]
    for e in free:
        if e[0] == key:
            return e[1]
    gone = {id(e) for e in free}  # of other shapes: let go
    _SPARE[:] = [e for e in _SPARE if id(e) not in gone]
    arrays = _block_arrays(layout, nrows, on_axis)
    size = sum(x.nbytes for a in arrays if a is not None for x in a)
    if len(_SPARE) < _SPARE_COUNT and size * (len(_SPARE) + 1) <= _SPARE_BYTES:
        _SPARE.append((key, arrays))
    return arrays


def _unheld(arrays):
    """Whether nothing but the spare list refers to these arrays (the
    references counted: the tuple, the loop's name, the call's argument)."""
    return all(sys.getrefcount(x) <= 3 for a in arrays if a is not None for x in a)


_AS_IS = []  # the class of _as_is, made on first use (Dask is imported only then)


def _as_is(value):
    """A task's result already in the form of a part of a message: pickled,
    the rows' bytes out of band, sent as they are. Dask compresses the parts
    of a result (lz4 by default) unless they come in this form: rows of
    measured values hardly shrink, and rows that do cost the worker more to
    compress and the caller more to expand than the network saves. Only
    these results travel so; the Dask configuration, and with it every other
    message, is left as it is. The caller receives the value itself."""
    from distributed.protocol import Serialized, serialize

    if not _AS_IS:
        from dask.sizeof import sizeof

        class AsIs(Serialized):
            """A result held by a worker in the form of a message's part."""

        # The worker's memory accounting counts the rows' bytes.
        sizeof.register(AsIs)(lambda x: sum(memoryview(f).nbytes for f in x.frames))
        _AS_IS.append(AsIs)
    header, frames = serialize(value, serializers=("pickle",), iterate_collection=False,
                               context={"pickle-protocol": 5})
    header["compression"] = (False,) * len(frames)  # Dask's mark of frames not to compress
    return _AS_IS[0](header, frames)


def _received(value):
    """A task's result as gathered: a result the caller takes from a worker
    of its own process without a message is still in the form of one."""
    if type(value) is tuple:
        return value
    from distributed.protocol import Serialized, deserialize

    return deserialize(value.header, value.frames) if isinstance(value, Serialized) else value


def _run_dask(client, request, layout, tasks, blocks, done):
    """The groups of shots as tasks of the cluster. The rows of a finished
    task are fetched straight from its worker (unless the client was made
    with direct_to_workers=False) by a thread of this process that copies
    them into the result's, while the next ones are read and sent. A group
    whose worker was lost (after the scheduler's own retries) is read again
    shot by shot; a shot lost again is WORKER_LOST; shots left when the
    cluster has had no worker for a while are NO_WORKERS."""
    import concurrent.futures
    import queue
    import time

    from concurrent.futures import CancelledError

    try:
        from distributed.scheduler import KilledWorker
    except ImportError:  # pragma: no cover
        KilledWorker = Exception

    if not tasks:  # every shot was read by the planning
        return

    def no_workers(task):
        shots, rows, _attempt = task
        done(shots, rows, [(NO_WORKERS, _MESSAGES[NO_WORKERS], -1, None, {})] * len(shots))

    # Sent to every worker once, not with each task (a common axis or the
    # reference times may be megabytes).
    # Keys of their own: a scatter of equal data would share the key of an
    # earlier call's, which the scheduler may be forgetting right now.
    try:
        shared = client.scatter([request, layout], broadcast=True, hash=False)
    except TimeoutError:
        # A cluster without a worker to hold them: the shots are recorded,
        # not lost to an exception.
        if client.scheduler_info().get("workers"):
            raise
        for task in tasks:
            no_workers(task)
        return
    # Through the scheduler every byte would be received and sent once more.
    direct = client.direct_to_workers is not False
    # Tasks and fetches that ended, in the order they did: each is looked
    # at once (a wait on all the tasks left, after each one, costs the
    # square of their number).
    ended = queue.Queue()
    pending = {}  # tasks of the cluster -> (shots, rows, attempt)
    fetching = {}  # fetches under way -> ((shots, rows, attempt), task of the cluster)

    def track(futures, tasks):
        for fut, task in zip(futures, tasks):
            pending[fut] = task
            fut.add_done_callback(ended.put)

    def fetch(fut, rows):
        arrays, results = _received(client.gather(fut, direct=direct))
        for j, a in enumerate(arrays):
            if a is None:
                continue
            for whole, part in zip(blocks[j], a if isinstance(a, tuple) else (a,)):
                if part is not None:
                    _put_rows(whole, rows, part)
        return results

    def failed(task, exc):
        shots, rows, attempt = task
        if attempt == 1:
            again = [([s], [r], 2) for s, r in zip(shots, rows)]
            track([client.submit(_dask_block, shared[0], shared[1], t[0], pure=False)
                   for t in again], again)
        else:
            msg = f"{_MESSAGES[WORKER_LOST]} ({type(exc).__name__})"
            done(shots, rows, [(WORKER_LOST, msg, -1, None, {})] * len(shots))

    lost = (KilledWorker, CancelledError, OSError)
    empty_since = None
    # Two: one waits for a group's bytes while the other copies the last.
    fetchers = concurrent.futures.ThreadPoolExecutor(2, "sfkit-fetch")
    try:
        # One call for all: each call of submit also records the caller's code.
        track(client.map(_dask_block, *zip(*[(shared[0], shared[1], t[0]) for t in tasks]),
                         pure=False), tasks)
        while pending or fetching:
            try:
                fut = ended.get(timeout=1.0)
            except queue.Empty:
                fut = None
            if isinstance(fut, concurrent.futures.Future):
                empty_since = None
                task = fetching.pop(fut)[0]
                try:
                    results = fut.result()
                except lost as exc:
                    failed(task, exc)
                    continue
                done(task[0], task[1], results)
            elif fut is not None:
                empty_since = None
                task = pending.pop(fut, None)
                if task is None:  # given up (NO_WORKERS) and then cancelled
                    continue
                if fut.status in ("error", "cancelled"):
                    try:
                        fut.result()  # the task's own failure, raised as it is
                    except lost as exc:
                        failed(task, exc)
                    continue
                # Finished, or its result lost with its worker and computed
                # again: the fetch waits for it.
                got = fetchers.submit(fetch, fut, task[1])
                fetching[got] = (task, fut)
                got.add_done_callback(ended.put)
            elif client.scheduler_info().get("workers"):
                empty_since = None
            elif empty_since is None:
                empty_since = time.monotonic()
            elif time.monotonic() - empty_since > _NO_WORKER_GRACE:
                # Also a fetch waiting for a task whose result was lost.
                client.cancel(list(pending) + [f for _, f in fetching.values()])
                for task in list(pending.values()) + [t for t, _ in fetching.values()]:
                    no_workers(task)
                pending, fetching = {}, {}
    except BaseException:
        client.cancel(list(pending) + [f for _, f in fetching.values()])
        raise
    finally:
        fetchers.shutdown(wait=True, cancel_futures=True)


def _put_rows(whole, rows, part):
    """A group's rows into the result's array: consecutive rows (the usual
    group) as one copy of a slice, not row by row."""
    first = rows[0]
    if list(rows) == list(range(first, first + len(rows))):
        whole[first:first + len(rows)] = part
    else:
        whole[rows] = part


def _plan_lazy(request, shots):
    """Per shot and name the samples a read gives (from the headers and the
    time window), -1 when the name cannot be read; the dtypes of the names."""
    reader = _ShotReader(request)
    lib = reader.lib
    out = np.full((len(shots), len(request.names)), -1, np.int64)
    kinds = {}
    for i, shot in enumerate(shots):
        if not FIRST_SHOT <= shot <= LAST_SHOT:
            continue
        err, dia = ctypes.c_int(0), ctypes.c_int(0)
        lib.ddopen(byref(err), request.experiment, request.diagnostic, int(shot),
                   request.edition, byref(dia), reader.timetext)
        if err.value:
            continue
        try:
            for j, name in enumerate(request.names):
                try:
                    h = reader.header(dia.value, name.obj)
                    k1, k2 = reader.window(dia.value, name.obj, h[T.Word.SIG_INDEX_1], request.tmin,
                                           request.tmax)
                    # Columns are as wide as the widest claim: only what
                    # the file holds counts (the read records the refusal).
                    _check_claim(name, h, k2)
                except (_Failed, errors.Error):
                    continue
                out[i, j] = max(k2 - k1 + 1, 0)
                if j not in kinds:
                    whole = h[T.Word.TYPE] == T.SIG_GROUP and name.channel is None
                    kinds[j] = (whole, reader.value_type(h).str, reader.unit_of(h))
        finally:
            lib.ddclose(byref(ctypes.c_int(0)), dia.value)
    return out, kinds


def _lazy_block(request, layout, shots):
    """A lazy chunk: the dense arrays of a group of shots, a row that no
    longer fits its planned width recorded as CHANGED."""
    arrays, results = _read_block(request, layout, shots)
    n = len(shots)
    status = np.array([r[0] for r in results], np.int32)
    message = np.array([r[1] for r in results], object)
    edition = np.array([r[2] for r in results], np.int32)
    out = []
    for j, a in enumerate(arrays):
        values = a[0] if isinstance(a, tuple) else a
        times = a[1] if isinstance(a, tuple) and len(a) > 1 else None
        for i, res in enumerate(results):
            got = -1 if res[3] is None else res[3][j]
            if res[4] and j in res[4]:  # more samples than planned
                got = -1
                if _rank(CHANGED) < _rank(status[i]):
                    status[i], message[i] = CHANGED, f"{request.names[j].label}: " \
                                                      f"{_MESSAGES[CHANGED]}"
            if got < values.shape[1]:
                values[i, max(got, 0):] = _fill_of(values.dtype)
                if times is not None:
                    times[i, max(got, 0):] = np.nan
        out.append((values, times))
    return status, message, edition, out, n


def _lazy_dataset(request, shots, client, attrs):
    import dask
    import dask.array as da
    import xarray as xr

    on_axis = request.axis is not None
    nnames = len(request.names)
    size = max(1, min(256, -(-len(shots) // 64)))
    groups = [shots[i:i + size] for i in range(0, len(shots), size)]
    if on_axis:
        layout = _Layout([len(request.axis)] * nnames, [np.dtype(np.float64)] * nnames,
                         [""] * nnames)
    else:
        if client is not None:
            planned = client.gather(client.map(_plan_lazy, [request] * len(groups), groups,
                                               pure=False))
        else:
            planned = [_plan_lazy(request, g) for g in groups]
        lengths = np.vstack([p[0] for p in planned]) if planned else np.zeros((0, nnames))
        kinds = {}
        for p in planned:
            for j, k in p[1].items():
                kinds.setdefault(j, k)
        caps, dtypes, units = [], [], []
        for j, name in enumerate(request.names):
            whole, dt, unit = kinds.get(j, (False, "<f8", ""))
            if whole:
                raise errors.UsageError(0, "", "sfkit", f"lazy reads take signals and channels "
                                                        f"(NAME:I), not the group {name.label}")
            dt = np.dtype(dt)
            col = lengths[:, j] if lengths.size else np.zeros(0)
            cap = int(col.max()) if col.size and col.max() > 0 else 0
            if dt.kind in "iu" and (col.size == 0 or (col != cap).any()):
                dt = np.dtype(np.float64)  # NaN where a shot has fewer samples or none
            caps.append(cap)
            dtypes.append(dt)
            units.append(unit)
        layout = _Layout(caps, dtypes, units)
    pieces = [dask.delayed(_lazy_block, pure=True)(request, layout, g) for g in groups]

    def column(getter, shape_of, dtype):
        parts = [da.from_delayed(dask.delayed(getter)(p), shape=shape_of(len(g)), dtype=dtype)
                 for p, g in zip(pieces, groups)]
        return da.concatenate(parts) if parts else np.zeros(shape_of(0), dtype)

    data_vars = {
        "status": ("shot", column(lambda p: p[0], lambda n: (n,), np.int32)),
        "message": ("shot", column(lambda p: p[1], lambda n: (n,), object)),
        "edition": ("shot", column(lambda p: p[2], lambda n: (n,), np.int32)),
    }
    coords = {"shot": ("shot", np.asarray(shots, np.int64))}
    if on_axis:
        coords["time"] = ("time", request.axis, {"units": "s"})
    for j, name in enumerate(request.names):
        cap, dt = layout.caps[j], layout.dtypes[j]
        values = column(lambda p, j=j: p[3][j][0], lambda n, c=cap: (n, c), dt)
        attrs_j = {"units": layout.units[j], "object": name.obj.decode("latin-1")}
        if on_axis:
            data_vars[name.label] = (("shot", "time"), values, attrs_j)
            continue
        sample = f"{name.label}_sample"
        data_vars[name.label] = (("shot", sample), values, attrs_j)
        times = column(lambda p, j=j: p[3][j][1], lambda n, c=cap: (n, c), np.float64)
        coords[f"{name.label}_time"] = (("shot", sample), times, {"units": "s"})
    attrs = dict(attrs, experiment=request.experiment.decode("latin-1"),
                 diagnostic=request.diagnostic.decode("latin-1"),
                 edition_asked=request.edition, calibrated=int(request.calibrated))
    return xr.Dataset(data_vars, coords, attrs)
