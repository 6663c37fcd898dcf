"""The package for analysis: the stored type by default, object handles whose
slicing reads only the samples asked for, labelled results (xarray, pandas)
against the C routines' values, and the xarray backend's lazy reads."""

import contextlib
import unittest
import warnings

import numpy as np

import support
import sfkit

import pandas as pd
import xarray as xr

_READS = ("ddsignal", "ddsgroup", "ddxtrsignal", "ddagroup", "ddtbase", "ddcsgnl", "ddcsgrp",
          "ddcxsig")


@contextlib.contextmanager
def counted_reads():
    """Records every data read through the library: (routine, k1, k2)."""
    lib = sfkit._lib.lib()
    calls = []
    saved = {}
    for name in _READS:
        fn = getattr(lib, name)
        if fn is None:
            continue
        saved[name] = fn

        def wrapper(*args, _fn=fn, _name=name):
            calls.append((_name, args[3], args[4]))
            return _fn(*args)
        setattr(lib, name, wrapper)
    try:
        yield calls
    finally:
        for name, fn in saved.items():
            setattr(lib, name, fn)


class StoredType(support.SiteTestCase):

    def test_every_stored_format_by_default(self):
        with sfkit.open("KYRD", "TST", support.TEST_SHOT) as sf:
            for name, (values, _, _) in support.EXPECTED.items():
                with self.subTest(name):
                    s = sf.signal(name)
                    self.assertEqual(s.data.dtype, support.NATURAL[name])
                    np.testing.assert_array_equal(s.data, values.astype(support.NATURAL[name]))
                    self.assertEqual(sf[name].dtype, support.NATURAL[name])
            # A 64-bit integer keeps every digit; a double its precision.
            self.assertEqual(int(sf.signal("S_I64").data[1]), 2 ** 40 + 1)
            self.assertEqual(sf.signal("S_F64").data[1], 1e6 + 1 / 3.0)
            self.assertEqual(sf.group("G3D").data.dtype, np.int32)
            self.assertEqual(sf.channel("G3D", 1).data.dtype, np.int32)
            self.assertEqual(sf.area("AB").data.dtype, np.float32)


class ObjectModel(support.TestFileCase):

    def test_mapping_of_names(self):
        sf = self.sf
        names = sf.names()[1:]
        self.assertEqual(sf.keys(), names)
        self.assertEqual(list(sf), names)
        self.assertEqual(len(sf), len(names))
        self.assertIn("S_F32", sf)
        self.assertNotIn("s_f32", sf)  # object names are case-sensitive
        o = sf["G3D"]
        self.assertEqual((o.name, o.kind, o.format, o.shape, o.unit, o.timebase),
                         ("G3D", "SIG_GROUP", "INTEGER", (50, 2, 3), "counts", "TBLK"))
        self.assertEqual(o.relations, ("TBLK",))
        self.assertEqual(o.text, "group of 2 x 3 channels")
        self.assertEqual(len(o), 50)
        self.assertEqual(sf["PS"].keys(), list(sf.params("PS").keys()))
        np.testing.assert_array_equal(sf["PS"]["FACTORS"], sf.param("PS", "FACTORS"))
        self.assertIsNone(sf.get("NOPE"))

    def test_unknown_names_suggest_the_near_ones(self):
        for wrong, hint in (("s_f32", "'S_F32'"), ("G3", "'G3D'"), ("S_F23", "'S_F32'")):
            with self.subTest(wrong):
                with self.assertRaises(sfkit.SevereError) as cm:
                    self.sf[wrong]
                self.assertIn("did you mean", str(cm.exception))
                self.assertIn(hint, str(cm.exception))
                with self.assertRaises(sfkit.SevereError) as cm:
                    self.sf.signal(wrong)
                self.assertIn(hint, str(cm.exception))
                self.assertEqual(cm.exception.routine, "DDsignal")

    def test_slices_read_only_their_samples(self):
        values = support.EXPECTED["S_F32"][0].astype(np.float32)
        cases = [  # key, (k1, k2) read, expected
            (slice(10, 20), (11, 20), values[10:20]),
            (slice(10, 40, 7), (11, 39), values[10:40:7]),
            (slice(None, None, -3), (1, 100), values[::-3]),
            (slice(50, 5, -10), (11, 51), values[50:5:-10]),
            (5, (6, 6), values[5]),
            (-1, (100, 100), values[-1]),
        ]
        for key, (k1, k2), want in cases:
            with self.subTest(key=key):
                with counted_reads() as calls:
                    got = self.sf["S_F32"][key]
                self.assertEqual(calls, [("ddsignal", k1, k2)])
                np.testing.assert_array_equal(got, want)
                err, ref, leng = self.f.read("ddsignal_", "S_F32", k1, k2, 2, np.float32,
                                             k2 - k1 + 1)
                self.assertEqual((err, leng), (0, k2 - k1 + 1))
                np.testing.assert_array_equal(ref, values[k1 - 1:k2])
        with counted_reads() as calls:
            self.assertEqual(self.sf["S_F32"][200:300].shape, (0,))
        self.assertEqual(calls, [])

    def test_a_channel_of_a_group_reads_that_channel(self):
        g = support.group_expected()
        with counted_reads() as calls:
            got = self.sf["G3D"][5:9, 1, 2]
        self.assertEqual(calls, [("ddxtrsignal", 6, 9)])
        np.testing.assert_array_equal(got, g[5:9, 1, 2])
        err, ref, leng = self.f.xtrsignal("G3D", 50, (2, 3, 1), 1, np.int32)
        np.testing.assert_array_equal(got, ref[5:9])
        with counted_reads() as calls:
            got = self.sf["G3D"][::10, :, 1]
        self.assertEqual(calls, [("ddsgroup", 1, 41)])
        np.testing.assert_array_equal(got, g[::10, :, 1])
        np.testing.assert_array_equal(self.sf["TBLK"][3:5], [0.03, 0.04])
        np.testing.assert_array_equal(self.sf["AB"][1:3], support.area_expected()[1:3])
        np.testing.assert_array_equal(np.asarray(self.sf["S_I16"]), support.EXPECTED["S_I16"][0])

    def test_html(self):
        self.assertIn("<table>", self.sf._repr_html_())
        self.assertIn("G3D", self.sf._repr_html_())
        html = self.sf["G3D"]._repr_html_()
        self.assertIn("SIG_GROUP", html)
        self.assertIn("TBLK", html)


class Labelled(support.TestFileCase):

    def assertSource(self, attrs, name):
        self.assertEqual((attrs["experiment"], attrs["diagnostic"], attrs["shot"],
                          attrs["edition"], attrs["object"]),
                         ("KYRD", "TST", support.TEST_SHOT, 1, name))

    def test_signal(self):
        da = self.sf.signal("S_F64").to_xarray()
        err, ref, _ = self.f.signal("S_F64", 50, 3, np.float64)
        _, times, _ = self.f.tbase("S_F64", 50)
        np.testing.assert_array_equal(da.values, ref)
        np.testing.assert_array_equal(da["time"].values, times)
        self.assertEqual(da.dims, ("time",))
        self.assertEqual((da.attrs["units"], da["time"].attrs["units"]), ("W", "s"))
        self.assertEqual(da.attrs["calibrated"], 0)
        self.assertSource(da.attrs, "S_F64")
        s = self.sf.signal("S_F64").to_pandas()
        self.assertIsInstance(s, pd.Series)
        np.testing.assert_array_equal(s.index.values, times)
        np.testing.assert_array_equal(s.values, ref)
        # Without a time base: samples.
        self.assertEqual(self.sf.signal("S_NOTB").to_xarray().dims, ("sample",))

    def test_calibrated_signal(self):
        da = self.sf.signal("S_CAL", calibrated=True).to_xarray()
        self.assertEqual(da.attrs["calibrated"], 1)
        self.assertEqual(da.attrs["calibration_steps"], 2)

    def test_group_and_channel(self):
        da = self.sf.group("G3D").to_xarray()
        err, ref, _ = self.f.sgroup("G3D", 50, (2, 3), 1, np.int32)
        self.assertEqual(da.dims, ("time", "G3D_i2", "G3D_i3"))
        np.testing.assert_array_equal(da.values, ref)
        np.testing.assert_array_equal(da["time"].values, self.f.tbase("G3D", 50)[1])
        self.assertEqual(da.attrs["units"], "counts")
        frame = self.sf.group("G3D").to_pandas()
        self.assertEqual(frame.shape, (50, 6))
        np.testing.assert_array_equal(frame[(1, 2)].values, ref[:, 1, 2])
        ch = self.sf.channel("G3D", (1, 2)).to_xarray()
        self.assertEqual(ch.attrs["channel"], [1, 2])
        np.testing.assert_array_equal(ch.values, ref[:, 1, 2])
        # The area base's x coordinates label the channels, step by step.
        ga = self.sf.group("G_AREA").to_xarray()
        want = support.area_expected()
        self.assertEqual(ga["AB_x"].dims, ("sample", "G_AREA_i2"))
        np.testing.assert_array_equal(ga["AB_x"].values, want[:, :3])
        self.assertEqual(ga["AB_x"].attrs["units"], "m")

    def test_area_base(self):
        ds = self.sf.area("AB").to_xarray()
        err, fa, leng = self.f.read("ddagroup_", "AB", 1, 4, 2, np.float32, (5, 4))
        np.testing.assert_array_equal(ds["x"].values, fa.T[:, :3])
        np.testing.assert_array_equal(ds["y"].values, fa.T[:, 3:])
        self.assertEqual((ds["x"].attrs["units"], ds["y"].attrs["units"]), ("m", "cm"))
        frame = self.sf.area("AB").to_pandas()
        self.assertEqual(list(frame.columns), ["x0", "x1", "x2", "y0", "y1"])
        np.testing.assert_array_equal(frame.values, fa.T)

    def test_dataset_shares_time_bases(self):
        ds = self.sf.to_xarray(["S_I16", "S_I64", "G3D", "S_F32"])
        self.assertEqual(ds["S_I16"].dims, ("TBLK",))
        self.assertEqual(ds["S_I64"].dims, ("TBLK",))
        self.assertEqual(ds["G3D"].dims, ("TBLK", "G3D_i2", "G3D_i3"))
        self.assertEqual(ds["S_F32"].dims, ("TADC",))
        np.testing.assert_array_equal(ds["TBLK"].values, self.f.tbase("S_I16", 50)[1])
        self.assertEqual(ds.attrs["shot"], support.TEST_SHOT)
        whole = self.sf.to_xarray()
        self.assertIn("G_AREA", whole)
        self.assertNotIn("TBLK", whole.data_vars)


class Backend(support.SiteTestCase):

    def test_open_dataset_reads_lazily(self):
        with counted_reads() as calls:
            ds = xr.open_dataset(f"KYRD:TST:{support.TEST_SHOT}", engine="sfkit")
            data_reads = [c for c in calls if c[0] != "ddtbase"]
            self.assertEqual(data_reads[:0], [])
            before = len([c for c in calls if c[0] in ("ddsignal", "ddsgroup", "ddxtrsignal")])
            self.assertEqual(before, 0)
            part = ds["S_F32"][10:20].values
            self.assertEqual([c for c in calls if c[0] == "ddsignal"], [("ddsignal", 11, 20)])
        np.testing.assert_array_equal(part, support.EXPECTED["S_F32"][0][10:20])
        with sfkit.open("KYRD", "TST", support.TEST_SHOT) as sf:
            eager = sf.to_xarray()
        xr.testing.assert_identical(ds.load(), eager)
        ds.close()

    def test_the_readme_path_on_the_demo(self):
        with xr.open_dataset("KYRD:MAG:31415", engine="sfkit") as ds:
            ip = ds["Ipa"].sel(TIME=slice(0.2, 0.8))
            with sfkit.open("KYRD", "MAG", 31415) as sf:
                s = sf.signal("Ipa")
                keep = (s.time >= 0.2) & (s.time <= 0.8)
                np.testing.assert_array_equal(ip.values, s.data[keep])
                np.testing.assert_array_equal(ip["TIME"].values, s.time[keep])
                self.assertEqual(ip.attrs["units"], s.unit)
                xr.testing.assert_identical(sf["Ipa"].to_xarray(), s.to_xarray())

    def test_names_and_paths(self):
        from sfkit.xarray_backend import parse_name
        for text, want in (("KYRD:TST:1000", ("KYRD", "TST", 1000, 0)),
                           ("tst:1000:1", ("KYRD", "TST", 1000, 1)),
                           ("/s/KYRD/TST01000.1", ("KYRD", "TST", 1000, 1)),
                           ("/c/u/kyrd/shots/0100/L1/TST/01000.2", ("KYRD", "TST", 1000, 2)),
                           ("/c/u/priv/shotfiles/TST/31/415", ("PRIV", "TST", 31415, 0)),
                           ("notes.txt", None)):
            with self.subTest(text):
                self.assertEqual(parse_name(text), want)
        self.assertIn("sfkit", xr.backends.list_engines())
        with xr.open_dataset("TST:1000", engine="sfkit", names=["S_I16"]) as ds:
            self.assertEqual(list(ds.data_vars), ["S_I16"])
            self.assertEqual(ds["S_I16"].dtype, np.int16)


if __name__ == "__main__":
    unittest.main()
