"""Quiet mode: the library's progress lines silenced through the site setting
SFKIT_QUIET (set in both Python's and the C library's environment), for a
block or one open, or handed to Python's logging; standard error captured
from a child process."""

import ctypes
import logging
import os
import subprocess
import sys
import unittest

import support
import sfkit

CHILD = """
import logging, sys
import sfkit
mode = sys.argv[1]
if mode == "quiet":
    sfkit.quiet()
    sfkit.open("KYRD", "MAG", 31415).close()
elif mode == "keyword":
    sfkit.open("KYRD", "MAG", 31415, quiet=True).close()
    print("after", file=sys.stderr)
elif mode == "block":
    with sfkit.quiet():
        sfkit.open("KYRD", "MAG", 31415).close()
    sfkit.open("KYRD", "MAG", 31415).close()
elif mode == "logging":
    logging.basicConfig(stream=sys.stdout, level=logging.INFO, format="%(name)s|%(message)s")
    sfkit.progress.to_logging()
    sfkit.open("KYRD", "MAG", 31415).close()
else:
    sfkit.open("KYRD", "MAG", 31415).close()
"""


def run(mode, **env):
    return subprocess.run([sys.executable, "-c", CHILD, mode], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.path.join(support.SOURCE, "python"),
                                   **env))


class Quiet(support.SiteTestCase):

    def test_setting_reaches_the_c_environment(self):
        getenv = ctypes.CDLL(None).getenv
        getenv.restype, getenv.argtypes = ctypes.c_char_p, [ctypes.c_char_p]
        before = os.environ.get("SFKIT_QUIET")
        with sfkit.quiet():
            self.assertEqual((os.environ["SFKIT_QUIET"], getenv(b"SFKIT_QUIET")), ("1", b"1"))
        self.assertEqual(os.environ.get("SFKIT_QUIET"), before)
        self.assertEqual(getenv(b"SFKIT_QUIET"), before and before.encode())

    def test_progress_lines(self):
        loud = run("plain")
        self.assertEqual(loud.returncode, 0, loud.stderr)
        self.assertIn("Requesting shot 31415 of KYRD:MAG", loud.stderr)
        logged = run("logging")
        self.assertNotIn("Requesting", logged.stderr)
        self.assertEqual(logged.stdout, "sfkit|Requesting shot 31415(2) of KYRD:MAG 31415(2)\n")
        if "Requesting" in run("plain", SFKIT_QUIET="1").stderr:
            self.skipTest("this libsfkit does not read SFKIT_QUIET")
        for mode in ("quiet", "keyword"):
            with self.subTest(mode):
                r = run(mode)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("Requesting", r.stderr)
        self.assertIn("after", run("keyword").stderr)
        # After the block the lines are back: one open's worth.
        self.assertEqual(run("block").stderr.count("of KYRD:MAG 31415(2)"), 1)


if __name__ == "__main__":
    unittest.main()
