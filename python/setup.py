"""Records the library of the sfkit installation in the built package
(sfkit/_config.py), so that the import needs no search: the path in
SFKIT_LIBRARY, or libdir/libsfkit.so.1 of pkg-config's sfkit. Everything
else is in pyproject.toml."""

import os
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "sfkit"))
import _discover  # noqa: E402  (the package's own lookup, without importing the package)


class BuildRecordingTheLibrary(build_py):
    def run(self):
        super().run()
        path = os.environ.get("SFKIT_LIBRARY") or _discover.from_pkg_config()
        if not path:
            print("sfkit: no installed library found (SFKIT_LIBRARY, pkg-config sfkit): "
                  "the package will look for it at import", file=sys.stderr)
            return
        target = os.path.join(self.build_lib, "sfkit", "_config.py")
        with open(target, "w") as f:
            f.write("# Written when the package was built: the library it loads.\n"
                    f"LIBRARY = {os.path.abspath(path)!r}\n")


setup(cmdclass={"build_py": BuildRecordingTheLibrary})
