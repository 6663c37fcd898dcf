#!/usr/bin/python3
"""Python threads reading through the package at the same time: each cycle
opens a cached shotfile with sfkit.open, reads its 1 Mi-sample float signal
into an array of its own and closes it. One thread running the cycles of two
files in turn, beside two threads each running the cycles of its own file,
in alternating rounds in one process; the best round of each counts (the
machine is shared). Ends with the throughput ratio (two threads over one)
and, as the limit of the machine for the same bytes, the same ratio for
numpy copies of 4 MiB (which release the interpreter's lock as well).

    bench/python_threads_bench.py [--build build] [--samples N] [--rounds R]"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(args):
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))
    import numpy as np

    import sfkit

    n, cycles = args.samples, args.cycles
    outs = [np.zeros(n, np.float32) for _ in range(2)]
    srcs = [np.ones(n, np.float32) for _ in range(2)]
    want = (np.arange(0, n, 4099) % 100003).astype(np.float32) * 0.25 - 1000

    def read(f):
        with sfkit.open("KYRD", "SGL", 1 + f) as sf:
            sf.signal("SIG", out=outs[f])

    def copy(f):
        np.copyto(outs[f], srcs[f])

    def one_thread(step):
        for _ in range(cycles):
            for f in (0, 1):
                step(f)

    def two_threads(step):
        def run(f):
            for _ in range(cycles):
                step(f)
        pool = [threading.Thread(target=run, args=(f,)) for f in (0, 1)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()

    read(0)
    read(1)
    assert np.array_equal(outs[0][::4099], want) and np.array_equal(outs[1][::4099], want)
    best = {}
    for r in range(args.rounds):
        for case, step in (("open_read_close", read), ("numpy_copy_limit", copy)):
            for way, fn in (("one", one_thread), ("two", two_threads))[:: 1 if r % 2 == 0 else -1]:
                t0 = time.perf_counter()
                fn(step)
                t = time.perf_counter() - t0
                best[case, way] = min(best.get((case, way), 1e30), t)
    print(f"{n} float samples ({n * 4 >> 20} MiB) per read, {cycles} cycles per file and "
          f"round, best of {args.rounds} rounds, {os.cpu_count()} cores")
    print(f"{'case':18} {'one thread':>12} {'two threads':>12} {'ratio':>7}")
    for case in ("open_read_close", "numpy_copy_limit"):
        one, two = best[case, "one"], best[case, "two"]
        print(f"{case:18} {one * 1e3:10.2f}ms {two * 1e3:10.2f}ms {one / two:7.2f}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    p.add_argument("--samples", type=int, default=1 << 20)
    p.add_argument("--cycles", type=int, default=16)
    p.add_argument("--rounds", type=int, default=20)
    p.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        return measure(args)

    build = os.path.abspath(args.build)
    site = tempfile.mkdtemp(prefix="sfkit-pythreads-")
    try:
        subprocess.run([os.path.join(build, "python", "sfkit-py-testdata"), "--bench", site,
                        str(args.samples)], check=True)
        cache = os.path.join(site, "shotfiles", "KYRD")
        shutil.copyfile(os.path.join(cache, "SGL00001"), os.path.join(cache, "SGL00002"))
        env = dict(os.environ, SFKIT_LIBRARY=os.path.join(build, "src", "libsfkit.so"),
                   SFKIT_CACHE_DIR=os.path.join(site, "shotfiles"),
                   SFKIT_CELL_ROOT=os.path.join(site, "cell"),
                   SFKIT_DOMAIN="threads bench.invalid",
                   SFKIT_NVD_DOMAIN="threads bench nvd.invalid")
        # ddopen's progress lines go to standard error: kept off the table.
        subprocess.run([sys.executable, os.path.abspath(__file__), "--child",
                        "--samples", str(args.samples), "--cycles", str(args.cycles),
                        "--rounds", str(args.rounds)],
                       env=env, check=True, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(site, ignore_errors=True)


if __name__ == "__main__":
    main()
