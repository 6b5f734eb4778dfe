#!/usr/bin/env python3
"""The caller's flood at the prompt with the door held to one core, and the
display to a telnet caller, for one or more builds side by side: each run of
each build in one shuffled order, so a machine that gets busier weighs on all
alike. Medians and ranges per build and line.

    bench/flood_pinned.py [--build DIR ...] [--runs N] [--flood-mb MB] [--core N]
                          [--display-mb MB] [--unpinned]
"""
import argparse
import os
import random
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_process as pp  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append", help="a build directory (repeatable; default: ./build)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--flood-mb", type=int, default=20)
    ap.add_argument("--display-mb", type=int, default=0)
    ap.add_argument("--core", type=int, help="the core to hold the door to (default: the last one allowed)")
    ap.add_argument("--unpinned", action="store_true", help="leave the door's threads where the kernel puts them")
    a = ap.parse_args()
    builds = [os.path.abspath(b) for b in (a.build or [os.path.join(pp.ROOT, "build")])]
    core = None if a.unpinned else (a.core if a.core is not None else sorted(os.sched_getaffinity(0))[-1])
    with tempfile.TemporaryDirectory(prefix="morvante-flood-") as tmp:
        roots = {}
        for i, b in enumerate(builds):
            where = os.path.join(tmp, "b%d" % i)
            os.mkdir(where)
            roots[b] = pp.make_board(b, where, False)
        jobs = [(b, kind) for b in builds for kind in ("stdio", "telnet") for _ in range(a.runs)]
        if a.display_mb > 0:
            jobs += [(b, "display") for b in builds for _ in range(a.runs)]
        random.Random(7).shuffle(jobs)
        got = {}
        for b, kind in jobs:
            if kind == "display":
                where = tempfile.mkdtemp(dir=tmp)
                door, plain = pp.display_to_telnet(b, where, a.display_mb)
                got.setdefault((b, kind), []).append((door, door / plain * 100.0))
            else:
                rate, share, door = pp.flood(b, roots[b], kind == "telnet", a.flood_mb, core=core)
                got.setdefault((b, kind), []).append((rate, share, door))
        for kind in ("stdio", "telnet", "display"):
            for b in builds:
                runs = got.get((b, kind))
                if not runs:
                    continue
                rates = [r[0] for r in runs]
                if kind == "display":
                    print("%-7s %-40s %6.2f MB/s median (%.2f-%.2f), %.1f %% of a plain writer"
                          % (kind, b, statistics.median(rates), min(rates), max(rates),
                             statistics.median(r[1] for r in runs)))
                else:
                    print("%-7s %-40s %6.2f MB/s median (%.2f-%.2f), %3.0f %% of a core, its own thread %3.0f %%"
                          % (kind, b, statistics.median(rates), min(rates), max(rates),
                             statistics.median(r[1] for r in runs), statistics.median(r[2] for r in runs)))


if __name__ == "__main__":
    main()
