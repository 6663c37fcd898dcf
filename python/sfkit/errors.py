"""Errors: every packed code the library reports becomes an exception of the
class of its severity, carrying the code, its parts, the routine label and the
library's own message text."""

import os
import sys
import warnings

_PACKAGE = os.path.dirname(os.path.abspath(__file__))

# Severities (bits 8..15 of a code).
SEVERITY_ERROR, SEVERITY_WARNING, SEVERITY_NOTICE, SEVERITY_COMMENT = 0, 1, 2, 3

_library = None


def _set_library(lib):
    global _library
    _library = lib


class Error(Exception):
    """A failure reported by libsfkit (or found before calling it).

    code      the packed 32-bit code (0 when the library was not asked)
    pack      33 read family, 32 write family, 35 edition control, 24 database
    routine   the routine's label in the message table ("DDsignal")
    severity  0 error, 1 warning, 2 notice, 3 comment
    number    the error number within the routine
    text      the library's message text
    context   what the package was doing ("signal 'Ipa' of KYRD:MAG 31415(2)")
    """

    def __init__(self, code=0, context="", routine=None, text=None):
        self.code = int(code)
        u = self.code & 0xFFFFFFFF
        self.pack = u >> 24
        self.routine_number = (u >> 16) & 0xFF
        self.severity = (u >> 8) & 0xFF
        self.number = u & 0xFF
        if routine is None and text is None and _library is not None and self.code:
            routine, text = _library.message(self.code)
            if routine is None:
                routine, text = "?", f"illegal error code {self.code}"
        self.routine = routine or "sfkit"
        # The library's texts point at its error file as "/tmp/fort.<pid>":
        # the user is shown the file of this process.
        self.text = (text or "").replace("/tmp/fort.<pid>", f"/tmp/fort.{os.getpid()}")
        self.context = context
        super().__init__(str(self))

    def __str__(self):
        s = f"{self.routine}: {self.text}"
        if self.code:
            s += f" (code {self.code} = 0x{self.code & 0xFFFFFFFF:08x})"
        if self.context:
            s += f" [{self.context}]"
        return s

    @property
    def report(self):
        """The library's own report line of the code ("Error by DDopen (8.1): ...")."""
        if _library is None or not self.code:
            return str(self)
        return _library.line(self.code)


class SevereError(Error):
    """Severity 0: the routine failed and delivered nothing."""


class WarningError(Error):
    """Severity 1: raised where a warning means the work was not done (a second
    write of an object, a calibration that could not deliver); reads that
    delivered their values issue it as a LibraryWarning instead."""


class NoticeError(Error):
    """Severity 2."""


class CommentError(Error):
    """Severity 3."""


class UsageError(Error, ValueError):
    """An argument the library cannot even be handed (a name holding a NUL,
    an array of the wrong shape)."""


class LibraryNotFound(Error, OSError):
    """libsfkit could not be loaded."""

    def __init__(self, text):
        super().__init__(0, "", "sfkit", text)


class LibraryWarning(UserWarning):
    """A warning code of a read that delivered its values; .error holds it as
    a WarningError (or NoticeError, CommentError)."""

    def __init__(self, error):
        self.error = error
        super().__init__(str(error))


_BY_SEVERITY = {0: SevereError, 1: WarningError, 2: NoticeError, 3: CommentError}


def from_code(code, context=""):
    """The exception of a non-zero packed code, of the class of its severity."""
    cls = _BY_SEVERITY.get((int(code) >> 8) & 0xFF, SevereError)
    return cls(code, context)


def check(code, context="", strict=True):
    """Raises for a non-zero code. With strict=False a code of another
    severity than error is issued as a LibraryWarning and returned."""
    if code == 0:
        return 0
    exc = from_code(code, context)
    if strict or isinstance(exc, SevereError):
        raise exc
    warnings.warn(LibraryWarning(exc), stacklevel=caller_level())
    return code


def caller_level() -> int:
    """The stacklevel of warnings.warn called in this module that names the
    first frame outside the package: the user's line."""
    frame = sys._getframe(1)
    level = 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) \
            == _PACKAGE:
        frame = frame.f_back
        level += 1
    return level
