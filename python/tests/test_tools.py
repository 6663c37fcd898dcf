"""sfplot and sfexport, run as a user runs them: the PNG of the demo's signals,
an HDF5 file that h5py reads back equal to what sfkit reads, and one-line
errors with a non-zero exit status."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import numpy as np

import support
import sfkit


def run(tool, *args, cwd=None):
    env = dict(os.environ, MPLBACKEND="Agg")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["PYTHONPATH"] = os.path.join(support.SOURCE, "python")
    return subprocess.run([support.PYTHON, os.path.join(support.TOOLS, tool), *map(str, args)],
                          env=env, capture_output=True, text=True, cwd=cwd)


def png_pixels(path):
    """(width, height, RGB pixels) of a PNG: the signature, every chunk's CRC and
    the header checked here, the pixels decoded by Pillow."""
    from PIL import Image

    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, kinds, header = 8, [], None
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        chunk = blob[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", blob[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + chunk) == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">II", chunk[:8])
        kinds.append(kind)
        pos += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and b"IDAT" in kinds, kinds
    with Image.open(path) as im:
        img = np.asarray(im.convert("RGB"))
    assert img.shape[1::-1] == header
    return header[0], header[1], img


class Plot(support.SiteTestCase):

    def test_png_of_the_demo_signals(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "mag.png")
            r = run("sfplot", "KYRD", "MAG", 31415, "Ipa", "Bcoils", "Bcoils:1", "-o", out,
                    "--size", "8x2", "--dpi", "50")
            self.assertEqual(r.returncode, 0, r.stderr)
            width, height, img = png_pixels(out)
            self.assertEqual((width, height), (8 * 50, 3 * 2 * 50))
            # Not blank, and every panel (a third of the height) holds a drawn curve.
            colour = (img.max(axis=2).astype(int) - img.min(axis=2)) > 60
            dark = img.max(axis=2) < 100
            self.assertGreater(dark.sum(), 500)
            for p in range(3):
                band = colour[p * height // 3:(p + 1) * height // 3]
                self.assertGreater(band.sum(), 200, f"panel {p} holds no curve")

    def test_without_a_window_the_png_goes_to_the_current_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = run("sfplot", "KYRD", "MAG", 31415, "Ipa", "--tmin", 0.1, "--tmax", 0.3, cwd=tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            path = os.path.join(tmp, "KYRD_MAG_31415.png")
            self.assertIn(path, r.stdout)
            self.assertEqual(png_pixels(path)[:2], (1000, 250))

    def test_one_line_errors(self):
        cases = [
            (("KYRD", "XYZ", 31415, "Ipa"), 1, "DDopen: shotfile does not exist !"),
            (("KYRD", "MAG", 31415, "Ipx"), 1, "DDsignal: Signal not found"),
            (("KYRD", "MAG", 31415, "COMMENT"), 1, "DDsignal: type conversion error"),
            (("KYRD", "MAG", 31415, "Ipa", "--tmin", 5), 1, "DDtindex"),
            (("KYRD", "MAG"), 2, "sfplot: the following arguments are required"),
            (("KYRD", "MAG", "x", "Ipa"), 2, "invalid int value"),
        ]
        for args, rc, text in cases:
            with self.subTest(args=args):
                with tempfile.TemporaryDirectory() as tmp:
                    r = run("sfplot", *args, "-o", os.path.join(tmp, "x.png"))
                    self.assertEqual(r.returncode, rc, r.stderr)
                    lines = [l for l in r.stderr.splitlines() if l.startswith("sfplot")]
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertIn(text, lines[0])
                    self.assertFalse(os.path.exists(os.path.join(tmp, "x.png")))


class Export(support.SiteTestCase):

    def export(self, *args):
        tmp = tempfile.mkdtemp(prefix="sfkit-export-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        out = os.path.join(tmp, "out.h5")
        return run("sfexport", *args, out), out

    def test_demo_equals_what_sfkit_reads(self):
        import h5py
        r, out = self.export("KYRD", "MAG", 31415)
        self.assertEqual(r.returncode, 0, r.stderr)
        with h5py.File(out, "r") as f, sfkit.open("KYRD", "MAG", 31415) as sf:
            self.assertEqual((f.attrs["experiment"], f.attrs["diagnostic"], f.attrs["shot"],
                              f.attrs["edition"], f.attrs["level"]), ("KYRD", "MAG", 31415, 2, 1))
            self.assertEqual(f.attrs["created_time"], int(sf.created.timestamp()))
            self.assertEqual(f.attrs["text"], sf.text)
            ip = sf.signal("Ipa", dtype=None)
            np.testing.assert_array_equal(f["Ipa"][()], ip.data)
            self.assertEqual(f["Ipa"].dtype, ip.data.dtype)
            self.assertEqual(f["Ipa"].attrs["unit"], "kA")
            self.assertEqual(list(f["Ipa"].attrs["relations"]), ["TIME"])
            np.testing.assert_array_equal(f["TIME"][()], ip.time)
            self.assertEqual(f["Ipa"].dims[0][0].name, "/TIME")
            np.testing.assert_array_equal(f["Bcoils"][()], sf.signal("Bcoils", dtype=None).data)
            calib = sf.params("CALIB")
            np.testing.assert_array_equal(f["CALIB/GAIN"][()], calib["GAIN"])
            np.testing.assert_array_equal(f["CALIB/OFFSET"][()], calib["OFFSET"])
            self.assertEqual(f["CALIB/UNIT"].asstr()[()], "T/s")
            self.assertEqual(f["CALIB"].attrs["kind"], "PARAM_SET")
            self.assertEqual(list(f["COMMENT"].asstr()[()]),
                             list(sf.signal("COMMENT", dtype=str).data))
            # Every object, and the index scales of the axes without a time base.
            self.assertEqual(sorted(n for n in f if "." not in n),
                             sorted(o.name for o in sf.objects()))
            self.assertEqual(sorted(n for n in f if "." in n),
                             ["Bcoils.channel", "COMMENT.sample"])

    def test_opens_with_xarray_as_sfkit_reads(self):
        import xarray
        for calibrated in (False, True):
            with self.subTest(calibrated=calibrated):
                r, out = self.export("KYRD", "MAG", 31415,
                                     *(["--calibrated"] if calibrated else []))
                self.assertEqual(r.returncode, 0, r.stderr)
                with xarray.open_dataset(out, engine="h5netcdf") as ds, \
                        sfkit.open("KYRD", "MAG", 31415) as sf:
                    ip = sf.signal("Ipa", dtype=None, calibrated=calibrated)
                    self.assertEqual(ds["Ipa"].dims, ("TIME",))
                    np.testing.assert_array_equal(ds["Ipa"].values, ip.data)
                    np.testing.assert_array_equal(ds["TIME"].values, ip.time)
                    self.assertEqual(ds["Ipa"].attrs["units"], "kA")
                    self.assertEqual(ds["TIME"].attrs["units"], "s")
                    coils = sf.signal("Bcoils", dtype=None, calibrated=calibrated)
                    self.assertEqual(ds["Bcoils"].dims, ("TIME", "Bcoils.channel"))
                    np.testing.assert_array_equal(ds["Bcoils"].values, coils.data)
                    np.testing.assert_array_equal(ds["Bcoils.channel"].values,
                                                  np.arange(coils.data.shape[1]))
                    self.assertEqual(ds["Bcoils"].attrs["units"], coils.unit)
                    self.assertEqual(ds["Ipa"].dtype,
                                     np.float32 if calibrated else ip.data.dtype)
                    with xarray.open_dataset(out, engine="h5netcdf", group="CALIB") as p:
                        np.testing.assert_array_equal(p["GAIN"].values, sf.params("CALIB")["GAIN"])

    def test_every_kind_opens_with_xarray(self):
        import xarray
        r, out = self.export("KYRD", "TST", support.TEST_SHOT)
        self.assertEqual(r.returncode, 0, r.stderr)
        with xarray.open_dataset(out, engine="h5netcdf") as ds, \
                sfkit.open("KYRD", "TST", support.TEST_SHOT) as sf:
            np.testing.assert_array_equal(ds["G3D"].values, support.group_expected())
            self.assertEqual(ds["G3D"].dims[1:], ("G3D.channel", "G3D.channel2"))
            np.testing.assert_array_equal(ds["AB"].values, support.area_expected())
            for tb in ("TADC", "TBLK", "TCND"):
                np.testing.assert_array_equal(ds[tb].values, sf.timebase(tb).data)
        for group in ("PS", "DEV"):
            with xarray.open_dataset(out, engine="h5netcdf", group=group) as p:
                self.assertTrue(p.data_vars)

    def test_every_kind_of_the_test_file(self):
        import h5py
        r, out = self.export("KYRD", "TST", support.TEST_SHOT)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The barred signal and the group with a barred channel are named.
        warnings = [l for l in r.stderr.splitlines() if l.startswith("sfexport: warning:")]
        self.assertEqual(len(warnings), 2, r.stderr)
        self.assertIn("S_BAR", warnings[0] + warnings[1])
        with h5py.File(out, "r") as f, sfkit.open("KYRD", "TST", support.TEST_SHOT) as sf:
            for name in support.EXPECTED:
                np.testing.assert_array_equal(f[name][()], sf.signal(name, dtype=None).data)
            np.testing.assert_array_equal(f["G3D"][()], support.group_expected())
            np.testing.assert_array_equal(f["AB"][()], support.area_expected())
            self.assertEqual(list(f["AB"].attrs["units"]), ["m", "cm", ""])
            self.assertEqual(list(f["AB"].attrs["sizes"]), [3, 2, 0])
            for tb in ("TADC", "TBLK", "TCND"):
                np.testing.assert_array_equal(f[tb][()], sf.timebase(tb).data)
            self.assertEqual(list(f["PS/NAMES"].asstr()[()]), ["alpha", "beta"])
            self.assertEqual(f["PS/FACTORS"].attrs["unit"], "V")
            np.testing.assert_array_equal(f["DEV/GAIN"][()], [2.0, 4.0])
            self.assertEqual(list(f["LST"].attrs["members"]), ["S_F32", "G3D"])
            self.assertEqual(f["S_BAR"].attrs["status"], 1)
            self.assertIsInstance(f["S_BAR"], h5py.Group)
            np.testing.assert_array_equal(f["GBAR"][()], [[1, 4], [2, 5], [3, 6]])
            self.assertIn("DDsgroup", f["GBAR"].attrs["warnings"][0])

    def test_errors(self):
        r, out = self.export("KYRD", "XYZ", 31415)
        self.assertEqual(r.returncode, 1)
        lines = [l for l in r.stderr.splitlines() if l.startswith("sfexport")]
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("DDopen: shotfile does not exist !", lines[0])
        self.assertFalse(os.path.exists(out))
        r, out = self.export("KYRD", "TST", support.TEST_SHOT, "--strict")
        self.assertEqual(r.returncode, 1)
        self.assertIn("DDsignal: status of signal does not permit access",
                      r.stderr.splitlines()[-1])
        self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"))
        r, _ = self.export("KYRD")
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
