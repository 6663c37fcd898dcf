"""Failures: every one raises sfkit.Error of the class of its severity, with the
library's code, routine label and message text; nothing leaks, however often
opens and reads fail."""

import gc
import os
import subprocess
import unittest

import numpy as np

import support
import sfkit


def code(pack, routine, number, severity=0):
    return ((pack * 256 + routine) * 256 + severity) * 256 + number


class ErrorMapping(support.SiteTestCase):

    def setUp(self):
        self.sf = sfkit.open("KYRD", "MAG", 31415)

    def tearDown(self):
        self.sf.close()

    def assertFails(self, call, routine, number, label, text, cls=sfkit.SevereError):
        with self.assertRaises(cls) as cm:
            call()
        e = cm.exception
        self.assertIsInstance(e, sfkit.Error)
        self.assertEqual(e.code, code(33, routine, number), str(e))
        self.assertEqual((e.pack, e.routine_number, e.number, e.severity),
                         (33, routine, number, 0))
        self.assertEqual((e.routine, e.text), (label, text))
        self.assertIn(text, str(e))
        self.assertIn(label, str(e))
        self.assertEqual(e.report, f"Error by {label} (8.1): {text}")
        return e

    def test_bad_opens(self):
        cases = [
            (("KYRD", "XYZ", 31415), 22, "shotfile does not exist !"),
            (("AB", "MAG", 31415), 1, "incorrect length of EXP"),
            (("KYRD", "MAGX", 31415), 2, "incorrect length of DIAG"),
            (("KYRD", "MAG", 31415, 9), 22, "shotfile does not exist !"),
        ]
        for args, number, text in cases:
            with self.subTest(args=args):
                e = self.assertFails(lambda: sfkit.open(*args), 1, number, "DDopen", text)
                self.assertIn(f"open {args[0].upper()}:{args[1].upper()}", e.context)

    def test_numbers_that_do_not_fit_the_library_are_refused(self):
        # 2**32 + 31415 would reach the library as 31415 and open that shot.
        for args in (("KYRD", "MAG", 2**32 + 31415), ("KYRD", "MAG", 31415, 2**32 + 2),
                     ("KYRD", "MAG", -2**31 - 1)):
            with self.subTest(args=args):
                with self.assertRaises(sfkit.UsageError) as cm:
                    sfkit.open(*args)
                self.assertIn("out of range", str(cm.exception))

    def test_names_and_kinds(self):
        sf = self.sf
        cases = [
            (lambda: sf.signal("Ipx"), 5, 3, "DDsignal", "Signal not found"),
            (lambda: sf.signal("ABCDEFGHI"), 5, 2, "DDsignal", "identifier NAME is too long"),
            (lambda: sf.signal("CALIB"), 5, 3, "DDsignal", "Signal not found"),
            (lambda: sf.group("Ipa"), 6, 10, "DDsgroup", "Object NAME is not a SignalGroup"),
            (lambda: sf.group("Ipx"), 6, 3, "DDsgroup", "Signalgroup not found"),
            (lambda: sf.channel("Bcoils", 9), 7, 5, "DDxtrsignal",
             "element of indices is out of range"),
            (lambda: sf.channel("Ipa", 0), 7, 10, "DDxtrsignal",
             "Object NAME is not a SignalGroup"),
            (lambda: sf.params("Ipa"), 44, 4, "DDprinfo", "object is not a PARAM_SET"),
            (lambda: sf.params("NOSET"), 44, 3, "DDprinfo", "PARAM_SET not found"),
            (lambda: sf.param("CALIB", "NOPAR"), 44, 5, "DDprinfo",
             "parameter record not found"),
            (lambda: sf.timebase("CALIB"), 45, 4, "DDdtrange", "DDtrange not callable with NAME"),
            (lambda: sf.timebase("COMMENT"), 45, 6, "DDdtrange", "no related TIME_BASE found"),
            (lambda: sf.area("Ipa"), 31, 3, "DDagroup", "Areabase not found"),
            (lambda: sf.members("Ipa"), 48, 4, "DDlnames", "object is not a LIST"),
            (lambda: sf.object("Ipx"), 15, 3, "DDobjhdr", "object not found"),
            (lambda: sf.signal("Ipa", tmin=3.0, tmax=4.0), 10, 9, "DDtindex",
             "time values out of range of time base"),
            (lambda: sf.signal("Ipa", tmin=0.5, tmax=0.4), 10, 4, "DDtindex",
             "illegal time values"),
        ]
        for call, routine, number, label, text in cases:
            with self.subTest(label=label, number=number):
                self.assertFails(call, routine, number, label, text)

    def test_dtypes_the_library_cannot_deliver(self):
        sf = self.sf
        cases = [
            (lambda: sf.signal("Ipa", dtype=np.complex64), 5, 9, "DDsignal",
             "type conversion error"),
            (lambda: sf.signal("Ipa", dtype=np.int8), 5, 9, "DDsignal", "type conversion error"),
            (lambda: sf.signal("Ipa", dtype=">f4"), 5, 9, "DDsignal", "type conversion error"),
            (lambda: sf.signal("COMMENT", dtype=np.float32), 5, 9, "DDsignal",
             "type conversion error"),
            (lambda: sf.signal("Ipa", dtype=str), 5, 9, "DDsignal", "type conversion error"),
            (lambda: sf.group("Bcoils", dtype=np.complex128), 6, 14, "DDsgroup",
             "Illegal Conversion requested"),
            (lambda: sf.channel("Bcoils", 1, dtype=bool), 7, 8, "DDxtrsignal",
             "type is incompatible with SFH definition"),
            (lambda: sf.timebase("TIME", dtype=np.int32), 4, 9, "DDtbase",
             "type conversion error"),
            (lambda: sf.param("CALIB", "GAIN", np.complex64), 3, 8, "DDparm",
             "incorrect value of TYPE"),
        ]
        for call, routine, number, label, text in cases:
            with self.subTest(label=label, number=number):
                self.assertFails(call, routine, number, label, text)

    def test_closed_shotfile_used_again(self):
        sf = sfkit.open("KYRD", "MAG", 31415)
        sf.close()
        self.assertTrue(sf.closed)
        sf.close()  # closing twice is harmless
        text = "DIAREF illegal or diagnostic file not online anymore"
        self.assertFails(lambda: sf.signal("Ipa"), 5, 1, "DDsignal", text)
        self.assertFails(lambda: sf.group("Bcoils"), 6, 1, "DDsgroup", text)
        self.assertFails(lambda: sf.params("CALIB"), 44, 1, "DDprinfo", text)
        self.assertFails(lambda: sf.objects(), 12, 1, "DDobjname",
                         "DIAREF illegal or shotfile not online anymore")
        # The slot it held serves another shotfile now; the old object still fails.
        with sfkit.open("KYRD", "MAG", 31415, 1) as other:
            self.assertFails(lambda: sf.signal("Ipa"), 5, 1, "DDsignal", text)
            self.assertEqual(other.signal("Ipa").data.shape, (200,))

    def test_names_the_library_cannot_be_handed(self):
        with self.assertRaises(sfkit.UsageError) as cm:
            self.sf.signal("Ipa\0x")
        self.assertIsInstance(cm.exception, sfkit.Error)
        self.assertIsInstance(cm.exception, ValueError)
        with self.assertRaises(TypeError):
            self.sf.signal(42)
        with self.assertRaises(sfkit.UsageError):
            self.sf.channel("Bcoils", (0, 0, 0, 0))

    def test_severity_classes(self):
        warning = sfkit.errors.from_code(code(33, 6, 1, 1))
        self.assertIsInstance(warning, sfkit.WarningError)
        # The error file is named as this process's file.
        self.assertEqual(warning.text, "one or more signals do not permit access;"
                                       f"see /tmp/fort.{os.getpid()}")
        self.assertIsInstance(sfkit.errors.from_code(code(33, 6, 1, 2)), sfkit.NoticeError)
        self.assertIsInstance(sfkit.errors.from_code(code(33, 6, 1, 3)), sfkit.CommentError)
        self.assertIsInstance(sfkit.errors.from_code(code(33, 1, 6)), sfkit.SevereError)
        unknown = sfkit.errors.from_code(code(33, 1, 200))
        self.assertIn("illegal error code", unknown.text)
        self.assertEqual(sfkit.errors.from_code(553713670).report,
                         "Error by DDopen (8.1): shot file not found")
        edition = sfkit.errors.from_code(code(35, 2, 3))
        self.assertEqual((edition.routine, edition.text),
                         ("ed_openwork", "working edition exists"))


class NothingLeaks(support.SiteTestCase):

    def test_failing_many_times_leaves_no_descriptor_and_no_slot(self):
        # Warm up: the message table, the library's own first-use state.
        with self.assertRaises(sfkit.Error):
            sfkit.open("KYRD", "XYZ", 1)
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            sf.signal("Ipa")
        before = support.open_descriptors()
        for i in range(60):
            with self.assertRaises(sfkit.SevereError):
                sfkit.open("KYRD", "XYZ", 1 + i)
            with self.assertRaises(sfkit.SevereError):
                sfkit.open("KYRD", "MAG", 31415, 5)
            with sfkit.open("KYRD", "MAG", 31415) as sf:
                for call in (lambda: sf.signal("Ipx"), lambda: sf.group("Ipa"),
                             lambda: sf.signal("Ipa", dtype=np.complex64),
                             lambda: sf.params("Ipa"), lambda: sf.signal("Ipa", tmin=9)):
                    with self.assertRaises(sfkit.SevereError):
                        call()
            try:
                with sfkit.open("KYRD", "MAG", 31415) as sf:
                    raise KeyError("inside the block")
            except KeyError:
                pass
            self.assertTrue(sf.closed)
        self.assertEqual(support.open_descriptors(), before)
        # Every slot is free again: 16 shotfiles open at once.
        self.assert_sixteen_open()

    def assert_sixteen_open(self):
        files = [sfkit.open("KYRD", "MAG", 31415) for _ in range(16)]
        try:
            with self.assertRaises(sfkit.SevereError) as cm:
                sfkit.open("KYRD", "MAG", 31415)
            self.assertEqual((cm.exception.routine, cm.exception.text),
                             ("DDopen", "too many shot files already open"))
        finally:
            for f in files:
                f.close()

    def test_forgotten_shotfiles_are_closed_when_dropped(self):
        before = support.open_descriptors()
        for _ in range(40):
            sf = sfkit.open("KYRD", "MAG", 31415)
            sf.signal("Ipa")
            del sf
        gc.collect()
        self.assertEqual(support.open_descriptors(), before)
        self.assert_sixteen_open()

    def test_library_that_cannot_be_loaded(self):
        env = dict(os.environ, SFKIT_LIBRARY="/nonexistent/libsfkit.so.1",
                   PYTHONPATH=os.path.join(support.SOURCE, "python"))
        script = ("import sfkit\n"
                  "try:\n"
                  "    sfkit.open('KYRD', 'MAG', 31415)\n"
                  "except sfkit.Error as e:\n"
                  "    print(type(e).__name__, e)\n")
        out = subprocess.run([support.PYTHON, "-c", script], env=env, capture_output=True,
                             text=True, check=True).stdout
        self.assertTrue(out.startswith("LibraryNotFound sfkit: libsfkit cannot be loaded"), out)
        self.assertIn("SFKIT_LIBRARY", out)


if __name__ == "__main__":
    unittest.main()
