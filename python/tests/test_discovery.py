"""Discovery: the editions of a shot with their states, the shots of a
diagnostic in a range and its last shot, from a site laid out by the writer
(archive) and a copy in the cache; "did you mean" for object names."""

import glob
import json
import os
import shutil
import subprocess
import unittest

import numpy as np

import support
import sfkit


class Discovery(support.SiteTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        t = np.linspace(0.0, 1.0, 100)

        def write(shot, disposition="LOCK"):
            with sfkit.create("KYRD", "WRT", shot, template_dir=cls.site.root,
                              disposition=disposition) as w:
                w.timebase("TIME", t)
            return w.edition

        cls.written = [write(2301), write(2301), write(2301, "WORK"), write(2305),
                       write(2309)]
        archived = glob.glob(os.path.join(cls.site.root, "cell", "**", "WRT", "02305.1"),
                             recursive=True)
        cache = os.path.join(cls.site.root, "shotfiles", "KYRD")
        shutil.copy(archived[0], os.path.join(cache, "WRT02305.1"))
        shutil.copy(archived[0], os.path.join(cache, "WRT02399"))

    def test_editions_with_their_states(self):
        self.assertEqual(self.written, [1, 2, 3, 1, 1])
        E = sfkit.Edition
        self.assertEqual(sfkit.editions("KYRD", "WRT", 2301),
                         [E(1, "closed", ("archive",)), E(2, "last closed", ("archive",)),
                          E(3, "work", ("archive",))])
        self.assertEqual(sfkit.editions("kyrd", "wrt", 2305),
                         [E(1, "last closed", ("archive", "cache"))])
        # A work edition being written, then abandoned: a relic either way.
        w = sfkit.create("KYRD", "WRT", 2201, template_dir=self.site.root)
        try:
            self.assertEqual(sfkit.editions("KYRD", "WRT", 2201), [E(1, "relic", ("archive",))])
        finally:
            w.discard()
        self.assertEqual(sfkit.editions("KYRD", "WRT", 2201), [E(1, "relic", ("archive",))])
        self.assertEqual(sfkit.editions("KYRD", "WRT", 2302), [])
        with self.assertRaises(sfkit.UsageError):
            sfkit.editions("KYRD", "W/T", 1)

    def test_shots_in_a_range_and_the_last_shot(self):
        got = {s.shot: (s.cache, s.archive) for s in sfkit.shots("WRT", 2300, 2400)}
        self.assertEqual(got, {2301: ([], [1, 2, 3]), 2305: ([1], [1]), 2309: ([], [1]),
                               2399: ([0], [])})
        self.assertEqual([s.shot for s in sfkit.shots("WRT", 2302, 2308)], [2305])
        self.assertEqual(sfkit.last_shot("WRT"), 2399)
        self.assertIsNone(sfkit.last_shot("QQQ"))
        # The demo's shots in the archive and the cache.
        self.assertIn(31415, [s.shot for s in sfkit.shots("MAG")])


    def test_sfdump_tells_the_same(self):
        def dump(*args):
            r = subprocess.run([support.SFDUMP, "--json", *args], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            return json.loads(r.stdout)
        got = dump("--editions", "KYRD", "WRT", "2301")["editions"]
        self.assertEqual([(e["edition"], e["state"]) for e in got],
                         [(e.number, e.state) for e in sfkit.editions("KYRD", "WRT", 2301)])
        got = dump("--present", "2300:2400", "KYRD", "WRT")["present"]
        self.assertEqual([(s["shot"], s["cache"], s["archive"]) for s in got],
                         [(s.shot, s.cache, s.archive) for s in sfkit.shots("WRT", 2300, 2400)])
        self.assertEqual(dump("--last", "KYRD", "WRT")["last"]["present"], 2399)
        r = subprocess.run([support.SFDUMP, "--editions", "KYRD", "WRT"], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--editions needs EXP DIAG SHOT", r.stderr)

    def test_sfdump_suggests_object_names(self):
        for option, wrong, hint in (("-s", "s_f32", "'S_F32'"), ("-H", "G3", "'G3D'"),
                                    ("-s", "S_F23", "'S_F32'")):
            with self.subTest(wrong):
                r = subprocess.run([support.SFDUMP, option, wrong, "KYRD", "TST",
                                    str(support.TEST_SHOT)], capture_output=True, text=True)
                self.assertEqual(r.returncode, 1)
                self.assertIn("did you mean " + hint, r.stderr)
        r = subprocess.run([support.SFDUMP, "-s", "NOTHING", "KYRD", "TST",
                            str(support.TEST_SHOT)], capture_output=True, text=True)
        self.assertNotIn("did you mean", r.stderr)


if __name__ == "__main__":
    unittest.main()
