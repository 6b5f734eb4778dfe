#!/usr/bin/env python3
"""The door's whole-process figures for two builds side by side, every run of
both in one shuffled order, so that a machine that gets busier during the
batch weighs on both alike:

- a display file of --display-mb MB to a telnet caller, as a share of a plain
  socket writer sending the same bytes to the same reader;
- a caller's flood taken in at the prompt, stdio and telnet, the door held
  to one core;
- the echo round trip of one key on a loopback telnet line (the p99 of
  morvante_bench's BM_TelnetEchoRoundTrip, one sample set a run);
- start to the last byte of a 10-entry list, against the minimal program
  (bench/minimal_door.cpp) of the first build, in the same order;
- CPU of one node waiting at its prompt, of --nodes nodes, and a waiting
  node's Private_Dirty (one run each).

    bench/goal_table.py --build DIR --reference DIR [--runs N] [--flood-mb MB]
                        [--display-mb MB] [--nodes N] [--wait SECONDS]
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_process as pp  # noqa: E402


def echo_p99(build):
    out = subprocess.run([os.path.join(build, "morvante_bench"), "--benchmark_filter=^BM_TelnetEchoRoundTrip/",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if "p99_us" in b]
    if not runs:
        sys.exit("%s: no echo figure" % build)
    return runs[0]["p99_us"]


def spread(values, fmt="%.2f"):
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(pp.ROOT, "build"))
    ap.add_argument("--reference", required=True, help="the build to stand beside it")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--flood-mb", type=int, default=50)
    ap.add_argument("--display-mb", type=int, default=1)
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--wait", type=float, default=10.0)
    a = ap.parse_args()
    builds = [os.path.abspath(a.build), os.path.abspath(a.reference)]
    minimal = os.path.join(builds[0], "minimal_door")
    core = sorted(os.sched_getaffinity(0))[-1]
    with tempfile.TemporaryDirectory(prefix="morvante-goals-") as tmp:
        roots = {}
        for i, b in enumerate(builds):
            where = os.path.join(tmp, "b%d" % i)
            os.mkdir(where)
            roots[b] = pp.make_board(b, where, False)
        # The byte count of the list, and warm caches.
        _, sent, _ = pp.time_to_last_byte(builds[0], roots[builds[0]], False)
        kinds = ["display", "flood stdio", "flood telnet", "echo", "list"]
        jobs = [(b, k) for b in builds for k in kinds for _ in range(a.runs)]
        jobs += [(None, "minimal") for _ in range(a.runs)]
        random.Random(11).shuffle(jobs)
        got = {}
        for b, kind in jobs:
            if kind == "display":
                door, plain = pp.display_to_telnet(b, tempfile.mkdtemp(dir=tmp), a.display_mb)
                value = door / plain * 100.0
            elif kind.startswith("flood"):
                value = pp.flood(b, roots[b], kind.endswith("telnet"), a.flood_mb, core=core)[0]
            elif kind == "echo":
                value = echo_p99(b)
            elif kind == "list":
                value = pp.time_to_last_byte(b, roots[b], False)[0] * 1000.0
            else:
                value = pp.time_to_last_byte_of([minimal, str(sent)], tmp, {"PATH": "/usr/bin:/bin"}) * 1000.0
            got.setdefault((b, kind), []).append(value)
        idle = {}
        for b in builds:
            cpu, _, dirty = pp.wait_at_prompt(b, roots[b], False, a.wait)
            nodes = pp.many_nodes_idle(b, roots[b], a.nodes, a.wait) if a.nodes > 0 else float("nan")
            idle[b] = (cpu, nodes, dirty)
    mine, ref = builds
    minimal_ms = statistics.median(got[(None, "minimal")])
    rows = [
        ("%d MB display to a telnet caller, %% of a plain socket writer" % a.display_mb, "display", "%.1f", 1),
        ("caller flood, stdio, door on one core, MB/s", "flood stdio", "%.1f", 1),
        ("caller flood, telnet, door on one core, MB/s", "flood telnet", "%.1f", 1),
        ("echo round trip of one key, loopback telnet, p99 us", "echo", "%.1f", 1),
        ("start to last byte of a 10-entry list, x the minimal program", "list", "%.2f", 1 / minimal_ms),
    ]
    print("%-64s %-26s %-26s" % ("figure: median (min-max) of %d runs" % a.runs, "this build", "reference"))
    for title, kind, fmt, scale in rows:
        print("%-64s %-26s %-26s" % (title, spread([v * scale for v in got[(mine, kind)]], fmt),
                                     spread([v * scale for v in got[(ref, kind)]], fmt)))
    print("%-64s %-26s" % ("  the minimal program itself, ms", spread(got[(None, "minimal")])))
    print("%-64s %-26.4f %-26.4f" % ("idle node at its prompt, %% of a core over %.0f s" % a.wait,
                                     idle[mine][0], idle[ref][0]))
    print("%-64s %-26.3f %-26.3f" % ("%d idle nodes, %% of a core in all" % a.nodes, idle[mine][1], idle[ref][1]))
    print("%-64s %-26d %-26d" % ("waiting node's Private_Dirty, KiB", idle[mine][2], idle[ref][2]))
    print("this build: %s\nreference:  %s" % (mine, ref))


if __name__ == "__main__":
    main()
