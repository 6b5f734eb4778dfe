#!/usr/bin/env python3
"""The door's timing with watchers: a telnet caller's echo round trip in a
line chat with no watcher, with a live watcher, and with a watcher stopped by
SIGSTOP; the door's resident memory meanwhile, and when it drops the stopped
watcher.

    bench/watch_stall.py [--build DIR] [--samples N] [--stop SECONDS]

The node is on DOOR_COM1=tcp: (the kit's UART driver, 38400 bps), headless,
with DOOR_WATCH. A short-lived watcher connection presses F1 at the first page
pause; in the chat every byte the caller types comes back as its echo and
changes the local screen, so every round trip makes a frame for the watchers.
The live watcher is morvante-watch --read-only on a pty of its own.
"""
import argparse
import os
import pty
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_process  # noqa: E402  the board and the resident-memory reader


def message(kind, payload):
    return kind + struct.pack("<H", len(payload)) + payload


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Caller:
    """A telnet caller that refuses nothing and answers nothing: the door's
    option requests are skipped, data bytes kept."""

    def __init__(self, port):
        deadline = time.time() + 20
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = b""
        self.pending = b""

    def read(self, timeout):
        r, _, _ = select.select([self.s], [], [], timeout)
        if not r:
            return False
        chunk = self.s.recv(65536)
        if not chunk:
            raise SystemExit("the door closed the caller's line")
        buf = self.pending + chunk
        self.pending = b""
        i = 0
        while i < len(buf):
            b = buf[i]
            if b != 255:
                self.data += bytes([b])
                i += 1
                continue
            if i + 1 >= len(buf):
                self.pending = buf[i:]
                break
            op = buf[i + 1]
            if op == 255:
                self.data += b"\xff"
                i += 2
            elif op in (251, 252, 253, 254):
                if i + 2 >= len(buf):
                    self.pending = buf[i:]
                    break
                i += 3
            else:
                i += 2
        return True

    def until(self, text, timeout=20):
        deadline = time.time() + timeout
        while text not in self.data:
            if time.time() > deadline:
                raise SystemExit("the caller never got %r; last %r" % (text, self.data[-200:]))
            self.read(0.2)

    def echo_round_trip(self):
        """One byte typed, until it comes back: seconds."""
        mark = len(self.data)
        t0 = time.perf_counter()
        self.s.sendall(b"x")
        while b"x" not in self.data[mark:]:
            if not self.read(10):
                raise SystemExit("no echo within 10 s")
        return time.perf_counter() - t0


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sockets_of(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                n += 1
        except OSError:
            pass
    return n


def figures(name, rtts):
    ms = sorted(r * 1000.0 for r in rtts)
    p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
    print("%-34s median %.3f ms, p99 %.3f ms, max %.3f ms (%d round trips)"
          % (name, statistics.median(ms), p99, ms[-1], len(ms)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(program_process.ROOT, "build"))
    ap.add_argument("--samples", type=int, default=400)
    ap.add_argument("--stop", type=float, default=30.0)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    with tempfile.TemporaryDirectory(prefix="morvante-watch-bench-") as tmp:
        root = program_process.make_board(a.build, tmp, False)
        path = os.path.join(tmp, "node1.watch")
        port = free_port()
        env = program_process.env_for(root, False)
        env.update({"DOOR_COM1": "tcp:127.0.0.1:%d" % port, "DOOR_WATCH": path})
        door = subprocess.Popen([os.path.join(a.build, "morvante"), "1", "40"],
                                cwd=os.path.join(root, "DOORS", "MORVANTE"), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
        watcher = None
        try:
            caller = Caller(port)
            caller.until(b"More?")
            steer = socket.socket(socket.AF_UNIX)
            steer.connect(path)
            steer.sendall(message(b"H", b"\x01\x00") + message(b"K", b"\x00\x3b"))  # F1
            time.sleep(1.0)
            steer.close()
            for _ in range(20):
                caller.echo_round_trip()  # into the chat
            figures("no watcher:", [caller.echo_round_trip() for _ in range(a.samples)])

            pid, fd = pty.fork()
            if pid == 0:
                os.environ["TERM"] = "xterm-256color"
                os.execv(os.path.join(a.build, "morvante-watch"),
                         ["morvante-watch", "--read-only", path])
            watcher = pid
            shown = b""

            def drain(wait):
                nonlocal shown
                end = time.time() + wait
                while time.time() < end:
                    r, _, _ = select.select([fd], [], [], 0.05)
                    if r:
                        try:
                            shown += os.read(fd, 65536)
                        except OSError:
                            return

            drain(1.0)
            base_sockets = sockets_of(door.pid)
            live = []
            for _ in range(a.samples):
                live.append(caller.echo_round_trip())
                drain(0)
            figures("a live watcher:", live)

            os.kill(watcher, signal.SIGSTOP)
            rss0 = rss_kb(door.pid)
            stopped, rss, dropped_at = [], [], None
            t0 = time.time()
            while time.time() - t0 < a.stop:
                stopped.append(caller.echo_round_trip())
                if len(stopped) % 50 == 0:
                    rss.append(rss_kb(door.pid))
                    if dropped_at is None and sockets_of(door.pid) < base_sockets:
                        dropped_at = time.time() - t0
            figures("a watcher stopped %.0f s:" % a.stop, stopped)
            print("door resident memory: %d KiB when stopped, max %d KiB, %d KiB after %.0f s"
                  % (rss0, max(rss), rss[-1], a.stop))
            print("stopped watcher dropped: %s" % ("after %.1f s" % dropped_at if dropped_at is not None else "NO"))
            os.kill(watcher, signal.SIGCONT)
            drain(3.0)
            _, status = os.waitpid(watcher, os.WNOHANG)
            ended = b"the door closed the connection" in shown
            print("the watcher, continued: %s" % ("told the door closed its connection, and ended"
                                                 if ended else "still running"))
        finally:
            if watcher:
                try:
                    os.kill(watcher, signal.SIGKILL)
                    os.waitpid(watcher, 0)
                except OSError:
                    pass
            door.terminate()
            door.wait(timeout=20)


if __name__ == "__main__":
    main()
