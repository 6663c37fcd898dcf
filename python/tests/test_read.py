"""Reads of every object kind through the package, against the demo's and the
test shotfiles: the values the test shotfiles were built with, and the same
values read through the library's Fortran forms."""

import datetime
import os
import re
import unittest
import warnings

import numpy as np

import support
import sfkit


class HeaderWordNames(unittest.TestCase):
    """The package's names of the header image words are the C header's."""

    def test_every_name_and_index_is_the_libraries(self):
        from sfkit import _types as T
        with open(os.path.join(support.SOURCE, "include", "sfkit", "read.h")) as f:
            c = {m[1]: int(m[2]) for m in re.finditer(r"\bSFKIT_OBJHDR_(\w+) = (\d+)", f.read())}
        mine = {k: v for k, v in vars(T.Word).items() if not k.startswith("_")}
        self.assertGreater(len(c), 60)
        self.assertEqual(mine, c)


class DemoReads(support.SiteTestCase):
    """The demo's shotfiles of MAG: editions, the archive, the tape, the cache."""

    def test_header_of_the_newest_edition(self):
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            self.assertEqual((sf.experiment, sf.diagnostic, sf.shot, sf.edition, sf.level),
                             ("KYRD", "MAG", 31415, 2, 1))
            self.assertEqual(sf.created, datetime.datetime(2025, 1, 1, 13, 0, 0,
                                                           tzinfo=datetime.timezone.utc))
            self.assertEqual(sf.version, 4)
            self.assertIn("magnetics", sf.text)
            self.assertRegex(sf.created_text, r"^1Jan2025;\d\d:00:00$")

    def test_edition_by_number_tape_and_cache(self):
        with sfkit.open("kyrd", "mag", 31415, edition=1) as sf:
            self.assertEqual(sf.edition, 1)
            self.assertEqual(list(sf.signal("COMMENT", dtype=str).data),
                             ["demo shot: flat top 0.2 s to 0.8 s"])
        for shot in (31416, 31417):  # staged from tape; in the local cache
            with sfkit.open("KYRD", "MAG", shot) as sf:
                self.assertEqual(sf.shot, shot)
                np.testing.assert_allclose(sf.signal("Ipa").data,
                                           support.demo_current(support.demo_time()), atol=1e-3)

    def test_objects(self):
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            objs = {o.name: o for o in sf.objects()}
            self.assertEqual(list(objs), ["TIME", "CALIB", "Ipa", "Bcoils", "COMMENT"])
            ip = objs["Ipa"]
            self.assertEqual((ip.kind, ip.format, ip.shape, ip.unit, ip.relations),
                             ("SIGNAL", "IEEE_FLOAT", (200,), "kA", ("TIME",)))
            b = objs["Bcoils"]
            self.assertEqual((b.kind, b.format, b.shape, b.relations),
                             ("SIG_GROUP", "SHORT_INT", (200, 4), ("TIME", "CALIB")))
            self.assertEqual((objs["CALIB"].kind, objs["CALIB"].shape), ("PARAM_SET", (3,)))
            self.assertEqual((objs["TIME"].kind, objs["TIME"].unit), ("TIME_BASE", "s"))
            self.assertEqual(objs["COMMENT"].format, "CHAR_64")
            self.assertEqual(sf.names()[0], "MAG")
            self.assertIn("Ipa", sf)
            self.assertNotIn("Ipx", sf)

    def test_signal_with_time_and_unit(self):
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            ip = sf.signal("Ipa")
            self.assertEqual(ip.data.dtype, np.float32)
            self.assertEqual(ip.unit, "kA")
            np.testing.assert_allclose(ip.time, support.demo_time(), atol=1e-6)
            np.testing.assert_allclose(ip.data, support.demo_current(ip.time), atol=1e-3)
            self.assertEqual(len(ip), 200)
            np.testing.assert_array_equal(np.asarray(ip), ip.data)

    def test_time_window(self):
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            w = sf.signal("Ipa", tmin=0.1, tmax=0.2)
            np.testing.assert_allclose(w.time, np.arange(20, 41) * 0.005, atol=1e-6)
            np.testing.assert_allclose(w.data, support.demo_current(w.time), atol=1e-3)
            # Nearest samples; a window reaching past the ends is cut to them.
            self.assertEqual(len(sf.signal("Ipa", tmin=0.1012, tmax=0.1020).data), 1)
            self.assertEqual(len(sf.signal("Ipa", tmin=-5, tmax=0.012).data), 3)
            self.assertEqual(len(sf.signal("Ipa", tmin=0.99).data), 2)
            g = sf.signal("Bcoils", tmin=0.5, tmax=0.5)
            self.assertEqual(g.data.shape, (1, 4))

    def test_group_channel_and_parameters(self):
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            g = sf.signal("Bcoils", dtype=None)
            self.assertEqual((g.data.shape, g.data.dtype), ((200, 4), np.int16))
            t = support.demo_time()
            for c in range(4):
                want = np.round(1000 * np.sin(6.283 * (c + 1) * t))
                np.testing.assert_array_equal(g.data[:, c], want)
                np.testing.assert_array_equal(sf.channel("Bcoils", c, dtype=None).data, want)
                np.testing.assert_array_equal(sf.signal("Bcoils", channel=c).data,
                                              want.astype(np.float32))
            p = sf.params("CALIB")
            np.testing.assert_array_equal(p["GAIN"],
                                          np.array([0.01, 0.0102, 0.0098, 0.01], np.float32))
            np.testing.assert_array_equal(p["OFFSET"], [3, -2, 0, 1])
            self.assertEqual(p["OFFSET"].dtype, np.int16)
            self.assertEqual(p["UNIT"], "T/s")
            self.assertEqual(p.formats, {"GAIN": "IEEE_FLOAT", "OFFSET": "SHORT_INT",
                                         "UNIT": "CHAR_8"})
            self.assertEqual(sf.param("CALIB", "GAIN", np.float64).dtype, np.float64)


class TestFileReads(support.TestFileCase):
    """The test shotfile: every format, every time-base kind, groups, channels,
    area bases, parameter sets and devices, compared with the values it was
    built with and with the library's Fortran forms."""

    def test_signals_of_every_format(self):
        for name, (values, times, unit) in support.EXPECTED.items():
            with self.subTest(name):
                s = self.sf.signal(name, dtype=None)
                self.assertEqual(s.data.dtype, support.NATURAL[name])
                np.testing.assert_array_equal(s.data, values.astype(support.NATURAL[name]))
                self.assertEqual(s.unit, unit)
                if times is None:
                    self.assertIsNone(s.time)
                else:
                    np.testing.assert_allclose(s.time, times, rtol=1e-6, atol=1e-9)
                    err, ft, leng = self.f.tbase(name, len(values))
                    self.assertEqual((err, leng), (0, len(values)))
                    np.testing.assert_array_equal(s.time, ft)

    def test_every_dtype_equals_the_fortran_read(self):
        types = {np.int32: 1, np.float32: 2, np.float64: 3, np.int64: 10, np.int16: 11,
                 np.uint16: 12, np.uint32: 13, np.uint64: 14}
        for name, (values, _, _) in support.EXPECTED.items():
            for dtype, usertype in types.items():
                with self.subTest(name=name, dtype=dtype.__name__):
                    err, want, leng = self.f.signal(name, len(values), usertype, dtype)
                    if err:
                        with self.assertRaises(sfkit.SevereError) as cm:
                            self.sf.signal(name, dtype=dtype)
                        self.assertEqual(cm.exception.code, err)
                        continue
                    got = self.sf.signal(name, dtype=dtype)
                    self.assertEqual(got.data.dtype, dtype)
                    np.testing.assert_array_equal(got.data, want[:leng])

    def test_texts(self):
        s = self.sf.signal("S_CHR", dtype=str)
        self.assertEqual(list(s.data), ["alpha", "beta", "gamma"])
        raw = self.sf.signal("S_CHR", dtype=bytes)
        self.assertEqual(raw.data.dtype, np.dtype("S8"))
        self.assertEqual(raw.data[1], b"beta    ")  # as stored, blank-padded
        self.assertEqual(list(self.sf.signal("S_CHR", dtype=None).data), ["alpha", "beta", "gamma"])

    def test_time_bases_of_every_kind(self):
        adc = self.sf.timebase("TADC")
        np.testing.assert_allclose(adc.data, (np.arange(100) - 10) / 1000.0, atol=1e-12)
        np.testing.assert_allclose(self.sf.timebase("TBLK").data, 0.01 * np.arange(50))
        np.testing.assert_allclose(self.sf.timebase("TCND").data, support.EXPECTED["S_F64"][1],
                                   atol=1e-12)
        self.assertEqual(self.sf.timebase("TCND", dtype=np.float32).data.dtype, np.float32)
        # Through the signal, and a window.
        np.testing.assert_array_equal(self.sf.timebase("S_I16", 0.1, 0.2).data,
                                      self.sf.timebase("TBLK").data[10:21])
        np.testing.assert_array_equal(self.sf.signal("TBLK", dtype=np.float64).data,
                                      self.sf.timebase("TBLK").data)
        self.assertEqual(self.sf.time_range("TADC"), (-0.01, 0.089, 100, 10))

    def test_group_and_channels(self):
        g = self.sf.signal("G3D", dtype=None)
        self.assertEqual((g.data.shape, g.data.dtype, g.unit), ((50, 2, 3), np.int32, "counts"))
        self.assertTrue(g.data.flags.f_contiguous)
        np.testing.assert_array_equal(g.data, support.group_expected())
        err, want, leng = self.f.sgroup("G3D", 50, (2, 3), 1, np.int32)
        self.assertEqual((err, leng), (0, 50))
        np.testing.assert_array_equal(g.data, want)
        np.testing.assert_allclose(g.time, 0.01 * np.arange(50))
        for i2 in range(2):
            for i3 in range(3):
                c = self.sf.channel("G3D", (i2, i3), dtype=np.float64)
                err, fc, _ = self.f.xtrsignal("G3D", 50, (i2 + 1, i3 + 1, 1), 3, np.float64)
                self.assertEqual(err, 0)
                np.testing.assert_array_equal(c.data, fc)
                np.testing.assert_array_equal(c.data, g.data[:, i2, i3])
        w = self.sf.group("G3D", tmin=0.1, tmax=0.12, dtype=np.int64)
        np.testing.assert_array_equal(w.data, support.group_expected()[10:13])

    def test_barred_channel_is_delivered_with_a_warning(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            g = self.sf.signal("GBAR")
        np.testing.assert_array_equal(g.data, [[1, 4], [2, 5], [3, 6]])
        self.assertEqual(len(g.warnings), 1)
        w = g.warnings[0]
        self.assertIsInstance(w, sfkit.WarningError)
        self.assertEqual((w.pack, w.routine, w.severity, w.number), (33, "DDsgroup", 1, 1))
        self.assertEqual(len(caught), 1)
        self.assertIsInstance(caught[0].message, sfkit.LibraryWarning)
        self.assertEqual(caught[0].message.error.code, w.code)
        with self.assertRaises(sfkit.WarningError):
            with sfkit.open("KYRD", "TST", support.TEST_SHOT, strict=True) as strict:
                strict.signal("GBAR")

    def test_area_base(self):
        a = self.sf.area("AB")
        want = support.area_expected()
        np.testing.assert_array_equal(a.data, want)
        np.testing.assert_array_equal(a.x, want[:, :3])
        np.testing.assert_array_equal(a.y, want[:, 3:])
        self.assertEqual(a.z.shape, (4, 0))
        self.assertEqual(a.units, ("m", "cm", ""))
        err, fa, leng = self.f.read("ddagroup_", "AB", 1, 4, 2, np.float32, (5, 4))
        self.assertEqual((err, leng), (0, 4))
        np.testing.assert_array_equal(a.data, fa.T)
        # Through the signal that relates to it.
        self.assertEqual(self.sf.area("S_AREA").name, "AB")
        np.testing.assert_array_equal(self.sf.signal("AB").data, want)
        info = self.sf.object("AB")
        self.assertEqual((info.kind, info.shape, info.unit), ("AREA_BASE", (4, 5), ("m", "cm", "")))

    def test_parameters_of_every_format(self):
        p = self.sf.params("PS")
        self.assertEqual(list(p), ["FACTORS", "COUNT", "SHORTS", "BIG", "DBL", "NAMES", "MODE"])
        np.testing.assert_array_equal(p["FACTORS"], np.array([1.5, 2.5, 3.5], np.float32))
        self.assertEqual(p.units["FACTORS"], "V")
        np.testing.assert_array_equal(p["COUNT"], [42])
        np.testing.assert_array_equal(p["SHORTS"], [-3, 0, 3])
        self.assertEqual(p["BIG"].dtype, np.int64)
        self.assertEqual(int(p["BIG"][0]), 2 ** 40)
        np.testing.assert_array_equal(p["DBL"], [0.125, -2.5])
        self.assertEqual(p["NAMES"], ["alpha", "beta"])
        self.assertEqual(p["MODE"], "fast")
        for pname, usertype, dtype in (("FACTORS", 3, np.float64), ("COUNT", 1, np.int32),
                                       ("SHORTS", 2, np.float32), ("BIG", 10, np.int64)):
            err, want = self.f.parm("PS", pname, usertype, dtype, len(p[pname]))
            self.assertEqual(err, 0)
            np.testing.assert_array_equal(self.sf.param("PS", pname, dtype), want)
        dev = self.sf.params("DEV")
        np.testing.assert_array_equal(dev["GAIN"], [2.0, 4.0])
        self.assertEqual(self.sf.members("LST"), ["S_F32", "G3D"])

    def test_reading_into_a_given_array(self):
        out = np.full(120, -1.0, np.float32)
        s = self.sf.signal("S_F32", out=out)
        self.assertTrue(np.shares_memory(s.data, out))
        np.testing.assert_array_equal(out[:100], support.EXPECTED["S_F32"][0])
        self.assertEqual(out[100], -1.0)
        grp = np.empty((50, 2, 3), np.int32, order="F")
        self.assertTrue(np.shares_memory(self.sf.group("G3D", dtype=np.int32, out=grp).data, grp))
        np.testing.assert_array_equal(grp, support.group_expected())
        for bad in (np.zeros(99, np.float32), np.zeros(100, np.float64),
                    np.zeros((100, 2), np.float32)[:, 0], [0.0] * 100):
            with self.assertRaises(sfkit.UsageError):
                self.sf.signal("S_F32", out=bad)

    def test_objects_of_the_test_file(self):
        kinds = {o.name: o.kind for o in self.sf.objects()}
        self.assertEqual(kinds["TADC"], "TIME_BASE")
        self.assertEqual(kinds["DEV"], "DEVICE")
        self.assertEqual(kinds["LST"], "LIST")
        self.assertEqual(self.sf.object("G3D").shape, (50, 2, 3))
        self.assertEqual(self.sf.object("S_BAR").status, 1)
        self.assertEqual(self.sf.object("S_F64").format, "IEEE_DOUBLE")
        self.assertEqual(self.sf.object("TCND").format, "CONDENSED_TB")


class ClaimedSizes(support.SiteTestCase):
    """A file of a few KiB whose headers claim 2^31 - 1 samples: every read
    that makes room for what a header claims refuses it first, naming the
    header, and allocates nothing near the claim."""

    def test_reads_refuse_headers_claiming_more_than_the_file_holds(self):
        import tracemalloc
        reads = [
            ("HSIG", lambda sf: sf.signal("HSIG")),
            ("HSIG", lambda sf: sf.signal("HSIG", dtype=np.float64, time=False)),
            ("HSIG", lambda sf: sf.signal("HSIG", calibrated=True)),
            ("HGRP", lambda sf: sf.group("HGRP")),
            ("HGRP", lambda sf: sf.channel("HGRP", 1)),
            ("HAREA", lambda sf: sf.area("HAREA")),
            ("HTIME", lambda sf: sf.timebase("HTIME")),
        ]
        with sfkit.open("KYRD", "HUG", support.TEST_SHOT) as sf:
            for name, read in reads:
                with self.subTest(name=name):
                    tracemalloc.start()
                    try:
                        with self.assertRaises(sfkit.Error) as caught:
                            read(sf)
                        peak = tracemalloc.get_traced_memory()[1]
                    finally:
                        tracemalloc.stop()
                    self.assertIn(f"object header of {name} inconsistent", str(caught.exception))
                    self.assertLess(peak, 1 << 20)

    def test_read_many_records_the_refusal_of_each_shot(self):
        got = sfkit.read_many("KYRD", "HUG", [support.TEST_SHOT], ["HSIG"], workers=1,
                              progress=False)
        self.assertNotEqual(int(got["status"][0]), 0)
        self.assertIn("object header of HSIG inconsistent", str(got["message"][0]))


class Threads(support.SiteTestCase):

    def test_open_during_another_threads_fetch(self):
        # A thread opens the shot on tape, whose fetch takes seconds inside
        # the library; a second thread's open of a file in the cache goes
        # ahead meanwhile (fetches, not opens, take turns).
        import os
        import threading
        import time

        os.environ["SFKIT_FETCH_DELAY"] = "3"
        self.addCleanup(os.environ.__setitem__, "SFKIT_FETCH_DELAY", "0")
        done = {}

        def staging():
            with sfkit.open("KYRD", "MAG", 31416) as sf:
                done["tape"] = sf.signal("Ipa").data[-1]
            done["staged"] = time.monotonic()

        t = threading.Thread(target=staging)
        t.start()
        time.sleep(0.2)
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            self.assertEqual(sf.shot, 31415)
            self.assertEqual(len(sf.signal("Ipa").data), 200)
        opened = time.monotonic()
        t.join()
        self.assertIn("tape", done)
        self.assertLess(opened, done["staged"])


class CalibratedReads(support.SiteTestCase):
    """Signals, groups and channels through their parameter sets' calibration."""

    def setUp(self):
        self.sf = sfkit.open("KYRD", "TST", support.TEST_SHOT)
        if self.sf._lib.ddcsgnl is None:
            self.sf.close()
            self.skipTest("this libsfkit has no calibrated reads")

    def tearDown(self):
        self.sf.close()

    def test_signal_through_two_linear_steps(self):
        raw = np.arange(50) - 10
        for dtype in (np.float32, np.float64):
            with self.subTest(dtype=dtype.__name__):
                s = self.sf.signal("S_CAL", dtype=dtype, calibrated=True)
                self.assertEqual(s.data.dtype, dtype)
                np.testing.assert_array_equal(s.data, 6 * raw + 3)
                self.assertEqual((s.ncal, s.unit), (2, "V"))
                np.testing.assert_allclose(s.time, 0.01 * np.arange(50))
        w = self.sf.signal("S_CAL", tmin=0.1, tmax=0.12, calibrated=True)
        np.testing.assert_array_equal(w.data, 6 * raw[10:13] + 3)
        self.assertEqual(self.sf.signal("S_CAL").ncal, None)

    def test_group_and_channel(self):
        k, c = np.meshgrid(np.arange(5), np.arange(4), indexing="ij")
        want = (100 * c + k) * (c + 1) + 10 * c
        g = self.sf.signal("G_CAL", calibrated=True)
        self.assertEqual((g.data.shape, g.ncal), ((5, 4), 1))
        np.testing.assert_array_equal(g.data, want)
        for ch in range(4):
            x = self.sf.channel("G_CAL", ch, dtype=np.float64, calibrated=True)
            np.testing.assert_array_equal(x.data, want[:, ch])

    def test_without_calibration_the_raw_values_come_with_a_warning(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            s = self.sf.signal("S_F32", calibrated=True)
        np.testing.assert_array_equal(s.data, support.EXPECTED["S_F32"][0])
        self.assertEqual(s.ncal, 0)
        self.assertEqual(len(s.warnings), 1)
        self.assertEqual((s.warnings[0].routine, s.warnings[0].severity), ("DDcsgnl", 1))
        self.assertEqual(len(caught), 1)

    def test_a_type_it_cannot_deliver(self):
        with self.assertRaises(sfkit.WarningError) as cm:
            self.sf.signal("S_CAL", dtype=np.int32, calibrated=True)
        self.assertEqual((cm.exception.routine, cm.exception.number, cm.exception.text),
                         ("DDcsgnl", 1, "Type must be REAL or DOUBLE PRECISION"))


class ResampledReads(support.SiteTestCase):
    """Several signals on the time axis of the first one."""

    def test_signals_on_one_time_base(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sfkit.LibraryWarning)
            r = sfkit.resample("KYRD", "TST", support.TEST_SHOT, ["S_I16", "S_U16"])
        np.testing.assert_allclose(r.time, 0.01 * np.arange(50))
        self.assertEqual(r.data.shape, (50, 2))
        np.testing.assert_array_equal(r["S_I16"], support.EXPECTED["S_I16"][0])
        np.testing.assert_array_equal(r["S_U16"], support.EXPECTED["S_U16"][0])
        self.assertEqual(r.units[0], "V")
        with sfkit.open("KYRD", "TST", support.TEST_SHOT) as sf:
            w = sf.resample(["S_I16"], tmin=0.1, tmax=0.2)
        np.testing.assert_allclose(w.time, 0.01 * np.arange(10, 21))
        np.testing.assert_array_equal(w.data[:, 0], support.EXPECTED["S_I16"][0][10:21])

    def test_a_signal_on_another_time_base_is_interpolated(self):
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            r = sfkit.resample("KYRD", "TST", support.TEST_SHOT, ["S_I16", "S_F64"])
        self.assertTrue(any(w.text == "SIGNALs have different Timebases" for w in r.warnings),
                        r.warnings)
        # Every sample of its own that the reference times need is read, however
        # much faster it is sampled than the first signal.
        values, times, _ = support.EXPECTED["S_F64"]
        np.testing.assert_allclose(r["S_F64"], np.interp(r.time, times, values))

    def test_errors(self):
        with self.assertRaises(sfkit.SevereError) as cm:
            sfkit.resample("KYRD", "XYZ", support.TEST_SHOT, ["S_I16"])
        self.assertEqual(cm.exception.routine, "DDopen")
        with self.assertRaises(sfkit.UsageError):
            sfkit.resample("KYRD", "TST", support.TEST_SHOT, [])


if __name__ == "__main__":
    unittest.main()
