"""Writing shotfiles: a new edition created from the diagnostic's header
template, filled from numpy arrays, and closed (or, after an exception,
abandoned so that no new edition becomes visible)."""

import ctypes
import os
import threading
import warnings
from typing import Optional

import numpy as np

from . import _types as T
from . import errors
from ._lib import lib
from .reader import _name, _ptr, _text


_CLONE_FS = 0x200
_libc = ctypes.CDLL(None, use_errno=True)


def _in_folder(path, call):
    """call() with `path` as the working folder of the calling thread only:
    the library reads the header template from the working folder, and the
    process's other threads must not see it change. A thread of its own
    that has unshared its file-system attributes goes there, makes the call
    and ends."""
    if path is None:
        return call()
    path = os.fspath(path)
    if not os.path.isdir(path):
        raise errors.UsageError(0, "", "sfkit", f"template folder {path!r} does not exist")
    outcome = {}

    def run():
        try:
            if _libc.unshare(_CLONE_FS) != 0:
                raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
            os.chdir(path)
            outcome["value"] = call()
        except BaseException as exc:  # handed to the caller's thread
            outcome["error"] = exc

    worker = threading.Thread(target=run, name="sfkit-template")
    worker.start()
    worker.join()
    if "error" in outcome:
        exc = outcome["error"]
        if isinstance(exc, OSError) and not isinstance(exc, errors.Error):
            raise errors.UsageError(0, "", "sfkit",
                                    f"template folder {path!r}: {exc.strerror}") from exc
        raise exc
    return outcome["value"]


class RegistrationWarning(errors.LibraryWarning):
    """A closed edition that the shotfile database did not register: the
    edition is written, closed and visible to readers; .edition is its number
    and .error the database's error. Writer.register() (or sfkit.register())
    repeats the registration."""

    def __init__(self, edition, error):
        self.edition = edition
        super().__init__(error)

    def __str__(self):
        return (f"edition {self.edition} is closed, but its registration with the database "
                f"failed: {self.error}")


def register(experiment: str, diagnostic: str, shot: int, edition: int,
             timeout: int = -1) -> None:
    """Registers a closed edition with the shotfile database (what a locked
    close does), e.g. after the database was not reachable at the close.
    Raises the database's error."""
    library = lib()
    fn = getattr(library.dll, "ddb_insert_", None)
    if fn is None:
        raise errors.UsageError(0, "", "sfkit", "this libsfkit has no database client")
    exp, diag = _name(str(experiment).upper()), _name(str(diagnostic).upper())
    err = ctypes.c_int(0)
    lines = ctypes.c_int(_REGISTRATION_LINES)
    answer = ctypes.create_string_buffer(_REGISTRATION_LINE * _REGISTRATION_LINES)
    fn(ctypes.byref(err), exp, diag, ctypes.byref(ctypes.c_int(int(shot))),
       ctypes.byref(ctypes.c_int(int(edition))), ctypes.byref(ctypes.c_int(int(timeout))),
       answer, ctypes.byref(lines), ctypes.c_int(len(exp)), ctypes.c_int(len(diag)),
       ctypes.c_int(_REGISTRATION_LINE))
    errors.check(err.value, f"registration of {str(experiment).upper()}:"
                            f"{str(diagnostic).upper()} {shot}({edition})")


# The answer room of a registration: lines of 41 bytes, as the close asks.
_REGISTRATION_LINE, _REGISTRATION_LINES = 41, 64
_DATABASE_PACK = 24


def _ints(values):
    return (ctypes.c_int * len(values))(*values)


class Writer:
    """A shotfile open for writing; use it as a context manager or call
    close() (or discard())."""

    def __init__(self, experiment: str, diagnostic: str, shot: int, edition: int = -1,
                 mode: str = "NEW", template_dir: Optional[str] = None,
                 disposition: str = "LOCK", space: str = "MAXSPACE"):
        self._lib = lib()
        self._diaref = 0
        self.experiment = str(experiment).upper()
        self.diagnostic = str(diagnostic).upper()
        self.shot = int(shot)
        self.disposition = disposition
        self.space = space
        err, dia, ed = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(int(edition))
        timetext = ctypes.create_string_buffer(b" " * 18)
        self.registration_error: Optional[errors.Error] = None
        exp_b, diag_b, mode_b = _name(experiment), _name(diagnostic), _name(mode)
        _in_folder(template_dir, lambda: self._lib.wwopen(
            ctypes.byref(err), exp_b, diag_b, self.shot, mode_b, ctypes.byref(ed),
            ctypes.byref(dia), timetext))
        errors.check(err.value, f"create {self.experiment}:{self.diagnostic} {shot}")
        self._diaref = dia.value
        self.edition = ed.value
        self.created_text = _text(timetext.value)

    # ---- life -------------------------------------------------------------------

    def __str__(self):
        return f"{self.experiment}:{self.diagnostic} {self.shot}({self.edition})"

    def __repr__(self):
        return f"<sfkit.Writer {self}{' closed' if self.closed else ''}>"

    @property
    def closed(self) -> bool:
        return self._diaref == 0

    def _wwclose(self, disposition, space):
        err = ctypes.c_int(0)
        self._lib.wwclose(ctypes.byref(err), self._diaref, _name(disposition), _name(space))
        if self._diaref and self._lib.ww_get_sfid(self._diaref) == -1:
            self._diaref = 0
        return err.value

    def close(self, disposition: Optional[str] = None,
              space: Optional[str] = None) -> Optional[int]:
        """Completes the file: "LOCK" (default) makes it the newest closed
        edition and registers it, "NODDB" without registering, "WORK" keeps
        it as the work edition, "PURGE" abandons it; space "MAXSPACE" or
        "COMPRESS". Returns the edition's number (None for "PURGE").

        When the edition was closed but the database did not register it,
        the close did its work: it returns the edition's number and issues a
        RegistrationWarning with the database's error (also kept in
        .registration_error); register() repeats the registration. Closing a
        closed writer does nothing."""
        if self.closed:
            return None
        disp = (disposition or self.disposition).upper()
        code = self._wwclose(disp, space or self.space)
        if code and not self.closed:
            # A failed compaction keeps the handle: abandon the edition.
            self._wwclose("PURGE", "MAXSPACE")
            self._diaref = 0
        if code and (code >> 24) & 0xFF == _DATABASE_PACK and disp.startswith("LOCK"):
            # Step after step the close made the edition closed, then asked
            # the database: only the registration failed.
            self.registration_error = errors.from_code(code, f"registration of {self}")
            warnings.warn(RegistrationWarning(self.edition, self.registration_error),
                          stacklevel=errors.caller_level())
            return self.edition
        errors.check(code, f"close {self}")
        return None if disp.startswith("PURGE") else self.edition

    def register(self, timeout: int = -1) -> None:
        """Repeats the database registration of this closed edition (after a
        close that warned with RegistrationWarning)."""
        register(self.experiment, self.diagnostic, self.shot, self.edition, timeout)
        self.registration_error = None

    def discard(self) -> None:
        """Abandons the edition: nothing of it becomes visible to readers."""
        if not self.closed:
            code = self._wwclose("PURGE", "MAXSPACE")
            self._diaref = 0
            errors.check(code, f"discard {self}")

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self.close()
        else:
            try:
                self.discard()
            except errors.Error as inner:
                if hasattr(exc, "add_note"):
                    exc.add_note(f"discarding the edition failed too: {inner}")
        return False

    def __del__(self):
        try:
            if self._diaref:
                self._wwclose("PURGE", "MAXSPACE")
                self._diaref = 0
        except Exception:
            pass

    def _check(self, code, what):
        errors.check(code, f"{what} of {self}")

    # ---- objects ------------------------------------------------------------------

    def _oinfo(self, name):
        """(code, (object type, format, length, items, sizes)) of an object."""
        err, typ, fmt = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_short(0)
        length, items, sizes = ctypes.c_int(0), ctypes.c_int(0), (ctypes.c_int * 3)()
        self._lib.wwoinfo(ctypes.byref(err), self._diaref, _name(name), ctypes.byref(typ),
                          ctypes.byref(fmt), ctypes.byref(length), ctypes.byref(items), sizes)
        return err.value, (typ.value, fmt.value & 0xFFFF, length.value, items.value, tuple(sizes))

    def info(self, name: str) -> tuple:
        """(object type, format, length, items, sizes) of an object of the file."""
        code, info = self._oinfo(name)
        self._check(code, f"object '{name}'")
        return info

    def _format(self, name):
        """The stored format of an object, or 0 when the library cannot tell
        (the write itself then reports the library's error)."""
        code, info = self._oinfo(name)
        return 0 if code else info[1]

    @staticmethod
    def _values(values, fmt):
        """(contiguous array, user type, length, stride) for a write: texts of a
        character format as zero-padded fixed-width strings, numbers as the
        caller's array (Python numbers in the stored format's own type)."""
        texts = isinstance(values, (str, bytes)) or (
            isinstance(values, (list, tuple)) and values and isinstance(values[0], (str, bytes)))
        if T.is_text(fmt) or texts:
            width = max(T.element_length(fmt), 1)
            items = [values] if isinstance(values, (str, bytes)) else list(values)
            raw = [v.encode("latin-1") if isinstance(v, str) else bytes(v) for v in items]
            if width == 1:
                raw = [b"".join(raw)]
                width = len(raw[0])
            arr = np.array([r[:width].ljust(width, b"\0") for r in raw], dtype=f"S{width}")
            return arr, T.CHARS, arr.size * width, width
        if isinstance(values, np.ndarray):
            arr = np.ascontiguousarray(values)
        else:
            natural = T.user_type(None, fmt)[1] if fmt and not T.is_text(fmt) else None
            arr = np.ascontiguousarray(np.asarray(values, dtype=natural))
        ut = T.write_type(arr)
        return arr, ut, arr.size, 1

    def signal(self, name: str, values) -> None:
        """Writes a signal's values (its time base must be written first)."""
        arr, ut, length, stride = self._values(values, self._format(name))
        err = ctypes.c_int(0)
        self._lib.wwsignal(ctypes.byref(err), self._diaref, _name(name), ut, length, _ptr(arr),
                           stride)
        self._check(err.value, f"signal '{name}'")

    def timebase(self, name: str, times) -> None:
        """Writes a time base's times (strictly ascending)."""
        arr, ut, length, stride = self._values(times, self._format(name))
        err = ctypes.c_int(0)
        self._lib.wwtbase(ctypes.byref(err), self._diaref, _name(name), ut, length, _ptr(arr),
                          stride)
        self._check(err.value, f"time base '{name}'")

    def insert(self, name: str, values, channel) -> None:
        """Writes one channel of a signal group; `channel` is its index (or up
        to three indices) along the group's dimensions 2..4, 0-based."""
        idx = (channel,) if isinstance(channel, (int, np.integer)) else tuple(channel)
        ind = _ints([int(i) + 1 for i in idx] + [1] * (3 - len(idx)))
        arr, ut, length, stride = self._values(values, self._format(name))
        err = ctypes.c_int(0)
        self._lib.wwinsert(ctypes.byref(err), self._diaref, _name(name), ut, length, _ptr(arr),
                           stride, ind)
        self._check(err.value, f"channel {idx} of '{name}'")

    def group(self, name: str, values) -> None:
        """Writes every channel of a signal group from an array shaped like the
        one Shotfile.group() returns: values[k, i2, i3, i4], time first."""
        arr = values if isinstance(values, np.ndarray) else np.asarray(
            values, dtype=T.user_type(None, self._format(name))[1])
        if arr.ndim < 2 or arr.ndim > 4:
            raise errors.UsageError(0, "", "sfkit",
                                    f"group '{name}': values of 2 to 4 dimensions, time first")
        arr = np.asfortranarray(arr)
        for index in np.ndindex(*arr.shape[1:]):
            self.insert(name, arr[(slice(None),) + index], index)

    def area(self, name: str, values, first: int = 0) -> None:
        """Writes time steps first, first + 1, ... (0-based) of an area base:
        values[step] holds the x, y and z coordinates of a step."""
        _, fmt, _, _, sizes = self.info(name)
        arr = values if isinstance(values, np.ndarray) else np.asarray(
            values, dtype=T.user_type(None, fmt)[1])
        arr = np.ascontiguousarray(arr.reshape(len(arr), -1) if arr.ndim != 2 else arr)
        err = ctypes.c_int(0)
        self._lib.wwainsert(ctypes.byref(err), self._diaref, _name(name), first + 1,
                            first + len(arr), T.write_type(arr), _ptr(arr), _ints(sizes))
        self._check(err.value, f"area base '{name}'")

    def _param_format(self, setname, pname):
        err, items, fmt = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_short(0)
        self._lib.dd_prinfo(ctypes.byref(err), self._diaref, _name(setname), _name(pname),
                            ctypes.byref(items), ctypes.byref(fmt))
        return 0 if err.value else fmt.value & 0xFFFF

    def param(self, setname: str, pname: str, value) -> None:
        """Writes the values of one parameter of a parameter set."""
        arr, ut, length, stride = self._values(value, self._param_format(setname, pname))
        err = ctypes.c_int(0)
        self._lib.wwparm(ctypes.byref(err), self._diaref, _name(setname), _name(pname), ut,
                         length, _ptr(arr), stride)
        self._check(err.value, f"parameter '{pname}' of '{setname}'")

    def params(self, setname: str, values: dict) -> None:
        """Writes several parameters of a set from a dict."""
        for pname, value in values.items():
            self.param(setname, pname, value)

    def text(self, name: str, text: str) -> None:
        """Replaces an object's descriptive text (1 to 64 characters)."""
        err = ctypes.c_int(0)
        self._lib.wwtext(ctypes.byref(err), self._diaref, _name(name), _name(text))
        self._check(err.value, f"text of '{name}'")


def create(experiment: str, diagnostic: str, shot: int, edition: int = -1, mode: str = "NEW",
           template_dir: Optional[str] = None, disposition: str = "LOCK",
           space: str = "MAXSPACE") -> Writer:
    """Creates a new edition of a shotfile from the diagnostic's header template
    "<DIAG>00000.sfh" (in template_dir, default the current directory), for
    use as a context manager: the edition is closed with `disposition` when
    the block ends, and abandoned ("PURGE") when it ends with an exception.
    edition -1 starts from the empty template, 0 from a copy of the newest
    closed edition, n from closed edition n."""
    return Writer(experiment, diagnostic, shot, edition, mode, template_dir, disposition, space)
