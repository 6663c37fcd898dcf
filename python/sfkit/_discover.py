"""Where libsfkit is, found without starting a compiler, a linker or
ldconfig (a library search of that kind costs a tenth of a second at import).

In this order: the path in the environment variable SFKIT_LIBRARY (alone,
when set); the path recorded when the package was installed (relative to the
package, so that an installed tree may be moved); the library directory that
pkg-config gives for sfkit; the dynamic loader's own search for the soname
(LD_LIBRARY_PATH, the loader cache, the default directories)."""

import os
import shutil
import subprocess
from typing import List, Optional

SONAME = "libsfkit.so.1"


def recorded() -> Optional[str]:
    """The library recorded by the installation, as an absolute path."""
    try:
        from . import _config  # written by the installation
    except ImportError:
        return None
    path = getattr(_config, "LIBRARY", None)
    if not path:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), path))


def from_pkg_config() -> Optional[str]:
    """libdir/libsfkit.so.1 of the sfkit that pkg-config knows, when it is there."""
    tool = shutil.which("pkg-config")
    if tool is None:
        return None
    try:
        done = subprocess.run([tool, "--variable=libdir", "sfkit"], capture_output=True,
                              text=True, timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = done.stdout.strip()
    if done.returncode != 0 or not libdir:
        return None
    path = os.path.join(libdir, SONAME)
    return path if os.path.exists(path) else None


def candidates() -> List[str]:
    explicit = os.environ.get("SFKIT_LIBRARY")
    if explicit:
        return [explicit]
    found = [p for p in (recorded(),) if p]
    if not found or not os.path.exists(found[0]):
        found += [p for p in (from_pkg_config(),) if p and p not in found]
    found.append(SONAME)
    return found
