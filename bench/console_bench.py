#!/usr/bin/python3
"""What the web console costs the terminal robot. The real lanxi-cli with --console, signed in
to the stand-in, measured the same way with the console's live view open (logged in, one
WebSocket reading every update) and closed, alternating, in the same run:

  - page weight and first load (GET of the page and its files on one connection) next to
    the robot's own start (spawn to its "开启成功" line);
  - idle: CPU time (/proc/PID/task/*/schedstat) and wake-ups (voluntary context switches of every
    thread, /proc/PID/task/*/status) over SECONDS while nothing happens;
  - messages: N friend messages through poll, keyword answer and send, CPU per message.

    console_bench.py BUILD_DIR [--idle SECONDS] [--messages N] [--rounds R]

Ratios open/closed are what count; each phase is repeated R times to show the noise."""

import base64
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ACCOUNT = "2483577968"
FRIEND_UIN = "2367836435"


def args():
    a = {"build": sys.argv[1], "idle": 10.0, "messages": 500, "rounds": 2}
    rest = sys.argv[2:]
    for i in range(0, len(rest), 2):
        a[rest[i].lstrip("-")] = float(rest[i + 1]) if rest[i] == "--idle" else int(rest[i + 1])
    return a


def cpu_seconds(pid):
    # The run time of every thread in nanoseconds (/proc/PID/task/*/schedstat): clock ticks
    # are too coarse for an idle robot.
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def wakeups(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            for line in open(f"/proc/{pid}/task/{task}/status"):
                if line.startswith("voluntary_ctxt_switches"):
                    total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def sim_call(port, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/_sim/{path}", data=data,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)


class Live:
    """A logged-in console with its WebSocket open, reading every update."""

    def __init__(self, port, token):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("POST", "/api/login", json.dumps({"token": token}), {"Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        cookie = r.getheader("Set-Cookie").split(";")[0]
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"Origin: http://127.0.0.1:{port}\r\nCookie: {cookie}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise SystemExit("the live view was refused: " + head.decode(errors="replace"))
        self.bytes = 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return
                self.bytes += len(data)
        except OSError:
            return

    def close(self):
        self.sock.close()


def main():
    a = args()
    build = a["build"]
    work = tempfile.mkdtemp(prefix="lanxi-console-bench-")
    os.chmod(work, 0o755)
    os.makedirs(f"{work}/config")
    os.makedirs(f"{work}/plugin")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name in os.listdir(f"{source}/scripts/demo/config"):
        shutil.copy(f"{source}/scripts/demo/config/{name}", f"{work}/config/{name}")
    # No reply guard: every bench message is answered.
    with open(f"{work}/config/system.ini", "wb") as f:
        f.write("[系统]\r\n每分钟回复上限=0\r\n".encode("gbk"))
    procs = []
    try:
        sim = subprocess.Popen([f"{build}/lanxi-sim", "--port", "0", "--quiet"], stdout=subprocess.PIPE, text=True)
        procs.append(sim)
        sim_port = int(re.search(r":(\d+)", sim.stdout.readline()).group(1))
        out = open(f"{work}/robot.out", "w+b")
        started = time.monotonic()
        robot = subprocess.Popen([f"{build}/cli/lanxi-cli", "--workdir", work, "--server", f"127.0.0.1:{sim_port}",
                                  "--account", ACCOUNT, "--console", "127.0.0.1:0"], stdin=subprocess.PIPE,
                                 stdout=out, stderr=subprocess.DEVNULL, env=dict(os.environ, LANXI_PASSWORD="lanxi-demo"))
        procs.append(robot)

        def printed():
            out.seek(0)
            return out.read().decode("utf-8", "replace")
        while "开启成功" not in printed():
            if time.monotonic() - started > 60:
                raise SystemExit("the robot did not start")
            time.sleep(0.01)
        robot_start = time.monotonic() - started
        port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", printed()).group(1))
        token = open(f"{work}/console.token").read().strip()

        # First load: the page and its files on one kept-alive connection.
        loads = []
        weight = 0
        for _ in range(5):
            t = time.monotonic()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            weight = 0
            for path in ("/", "/console.js", "/console.css"):
                c.request("GET", path)
                weight += len(c.getresponse().read())
            c.close()
            loads.append(time.monotonic() - t)
        print(f"page weight: {weight} bytes ({weight / 1024:.1f} KB) in 3 files")
        print(f"first load: median {sorted(loads)[2] * 1000:.2f} ms; the robot's start: {robot_start * 1000:.0f} ms "
              f"(ratio {sorted(loads)[2] / robot_start:.4f})")

        time.sleep(2)

        def idle(live):
            view = Live(port, token) if live else None
            time.sleep(1)
            c0, w0 = cpu_seconds(robot.pid), wakeups(robot.pid)
            time.sleep(a["idle"])
            c1, w1 = cpu_seconds(robot.pid), wakeups(robot.pid)
            if view:
                view.close()
            return c1 - c0, w1 - w0

        def messages(live):
            view = Live(port, token) if live else None
            time.sleep(0.5)
            sim_call(port=sim_port, path="records/clear", body={})
            n = a["messages"]
            c0 = cpu_seconds(robot.pid)
            t0 = time.monotonic()
            for i in range(n):
                sim_call(sim_port, "events", {"account": ACCOUNT, "kind": "message", "uin": FRIEND_UIN,
                                              "content": [f"bench {i} 你好"]})
            while len(sim_call(sim_port, "sends")) < n:
                if time.monotonic() - t0 > 300:
                    raise SystemExit("the answers did not all come")
                time.sleep(0.05)
            took = time.monotonic() - t0
            c1 = cpu_seconds(robot.pid)
            got = view.bytes if view else 0
            if view:
                view.close()
            return (c1 - c0) / n, n / took, got

        print(f"idle over {a['idle']:.0f} s (CPU s, wake-ups):")
        idle_rows = {False: [], True: []}
        for r in range(a["rounds"]):
            for live in (False, True):
                idle_rows[live].append(idle(live))
                cpu, wake = idle_rows[live][-1]
                print(f"  round {r + 1} {'open  ' if live else 'closed'}: {cpu * 1000:.2f} ms, {wake} wake-ups")
        msg_rows = {False: [], True: []}
        print(f"{a['messages']} messages (CPU ms per message, messages/s):")
        for r in range(a["rounds"]):
            for live in (False, True):
                msg_rows[live].append(messages(live))
                per, rate, got = msg_rows[live][-1]
                print(f"  round {r + 1} {'open  ' if live else 'closed'}: {per * 1000:.3f} ms, {rate:.0f}/s"
                      + (f", live view read {got} bytes" if live else ""))

        def mean(rows, i):
            return sum(x[i] for x in rows) / len(rows)
        for label, i, rows in (("idle CPU", 0, idle_rows), ("idle wake-ups", 1, idle_rows), ("CPU per message", 0, msg_rows)):
            closed, opened = mean(rows[False], i), mean(rows[True], i)
            ratio = opened / closed if closed else float("nan")
            print(f"{label}: open/closed = {ratio:.2f} (goal <= 1.10)")
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
