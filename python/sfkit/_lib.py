"""The shared library libsfkit and the prototypes of the entry points the
package calls, in the plain C convention (values and NUL-terminated strings).

The library is found as _discover tells: SFKIT_LIBRARY, the path recorded at
installation, pkg-config, the loader's search for libsfkit.so.1."""

import ctypes
import functools
import os
import threading

from . import _discover, errors

c_int = ctypes.c_int
c_short = ctypes.c_short
c_float = ctypes.c_float
c_double = ctypes.c_double
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p
P = ctypes.POINTER

int_p = P(c_int)

# name: (result, argument types). Every name is the plain form of the entry point.
_PROTOTYPES = {
    # errors
    "xxerrprt": (c_int, [c_int, c_char_p, c_int, c_int, c_char_p]),
    # open, close, queries
    "ddopen": (c_int, [int_p, c_char_p, c_char_p, c_int, c_int, int_p, c_char_p]),
    "ddclose": (c_int, [int_p, c_int]),
    "ddobjhdr": (c_int, [int_p, c_int, c_char_p, int_p, c_char_p]),
    "ddobjval": (c_int, [int_p, c_int, c_char_p, c_char_p, c_void_p]),
    "ddobjname": (c_int, [int_p, c_int, c_int, c_char_p]),
    "dddim": (c_int, [int_p, c_int, c_char_p]),
    "ddprinfo": (c_int, [int_p, c_int, c_char_p, int_p, c_char_p, int_p, P(c_short), int_p]),
    "dd_prinfo": (c_int, [int_p, c_int, c_char_p, c_char_p, int_p, P(c_short)]),
    "ddainfo2": (c_int, [int_p, c_int, c_char_p, int_p, int_p, int_p, c_char_p, int_p]),
    "ddlnames": (c_int, [int_p, c_int, c_char_p, int_p, c_char_p]),
    # data
    "ddsignal": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_int, c_void_p, int_p]),
    "ddsgroup": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_int, c_void_p, int_p]),
    "ddxtrsignal": (c_int, [int_p, c_int, c_char_p, c_int, c_int, int_p, c_int, c_int,
                            c_void_p, int_p]),
    "ddagroup": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_int, c_void_p, int_p]),
    "ddtbase": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_int, c_void_p, int_p]),
    "dddtindex": (c_int, [int_p, c_int, c_char_p, c_double, c_double, int_p, int_p]),
    "dddtrange": (c_int, [int_p, c_int, c_char_p, P(c_double), P(c_double), int_p, int_p]),
    "ddparm": (c_int, [int_p, c_int, c_char_p, c_char_p, c_int, c_int, c_void_p, int_p]),
    # write
    "wwopen": (c_int, [int_p, c_char_p, c_char_p, c_int, c_char_p, int_p, int_p, c_char_p]),
    "wwclose": (c_int, [int_p, c_int, c_char_p, c_char_p]),
    "wwsignal": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_void_p, c_int]),
    "wwtbase": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_void_p, c_int]),
    "wwinsert": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_void_p, c_int, int_p]),
    "wwainsert": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_void_p, int_p]),
    "wwparm": (c_int, [int_p, c_int, c_char_p, c_char_p, c_int, c_int, c_void_p, c_int]),
    "wwtext": (c_int, [int_p, c_int, c_char_p, c_char_p]),
    "wwoinfo": (c_int, [int_p, c_int, c_char_p, int_p, P(c_short), int_p, int_p, int_p]),
    "ww_get_sfid": (c_int, [c_int]),
    "dd_len": (ctypes.c_int32, [ctypes.c_uint32]),
}

# Entry points that other parts of the library provide once they are built:
# the package offers what uses them only when the library has them.
_OPTIONAL = {
    "ddcsgnl": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_int, c_void_p, int_p,
                        int_p, c_char_p]),
    "ddcsgrp": (c_int, [int_p, c_int, c_char_p, c_int, c_int, c_int, c_int, c_void_p, int_p,
                        int_p, c_char_p]),
    "ddcxsig": (c_int, [int_p, c_int, c_char_p, c_int, c_int, int_p, c_int, c_int, c_void_p,
                        int_p, int_p, c_char_p]),
    # The Fortran form: the names go as one array of fixed-width slots.
    "dddgetsig_": (c_int, [int_p, c_char_p, c_char_p, int_p, int_p, c_char_p, P(c_double),
                           P(c_double), c_char_p, c_void_p, c_void_p, int_p, int_p, c_char_p,
                           c_int, c_int, c_int, c_int, c_int]),
    "dddrqdata": (c_int, [int_p, c_int, c_char_p, c_int, c_int, int_p, c_int, c_int, c_int,
                          c_void_p, c_void_p, c_void_p, c_void_p, int_p, c_int, c_char_p, c_int,
                          c_int]),
    "dddinterpol": (None, [c_void_p, c_void_p, c_int, c_void_p, c_void_p, c_int]),
}


class _ErrorText(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ubyte * 4), ("fct", c_char_p), ("text", c_char_p)]


def _rows(dll):
    """Rows of the message table, as the library's symbol table sizes it."""
    from ._elf import loaded_path, symbol_size
    return symbol_size(loaded_path(dll._name), "XXr_msg") // ctypes.sizeof(_ErrorText)


def _load():
    tried = []
    for path in _discover.candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as exc:
            tried.append(f"{path}: {exc}")
    raise errors.LibraryNotFound(
        "libsfkit cannot be loaded (" + "; ".join(tried) + "); set SFKIT_LIBRARY to its path")


# ctypes lets other Python threads run while a call is in the library, and
# the library's reads, opens and closes run in parallel. The routines that the
# library itself serialises (the waits, which take over the process's alarm,
# and the opens, closes and announcements of writers) take turns here too, so
# that a waiting thread holds no more than one place in the queue.
_TURN = threading.RLock()
_SERIALISED = ("ddwait", "ddlastshotnr", "wwonline", "wwopen", "wwclose")


def _serialised(name):
    return name.startswith(_SERIALISED)


def _in_turn(fn):
    @functools.wraps(fn)
    def call(*args):
        with _TURN:
            return fn(*args)
    return call


class Library:
    """The loaded library: its entry points as attributes (None for an
    optional one it lacks), the message table."""

    def __init__(self, dll):
        self.dll = dll
        for name, (res, args) in list(_PROTOTYPES.items()) + list(_OPTIONAL.items()):
            fn = getattr(dll, name, None)
            if fn is None and name in _PROTOTYPES:
                raise errors.LibraryNotFound(f"{dll._name} has no entry point {name}")
            if fn is not None:
                fn.restype, fn.argtypes = res, args
                if _serialised(name):
                    fn = _in_turn(fn)
            setattr(self, name, fn)
        self._messages = None

    def message(self, code):
        """(routine label, text) of a packed code from the library's message
        table; (None, None) for a code the table does not hold."""
        if self._messages is None:
            table = (_ErrorText * _rows(self.dll)).in_dll(self.dll, "XXr_msg")
            messages = {}
            for row in table:
                key = int.from_bytes(bytes(row.code), "big", signed=True)
                # The first row of a code wins, as in the library's own lookup.
                messages.setdefault(key, (row.fct.decode("latin-1"),
                                          row.text.decode("latin-1")))
            self._messages = messages
        return self._messages.get(code, (None, None))

    def line(self, code):
        """The library's own one-line report of a code ("Error by ...")."""
        text = ctypes.create_string_buffer(b" " * 255)
        self.xxerrprt(-1, text, code, 3, b"")
        return text.value.decode("latin-1").strip()


_library = None


def lib():
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = Library(_load())
        errors._set_library(_library)
    return _library
