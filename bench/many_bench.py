#!/usr/bin/python3
"""Many shots: sfkit.read_many over 10,000 cached shotfiles, each a float
signal of 10,000 samples on a stored float time base (and a second run of
fewer shots of 1 Mi samples), side by side in one run with

  limit     open, pread of the whole file and close of every file, in C: the
            file-read limit (the files are in the page cache, written just
            before and read once)
  C loop    ddopen, ddsignal, ddtbase, ddclose per shot, in C: the library's
            own cost, with the time of each call
  py loop   a Python loop over sfkit.open(...).signal(...) and .timebase(...)
  serial    read_many(workers=1): in this process
  pool      read_many(workers=2): the local pool (started before the timing;
            its first call, with the start, is shown apart)
  dask      read_many(client=...): a local Dask cluster of 2 worker processes
            with one thread each, on the same 2 cores

Each case runs `--rounds` times, alternating, and keeps its best time (the
machine is shared: the best round is the least disturbed one). Ratios are
against the limit's shots per second (bytes per second for the large run).

    bench/many_bench.py [--build build] [--shots 10000] [--samples 10000]
                        [--big-shots 64] [--big-samples 1048576] [--rounds 3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))


def best_of(rounds, fn):
    best = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        out = fn()
        t = time.perf_counter() - t0
        if best is None or t < best[0]:
            best = (t, out)
    return best


def run_set(args, ref, site, first, count, samples, with_loops):
    import numpy as np

    import sfkit
    from sfkit import many

    cache = os.path.join(site, "shotfiles", "KYRD")
    shots = range(first, first + count)
    results = {}

    def limit():
        out = subprocess.run([ref, "limit", cache, str(first), str(count)], check=True,
                             text=True, stdout=subprocess.PIPE).stdout.split()
        return float(out[0]), int(out[1])

    def c_loop():
        out = subprocess.run([ref, "read", str(first), str(count), str(samples)], check=True,
                             text=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return [float(x) for x in out.stdout.split()]

    def py_loop():
        for s in shots:
            with sfkit.open("KYRD", "MNY", s, quiet=True) as sf:
                sf.signal("SIG", dtype=np.float32)
        return None

    def serial():
        return sfkit.read_many("KYRD", "MNY", shots, ["SIG"], workers=1, progress=False)

    def pool():
        return sfkit.read_many("KYRD", "MNY", shots, ["SIG"], workers=2, progress=False)

    limit()  # the files read once, as a user's files would have been
    t0 = time.perf_counter()
    pool()
    first_pool = time.perf_counter() - t0
    client = None
    if args.dask:
        from distributed import Client, LocalCluster
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               dashboard_address=None, host="127.0.0.1")
        client = Client(cluster)

    def dask_run():
        return sfkit.read_many("KYRD", "MNY", shots, ["SIG"], client=client, progress=False)

    cases = [("limit", limit), ("C loop", c_loop)]
    if with_loops:
        cases += [("py loop", py_loop), ("serial", serial)]
    cases += [("pool", pool)]
    if client is not None:
        cases += [("dask", dask_run)]
    for r in range(args.rounds):
        for name, fn in (cases if r % 2 == 0 else cases[::-1]):
            t0 = time.perf_counter()
            out = fn()
            t = time.perf_counter() - t0
            if name in ("limit", "C loop"):
                t = out[0]  # the C loop's own time, without the process start
            elif name == "serial":
                out = None  # only the pool's and the Dask result are kept, for the checks
            if name not in results or t < results[name][0]:
                results[name] = (t, out)
    ds = results["pool"][1]
    assert (ds.status.values == 0).all(), "a shot was not read"
    want = np.float32(first) + np.float32(0.25) * np.arange(samples, dtype=np.float32)
    np.testing.assert_array_equal(ds.SIG.values[0], want)
    if client is not None:
        assert ds.identical(results["dask"][1]), "the Dask result differs"
        client.close()
        cluster.close()
    many._close_pool()
    return results, first_pool


def report(title, results, count, first_pool, nbytes):
    lim = results["limit"][0]
    print(f"\n{title}")
    print(f"{'case':10} {'seconds':>9} {'shots/s':>10} {'MB/s':>9} {'x limit':>8}")
    for name, (t, _) in results.items():
        print(f"{name:10} {t:9.3f} {count / t:10.0f} {nbytes / t / 1e6:9.0f} {lim / t:8.3f}")
    print(f"pool, first call with the start of 2 workers: {first_pool:.3f} s")
    c = results["C loop"][1]
    print("one shot in the C loop: " + ", ".join(
        f"{k} {v / count * 1e6:.1f} us" for k, v in zip(("open", "signal", "tbase", "close"),
                                                          c[1:])))
    if "serial" in results:
        per = results["serial"][0] / count * 1e6
        lib = c[0] / count * 1e6
        print(f"read_many in this process: {per:.1f} us per shot, of which the library "
              f"{lib:.1f} us and Python {per - lib:.1f} us")
    if "pool" in results:
        per = results["pool"][0] / count * 1e6 * 2
        print(f"pool: {per:.1f} us of worker time per shot (2 workers), the rest of serial's "
              f"cost is the handing out and the result's assembly")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    p.add_argument("--shots", type=int, default=10000)
    p.add_argument("--samples", type=int, default=10000)
    p.add_argument("--big-shots", type=int, default=64)
    p.add_argument("--big-samples", type=int, default=1 << 20)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--no-dask", dest="dask", action="store_false")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    ref = os.path.join(build, "python", "many_bench_ref")
    gen = os.path.join(build, "python", "sfkit-py-testdata")
    site = tempfile.mkdtemp(prefix="sfkit-manybench-")
    os.environ.update(SFKIT_LIBRARY=os.path.join(build, "src", "libsfkit.so"),
                      SFKIT_CACHE_DIR=os.path.join(site, "shotfiles"),
                      SFKIT_CELL_ROOT=os.path.join(site, "cell"),
                      # A domain with a blank: no name-service query per open.
                      SFKIT_DOMAIN="no domain", SFKIT_NVD_DOMAIN="no domain",
                      SFKIT_QUIET="1")
    try:
        subprocess.run([gen, "--many", site, "1", str(args.shots), str(args.samples), "lean"],
                       check=True)
        big_first = 50000
        subprocess.run([gen, "--many", site, str(big_first), str(args.big_shots),
                        str(args.big_samples), "lean"], check=True)
        small, first_pool = run_set(args, ref, site, 1, args.shots, args.samples, True)
        nbytes = small["limit"][1][1]
        report(f"{args.shots} shots of {args.samples} float samples and their time base",
               small, args.shots, first_pool, nbytes)
        big, first_pool = run_set(args, ref, site, big_first, args.big_shots, args.big_samples,
                                  False)
        report(f"{args.big_shots} shots of {args.big_samples} float samples and their time base",
               big, args.big_shots, first_pool, big["limit"][1][1])
    finally:
        shutil.rmtree(site, ignore_errors=True)


if __name__ == "__main__":
    main()
