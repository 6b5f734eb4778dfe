#!/usr/bin/env python3
"""Whole-process figures of the door: the time from start to the last byte of
a 10-entry list, CPU while it waits at the press-Enter prompt, and peak
resident memory.

    bench/program_process.py [--build DIR] [--runs N] [--wait SECONDS] [--local]

The caller is on stdio (DOOR_COM1=stdio, the bytes read from a pipe); with
--local the node has no port and only the process's end is timed.
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def board_description(local):
    lines = [
        "[config 1]",
        "ComSpeed = %d" % (0 if local else 38400),
        "ComDriver = 2", "ComPort = 1", "ComParity = N", "ComDataBits = 8", "ComStopBits = 1",
        "Lines25 = 1",
        "[dropfile 1]",
        "UserName = Bench Caller", "Location = Benchville", "ScreenLength = 24", "SecondsLeft = 3600",
        "TimeBase = " + time.strftime("%H:%M:%S"), "TerminalType = ANS", "DropNode = 1",
        "[strings 0 1]",
        '71 = "Press Enter"',
        '72 = "More?"',
        "[stats 1]", "CallsToday = 12", "RecordCalls = 40",
        "[stats 2]", "CallsToday = 4", "RecordCalls = 55",
        "[ini]", "|; the default colours",
    ]
    for i in range(40):
        lines += ["[lastcall]", "Node = %d" % (i % 9 + 1), "UserName = Caller %d" % i, "Location = Somewhere",
                  "LogonTime = 12:%02d:00" % (i % 60), "ConnectSpeed = 28800", "TimesOn = %d" % (i % 5 + 1),
                  "ReadMessages = 1", "DownloadBytes = %d" % (i * 4096), "OnlineSeconds = %d" % (i * 97)]
    return "\n".join(lines) + "\n"


def make_board(build, tmp, local):
    desc = os.path.join(tmp, "board.txt")
    with open(desc, "w") as f:
        f.write(board_description(local))
    root = os.path.join(tmp, "board")
    subprocess.run([os.path.join(build, "mkbbs"), desc, root], check=True, stdout=subprocess.DEVNULL)
    return root


def env_for(root, local):
    env = {"PATH": "/usr/bin:/bin", "TAVROX": "C:\\TAVROX", "DOOR_DRIVE_C": root, "DOOR_CONSOLE": "none"}
    if not local:
        env["DOOR_COM1"] = "stdio"
    return env


def start(build, root, local, args):
    return subprocess.Popen([os.path.join(build, "morvante"), "1"] + args, cwd=os.path.join(root, "DOORS", "MORVANTE"),
                            env=env_for(root, local), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)


def time_to_last_byte(build, root, local):
    t0 = time.perf_counter()
    p = start(build, root, local, ["10", "N"])
    last = t0
    got = 0
    while True:
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            break
        got += len(chunk)
        last = time.perf_counter()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    end = time.perf_counter()
    if p.returncode != 0:
        sys.exit("morvante ended with %d: %s" % (p.returncode, p.stderr.read().decode(errors="replace")))
    return (last if got else end) - t0, got, usage.ru_maxrss


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_at_prompt(build, root, local, seconds):
    p = start(build, root, local, ["10"])
    seen = b""
    deadline = time.time() + 20
    while b"Press Enter" not in seen and time.time() < deadline and not local:
        r, _, _ = select.select([p.stdout], [], [], 0.5)
        if r:
            seen += os.read(p.stdout.fileno(), 65536)
    if local:
        time.sleep(1.0)
    elif b"Press Enter" not in seen:
        p.kill()
        sys.exit("the prompt did not come")
    c0, t0 = cpu_seconds(p.pid), time.perf_counter()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(p.pid), time.perf_counter()
    rss = peak_rss_kb(p.pid)
    if not local:
        p.stdin.write(b"\r")
        p.stdin.flush()
    else:
        p.terminate()
    p.wait(timeout=20)
    return (c1 - c0) / (t1 - t0) * 100.0, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--wait", type=float, default=10.0)
    ap.add_argument("--local", action="store_true")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory(prefix="morvante-bench-") as tmp:
        root = make_board(a.build, tmp, a.local)
        times, sent = [], 0
        for _ in range(a.runs):
            t, sent, _ = time_to_last_byte(a.build, root, a.local)
            times.append(t * 1000.0)
        what = "exit" if a.local else "last byte (%d bytes)" % sent
        print("start to %s of a 10-entry list: median %.2f ms, min %.2f ms, max %.2f ms over %d runs"
              % (what, statistics.median(times), min(times), max(times), a.runs))
        cpu, rss = wait_at_prompt(a.build, root, a.local, a.wait)
        print("CPU while waiting at the press-Enter prompt: %.2f %% of a core over %.0f s" % (cpu, a.wait))
        # ru_maxrss of a child forked from Python counts Python's pages from
        # before the exec; the door's own high-water mark is VmHWM, read at
        # the prompt, when the list and the footer are done.
        print("peak resident memory (VmHWM at the prompt): %d KiB" % rss)


if __name__ == "__main__":
    main()
