#!/usr/bin/env python3
"""Whole-process figures of the door, each beside its reference:

- start to the last byte of a 10-entry list, and the same for a minimal C++
  program linked as the door is (bench/minimal_door.cpp) writing as much;
- CPU while one node waits at the press-Enter prompt, the caller on stdio
  and on a telnet line (fd:3), and of --nodes nodes waiting at once;
- a caller's flood taken in at the prompt (stdio and telnet), in MB/s, with
  the share of a core the door used for it;
- a display file of --display-mb MB sent to a telnet caller (the time-up
  screen, shown raw), beside a plain socket writer sending the same bytes in
  4 KiB writes to the same reader;
- peak resident memory and Private_Dirty of a waiting node.

    bench/program_process.py [--build DIR] [--runs N] [--wait SECONDS] [--local]
                             [--nodes N] [--flood-mb MB] [--display-mb MB] [--quick]

--quick: 5 runs, 2 s waits, 20 nodes, a 20 MB flood.

The caller is on stdio (DOOR_COM1=stdio, the bytes read from a pipe); with
--local the node has no port and only the process's end is timed.
"""
import argparse
import os
import random
import select
import socket
import statistics
import subprocess
import threading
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


def start_telnet(build, root, args):
    """The door with its caller on a socket pair inherited as fd 3 (telnet);
    gives the process and the caller's end."""
    door_end, caller = socket.socketpair()
    env = env_for(root, True)
    env["DOOR_COM1"] = "fd:3"
    p = subprocess.Popen([os.path.join(build, "morvante"), "1"] + args, cwd=os.path.join(root, "DOORS", "MORVANTE"),
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True, pass_fds=(3,), preexec_fn=lambda: os.dup2(door_end.fileno(), 3))
    door_end.close()
    # The caller takes binary both ways, as a real one does.
    caller.sendall(bytes([255, 253, 0, 255, 251, 0, 255, 253, 3]))
    return p, caller


def read_until(fd, text, seconds):
    seen = b""
    deadline = time.time() + seconds
    while text not in seen and time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.5)
        if r:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            seen += chunk
    return text in seen


def read_to_end(fd, t0):
    """Reads fd to its end; gives the moment the last byte came (t0 if none)
    and how many came."""
    last, got = t0, 0
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return last, got
        got += len(chunk)
        last = time.perf_counter()


def time_to_last_byte_of(cmd, cwd, env):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    last, _ = read_to_end(p.stdout.fileno(), t0)
    p.wait()
    return last - t0


def private_dirty_kb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    return 0


def time_to_last_byte(build, root, local):
    t0 = time.perf_counter()
    p = start(build, root, local, ["10", "N"])
    last, got = read_to_end(p.stdout.fileno(), t0)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    end = time.perf_counter()
    if p.returncode != 0:
        sys.exit("morvante ended with %d: %s" % (p.returncode, p.stderr.read().decode(errors="replace")))
    return (last if got else end) - t0, got, usage.ru_maxrss


def thread_cpu_seconds(pid):
    """CPU time of each of the process's threads by thread id, to the
    nanosecond (schedstat), so that a few wake-ups a minute are not lost in
    10 ms clock ticks."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[int(tid)] = int(f.read().split()[0]) / 1e9
        except OSError:
            pass
    return times


def cpu_seconds(pid):
    return sum(thread_cpu_seconds(pid).values())


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_at_prompt(build, root, local, seconds):
    # A freshly built or copied executable's pages are dirty in the page
    # cache until written back, and smaps counts them as the door's own
    # Private_Dirty: write them back first.
    os.sync()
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
    dirty = private_dirty_kb(p.pid)
    if not local:
        p.stdin.write(b"\r")
        p.stdin.flush()
    else:
        p.terminate()
    p.wait(timeout=20)
    return (c1 - c0) / (t1 - t0) * 100.0, rss, dirty


def wait_at_prompt_telnet(build, root, seconds):
    p, caller = start_telnet(build, root, ["10"])
    if not read_until(caller.fileno(), b"Press Enter", 20):
        p.kill()
        sys.exit("the prompt did not come (telnet)")
    c0, t0 = cpu_seconds(p.pid), time.perf_counter()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(p.pid), time.perf_counter()
    caller.sendall(b"\r")
    p.wait(timeout=20)
    caller.close()
    return (c1 - c0) / (t1 - t0) * 100.0


def many_nodes_idle(build, root, nodes, seconds):
    """nodes doors at once, each at its prompt; the CPU of all of them."""
    ps = []
    for _ in range(nodes):
        ps.append(start(build, root, False, ["10"]))
    for p in ps:
        if not read_until(p.stdout.fileno(), b"Press Enter", 60):
            for q in ps:
                q.kill()
            sys.exit("a node did not reach its prompt")
    c0, t0 = sum(cpu_seconds(p.pid) for p in ps), time.perf_counter()
    time.sleep(seconds)
    c1, t1 = sum(cpu_seconds(p.pid) for p in ps), time.perf_counter()
    for p in ps:
        p.stdin.write(b"\r")
        p.stdin.flush()
    for p in ps:
        p.wait(timeout=60)
    return (c1 - c0) / (t1 - t0) * 100.0


def flood(build, root, telnet, megabytes, core=None):
    """A caller's flood at the page pause, sent as fast as the door takes it
    while the caller reads what comes back; gives MB/s and the door's CPU
    share of a core meanwhile. With core, every thread of the door is held
    to that one core and the caller kept off it."""
    if telnet:
        p, caller = start_telnet(build, root, ["40"])
        rfd = wfd = caller.fileno()
    else:
        p = start(build, root, False, ["40"])
        rfd, wfd = p.stdout.fileno(), p.stdin.fileno()
    if not read_until(rfd, b"More?", 20):
        p.kill()
        sys.exit("the prompt did not come")
    mine = os.sched_getaffinity(0)
    if core is not None:
        # The line thread runs by the prompt: all the door's threads are there.
        for tid in os.listdir("/proc/%d/task" % p.pid):
            os.sched_setaffinity(int(tid), {core})
        os.sched_setaffinity(0, (mine - {core}) or mine)
    stop = [False]

    def drain():
        while not stop[0]:
            r, _, _ = select.select([rfd], [], [], 0.2)
            if r and not os.read(rfd, 1 << 16):
                return
    reader = threading.Thread(target=drain)
    reader.start()
    # Anything but CR (which answers the prompt) and IAC (doubled on telnet).
    chunk = bytes((b % 200) + 32 for b in range(1 << 16))
    total = megabytes * 1024 * 1024
    sent = 0
    c0, t0 = thread_cpu_seconds(p.pid), time.perf_counter()
    while sent < total:
        sent += os.write(wfd, chunk[: min(len(chunk), total - sent)])
    t1, c1 = time.perf_counter(), thread_cpu_seconds(p.pid)
    stop[0] = True
    reader.join()
    os.sched_setaffinity(0, mine)
    p.kill()
    p.wait(timeout=30)
    # The door's own thread is the process's first; the others carry the line.
    share = lambda tids: sum(c1[t] - c0.get(t, 0.0) for t in tids) / (t1 - t0) * 100.0
    door = share([t for t in c1 if t == p.pid])
    return sent / (t1 - t0) / 1e6, share(c1), door


DISPLAY_BEGIN = b"display begins here"
DISPLAY_END = b"display ends here"


def display_board(build, tmp, megabytes):
    """A board whose caller's time is up at the first key wait, with a
    time-up screen of about megabytes MB; gives the board's root."""
    desc = board_description(False).replace("SecondsLeft = 3600", "SecondsLeft = 0")
    desc = desc.replace("Lines25 = 1", "Lines25 = 1\nLanguageDirs[1] = C:\\TAVROX\\LANG1")
    desc = desc.replace("DropNode = 1", "DropNode = 1\nLanguage = 1")
    desc += "[file C:\\TAVROX\\LANG1\\NOTIME.ANS]\n|placeholder\n"
    where = os.path.join(tmp, "display")
    os.mkdir(where)
    with open(os.path.join(where, "board.txt"), "w") as f:
        f.write(desc)
    root = os.path.join(where, "board")
    subprocess.run([os.path.join(build, "mkbbs"), os.path.join(where, "board.txt"), root], check=True,
                   stdout=subprocess.DEVNULL)
    # Lines of 78 printable characters, as a screen of text has them.
    line = bytes(32 + (i * 7) % 95 for i in range(78))
    lines = [DISPLAY_BEGIN] + [line] * (megabytes * 1024 * 1024 // 80) + [DISPLAY_END]
    with open(os.path.join(root, "TAVROX", "LANG1", "NOTIME.ANS"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    return root


def read_display(fd, seconds=120):
    """Reads until the display's end; gives the bytes from its first line on
    and the time between its first and its last line. The bytes gather in a
    bytearray and only the newest are searched, so the reader's own cost per
    chunk stays flat: a reader that copied all it had for every chunk would
    be what the figure measured, not the writer."""
    seen = bytearray()
    t0 = None
    deadline = time.time() + seconds
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            break
        # A marker may begin in the bytes that came before this chunk.
        old = len(seen)
        seen += chunk
        if t0 is None:
            at = seen.find(DISPLAY_BEGIN, max(0, old - len(DISPLAY_BEGIN) + 1))
            if at < 0:
                continue
            t0 = time.perf_counter()
            del seen[:at]
            old = 0
        if seen.find(DISPLAY_END, max(0, old - len(DISPLAY_END) + 1)) >= 0:
            return bytes(seen), time.perf_counter() - t0
    return bytes(seen), None


def display_to_telnet(build, tmp, megabytes):
    """The time-up screen to a telnet caller: MB/s from its first line to its
    last, and the same bytes from a plain socket writer."""
    root = display_board(build, tmp, megabytes)
    p, caller = start_telnet(build, root, ["10"])
    got, seconds = read_display(caller.fileno())
    p.kill()
    p.wait(timeout=30)
    caller.close()
    if seconds is None:
        sys.exit("the display did not come whole (telnet)")
    writer_end, reader = socket.socketpair()
    data = got
    writer = subprocess.Popen([sys.executable, "-c", (
        "import os, socket, sys\n"
        "s = socket.socket(fileno=3)\n"
        "d = sys.stdin.buffer.read()\n"
        "for i in range(0, len(d), 4096): s.sendall(d[i:i + 4096])\n")],
        stdin=subprocess.PIPE, pass_fds=(3,), preexec_fn=lambda: os.dup2(writer_end.fileno(), 3))
    writer_end.close()
    # The writer reads all its bytes before it sends the first.
    feeder = threading.Thread(target=lambda: (writer.stdin.write(data), writer.stdin.close()))
    feeder.start()
    ref, ref_seconds = read_display(reader.fileno())
    feeder.join()
    writer.wait(timeout=30)
    reader.close()
    if ref_seconds is None:
        sys.exit("the reference writer's bytes did not come whole")
    return len(got) / seconds / 1e6, len(ref) / ref_seconds / 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--wait", type=float, default=10.0)
    ap.add_argument("--local", action="store_true")
    ap.add_argument("--nodes", type=int, default=250)
    ap.add_argument("--flood-mb", type=int, default=100)
    ap.add_argument("--display-mb", type=int, default=1)
    ap.add_argument("--quick", action="store_true", help="fewer runs, shorter waits, fewer nodes, a smaller flood")
    ap.add_argument("--reference", help="the minimal program to compare with (default: BUILD/minimal_door)")
    a = ap.parse_args()
    if a.quick:
        a.runs, a.wait, a.nodes, a.flood_mb = min(a.runs, 5), min(a.wait, 2.0), min(a.nodes, 20), min(a.flood_mb, 20)
    a.build = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory(prefix="morvante-bench-") as tmp:
        root = make_board(a.build, tmp, a.local)
        # The door's runs and the reference's in one shuffled order: a
        # machine that gets busier during the batch weighs on both alike.
        reference = a.reference or os.path.join(a.build, "minimal_door")
        with_reference = os.path.exists(reference) and not a.local
        _, sent, _ = time_to_last_byte(a.build, root, a.local)  # the byte count, and warm caches
        order = ["door"] * a.runs + (["reference"] * a.runs if with_reference else [])
        random.Random(1).shuffle(order)
        times, ref = [], []
        for who in order:
            if who == "door":
                t, sent, _ = time_to_last_byte(a.build, root, a.local)
                times.append(t * 1000.0)
            else:
                ref.append(time_to_last_byte_of([reference, str(sent)], tmp, {"PATH": "/usr/bin:/bin"}) * 1000.0)
        what = "exit" if a.local else "last byte (%d bytes)" % sent
        print("start to %s of a 10-entry list: median %.2f ms, min %.2f ms, max %.2f ms over %d runs"
              % (what, statistics.median(times), min(times), max(times), a.runs))
        if with_reference:
            print("  reference, a minimal C++ program linked as the door is writing %d bytes, runs interleaved: "
                  "median %.2f ms (the door takes %.2f x)"
                  % (sent, statistics.median(ref), statistics.median(times) / statistics.median(ref)))
        cpu, rss, dirty = wait_at_prompt(a.build, root, a.local, a.wait)
        print("CPU while waiting at the press-Enter prompt: %.4f %% of a core over %.0f s" % (cpu, a.wait))
        # ru_maxrss of a child forked from Python counts Python's pages from
        # before the exec; the door's own high-water mark is VmHWM, read at
        # the prompt, when the list and the footer are done.
        print("peak resident memory (VmHWM at the prompt): %d KiB; Private_Dirty %d KiB" % (rss, dirty))
        if a.local:
            return
        print("CPU while waiting at the prompt, telnet line (fd:3): %.4f %% of a core over %.0f s"
              % (wait_at_prompt_telnet(a.build, root, a.wait), a.wait))
        if a.nodes > 0:
            print("CPU of %d nodes waiting at the prompt at once: %.3f %% of a core in all over %.0f s"
                  % (a.nodes, many_nodes_idle(a.build, root, a.nodes, a.wait), a.wait))
        if a.flood_mb > 0:
            for telnet in (False, True):
                rate, share, door = flood(a.build, root, telnet, a.flood_mb)
                print("caller flood taken in at the prompt, %s: %.1f MB/s (%d MB), the door using %.0f %% of a core "
                      "(its own thread %.0f %%, the line's %.0f %%)"
                      % ("telnet" if telnet else "stdio", rate, a.flood_mb, share, door, share - door))
                cores = sorted(os.sched_getaffinity(0))
                if len(cores) > 1:
                    rate, share, _ = flood(a.build, root, telnet, a.flood_mb, core=cores[-1])
                    print("  the same with the door held to one core: %.1f MB/s, the door using %.0f %% of it"
                          % (rate, share))
        if a.display_mb > 0:
            door, plain = display_to_telnet(a.build, tmp, a.display_mb)
            print("a %d MB display file to a telnet caller: %.2f MB/s; a plain socket writer, the same bytes: "
                  "%.2f MB/s (the door reaches %.1f %%)" % (a.display_mb, door, plain, door / plain * 100.0))


if __name__ == "__main__":
    main()
