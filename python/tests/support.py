"""What the Python tests share: a private site (cache, archive cell, tape) in a
temporary directory holding the demo's shotfiles and the test shotfiles, the
site settings pointed at it, the formulas of the test shotfiles' values, and
a reader of the library's Fortran forms that checks the package against the
C routines.

Run from a build tree through ctest, which sets the environment; by hand:
    SFKIT_BUILD_DIR=build python3 -m unittest discover -s python/tests
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def _path(var, relative):
    """A program or library: from its environment variable, or below the
    build tree named by SFKIT_BUILD_DIR."""
    value = os.environ.get(var)
    if value:
        return value
    build = os.environ.get("SFKIT_BUILD_DIR")
    if not build:
        raise RuntimeError(f"set {var} (or SFKIT_BUILD_DIR to a build tree)")
    return os.path.join(os.path.abspath(build), relative)


LIBRARY = _path("SFKIT_LIBRARY", "src/libsfkit.so")
os.environ["SFKIT_LIBRARY"] = LIBRARY
sys.path.insert(0, os.path.join(SOURCE, "python"))

DEMO_DATA = _path("SFKIT_DEMO_DATA", "sim/demo/sfkit-demo-data")
TESTDATA = _path("SFKIT_PY_TESTDATA", "python/sfkit-py-testdata")
FS = _path("SFKIT_TEST_FS", "sim/archive/sfkit-fs")
FETCH = _path("SFKIT_TEST_FETCH", "sim/archive/sfkit-viduvi")
DDBD = _path("SFKIT_TEST_DDBD", "sim/ddb/sfkit-ddbd")
SFDUMP = _path("SFKIT_SFDUMP", "tools/sfdump")
TOOLS = os.environ.get("SFKIT_TOOLS_DIR") or os.path.join(SOURCE, "tools")
PYTHON = os.environ.get("SFKIT_PYTHON") or sys.executable

# ---- the test shotfile TST 1000 (python/tests/testdata.cpp) -------------------

TEST_SHOT = 1000
i100, i50 = np.arange(100), np.arange(50)
EXPECTED = {
    "S_F32": (0.5 * i100 - 7, (i100 - 10) / 1000.0, "A"),
    "S_I16": (1000 - 37 * i50, 0.01 * i50, "V"),
    "S_F64": (1e6 + i50 / 3.0, np.where(i50 < 30, 0.001 * i50, 1.0 + 0.002 * (i50 - 30)), "W"),
    "S_I64": (2 ** 40 + i50, 0.01 * i50, ""),
    "S_U16": (65535 - 1000 * i50, 0.01 * i50, ""),
    "S_NOTB": (np.array([5, 4, 3, 2, 1]), None, ""),
}
NATURAL = {"S_F32": np.float32, "S_I16": np.int16, "S_F64": np.float64, "S_I64": np.int64,
           "S_U16": np.uint16, "S_NOTB": np.int32}


def group_expected():
    """G3D[k, i2, i3] = 1000 * (i3 * 2 + i2) + k."""
    k, i2, i3 = np.meshgrid(i50, np.arange(2), np.arange(3), indexing="ij")
    return 1000 * (i3 * 2 + i2) + k


def area_expected():
    s = np.arange(4)[:, None]
    return np.hstack([10 * s + np.arange(3), -(10 * s + np.arange(2))]).astype(np.float32)


# ---- the demo (sim/demo/demo_data.cpp) ---------------------------------------

def demo_time():
    return np.arange(200) * 0.005


def demo_current(t):
    return np.where(t < 0.2, t / 0.2 * 800, np.where(t < 0.8, 800, (1.0 - t) / 0.2 * 800))


# ---- the site -------------------------------------------------------------------

class Site:
    """A private site with the demo's and the tests' shotfiles; the site
    settings point at it while it is in use."""

    SETTINGS = ("SFKIT_CACHE_DIR", "SFKIT_CELL_ROOT", "SFKIT_TAPE_DIR", "SFKIT_FS",
                "SFKIT_FETCH_PROG", "SFKIT_FETCH_DELAY", "SFKIT_DOMAIN", "SFKIT_NVD_DOMAIN")

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="sfkit-py-")
        subprocess.run([DEMO_DATA, "--site", self.root], check=True)
        subprocess.run([TESTDATA, "--site", self.root], check=True)
        self._saved = {k: os.environ.get(k) for k in self.SETTINGS}
        os.environ.update(self.environment())

    def environment(self):
        # Outside the site's network domain: no statistics reports.
        return {
            "SFKIT_CACHE_DIR": os.path.join(self.root, "shotfiles"),
            "SFKIT_CELL_ROOT": os.path.join(self.root, "cell"),
            "SFKIT_TAPE_DIR": os.path.join(self.root, "tape"),
            "SFKIT_FS": FS,
            "SFKIT_FETCH_PROG": FETCH,
            "SFKIT_FETCH_DELAY": "0",
            "SFKIT_DOMAIN": "python-tests.invalid",
            "SFKIT_NVD_DOMAIN": "python-tests.nvd.invalid",
        }

    def close(self):
        for k, v in self._saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        shutil.rmtree(self.root, ignore_errors=True)


class SiteTestCase(unittest.TestCase):
    """A test class with its own site."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        # The library's per-process error file.
        try:
            os.unlink(f"/tmp/fort.{os.getpid()}")
        except OSError:
            pass


class TestFileCase(SiteTestCase):
    """The test shotfile open through the package (self.sf) and through the
    Fortran forms (self.f) for each test."""

    def setUp(self):
        import sfkit  # after this module has set up the environment
        self.sf = sfkit.open("KYRD", "TST", TEST_SHOT)
        self.f = FortranReader("KYRD", "TST", TEST_SHOT)

    def tearDown(self):
        self.f.close()
        self.sf.close()


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


# ---- the C routines, through their Fortran forms ------------------------------

class FortranReader:
    """Reads through the Fortran calling convention (every argument by
    reference, hidden string lengths), independently of the package."""

    def __init__(self, exp, diag, shot, edition=0):
        self.lib = ctypes.CDLL(LIBRARY)
        self.err = ctypes.c_int(0)
        self.diaref = ctypes.c_int(0)
        time = ctypes.create_string_buffer(18)
        e = exp.ljust(8).encode()
        rc = self.lib.ddopen_(ctypes.byref(self.err), e, diag.encode(),
                              ctypes.byref(ctypes.c_int(shot)), ctypes.byref(ctypes.c_int(edition)),
                              ctypes.byref(self.diaref), time, 8, 3, 18)
        if rc != 0:
            raise RuntimeError(f"ddopen_: {self.err.value}")

    def close(self):
        self.lib.ddclose_(ctypes.byref(self.err), ctypes.byref(self.diaref))

    @staticmethod
    def _i(v):
        return ctypes.byref(ctypes.c_int(v))

    def _name(self, name):
        return name.ljust(8).encode()  # blank-padded, as Fortran passes it

    def read(self, routine, name, k1, k2, usertype, dtype, shape, extra=()):
        buf = np.zeros(shape, dtype, order="F")
        leng = ctypes.c_int(0)
        lbuf = shape[0] if isinstance(shape, tuple) else shape
        args = [ctypes.byref(self.err), ctypes.byref(self.diaref), self._name(name),
                self._i(k1), self._i(k2)] + list(extra) + [
                self._i(usertype), self._i(lbuf), buf.ctypes.data_as(ctypes.c_void_p),
                ctypes.byref(leng), 8]
        getattr(self.lib, routine)(*args)
        return self.err.value, buf, leng.value

    def signal(self, name, n, usertype, dtype):
        return self.read("ddsignal_", name, 1, n, usertype, dtype, n)

    def tbase(self, name, n):
        return self.read("ddtbase_", name, 1, n, 3, np.float64, n)

    def sgroup(self, name, n, channels, usertype, dtype):
        return self.read("ddsgroup_", name, 1, n, usertype, dtype, (n,) + tuple(channels))

    def xtrsignal(self, name, n, indices, usertype, dtype):
        ind = (ctypes.c_int * 3)(*indices)
        return self.read("ddxtrsignal_", name, 1, n, usertype, dtype, n, extra=[ind])

    def parm(self, setname, pname, usertype, dtype, n):
        buf = np.zeros(n, dtype)
        physdim = ctypes.c_int(0)
        self.lib.ddparm_(ctypes.byref(self.err), ctypes.byref(self.diaref), self._name(setname),
                         self._name(pname), self._i(usertype), self._i(n),
                         buf.ctypes.data_as(ctypes.c_void_p), ctypes.byref(physdim), 8, 8)
        return self.err.value, buf
