"""The library's progress lines ("Requesting shot ...", the fetch wait):
silenced by the site setting SFKIT_QUIET, which the library reads each time
it would print, or handed to Python's logging (logger "sfkit") when asked."""

import contextlib
import ctypes
import logging
import os
import tempfile
import threading
from typing import Iterator, Optional

_SETTING = "SFKIT_QUIET"
_libc = ctypes.CDLL(None, use_errno=True)
_libc.setenv.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
_libc.unsetenv.argtypes = [ctypes.c_char_p]

_logger: Optional[logging.Logger] = None
_capture_lock = threading.Lock()


def _set(value: Optional[str]) -> None:
    # Both Python's copy of the environment and the C library's, which the
    # library reads.
    if value is None:
        os.environ.pop(_SETTING, None)
        _libc.unsetenv(_SETTING.encode())
    else:
        os.environ[_SETTING] = value
        _libc.setenv(_SETTING.encode(), value.encode(), 1)


class quiet:
    """Silences the library's progress lines: sfkit.quiet() for the rest of
    the process, sfkit.quiet(False) to have them again, or
    `with sfkit.quiet(): ...` for a block (the previous setting returns
    after it)."""

    def __init__(self, on: bool = True):
        self._before = os.environ.get(_SETTING)
        _set("1" if on else None)

    def __enter__(self) -> "quiet":
        return self

    def __exit__(self, *exc) -> bool:
        _set(self._before)
        return False


def to_logging(logger: Optional[logging.Logger] = None) -> None:
    """Hands the library's progress lines to `logger` (default: the logger
    "sfkit") at level INFO instead of standard error; to_logging(None) after
    sfkit.progress.standard_error() ends it."""
    global _logger
    _logger = logger or logging.getLogger("sfkit")


def standard_error() -> None:
    """The library's progress lines go to standard error again."""
    global _logger
    _logger = None


def is_quiet() -> bool:
    return os.environ.get(_SETTING, "0") not in ("", "0")


_NOTHING = contextlib.nullcontext()


def captured(quiet_here: Optional[bool] = None):
    """Around a library call that may print progress: silenced with
    quiet_here, or its lines given to the logger when one is set (nothing
    to do otherwise: a context that costs nothing, as most opens need)."""
    if not quiet_here and (_logger is None or is_quiet()):
        return _NOTHING
    return _captured(quiet_here)


@contextlib.contextmanager
def _captured(quiet_here: Optional[bool]) -> Iterator[None]:
    if quiet_here:
        with quiet(True):
            yield
        return
    logger = _logger
    if logger is None or is_quiet():
        yield
        return
    # Standard error of the process is turned into a file for the call.
    with _capture_lock, tempfile.TemporaryFile() as sink:
        saved = os.dup(2)
        try:
            os.dup2(sink.fileno(), 2)
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            text = sink.read().decode("latin-1")
            # A carriage return rewrites its line, as on a terminal.
            for line in text.split("\n"):
                line = line.rsplit("\r", 1)[-1].strip()
                if line:
                    logger.info("%s", line)
