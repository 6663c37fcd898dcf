"""Writing through the package: shotfiles created from the header template of
the test diagnostic WRT, filled from numpy arrays, closed, and read back;
an exception leaves no visible edition; failures carry the write family's
codes."""

import os
import socket
import subprocess
import tempfile
import threading
import unittest
import warnings

import numpy as np

import support
import sfkit


def code(pack, routine, number, severity=0):
    return ((pack * 256 + routine) * 256 + severity) * 256 + number


class Writing(support.SiteTestCase):

    def create(self, shot, **kw):
        return sfkit.create("KYRD", "WRT", shot, template_dir=self.site.root, **kw)

    def fill(self, w, t, sig, grp, area):
        w.timebase("TIME", t)
        w.signal("SIG", sig)
        w.group("GRP", grp)
        w.timebase("TSTEP", np.arange(5, dtype=np.float32) * 0.25)
        w.area("AREA", area)
        w.params("PAR", {"GAIN": [1.5, -2, 3], "N": 7, "LABEL": ["ab", "cdefghij"]})
        w.signal("CMT", "written by the round trip")
        w.text("SIG", "a sine")

    def test_round_trip(self):
        t = np.linspace(0.0, 1.0, 60)
        sig = np.sin(2 * np.pi * t).astype(np.float32)
        grp = (np.arange(60 * 3).reshape(60, 3) - 90).astype(np.int16)
        area = np.arange(10, dtype=np.float32).reshape(5, 2)
        with self.create(2001) as w:
            self.assertEqual((w.edition, str(w)), (1, "KYRD:WRT 2001(1)"))
            self.fill(w, t, sig, grp, area)
        self.assertTrue(w.closed)

        with sfkit.open("KYRD", "WRT", 2001) as sf:
            self.assertEqual((sf.shot, sf.edition), (2001, 1))
            s = sf.signal("SIG")
            np.testing.assert_array_equal(s.data, sig)
            np.testing.assert_array_equal(s.time, t)
            self.assertEqual(s.unit, "kA")
            self.assertEqual(sf.object("SIG").text, "a sine")
            g = sf.signal("GRP", dtype=None)
            np.testing.assert_array_equal(g.data, grp)
            np.testing.assert_array_equal(g.time, t)
            a = sf.area("AREA")
            np.testing.assert_array_equal(a.data, area)
            np.testing.assert_array_equal(a.time, np.arange(5) * 0.25)
            p = sf.params("PAR")
            np.testing.assert_array_equal(p["GAIN"], [1.5, -2, 3])
            np.testing.assert_array_equal(p["N"], [7])
            self.assertEqual(p["LABEL"], ["ab", "cdefghij"])
            self.assertEqual(list(sf.signal("CMT", dtype=str).data), ["written by the round trip"])
        # The C routines see the same.
        f = support.FortranReader("KYRD", "WRT", 2001)
        try:
            err, fs, leng = f.signal("SIG", 60, 2, np.float32)
            self.assertEqual((err, leng), (0, 60))
            np.testing.assert_array_equal(fs, sig)
        finally:
            f.close()

    def test_an_exception_leaves_no_visible_edition(self):
        t = np.linspace(0.0, 1.0, 60)
        with self.create(2002) as w:
            w.timebase("TIME", t)
            w.signal("SIG", np.ones(60, np.float32))
        with self.assertRaises(ZeroDivisionError):
            with self.create(2002) as w:
                self.assertEqual(w.edition, 2)
                w.timebase("TIME", t)
                w.signal("SIG", np.zeros(60, np.float32))
                1 / 0
        self.assertTrue(w.closed)
        with sfkit.open("KYRD", "WRT", 2002) as sf:
            self.assertEqual(sf.edition, 1)
            np.testing.assert_array_equal(sf.signal("SIG").data, 1)
        # The abandoned edition is taken again by the next writer.
        with self.create(2002, edition=0) as w:
            self.assertEqual(w.edition, 2)
            w.signal("CMT", "second edition, values of the first")
        with sfkit.open("KYRD", "WRT", 2002) as sf:
            self.assertEqual(sf.edition, 2)
            np.testing.assert_array_equal(sf.signal("SIG").data, 1)
        # A shot never closed has no edition at all.
        with self.assertRaises(RuntimeError):
            with self.create(2003) as w:
                raise RuntimeError("before anything is written")
        with self.assertRaises(sfkit.SevereError) as cm:
            sfkit.open("KYRD", "WRT", 2003)
        self.assertEqual(cm.exception.routine, "DDopen")

    def test_write_failures(self):
        t = np.linspace(0.0, 1.0, 60)
        cases = [
            # (what, call, class, pack/routine/number, label, text)
            ("signal before its time base", lambda w: w.signal("SIG", np.zeros(60, np.float32)),
             sfkit.SevereError, (32, 5, 5, 0), "WWsignal", "time base not yet defined"),
            ("a name that is not there", lambda w: w.signal("NOPE", [1.0]),
             sfkit.SevereError, (32, 5, 3, 0), "WWsignal", "signal not found"),
            ("float into a double time base", lambda w: w.timebase("TIME", t.astype(np.float32)),
             sfkit.SevereError, (32, 4, 7, 0), "WWtbase",
             "TYPE is incompatible with SFH definition"),
            ("times not ascending", lambda w: w.timebase("TIME", t[::-1].copy()),
             sfkit.SevereError, (32, 4, 10, 0), "WWtbase",
             f"only ascending values allowed; see /tmp/fort.{os.getpid()}"),
            ("a dtype without a transfer", lambda w: w.timebase("TIME", t.astype(np.complex64)),
             sfkit.SevereError, (32, 4, 8, 0), "WWtbase", "value of TYPE is illegal"),
            ("a value out of the parameter's range", lambda w: w.param("PAR", "N", 2000000),
             sfkit.SevereError, (32, 3, 10, 0), "WWparm", "parameter value(s) out of range"),
            ("a double array into a float parameter",
             lambda w: w.param("PAR", "GAIN", np.array([1.0, 2.0, 3.0])),
             sfkit.SevereError, (32, 3, 7, 0), "WWparm",
             "TYPE is incompatible with SFH definition"),
            ("too few parameter values", lambda w: w.param("PAR", "GAIN", [1.0]),
             sfkit.SevereError, (32, 3, 4, 0), "WWparm", "value of LENGTH is illegal"),
            ("a second write", lambda w: (w.timebase("TIME", t), w.timebase("TIME", t)),
             sfkit.WarningError, (32, 4, 1, 1), "WWtbase", "time base has already been written"),
        ]
        for what, call, cls, (pack, routine, number, sev), label, text in cases:
            with self.subTest(what):
                with self.create(2010) as w:
                    with self.assertRaises(cls) as cm:
                        call(w)
                    e = cm.exception
                    self.assertEqual(e.code, code(pack, routine, number, sev))
                    self.assertEqual((e.routine, e.text), (label, text))
                    self.assertIn("KYRD:WRT 2010", str(e))
                    w.discard()

    def test_opening_and_closing_failures(self):
        with self.assertRaises(sfkit.SevereError) as cm:
            sfkit.create("KYRD", "WRT", 2020)  # the template is not in this directory
        self.assertEqual((cm.exception.code, cm.exception.text),
                         (code(32, 1, 6), "SFH not found"))
        with self.assertRaises(sfkit.SevereError) as cm:
            self.create(0)
        self.assertEqual(cm.exception.text, "incorrect value for SHOT")
        w = self.create(2021, disposition="KEEP")
        w.timebase("TIME", np.linspace(0.0, 1.0, 60))
        with self.assertRaises(sfkit.SevereError) as cm:
            w.close()
        self.assertEqual((cm.exception.code, cm.exception.text),
                         (code(32, 2, 2), "value of DISP is illegal"))
        self.assertTrue(w.closed)
        with self.assertRaises(sfkit.SevereError):
            sfkit.open("KYRD", "WRT", 2021)

    def test_closed_writer_used_again(self):
        w = self.create(2030)
        w.discard()
        w.close()  # closing a closed writer does nothing
        for call, label in ((lambda: w.signal("SIG", [1.0]), "WWsignal"),
                            (lambda: w.timebase("TIME", [0.0, 1.0]), "WWtbase"),
                            (lambda: w.param("PAR", "N", 1), "WWparm"),
                            (lambda: w.text("SIG", "x"), "WWtext")):
            with self.subTest(label):
                with self.assertRaises(sfkit.SevereError) as cm:
                    call()
                self.assertEqual((cm.exception.routine, cm.exception.number), (label, 1))
                self.assertEqual(cm.exception.text, "DIAREF illegal")

    def test_nothing_leaks(self):
        t = np.linspace(0.0, 1.0, 60)
        with self.create(2040) as w:
            w.timebase("TIME", t)
        before = support.open_descriptors()
        for i in range(25):
            with self.assertRaises(sfkit.Error):
                with self.create(2041) as w:
                    w.timebase("TIME", t)
                    w.timebase("TIME", t)
            w = self.create(2042)
            del w  # dropped without closing: abandoned
            with self.create(2040, edition=0) as w:
                w.text("SIG", f"round {i}")
        self.assertEqual(support.open_descriptors(), before)
        # Every slot is free: sixteen handles at once.
        handles = [sfkit.open("KYRD", "WRT", 2040) for _ in range(16)]
        for h in handles:
            h.close()
        with sfkit.open("KYRD", "WRT", 2040) as sf:
            self.assertEqual(sf.edition, 26)
            self.assertEqual(sf.object("SIG").text, "round 24")


if __name__ == "__main__":
    unittest.main()


class TruthfulClose(support.SiteTestCase):
    """A close whose edition is closed but not registered says so and can be
    registered again; the template folder is the writer's own business."""

    def setUp(self):
        self.saved = {k: os.environ.get(k) for k in ("SFKIT_DDB_HOST", "SFKIT_DDB_PORT",
                                                     "ddbhost")}
        os.environ.pop("ddbhost", None)
        os.environ["SFKIT_DDB_HOST"] = "127.0.0.1"
        self.server = None

    def tearDown(self):
        if self.server is not None:
            self.server.terminate()
            self.server.wait()
            self.server.stdout.close()
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v

    def start_database(self, db):
        self.server = subprocess.Popen([support.DDBD, "--db", db, "--port", "0"],
                                       stdout=subprocess.PIPE, text=True)
        word, port = self.server.stdout.readline().split()
        self.assertEqual(word, "ready")
        os.environ["SFKIT_DDB_PORT"] = port

    def write(self, shot):
        w = sfkit.create("KYRD", "WRR", shot, template_dir=self.site.root)
        t = np.linspace(0.0, 1.0, 100)
        w.timebase("TIME", t)
        w.signal("SIG", np.cos(t).astype(np.float32))
        return w

    def test_registration_failure_keeps_the_closed_edition(self):
        # A database that is not there: a port nobody listens on.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            os.environ["SFKIT_DDB_PORT"] = str(s.getsockname()[1])
        w = self.write(2101)
        with self.assertWarns(sfkit.RegistrationWarning) as cm:
            edition = w.close()
        self.assertEqual(cm.filename, __file__)  # the caller's line
        self.assertEqual((edition, cm.warning.edition), (1, 1))
        self.assertIn("edition 1 is closed", str(cm.warning))
        self.assertEqual(cm.warning.error.pack, 24)
        self.assertEqual(w.registration_error.routine, "DDBcontrol")
        self.assertTrue(w.closed)
        with sfkit.open("KYRD", "WRR", 2101) as sf:
            self.assertEqual(sf.edition, 1)
            np.testing.assert_array_equal(sf.signal("SIG").data,
                                          np.cos(np.linspace(0, 1, 100)).astype(np.float32))
        with self.assertRaises(sfkit.SevereError):
            w.register()  # still nobody there
        with tempfile.TemporaryDirectory() as tmp:
            self.start_database(os.path.join(tmp, "ddb.sqlite"))
            w.register()
            self.assertIsNone(w.registration_error)
            with self.assertRaises(sfkit.Error) as again:
                sfkit.register("KYRD", "WRR", 2101, 1)
            self.assertEqual(again.exception.pack, 24)  # already registered

    def test_a_registered_close_returns_the_edition(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.start_database(os.path.join(tmp, "ddb.sqlite"))
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                self.assertEqual(self.write(2102).close(), 1)

    def test_template_folder(self):
        with self.assertRaises(sfkit.Error):
            sfkit.create("KYRD", "WRT", 2103, template_dir=os.path.join(self.site.root, "nope"))
        # The template is read without moving the process's working folder:
        # the main thread stays where it is while the library reads it.
        here = os.getcwd()
        main = threading.main_thread().native_id
        seen = []
        lib = sfkit._lib.lib()
        wwopen = lib.wwopen

        def watching(*args):
            seen.append((os.readlink(f"/proc/self/task/{main}/cwd"), os.getcwd()))
            return wwopen(*args)
        lib.wwopen = watching
        try:
            with sfkit.create("KYRD", "WRT", 2103, template_dir=self.site.root) as w:
                w.timebase("TIME", np.linspace(0.0, 1.0, 100))
        finally:
            lib.wwopen = wwopen
        self.assertEqual(seen, [(here, os.path.realpath(self.site.root))])
        self.assertEqual(os.getcwd(), here)
