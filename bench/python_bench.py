#!/usr/bin/python3
"""Reading a 64 Mi-sample float signal through sfkit.open(...).signal(...),
side by side with the C read of the same data (ddopen_, ddsignal_, ddclose_
in python_bench_ref), in one run. Each side runs as a process of its own that
reads the signal a few times and reports its best read; the rounds alternate
between the two (and which goes first), and the best time of each side is
kept: the machine is shared, the best round is the one least disturbed. Ends
with a table of times and ratios (C time / Python time: 1.0 is as fast as C).

    bench/python_bench.py [--build build] [--samples N] [--rounds R]

Cases: "reuse" reads into an array given with out= (C: one buffer for every
read), "fresh" into a new array per read (C: a buffer allocated per read),
"time" as reuse and the samples' times as float64 in a new array (C: ddtbase_
into a buffer allocated per read). The cost per call, on a signal of
--small samples (default 1,000): "call" is one sf.signal() on a shotfile
open all along (C: one ddsignal_ into a buffer kept), "slice" the same read
through an object handle, sf["SIG"][:], "open" one sfkit.open() and close()
(C: ddopen_ and ddclose_); their times are the mean of --calls calls in a
row, best of five runs."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = {"reuse": "SGL", "fresh": "SGL", "time": "SGT"}
SMALL = {"call": "SGL", "slice": "SGL", "open": "SGL"}


def small_child(mode, n, calls):
    """The Python side of a per-call case: prints the best mean time per call."""
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))
    import sfkit

    best = 1e30
    sf = sfkit.open("KYRD", "SGL", 1)
    obj = sf["SIG"]
    assert len(sf.signal("SIG").data) == n and len(obj[:]) == n
    for _ in range(5):
        t0 = time.perf_counter()
        if mode == "call":
            for _ in range(calls):
                sf.signal("SIG")
        elif mode == "slice":
            for _ in range(calls):
                obj[:]
        else:
            for _ in range(calls):
                sfkit.open("KYRD", "SGL", 1).close()
        best = min(best, (time.perf_counter() - t0) / calls)
    sf.close()
    print(f"{best:.9f}")


def child(mode, n, reads):
    """The Python side: `reads` reads of one case; prints the best time."""
    if mode in SMALL:
        return small_child(mode, n, reads)
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))
    import numpy as np

    import sfkit

    want = (np.arange(0, n, 4099) % 100003).astype(np.float32) * 0.25 - 1000
    # Allocated and touched once, as the C side does with its buffer.
    out = np.empty(n, np.float32)
    out.fill(0)
    best = 1e30
    for _ in range(reads):
        t0 = time.perf_counter()
        with sfkit.open("KYRD", CASES[mode], 1) as sf:
            s = sf.signal("SIG", out=None if mode == "fresh" else out)
        t = time.perf_counter() - t0
        assert len(s.data) == n and np.array_equal(s.data[::4099], want), "wrong values"
        assert (s.time is not None) == (mode == "time")
        del s  # freed outside the timing, as the C side frees
        best = min(best, t)
    print(f"{best:.6f}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    p.add_argument("--samples", type=int, default=64 << 20)
    p.add_argument("--rounds", type=int, default=8)
    p.add_argument("--per-round", type=int, default=3, help="reads per side and round")
    p.add_argument("--small", type=int, default=1000, help="samples of the per-call cases")
    p.add_argument("--calls", type=int, default=2000, help="calls timed in a row per run")
    p.add_argument("--child", choices=sorted(CASES) + sorted(SMALL), help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        return child(args.child, args.samples, args.per_round)

    build = os.path.abspath(args.build)
    ref = os.path.join(build, "python", "python_bench_ref")
    site = tempfile.mkdtemp(prefix="sfkit-pybench-")
    small = tempfile.mkdtemp(prefix="sfkit-pybench-small-")
    try:
        testdata = os.path.join(build, "python", "sfkit-py-testdata")
        subprocess.run([testdata, "--bench", site, str(args.samples)], check=True)
        subprocess.run([testdata, "--bench", small, str(args.small)], check=True)

        def env(root):
            return dict(os.environ, SFKIT_LIBRARY=os.path.join(build, "src", "libsfkit.so"),
                        SFKIT_CACHE_DIR=os.path.join(root, "shotfiles"),
                        SFKIT_CELL_ROOT=os.path.join(root, "cell"),
                        SFKIT_DOMAIN="bench.invalid", SFKIT_NVD_DOMAIN="bench.nvd.invalid")

        n, k = str(args.samples), str(args.per_round)
        sn, calls = str(args.small), str(args.calls)
        me = os.path.abspath(__file__)
        sides = {
            "C ddsignal_": lambda mode: (
                [ref, "KYRD", SMALL[mode], "1", "SIG", sn, calls, "open" if mode == "open"
                 else "call"] if mode in SMALL else
                [ref, "KYRD", CASES[mode], "1", "SIG", n, k, mode]),
            "sfkit": lambda mode: (
                [sys.executable, me, "--samples", sn, "--per-round", calls, "--child", mode]
                if mode in SMALL else
                [sys.executable, me, "--samples", n, "--per-round", k, "--child", mode]),
        }
        modes = list(CASES) + list(SMALL)
        best = {}
        for r in range(args.rounds):
            for mode in modes:
                order = list(sides) if r % 2 == 0 else list(sides)[::-1]
                for side in order:
                    # ddopen's progress lines go to standard error: kept off the table.
                    run = subprocess.run(sides[side](mode), env=env(small if mode in SMALL
                                                                    else site),
                                         check=True, text=True, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL)
                    t = float(run.stdout)
                    best[side, mode] = min(best.get((side, mode), 1e30), t)
        print(f"{args.samples} float samples ({args.samples * 4 >> 20} MiB), best of "
              f"{args.rounds} x {args.per_round} reads per side; per-call cases on "
              f"{args.small} samples, mean of {args.calls} calls, best of {args.rounds} x 5")
        print(f"{'case':8} {'C ddsignal_':>12} {'sfkit':>12} {'C/sfkit':>8} {'sfkit-C':>10}")
        for mode in modes:
            c, py = best["C ddsignal_", mode], best["sfkit", mode]
            if mode in SMALL:
                print(f"{mode:8} {c * 1e6:10.2f}us {py * 1e6:10.2f}us {c / py:8.3f}"
                      f" {(py - c) * 1e6:8.2f}us")
            else:
                print(f"{mode:8} {c * 1e3:10.2f}ms {py * 1e3:10.2f}ms {c / py:8.3f}")
    finally:
        shutil.rmtree(site, ignore_errors=True)
        shutil.rmtree(small, ignore_errors=True)


if __name__ == "__main__":
    main()
