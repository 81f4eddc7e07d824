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

Ratios open/closed are what count; each phase is repeated R times to show the noise. Every
message's answer is checked at the stand-in (one send each, to the friend, accepted, the demo
library's text: none lost, none doubled), and the live view's bytes are read as WebSocket
frames: each a text frame holding a JSON update, and every bench message in exactly one inbox
row. The run ends with code 1 when a check fails or a goal (open/closed <= 1.10) is missed."""

import base64
import collections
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
# Letters no command word of the robot holds ("oc", "GB", digits, in either case): every bench
# message is answered by the keyword library, the same way open or closed.
SAFE = "adefhijklmnpqrstuvwxyz"


def word(n):
    text = ""
    while True:
        text += SAFE[n % len(SAFE)]
        n //= len(SAFE)
        if n == 0:
            return text


def bench_text(i):
    return f"bench {word(i)} 你好"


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
        self.data = bytearray(head.split(b"\r\n\r\n", 1)[1])
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return
                self.data += data
        except OSError:
            return

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=10)
        self.sock.close()
        self.bytes = len(self.data)

    def messages(self):
        """The JSON messages of the bytes read, fragments joined; a frame that is masked, not
        text, a continuation of nothing, or cut off, or a message that is not a JSON object in
        UTF-8, is a failed check."""
        out, data, at, partial = [], bytes(self.data), 0, None
        while at < len(data):
            if len(data) - at < 2:
                raise Failed(f"the live view's bytes end inside a frame header at byte {at}")
            first, second = data[at], data[at + 1]
            length, at = second & 0x7F, at + 2
            if second & 0x80:
                raise Failed("the console masked a frame it sent")
            if length == 126:
                length, at = int.from_bytes(data[at:at + 2], "big"), at + 2
            elif length == 127:
                length, at = int.from_bytes(data[at:at + 8], "big"), at + 8
            payload, at = data[at:at + length], at + length
            if len(payload) != length:
                raise Failed("the live view's bytes end inside a frame")
            fin, opcode = first & 0x80, first & 0x0F
            if first & 0x70:
                raise Failed(f"a live frame with reserved bits set: {first:#x}")
            if opcode in (0x8, 0x9, 0xA):  # close, ping, pong: no update in them
                continue
            if opcode == 0x1 and partial is None:
                partial = payload
            elif opcode == 0x0 and partial is not None:
                partial += payload
            else:
                raise Failed(f"a live frame of first byte {first:#x} out of place")
            if not fin:
                continue
            message_bytes, partial = partial, None
            try:
                message = json.loads(message_bytes.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                raise Failed("a live message that is not JSON in UTF-8: " + repr(message_bytes[:80]))
            if not isinstance(message, dict) or message.get("type") not in ("hello", "update"):
                raise Failed("a live message of no known type: " + repr(message_bytes[:80]))
            out.append(message)
        if partial is not None:
            raise Failed("the live view's bytes end inside a message")
        return out


class Failed(Exception):
    pass


def check_live(messages, n):
    """Every bench message in exactly one inbox row of the updates, no row sent twice."""
    if not messages or messages[0].get("type") != "hello":
        raise Failed("the live view did not begin with its hello")
    seqs, seen = set(), collections.Counter()
    index = {word(i): i for i in range(n)}
    for m in messages:
        for row in m.get("inbox", []):
            if row["seq"] in seqs:
                raise Failed(f"inbox row {row['seq']} sent twice on the live view")
            seqs.add(row["seq"])
            found = re.search(r"bench ([a-z]+) 你好", row["line"])
            if found and found.group(1) in index:
                seen[index[found.group(1)]] += 1
    missing = [i for i in range(n) if seen[i] == 0]
    doubled = [i for i in range(n) if seen[i] > 1]
    if missing or doubled:
        raise Failed(f"live view: {len(missing)} messages missing (first {missing[:3]}), "
                     f"{len(doubled)} shown twice (first {doubled[:3]})")


def check_sends(sends, n):
    """Exactly one accepted answer to the friend per message, the library's text."""
    if len(sends) != n:
        raise Failed(f"the stand-in recorded {len(sends)} sends for {n} messages")
    texts = collections.Counter(s["text"] for s in sends)
    for s in sends:
        if s["endpoint"] != "send_buddy_msg2" or s["to"] != FRIEND_UIN or s["retcode"] != 0:
            raise Failed(f"a send {s['endpoint']} to {s['to']} answered retcode {s['retcode']}: {s['text']!r}")
    if len(texts) != 1:
        raise Failed(f"the answers differ: {dict(texts)}")
    text = next(iter(texts))
    if not (text.startswith("你好呀，我是") and text.endswith("看看我能做什么~")) or "[zrname]" in text:
        raise Failed(f"the answer is not the library's: {text!r}")
    ids = collections.Counter(s["msgId"] for s in sends)
    if ids and ids.most_common(1)[0][1] > 1:
        raise Failed(f"message id {ids.most_common(1)[0][0]} sent more than once")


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
                r = c.getresponse()
                body = r.read()
                if r.status != 200 or not body:
                    raise Failed(f"GET {path}: status {r.status}, {len(body)} bytes")
                weight += len(body)
            c.close()
            loads.append(time.monotonic() - t)
        print(f"page weight: {weight} bytes ({weight / 1024:.1f} KB) in 3 files, fetched with 3 requests "
              f"one after another on one connection (3 round trips)")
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
                                              "content": [bench_text(i)]})
            while len(sim_call(sim_port, "sends")) < n:
                if time.monotonic() - t0 > 300:
                    raise Failed("the answers did not all come")
                time.sleep(0.005)
            took = time.monotonic() - t0
            c1 = cpu_seconds(robot.pid)
            # A doubled or late answer comes a moment after the last one.
            time.sleep(0.5)
            check_sends(sim_call(sim_port, "sends"), n)
            got = 0
            if view:
                time.sleep(0.5)  # the last update, coalesced for 150 ms
                view.close()
                check_live(view.messages(), n)
                got = view.bytes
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
        missed = []
        for label, i, rows in (("idle CPU", 0, idle_rows), ("idle wake-ups", 1, idle_rows), ("CPU per message", 0, msg_rows)):
            closed, opened = mean(rows[False], i), mean(rows[True], i)
            ratio = opened / closed if closed else (1.0 if opened == 0 else float("inf"))
            print(f"{label}: open/closed = {ratio:.2f} (goal <= 1.10)")
            if not ratio <= 1.10:
                missed.append(f"{label} open/closed {ratio:.2f} above the goal of 1.10")
        print(f"checked: {a['rounds'] * 2 * a['messages']} answers, each sent once and accepted with the library's "
              f"text; every message in the live view once")
        for line in missed:
            print("FAIL: " + line)
        if missed:
            return 1
        print("ok: every check passed, every goal met")
        return 0
    except Failed as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
