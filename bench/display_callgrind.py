#!/usr/bin/env python3
"""Instructions per byte of the door's send path, counted by callgrind on
the real program: the time-up display of --display-mb MB to a telnet caller
(as in bench/program_process.py), for each build given. Prints, per build,
the instructions of UartSendByte (all it calls included) per call, and the
whole process's per byte of the display.

    bench/display_callgrind.py [--build DIR ...] [--display-mb MB]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_process as pp  # noqa: E402


def count(build, tmp, megabytes):
    root = pp.display_board(build, tmp, megabytes)
    out = os.path.join(tmp, "callgrind.out")
    # start_telnet runs BUILD/morvante: a directory of its own whose
    # morvante runs the build's program under callgrind.
    under = os.path.join(tmp, "under-callgrind")
    os.makedirs(under)
    script = os.path.join(under, "morvante")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nexec valgrind -q --tool=callgrind --callgrind-out-file=%s %s \"$@\"\n"
                % (out, os.path.join(build, "morvante")))
    os.chmod(script, 0o755)
    p, caller = pp.start_telnet(under, root, ["10"])
    got, _ = pp.read_display(caller.fileno(), seconds=600)
    caller.close()
    p.wait(timeout=600)
    ann = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True, cwd="/").stdout
    total = calls = send = None
    for line in ann.splitlines():
        m = re.match(r"\s*([\d,]+)\s.*PROGRAM TOTALS", line)
        if m:
            total = int(m.group(1).replace(",", ""))
        m = re.match(r"\s*([\d,]+)\s.*comm/uart\.cpp:UartSendByte\(unsigned char\) \[", line)
        if m and send is None:
            send = int(m.group(1).replace(",", ""))
    # Its callers' lines stand just above its own in the caller tree.
    tree = subprocess.run(["callgrind_annotate", "--tree=caller", out], capture_output=True, text=True, cwd="/").stdout
    lines = tree.splitlines()
    for i, line in enumerate(lines):
        if re.search(r"\*\s+\S*comm/uart\.cpp:UartSendByte\(unsigned char\)", line):
            j = i - 1
            while j >= 0 and lines[j].lstrip()[:1].isdigit() and " < " in lines[j]:
                m = re.search(r"\(([\d,]+)x\)", lines[j])
                if m:
                    calls = (calls or 0) + int(m.group(1).replace(",", ""))
                j -= 1
            break
    return len(got), total, send, calls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append")
    ap.add_argument("--display-mb", type=int, default=1)
    a = ap.parse_args()
    for b in [os.path.abspath(x) for x in (a.build or [os.path.join(pp.ROOT, "build")])]:
        with tempfile.TemporaryDirectory(prefix="morvante-cg-") as tmp:
            n, total, send, calls = count(b, tmp, a.display_mb)
            per_call = "%.1f" % (send / calls) if send and calls else "?"
            print("%-40s %d bytes shown; %.1f instructions a byte in all; UartSendByte %s a call (%s calls)"
                  % (b, n, total / max(n, 1), per_call, calls))


if __name__ == "__main__":
    main()
