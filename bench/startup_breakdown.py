#!/usr/bin/env python3
"""Where the start of a headless node goes: the door shows the 10-entry list
to a caller on stdio (DOOR_CONSOLE=none, DOOR_COM1=stdio, `1 10 N`), with
BUILD/libstartup_probe.so preloaded to stamp the calls that mark its stages;
each stage's median over the runs is printed as the time from the spawn and
the step from the stage before. The reference (BUILD/minimal_door) runs in
turn with the same preload, so the loader's shares compare.

    bench/startup_breakdown.py [--build DIR] [--runs N]

The stages are read from the files the door opens (the node's CONFIG, the
string table, LASTCALL.DAT), the line thread's start and join and the writes
to standard output; a stage the run never reached is left out. The files the
door opened follow, with how often each was opened.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_process  # noqa: E402  (the board and the door's settings)


def read_stamps(path):
    stamps = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            stamps.append((float(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
    return stamps


def find(stamps, what, detail="", nth=1, after=None):
    """The time of the nth stamp (-1: the last) of that kind whose detail
    holds the text, counting from the first `after` stamp when given."""
    start = 0
    if after is not None:
        at = [i for i, s in enumerate(stamps) if s[1] == after]
        if not at:
            return None
        start = at[0] + 1
    hits = [s[0] for s in stamps[start:] if s[1] == what and detail in s[2]]
    if not hits or nth > len(hits):
        return None
    return hits[nth - 1] if nth > 0 else hits[-1]


# (stage, how it is found): what the stamp was, text in its detail, which one.
DOOR_STAGES = [
    ("loader done, preinit handlers in", lambda s: find(s, "loaded")),
    ("settings check begins (CONFIG read)", lambda s: find(s, "open", "/CONFIG.")),
    # A stdio line's thread begins at the door's first idle, or at its end.
    ("line thread created", lambda s: find(s, "thread")),
    ("line thread started", lambda s: find(s, "thread-started")),
    ("kit start reads CONFIG", lambda s: find(s, "open", "/CONFIG.", nth=2)),
    ("string table opened", lambda s: find(s, "open", "/STRS")),
    ("list begins (LASTCALL.DAT)", lambda s: find(s, "open", "LASTCALL.DAT", nth=-1)),
    ("statistics read (last file opened)", lambda s: find(s, "open", nth=-1)),
    ("door ended, line thread asked to end", lambda s: find(s, "join")),
    ("last byte written", lambda s: find(s, "out", nth=-1)),
    ("line thread joined", lambda s: find(s, "joined", nth=-1)),
    ("exit handlers", lambda s: find(s, "exit")),
]

REFERENCE_STAGES = [
    ("loader done", lambda s: find(s, "loaded")),
    ("last byte written", lambda s: find(s, "out", nth=-1)),
    ("exit handlers", lambda s: find(s, "exit")),
]


def run_once(cmd, cwd, env, probe, out_path):
    env = dict(env)
    env["LD_PRELOAD"] = probe
    env["STARTUP_PROBE_OUT"] = out_path
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    last, got = program_process.read_to_end(p.stdout.fileno(), t0)
    p.wait()
    reaped = time.perf_counter()
    if p.returncode != 0:
        sys.exit("%s ended with %d" % (cmd[0], p.returncode))
    return t0, last, reaped, got, read_stamps(out_path)


def collect(stages, rows, t0, last, reaped, stamps):
    for name, how in stages:
        t = how(stamps)
        if t is not None:
            rows.setdefault(name, []).append((t - t0) * 1000.0)
    rows.setdefault("last byte read by the caller", []).append((last - t0) * 1000.0)
    rows.setdefault("process reaped", []).append((reaped - t0) * 1000.0)


def opened_files(stamps):
    """Each file the run opened, with how often, in the order first opened."""
    counts = {}
    for _, what, detail in stamps:
        if what == "open":
            name = detail.rsplit("/", 1)[-1]
            counts[name] = counts.get(name, 0) + 1
    return ", ".join("%s x%d" % (n, c) if c > 1 else n for n, c in counts.items())


def report(title, stages, rows, runs):
    print(title)
    print("  %-40s %9s %9s" % ("stage", "from spawn", "step"))
    names = [n for n, _ in stages] + ["last byte read by the caller", "process reaped"]
    medians = [(n, statistics.median(rows[n])) for n in names if n in rows]
    medians.sort(key=lambda x: x[1])
    before = 0.0
    for name, m in medians:
        seen = len(rows[name])
        note = "" if seen == runs else "  (%d of %d runs)" % (seen, runs)
        print("  %-40s %7.3f ms %7.3f ms%s" % (name, m, m - before, note))
        before = m


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(program_process.ROOT, "build"))
    ap.add_argument("--runs", type=int, default=40)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    probe = os.path.join(a.build, "libstartup_probe.so")
    reference = os.path.join(a.build, "minimal_door")
    for needed in (probe, reference):
        if not os.path.exists(needed):
            sys.exit("missing %s (build the benchmarks)" % needed)
    with tempfile.TemporaryDirectory(prefix="morvante-startup-") as tmp:
        root = program_process.make_board(a.build, tmp, False)
        cwd = os.path.join(root, "DOORS", "MORVANTE")
        door_env = program_process.env_for(root, False)
        door_cmd = [os.path.join(a.build, "morvante"), "1", "10", "N"]
        out_path = os.path.join(tmp, "stamps")
        door_rows, ref_rows, sent, door_stamps = {}, {}, 0, []
        # In turn, so a change in the machine's load touches both alike.
        for _ in range(a.runs):
            t0, last, reaped, sent, door_stamps = run_once(door_cmd, cwd, door_env, probe, out_path)
            collect(DOOR_STAGES, door_rows, t0, last, reaped, door_stamps)
            t0, last, reaped, _, stamps = run_once([reference, str(sent)], tmp, {"PATH": "/usr/bin:/bin"}, probe,
                                                   out_path)
            collect(REFERENCE_STAGES, ref_rows, t0, last, reaped, stamps)
        report("the door, 10-entry list, %d bytes to the caller (medians of %d runs):" % (sent, a.runs),
               DOOR_STAGES, door_rows, a.runs)
        print("  files opened by the door: " + opened_files(door_stamps))
        report("the reference, writing as much:", REFERENCE_STAGES, ref_rows, a.runs)


if __name__ == "__main__":
    main()
