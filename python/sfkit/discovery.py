"""What a site holds, found from its path layouts and edition control files:
the editions of a shot with their states, the shots of a diagnostic in a
range (in the cache, the archive or both), the last shot of a diagnostic,
and the experiment's last shot as the shot-number service tells it.

The cache is the folder SFKIT_CACHE_DIR (default /shotfiles) and the
archive lies under the cell root SFKIT_CELL_ROOT (default /afs/site), the
site settings the library reads; a shotfile's archive folder follows the
level-1 layout (u/<exp>/shots/<shot/10>/<prefix>/<DIAG>/<shot>) and, for
private experiments, the classic one (u/<exp>/shotfiles/<DIAG>/<shot/1000>/
<shot mod 1000>)."""

import ctypes
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from . import errors
from ._lib import lib

_CACHE_DEFAULT, _CELL_DEFAULT = "/shotfiles", "/afs/site"
_MAX_SHOT = 99999


@dataclass(frozen=True)
class Edition:
    """One edition of a shot. state: "closed" (an older closed edition),
    "last closed" (what edition 0 opens), "work" (complete, can be reopened),
    "relic" (a work edition being written or abandoned), or "plain" (a file
    without editions, number 0). where: the places that hold it."""

    number: int
    state: str
    where: Tuple[str, ...]


@dataclass
class Shot:
    """A shot of a diagnostic present at the site: its editions (number 0 for
    a file without editions) in the cache and in the archive."""

    shot: int
    cache: List[int] = field(default_factory=list)
    archive: List[int] = field(default_factory=list)


def _cache_root() -> str:
    return os.environ.get("SFKIT_CACHE_DIR") or _CACHE_DEFAULT


def _cell_root() -> str:
    return os.environ.get("SFKIT_CELL_ROOT") or _CELL_DEFAULT


def _prefix(experiment: str, diagnostic: str) -> str:
    fn = lib().dll.get_diagprefix
    fn.restype, fn.argtypes = ctypes.c_char_p, [ctypes.c_char_p, ctypes.c_char_p]
    got = fn(experiment.encode(), diagnostic.encode())
    return got.decode() if got else ""


def _names(experiment, diagnostic) -> Tuple[str, str]:
    exp, diag = str(experiment).upper(), str(diagnostic).upper()
    if not re.fullmatch(r"[A-Z0-9_]{1,8}", exp) or not re.fullmatch(r"[A-Z0-9_]{3}", diag):
        raise errors.UsageError(0, "", "sfkit",
                                f"{experiment}:{diagnostic}: an experiment of 1 to 8 and a "
                                "diagnostic of 3 letters, digits or '_'")
    return exp, diag


def _folders(exp: str, diag: str, shot: int) -> List[Tuple[str, str]]:
    """(archive folder, file name) of a shot in the level-1 and the classic layout."""
    cell, low = _cell_root(), exp.lower()
    level1 = (os.path.join(cell, "u", low, "shots", f"{shot // 10:04d}", _prefix(exp, diag), diag),
              f"{shot:05d}")
    classic = (os.path.join(cell, "u", low, "shotfiles", diag, f"{shot // 1000:02d}"),
               f"{shot % 1000:03d}")
    return [level1, classic]


def _listing(folder: str) -> List[str]:
    try:
        return os.listdir(folder)
    except OSError:
        return []


def _numbers(entries, name) -> List[int]:
    """Edition numbers of `name` among folder entries (0: the file without editions)."""
    out = []
    for entry in entries:
        if entry == name:
            out.append(0)
        elif entry.startswith(name + ".") and entry[len(name) + 1:].isdigit():
            out.append(int(entry[len(name) + 1:]))
    return sorted(out)


def _control(folder: str, name: str) -> Optional[Tuple[int, int]]:
    """(last closed, work edition) from the folder's edition control file,
    None when it has no entry for the name."""
    fn = lib().dll.ed_info
    fn.restype = ctypes.c_int
    fn.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                   ctypes.POINTER(ctypes.c_int)]
    last, work = ctypes.c_int(-1), ctypes.c_int(-1)
    if fn(folder.encode(), name.encode(), last, work) != 0:
        return None
    return last.value, work.value


def editions(experiment: str, diagnostic: str, shot: int) -> List[Edition]:
    """The editions of a shot in the cache and the archive, with their states
    from the edition control file, lowest first."""
    exp, diag = _names(experiment, diagnostic)
    places: Dict[int, set] = {}
    control = None
    for folder, name in _folders(exp, diag, int(shot)):
        found = _numbers(_listing(folder), name)
        for n in found:
            places.setdefault(n, set()).add("archive")
        if control is None and (found or os.path.exists(os.path.join(folder, "ed_cntl"))):
            control = _control(folder, name)
    cached = _numbers(_listing(os.path.join(_cache_root(), exp)), f"{diag}{int(shot):05d}")
    for n in cached:
        places.setdefault(n, set()).add("cache")
    last, work = control if control is not None else (-1, -1)
    out = []
    for n in sorted(places):
        if n == 0:
            state = "plain"
        elif n == last:
            state = "last closed"
        elif 0 < n < last:
            state = "closed"
        elif n == work:
            state = "work"
        elif control is None:
            state = "closed"  # a copy in the cache, its control file out of sight
        else:
            state = "relic"
        out.append(Edition(n, state, tuple(sorted(places[n]))))
    return out


def shots(diagnostic: str, first: int = 1, last: int = _MAX_SHOT,
          experiment: str = "KYRD") -> List[Shot]:
    """The shots first..last of a diagnostic present in the cache or the archive,
    with the editions each place holds."""
    exp, diag = _names(experiment, diagnostic)
    first, last = max(int(first), 1), min(int(last), _MAX_SHOT)
    found: Dict[int, Shot] = {}

    def note(shot, where, numbers):
        if first <= shot <= last and numbers:
            rec = found.setdefault(shot, Shot(shot))
            getattr(rec, where).extend(n for n in numbers if n not in getattr(rec, where))

    pattern = re.compile(rf"^{diag}(\d{{5}})(?:\.(\d+))?$")
    for entry in _listing(os.path.join(_cache_root(), exp)):
        m = pattern.match(entry)
        if m:
            note(int(m[1]), "cache", [int(m[2] or 0)])
    cell, low = _cell_root(), exp.lower()
    prefix = _prefix(exp, diag)
    shots_root = os.path.join(cell, "u", low, "shots")
    for tens in _listing(shots_root):
        if not tens.isdigit() or not first // 10 <= int(tens) <= last // 10:
            continue
        folder = os.path.join(shots_root, tens, prefix, diag)
        for entry in _listing(folder):
            m = re.match(r"^(\d{5})(?:\.(\d+))?$", entry)
            if m:
                note(int(m[1]), "archive", [int(m[2] or 0)])
    classic_root = os.path.join(cell, "u", low, "shotfiles", diag)
    for thousands in _listing(classic_root):
        if not thousands.isdigit() or not first // 1000 <= int(thousands) <= last // 1000:
            continue
        for entry in _listing(os.path.join(classic_root, thousands)):
            m = re.match(r"^(\d{3})(?:\.(\d+))?$", entry)
            if m:
                note(int(thousands) * 1000 + int(m[1]), "archive", [int(m[2] or 0)])
    for rec in found.values():
        rec.cache.sort()
        rec.archive.sort()
    return [found[s] for s in sorted(found)]


def last_shot(diagnostic: str, experiment: str = "KYRD") -> Optional[int]:
    """The highest shot of a diagnostic present in the cache or the archive
    (None when there is none)."""
    present = shots(diagnostic, 1, _MAX_SHOT, experiment)
    return present[-1].shot if present else None


def experiment_last_shot() -> int:
    """The experiment's last shot number, from the shot-number service."""
    fn = lib().dll.ddlastshotnr
    fn.restype, fn.argtypes = ctypes.c_int, [ctypes.POINTER(ctypes.c_int)] * 2
    err, shot = ctypes.c_int(0), ctypes.c_int(0)
    fn(err, shot)
    errors.check(err.value, "last shot number")
    return shot.value
