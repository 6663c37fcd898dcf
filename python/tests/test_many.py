"""sfkit.read_many: many small shotfiles of the fixture builder in a private
site's cache and the demo's shots, read in this process, on the pool of
worker processes and on a real Dask scheduler with two workers over the
loopback interface; the failure cases each end in a recorded per-shot
status."""

import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
import unittest

import numpy as np

import support  # noqa: F401  (sets up the library's path first)
import sfkit
from sfkit import many

FIRST, COUNT, SAMPLES = 100, 60, 20
SHOTS = list(range(FIRST, FIRST + COUNT))
NAMES = ["SIG", "CNT", "GRP:1", "ODD", "GRP"]


def expected(shot):
    """What the fixture builder puts into shot `shot` (testdata.cpp)."""
    n = SAMPLES + shot % 3
    i = np.arange(n)
    return {"t": -0.01 * (shot % 2) + 0.001 * i, "SIG": shot + 0.25 * i,
            "CNT": (shot + i) % 1000, "GRP:1": 100.0 + shot + i}


class ManySite(support.SiteTestCase):
    """The tests' site with COUNT shots of diagnostic MNY in its cache; the
    library's host-name look-ups refused without a query."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        subprocess.run([support.TESTDATA, "--many", cls.site.root, str(FIRST), str(COUNT),
                        str(SAMPLES)], check=True)
        cls._domain = {k: os.environ.get(k) for k in ("SFKIT_DOMAIN", "SFKIT_NVD_DOMAIN")}
        os.environ["SFKIT_DOMAIN"] = os.environ["SFKIT_NVD_DOMAIN"] = "no domain"

    @classmethod
    def tearDownClass(cls):
        for k, v in cls._domain.items():
            os.environ[k] = v
        super().tearDownClass()

    def read(self, shots=SHOTS, names=NAMES, **kw):
        kw.setdefault("progress", False)
        return sfkit.read_many("KYRD", "MNY", shots, names, **kw)

    def check_values(self, ds, shots):
        for row, shot in enumerate(shots):
            want = expected(shot)
            n = len(want["t"])
            with self.subTest(shot=shot):
                if "ODD" not in ds or shot % 2:
                    self.assertEqual(ds.status.values[row], 0)
                for name in ("SIG", "CNT", "GRP:1"):
                    if name not in ds:
                        continue
                    got = ds[name].values[row]
                    np.testing.assert_allclose(got[:n], want[name], rtol=1e-6)
                    self.assertTrue(np.isnan(got[n:]).all())
                    t = ds[f"{name}_time"].values[row]
                    np.testing.assert_allclose(t[:n], want["t"], atol=1e-7)
                    self.assertTrue(np.isnan(t[n:]).all())


class OwnAxes(ManySite):

    def test_pool_and_serial_agree_with_the_files(self):
        serial = self.read(workers=1)
        pooled = self.read(workers=2)
        serial.identical(pooled) or self.fail(f"{serial}\n!=\n{pooled}")
        self.check_values(serial, SHOTS)
        self.assertEqual(list(serial.shot.values), SHOTS)
        self.assertTrue((serial.edition.values == 1).all())
        # Counts need padding (the shots differ in length): float with NaN.
        self.assertEqual(serial.CNT.dtype, np.float64)
        self.assertEqual(serial.SIG.dtype, np.float32)
        self.assertEqual(serial.SIG.attrs["units"], sfkit.open("KYRD", "MNY", FIRST).object(
            "SIG").unit)
        # A whole group: data[shot, sample, channel].
        self.assertEqual(serial.GRP.shape, (COUNT, SAMPLES + 2, 3))
        np.testing.assert_allclose(serial.GRP.values[1, :21, 2], 200.0 + 101 + np.arange(21))

    def test_each_shot_as_sfkit_open_reads_it(self):
        ds = self.read(SHOTS[:9], ["SIG", "CNT"], tmin=0.002, tmax=0.009, dtype=np.float64,
                       workers=2)
        for row, shot in enumerate(SHOTS[:9]):
            with sfkit.open("KYRD", "MNY", shot) as sf:
                for name in ("SIG", "CNT"):
                    s = sf.signal(name, tmin=0.002, tmax=0.009, dtype=np.float64)
                    n = len(s.data)
                    np.testing.assert_array_equal(ds[name].values[row, :n], s.data)
                    np.testing.assert_array_equal(ds[f"{name}_time"].values[row, :n], s.time)
                    self.assertTrue(np.isnan(ds[name].values[row, n:]).all())

    def test_threads_for_large_rows_read_as_serial(self):
        # Rows this small go to worker processes; at any size they may go to threads.
        serial = self.read(SHOTS, ["SIG", "CNT", "GRP:1"], workers=1)
        saved = many._THREADS_FROM_BYTES
        many._THREADS_FROM_BYTES = 0
        try:
            threaded = self.read(SHOTS, ["SIG", "CNT", "GRP:1"], workers=3)
        finally:
            many._THREADS_FROM_BYTES = saved
        serial.identical(threaded) or self.fail(f"{serial}\n!=\n{threaded}")
        self.check_values(threaded, SHOTS)

    def test_shots_with_the_same_times_share_one_row_of_them(self):
        # Even shots with 21 samples have the first shot's times; 103 has
        # its own (odd: shifted), 102 fewer samples.
        same = [100, 106, 112, 118, 124]
        for shots in (same, same + [103, 102]):
            serial = self.read(shots, ["SIG", "CNT"], workers=1)
            pooled = self.read(shots, ["SIG", "CNT"], workers=2)
            serial.identical(pooled) or self.fail(f"{serial}\n!=\n{pooled}")
            self.check_values(serial, shots)
            times = serial.SIG_time.values
            # One row seen by every shot when all share it, else rows of their own.
            self.assertEqual(times.strides[0] == 0, shots == same)

    def test_bad_input_is_recorded_per_shot(self):
        shots = [101, 102, 101, -5, 0, 100000, 2 ** 32 + 101, 5000, 103, 102]
        ds = self.read(shots, ["SIG", "ODD"], workers=1)
        self.assertEqual(list(ds.shot.values), [101, 102, -5, 0, 100000, 2 ** 32 + 101, 5000, 103])
        self.assertEqual(ds.attrs["duplicates"], [101, 102])
        status = dict(zip(ds.shot.values.tolist(), ds.status.values.tolist()))
        for bad in (-5, 0, 100000, 2 ** 32 + 101):
            # Never the shot that the low 32 bits name (101).
            self.assertEqual(status[bad], many.BAD_SHOT)
        missing = sfkit.Error(status[5000])
        self.assertEqual((missing.pack, missing.routine, missing.severity), (33, "DDopen", 0))
        self.assertIn("DDopen", ds.message.values[6])
        # ODD lives in odd shots only: shot 102 is recorded, its SIG still read.
        self.assertEqual(status[101], 0)
        self.assertEqual(status[103], 0)
        self.assertEqual(sfkit.Error(status[102]).routine, "DDobjhdr")
        self.assertTrue(ds.message.values[1].startswith("ODD: "))
        np.testing.assert_allclose(ds.SIG.values[1, :20], expected(102)["SIG"])
        self.assertTrue(np.isnan(ds.ODD.values[1]).all())
        self.assertEqual(ds.ODD.values[0, 0], -101)
        # Rows of shots not read are NaN throughout, with edition -1.
        for row in range(2, 7):
            self.assertTrue(np.isnan(ds.SIG.values[row]).all())
            self.assertEqual(ds.edition.values[row], -1)
        with self.assertRaises(TypeError):
            self.read([101, "x"])
        with self.assertRaises(TypeError):
            self.read([101, 2.5])

    def test_editions_of_the_demo_shots(self):
        cases = {0: [0, 0, 0], 2: [0, 1, 1]}  # 1: a failure recorded
        for edition, failed in cases.items():
            ds = sfkit.read_many("KYRD", "MAG", [31415, 31416, 31417], ["Ipa"], edition=edition,
                                 workers=1, progress=False)
            with self.subTest(edition=edition):
                self.assertEqual([int(s != 0) for s in ds.status.values], failed)
                want_ed = [2, 1, 1] if edition == 0 else [2, -1, -1]
                self.assertEqual(ds.edition.values.tolist(), want_ed)
                for row, bad in enumerate(failed):
                    ip = ds.Ipa.values[row]
                    if bad:
                        self.assertTrue(np.isnan(ip).all())
                    else:
                        t = ds.Ipa_time.values[row]
                        np.testing.assert_allclose(ip, support.demo_current(t), atol=1e-3)


class CommonAxis(ManySite):

    def test_array_axis_against_per_shot_reads(self):
        axis = np.linspace(-0.02, 0.03, 41)
        ds = self.read(SHOTS[:12], ["SIG", "GRP:1"], timebase=axis, workers=2)
        self.assertEqual(ds.SIG.dims, ("shot", "time"))
        np.testing.assert_array_equal(ds.time.values, axis)
        for row, shot in enumerate(SHOTS[:12]):
            with sfkit.open("KYRD", "MNY", shot) as sf:
                for name, ch in (("SIG", None), ("GRP", 1)):
                    s = sf.signal(name, dtype=np.float64) if ch is None else \
                        sf.channel(name, ch, dtype=np.float64)
                    inside = (axis >= s.time[0]) & (axis <= s.time[-1])
                    got = ds["SIG" if ch is None else "GRP:1"].values[row]
                    np.testing.assert_allclose(got[inside], np.interp(axis[inside], s.time,
                                                                      s.data), rtol=1e-9)
                    self.assertTrue(np.isnan(got[~inside]).all())

    def test_named_axis_and_a_whole_group(self):
        ds = self.read(SHOTS[:4], ["SIG", "GRP"], timebase="TIME", tmin=0.0, workers=1)
        want = expected(FIRST)["t"]
        np.testing.assert_allclose(ds.time.values, want[want >= 0], atol=1e-7)
        self.assertEqual(ds.attrs["timebase"], f"TIME of shot {FIRST}")
        self.assertTrue((ds.status.values == many.NOT_ON_AXIS).all())
        self.assertTrue(np.isnan(ds.GRP.values).all())
        np.testing.assert_allclose(ds.SIG.values[0], FIRST + 0.25 * np.arange(len(ds.time)),
                                   rtol=1e-6)

    def test_calibrated_demo_probes_as_the_resampled_read(self):
        with sfkit.open("KYRD", "MAG", 31415) as sf:
            axis = sf.timebase("TIME").data
        names = ["Uloop", "Hxr", "Bprobe"]
        ds = sfkit.read_many("KYRD", "PRB", [31415], names, timebase=axis, calibrated=True,
                             workers=1, progress=False)
        with self.assertWarns(sfkit.LibraryWarning):
            r = sfkit.resample("KYRD", "PRB", 31415, names, timebase="MAG")
        for name in names:
            got = ds[name].values[0]
            at = np.searchsorted(axis, r.time)
            np.testing.assert_allclose(got[at], r[name], rtol=1e-6, atol=1e-9)
        self.assertEqual(ds.Hxr.attrs["units"], r.units[1])


# A test hook for worker processes: loaded by their interpreter from the
# folder named first on PYTHONPATH. A shot named in SFKIT_TEST_DIE ends its
# worker every time, one in SFKIT_TEST_DIE_ONCE the first time only; with
# SFKIT_TEST_SLOW each shot takes that many seconds and the worker's pid is
# left in SFKIT_TEST_PIDS.
HOOK = textwrap.dedent('''
    import os, time
    def _hook():
        from sfkit import many
        read = many._ShotReader.shot
        always = {int(s) for s in os.environ.get("SFKIT_TEST_DIE", "").split(",") if s}
        once = {int(s) for s in os.environ.get("SFKIT_TEST_DIE_ONCE", "").split(",") if s}
        slow = float(os.environ.get("SFKIT_TEST_SLOW", "0"))
        pids = os.environ.get("SFKIT_TEST_PIDS")
        if pids:
            open(os.path.join(pids, str(os.getpid())), "w").close()
        def shot(self, number, rows):
            mark = os.path.join(os.environ.get("SFKIT_TEST_MARKS", "/nonexistent"), str(number))
            if number in always or (number in once and not os.path.exists(mark)):
                if number in once:
                    open(mark, "w").close()
                os._exit(3)
            time.sleep(slow)
            return read(self, number, rows)
        many._ShotReader.shot = shot
    if os.environ.get("SFKIT_TEST_HOOK"):
        _hook()
''')


class Hooked(ManySite):
    """A base for tests whose worker processes carry the hook above."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sfkit-many-hook-")
        with open(os.path.join(self.tmp, "sitecustomize.py"), "w") as f:
            f.write(HOOK)
        os.mkdir(os.path.join(self.tmp, "marks"))
        os.mkdir(os.path.join(self.tmp, "pids"))
        self.saved = {k: os.environ.get(k) for k in ("PYTHONPATH",)}
        self.env = {"SFKIT_TEST_HOOK": "1", "SFKIT_TEST_MARKS": os.path.join(self.tmp, "marks"),
                    "SFKIT_TEST_PIDS": os.path.join(self.tmp, "pids"),
                    "PYTHONPATH": os.pathsep.join([self.tmp, os.path.join(support.SOURCE,
                                                                          "python")])}

    def tearDown(self):
        many._close_pool()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def with_hook(self, **extra):
        env = dict(self.env, **extra)
        saved = {k: os.environ.get(k) for k in env}
        os.environ.update(env)
        many._close_pool()  # new workers, with the hook
        return saved

    @staticmethod
    def restore(saved):
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v



class PoolFailures(Hooked):

    def test_a_worker_killed_mid_run(self):
        saved = self.with_hook(SFKIT_TEST_DIE="107", SFKIT_TEST_DIE_ONCE="113,131")
        try:
            ds = self.read(SHOTS, ["SIG", "CNT"], workers=2)
        finally:
            self.restore(saved)
        status = dict(zip(ds.shot.values.tolist(), ds.status.values.tolist()))
        self.assertEqual(status.pop(107), many.WORKER_LOST)
        self.assertIn("ended", ds.message.values[SHOTS.index(107)])
        self.assertTrue(np.isnan(ds.SIG.values[SHOTS.index(107)]).all())
        self.assertEqual(set(status.values()), {0})  # 113 and 131 read on the second try
        rest = [s for s in SHOTS if s != 107]
        self.check_values(ds.sel(shot=rest), rest)

    def test_ctrl_c_ends_the_workers(self):
        # The hook goes to the workers only: the script puts it on their path.
        script = textwrap.dedent(f'''
            import os
            os.environ["PYTHONPATH"] = {self.tmp!r} + os.pathsep + os.environ["PYTHONPATH"]
            import sfkit
            sfkit.read_many("KYRD", "MNY", range({FIRST}, {FIRST + COUNT}), ["SIG"], workers=2,
                            progress=False)
            print("finished")
        ''')
        env = dict(os.environ, **self.env, SFKIT_TEST_SLOW="0.5")
        env["PYTHONPATH"] = os.path.join(support.SOURCE, "python")
        proc = subprocess.Popen([support.PYTHON, "-c", script], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        pids = os.path.join(self.tmp, "pids")
        deadline = time.monotonic() + 60
        while len(os.listdir(pids)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(os.listdir(pids)), 2, "the workers did not start")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("KeyboardInterrupt", err)
        self.assertNotIn("finished", out)
        for pid in os.listdir(pids):
            with self.subTest(worker=pid):
                self.assertFalse(os.path.exists(f"/proc/{pid}") and
                                 "Z" not in open(f"/proc/{pid}/stat").read().split()[2])


class WorkerHandOver(unittest.TestCase):
    """A worker that announces a new block of shared memory and then ends,
    or sends something else than the block's memory file: the caller sees
    the worker as ended (its shots are read again), not a failure of its own."""

    def test_a_block_without_its_memory_file(self):
        import multiprocessing.connection
        import socket
        layout = many._Layout(caps=[8], dtypes=[np.dtype(np.float32)], units=[""])
        for case in ("ends", "no descriptor"):
            with self.subTest(case=case):
                ours, theirs = socket.socketpair()
                worker = many._Worker.__new__(many._Worker)
                worker.conn = multiprocessing.connection.Connection(ours.detach())
                worker.block = None
                peer = multiprocessing.connection.Connection(theirs.detach())
                peer.send(("block", 4))
                if case == "no descriptor":
                    os.write(peer.fileno(), b"\x01")
                peer.close()
                with self.assertRaises(EOFError):
                    worker.receive(layout, True)
                self.assertIsNone(worker.block)
                worker.conn.close()


@unittest.skipUnless(shutil.which("dask-scheduler") and shutil.which("dask-worker"),
                     "Debian's python3-distributed is not installed")
class DaskCluster(Hooked):
    """A real scheduler and two worker processes on 127.0.0.1."""

    def start_cluster(self, workers=2, **extra):
        from distributed import Client
        env = dict(os.environ, **self.env, **extra)
        self.procs = []
        sched = os.path.join(self.tmp, "scheduler.json")
        logs = self.logs = open(os.path.join(self.tmp, "cluster.log"), "w")
        self.procs.append(subprocess.Popen(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address", ":0",
             "--scheduler-file", sched], env=env, stdout=logs, stderr=logs))
        deadline = time.monotonic() + 60
        while not os.path.exists(sched) and time.monotonic() < deadline:
            time.sleep(0.1)
        for _ in range(workers):
            self.procs.append(subprocess.Popen(
                ["dask-worker", "--scheduler-file", sched, "--nthreads", "1", "--host",
                 "127.0.0.1", "--dashboard-address", ":0", "--no-nanny"], env=env, stdout=logs,
                stderr=logs))
        self.client = Client(scheduler_file=sched, timeout=60)
        if workers:
            self.client.wait_for_workers(workers, timeout=60)

    def tearDown(self):
        try:
            self.client.close()
        except Exception:
            pass
        for p in getattr(self, "procs", [])[::-1]:
            p.terminate()
        for p in getattr(self, "procs", []):
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if getattr(self, "logs", None):
            self.logs.close()
        super().tearDown()

    def test_cluster_eager_and_lazy_as_serial(self):
        self.start_cluster()
        names = ["SIG", "CNT", "GRP:1", "ODD"]
        serial = self.read(SHOTS + [5000, -1], names, workers=1)
        eager = self.read(SHOTS + [5000, -1], names, client=self.client)
        serial.identical(eager) or self.fail(f"{serial}\n!=\n{eager}")
        lazy = self.read(SHOTS + [5000, -1], names, client=self.client, lazy=True)
        self.assertTrue(lazy.SIG.chunks)
        computed = lazy.compute()
        for var in ["status", "edition", "message"] + names:
            np.testing.assert_array_equal(computed[var].values, serial[var].values)
        axis = np.linspace(0, 0.02, 11)
        on_axis = self.read(SHOTS, ["SIG"], timebase=axis, workers=1)
        lazy_axis = self.read(SHOTS, ["SIG"], timebase=axis, client=self.client, lazy=True)
        np.testing.assert_array_equal(lazy_axis.SIG.values, on_axis.SIG.values)
        # A reduction out of core: the mean of every shot's signal.
        np.testing.assert_allclose(lazy.SIG.mean("SIG_sample").values,
                                   serial.SIG.mean("SIG_sample").values, rtol=1e-6)
        # Groups whose shots all have the first shot's times send none.
        same = list(range(100, 160, 6))
        serial = self.read(same, ["SIG"], workers=1)
        eager = self.read(same, ["SIG"], client=self.client)
        serial.identical(eager) or self.fail(f"{serial}\n!=\n{eager}")
        self.assertEqual(eager.SIG_time.values.strides[0], 0)

    def test_a_task_result_travels_as_it_is_in_rows_no_result_holds(self):
        from distributed.protocol import dumps, loads, to_serialize
        from distributed.protocol.compression import compressions
        if "lz4" not in compressions:
            self.skipTest("python3-lz4 is not installed")
        # Rows that lz4 would shrink to almost nothing travel as they are
        # and arrive as they were.
        rows = np.zeros((64, 4096), np.float32)
        rows[:, 0] = np.arange(64)
        results = [(0, "", 1, (4096,), {})] * 64
        frames = dumps({"r": to_serialize(many._as_is(([(rows, None)], results)))},
                       context={"compression": "lz4"})
        self.assertGreaterEqual(sum(memoryview(f).nbytes for f in frames), rows.nbytes)
        arrays, got = many._received(loads(frames)["r"])
        np.testing.assert_array_equal(arrays[0][0], rows)
        self.assertIsNone(arrays[0][1])
        self.assertEqual(got, results)
        # A worker's next task writes into the rows of an earlier one only
        # once no result holds them.
        request = many._Request(many._name("KYRD"), many._name("MNY"), 0,
                                (many._parse_name("SIG"),), None, None, False, None, None)
        layout, _ = many._plan(request, SHOTS)
        groups = [SHOTS[8:20], SHOTS[20:32], SHOTS[32:44]]
        # The samples of each row (what lies beyond them is the caller's to
        # fill, as are rows of more samples, which travel apart).
        want = [[row[:0 if res[4] else res[3][0]] for row, res in zip(arrays[0][0], results)]
                for arrays, results in (many._read_block(request, layout, g) for g in groups)]

        def values(group):
            return many._received(many._dask_block(request, layout, group))[0][0][0]

        saved = list(many._SPARE)
        many._SPARE.clear()
        try:
            held = values(groups[0])
            second = values(groups[1])
            self.assertFalse(np.shares_memory(held, second))
            address = second.__array_interface__["data"][0]
            del second
            third = values(groups[2])
            self.assertEqual(third.__array_interface__["data"][0], address)
            for got, group in ((held, 0), (third, 2)):
                for row, samples in zip(got, want[group]):
                    np.testing.assert_array_equal(row[:len(samples)], samples)
        finally:
            many._SPARE[:] = saved

    def test_a_cluster_without_workers_records_its_shots(self):
        self.start_cluster(workers=0)
        serial = self.read(SHOTS, ["SIG"], workers=1)
        got = self.read(SHOTS, ["SIG"], client=self.client)
        status = got.status.values
        unread = status == many.NO_WORKERS
        self.assertTrue(unread.any())
        self.assertTrue(((status == 0) | unread).all(), status)
        for i in np.flatnonzero(~unread):  # read by the caller's own planning
            row, ref = got.SIG.values[i], serial.SIG.values[i]
            n = min(len(row), len(ref))  # the longest shot read sizes the dimension
            np.testing.assert_array_equal(row[:n], ref[:n])

    def test_a_dask_worker_lost(self):
        # The worker that reads shot 113 ends; the other reads it again.
        self.start_cluster(SFKIT_TEST_DIE_ONCE="113")
        serial = self.read(SHOTS, ["SIG"], workers=1)
        got = self.read(SHOTS, ["SIG"], client=self.client)
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 1)
        serial.identical(got) or self.fail(f"{serial}\n!=\n{got}")
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "marks", "113")))


if __name__ == "__main__":
    unittest.main()
