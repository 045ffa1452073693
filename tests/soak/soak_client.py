#!/usr/bin/env python3
"""Clients and probes for tests/soak/run: standard library only, loopback only.

Each subcommand does one job and prints one JSON object on standard output; tests/soak/run
starts them, reads their answers and judges. Times are wall-clock seconds (time.time()) where
the script compares them with its own $EPOCHREALTIME, monotonic otherwise.
"""

import argparse
import asyncio
import ctypes
import http.client
import json
import math
import os
import re
import signal
import socket
import sys
import time


def split_addr(addr):
    host, port = addr.rsplit(":", 1)
    return host, int(port)


def percentile(values, p):
    """Nearest-rank percentile of a non-empty list."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def emit(obj):
    print(json.dumps(obj), flush=True)


def post_start(addr, tests):
    """POST /api/start as the page does: same origin, so its browser sends Origin."""
    host, port = split_addr(addr)
    conn = http.client.HTTPConnection(host, port, timeout=10)
    path = "/api/start" + (f"?tests={tests}" if tests else "")
    conn.request("POST", path, headers={"Origin": f"http://{addr}", "Content-Length": "0"})
    answer = conn.getresponse()
    body = answer.read().decode(errors="replace")
    conn.close()
    if answer.status != 200:
        raise RuntimeError(f"POST {path} answered {answer.status}: {body}")


def events_request(addr):
    return (
        f"GET /api/events HTTP/1.1\r\nHost: {addr}\r\nAccept: text/event-stream\r\n"
        "Cache-Control: no-cache\r\n\r\n"
    ).encode()


class EventTail:
    """Keeps the last complete event of a chunked event stream without decoding every one.

    Each State is one chunk "data: {json}\\n\\n" and compact JSON holds no raw line break, so the
    last "data: " before a blank line starts the newest event; chunk framing never holds one.
    """

    def __init__(self):
        self.buf = b""
        self.last = None
        self.events = 0
        self.bytes = 0

    def feed(self, data):
        self.bytes += len(data)
        self.buf += data
        end = self.buf.rfind(b"\n\n")
        if end < 0:
            return
        self.events += self.buf.count(b"data: ", 0, end)
        start = self.buf.rfind(b"data: ", 0, end)
        if start >= 0:
            self.last = self.buf[start + 6 : self.buf.find(b"\n\n", start)]
        self.buf = self.buf[end + 2 :]

    def state(self):
        return json.loads(self.last) if self.last else None


def stage_of(state, key):
    return next((s for s in state.get("stages", []) if s.get("key") == key), {})


# ---------------------------------------------------------------------------------------------
# Part 1: slow headers, and /healthz meanwhile.


async def slowloris(addr, count, deadline):
    host, port = split_addr(addr)
    # Far longer than the cut: the header never completes by itself.
    payload = (
        f"GET /healthz HTTP/1.1\r\nHost: {addr}\r\nUser-Agent: tarvo-soak\r\n"
        f"X-Padding: {'p' * 200}\r\n\r\n"
    ).encode()
    cuts, answered, refused, uncut = [], 0, 0, 0
    end = time.monotonic() + deadline

    async def one():
        nonlocal answered, refused, uncut
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 5)
        except (OSError, asyncio.TimeoutError):
            refused += 1
            return
        first = time.monotonic()

        async def trickle():
            try:
                for i in range(len(payload)):
                    writer.write(payload[i : i + 1])
                    await writer.drain()
                    await asyncio.sleep(first + i + 1 - time.monotonic())
            except OSError:
                pass  # the agent closed the connection: the reader below times it

        sender = asyncio.ensure_future(trickle())
        got = b""
        try:
            while True:
                data = await asyncio.wait_for(reader.read(4096), max(0.1, end - time.monotonic()))
                if not data:
                    break
                got += data
        except (OSError, asyncio.IncompleteReadError):
            pass
        except asyncio.TimeoutError:
            uncut += 1
            sender.cancel()
            writer.close()
            return
        cuts.append(time.monotonic() - first)
        if got:
            answered += 1
        sender.cancel()
        writer.close()

    await asyncio.gather(*(one() for _ in range(count)), return_exceptions=True)
    return {
        "connections": count,
        "refused": refused,
        "cut": len(cuts),
        "uncut": uncut,
        "answered": answered,
        "min": min(cuts) if cuts else None,
        "median": percentile(cuts, 50) if cuts else None,
        "max": max(cuts) if cuts else None,
    }


def probe(addr, rate, seconds):
    """GET /healthz on a fresh connection `rate` times a second until SIGTERM or `seconds`."""
    host, port = split_addr(addr)
    stop = False

    def on_term(*_):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_term)
    request = f"GET /healthz HTTP/1.1\r\nHost: {addr}\r\nConnection: close\r\n\r\n".encode()
    # Samples over 50 ms, with the second of the run they were asked at.
    latencies, failures, slow = [], [], []
    start = time.monotonic()
    tick = start
    while not stop and time.monotonic() - start < seconds:
        t0 = time.monotonic()
        try:
            with socket.create_connection((host, port), timeout=2) as s:
                s.sendall(request)
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
            if not reply.startswith(b"HTTP/1.1 200"):
                failures.append(reply[:40].decode(errors="replace"))
            else:
                latencies.append((time.monotonic() - t0) * 1000)
                if latencies[-1] > 50 and len(slow) < 40:
                    slow.append([round(t0 - start, 2), round(latencies[-1], 1)])
        except OSError as e:
            failures.append(str(e))
        tick += 1 / rate
        time.sleep(max(0, tick - time.monotonic()))
    out = {"samples": len(latencies) + len(failures), "failures": len(failures)}
    if failures:
        out["firstFailure"] = failures[0]
    if latencies:
        out.update(
            p50=percentile(latencies, 50), p99=percentile(latencies, 99), max=max(latencies)
        )
    if slow:
        out["slowAt"] = slow
    return out


# ---------------------------------------------------------------------------------------------
# Part 2: many open pages, a steady poller, and the agent's memory.


async def streams(addr, count, ready_file, seconds):
    """Opens `count` event streams; after SIGUSR1, waits until each has seen status "done"."""
    host, port = split_addr(addr)
    tails = [EventTail() for _ in range(count)]
    closed = [False] * count
    failed = 0
    finishing = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, finishing.set)

    async def one(i):
        nonlocal failed
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 10)
            writer.write(events_request(addr))
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            if not head.startswith(b"HTTP/1.1 200"):
                raise OSError(head[:40].decode(errors="replace"))
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            failed += 1
            closed[i] = True
            return
        try:
            while data := await reader.read(262144):
                tails[i].feed(data)
        except OSError:
            pass
        closed[i] = True

    tasks = [asyncio.ensure_future(one(i)) for i in range(count)]
    end = time.monotonic() + seconds
    while time.monotonic() < end and not all(t.last or c for t, c in zip(tails, closed)):
        await asyncio.sleep(0.1)
    with open(ready_file, "w") as f:
        f.write(str(sum(1 for t in tails if t.last)))

    try:
        await asyncio.wait_for(finishing.wait(), max(0.1, end - time.monotonic()))
    except asyncio.TimeoutError:
        pass
    # The final State may still be on its way to the slower readers.
    finish_by = min(end, time.monotonic() + 15)
    done, seen = set(), {}
    while time.monotonic() < finish_by:
        for i, t in enumerate(tails):
            if i not in done and t.last is not None and seen.get(i) is not t.last:
                seen[i] = t.last
                if t.state().get("status") == "done":
                    done.add(i)
        if len(done) == count:
            break
        await asyncio.sleep(0.25)
    for task in tasks:
        task.cancel()
    others = {}
    for i, t in enumerate(tails):
        if i not in done:
            status = t.state().get("status") if t.last else "no event"
            others[status] = others.get(status, 0) + 1
    return {
        "streams": count,
        "failed": failed,
        "closedEarly": sum(1 for i, c in enumerate(closed) if c and i not in done) - failed,
        "sawDone": len(done),
        "notDone": others,
        "events": sum(t.events for t in tails),
        "megabytes": round(sum(t.bytes for t in tails) / 1e6),
    }


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rss(pid, interval):
    """Polls the process's resident set until SIGTERM or its end; answers the peak."""
    stop = False

    def on_term(*_):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_term)
    peak = samples = 0
    while not stop:
        try:
            peak = max(peak, rss_kb(pid))
            samples += 1
        except OSError:
            break
        time.sleep(interval)
    return {"peakKB": peak, "samples": samples}


def load(addr, conns, interval, seconds):
    """Stand-in for wrk: `conns` keep-alive pollers of /api/state, each waiting `interval`."""
    host, port = split_addr(addr)
    latencies, errors = [], 0

    async def poller():
        nonlocal errors
        reader, writer = await asyncio.open_connection(host, port)
        request = f"GET /api/state HTTP/1.1\r\nHost: {addr}\r\n\r\n".encode()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t0 = time.monotonic()
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
            await reader.readexactly(length)
            if not head.startswith(b"HTTP/1.1 200"):
                errors += 1
            latencies.append((time.monotonic() - t0) * 1000)
            await asyncio.sleep(interval)
        writer.close()

    async def run():
        await asyncio.gather(*(poller() for _ in range(conns)))

    asyncio.run(run())
    return {
        "requests": len(latencies),
        "rps": len(latencies) / seconds,
        "p99": percentile(latencies, 99) if latencies else None,
        "non2xx": errors,
    }


# ---------------------------------------------------------------------------------------------
# Parts 3 and 4: a signal at a chosen moment of a scan.


class StreamReader:
    """One event stream read on a blocking socket, each State decoded."""

    def __init__(self, addr):
        host, port = split_addr(addr)
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.sendall(events_request(addr))
        self.buf = b""
        self.states = []
        self.eof = False
        while b"\r\n\r\n" not in self.buf:
            if self.eof:
                raise RuntimeError("the event stream closed before its headers")
            self._read(10)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 200"):
            raise RuntimeError(f"event stream answered {head[:40]!r}")

    def _read(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(262144)
        except socket.timeout:
            return
        except OSError:
            data = b""
        if not data:
            self.eof = True
        self.buf += data

    def next_states(self, timeout):
        """The States that arrived within `timeout`, oldest first; [] at a quiet or ended stream."""
        if not self.eof:
            self._read(timeout)
        out = []
        while (end := self.buf.find(b"\n\n")) >= 0:
            piece, self.buf = self.buf[:end], self.buf[end + 2 :]
            at = piece.find(b"data: ")
            if at >= 0:
                out.append(json.loads(piece[at + 6 :]))
        self.states += out
        return out


def scratch_links(pid):
    """What the process holds open of the storage stage's test files, as /proc names them."""
    out = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if "tarvo-deep-scan-" in target:
                out.append(target)
    except OSError:
        pass
    return out


def signal_at(addr, pid, tests, stage, text, delay, signame, deadline):
    """Starts a scan, sends the signal once STAGE runs (and "current" matches TEXT), then
    follows the stream to its end to tell whether the stage was still running."""
    stream = StreamReader(addr)
    post_start(addr, tests)
    pattern = re.compile(text) if text else None
    end = time.monotonic() + deadline
    at_signal = None
    while at_signal is None:
        if time.monotonic() > end or stream.eof:
            return {"reached": False, "why": "closed" if stream.eof else "the stage never ran"}
        for state in stream.next_states(0.5):
            if (
                state.get("status") == "running"
                and stage_of(state, stage).get("status") == "running"
                and (not pattern or pattern.search(state.get("current", "")))
            ):
                at_signal = state
                break
    time.sleep(delay)
    scratch = scratch_links(pid)
    sent_at = time.time()  # before the kill: the agent may be gone before it returns
    os.kill(pid, getattr(signal, "SIG" + signame))
    stop_reading = time.monotonic() + 10
    while not stream.eof and time.monotonic() < stop_reading:
        stream.next_states(0.5)
    last = stream.states[-1]
    return {
        "reached": True,
        "sentAt": sent_at,
        "current": at_signal.get("current", ""),
        # A stage that a cancel cut short keeps "running"; one that ended first shows its end.
        "hit": stage_of(last, stage).get("status") == "running",
        "lastStatus": last.get("status"),
        "lastError": last.get("error", ""),
        "scratchOpen": scratch,
    }


IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x2, 0x8, 0x80, 0x100
SAVE_POINTS = {
    "created": IN_CREATE,  # the temporary file exists
    "written": IN_MODIFY,  # its bytes are written, not yet synced
    "closed": IN_CLOSE_WRITE,  # synced and closed, not yet renamed
    "renamed": IN_MOVED_TO,  # the report has its name; the folder is not synced yet
}


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def folder_listing(folder):
    return [
        {"name": n, "bytes": os.path.getsize(os.path.join(folder, n))}
        for n in sorted(os.listdir(folder))
    ]


def kill_in_save(addr, pid, tests, folder, point, deadline):
    """Stops the agent at one step of its report save, looks at the folder, then kills it."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), SAVE_POINTS[point]) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    post_start(addr, tests)
    end = time.monotonic() + deadline
    target = None
    while target is None:
        if time.monotonic() > end:
            os.kill(pid, signal.SIGKILL)
            return {"reached": False}
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.0005)
            continue
        at = 0
        while at < len(data):
            _wd, _mask, _cookie, length = (
                int.from_bytes(data[at + i : at + i + 4], "little") for i in (0, 4, 8, 12)
            )
            name = data[at + 16 : at + 16 + length].rstrip(b"\0").decode()
            at += 16 + length
            if name.startswith("deep-scan-") and (".tmp-" in name) != (point == "renamed"):
                target = name
                break
    os.kill(pid, signal.SIGSTOP)
    while process_state(pid) not in ("T", "t"):
        time.sleep(0.0005)
    listing = folder_listing(folder)
    os.kill(pid, signal.SIGKILL)
    os.close(fd)
    # Where this save was when the agent stopped; earlier runs' temporaries do not count.
    report = target.split(".json")[0] + ".json"
    mine = {e["name"]: e["bytes"] for e in listing if e["name"].startswith(report)}
    temporary = [size for name, size in mine.items() if ".tmp-" in name]
    if report in mine:
        phase = "renamed" + (" (temporary still there)" if temporary else "")
    elif temporary:
        phase = f"temporary of {temporary[0]} B"
    else:
        phase = "nothing on disk"
    return {"reached": True, "event": target, "phase": phase, "atStop": listing}


# ---------------------------------------------------------------------------------------------
# What a run left behind, and the figures of part 2.


def leftovers(config, tmp):
    """Reports in the agent's folder (each must decode), its temporaries, and test files."""
    folder = os.path.join(config, "TarvoPC")
    reports, torn, temps = [], [], []
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if ".json.tmp-" in name:
                temps.append(name)
            elif name.startswith("deep-scan-") and name.endswith(".json"):
                reports.append(name)
                try:
                    with open(path) as f:
                        report = json.load(f)
                    if not isinstance(report, dict) or "stages" not in report:
                        torn.append(name)
                except (OSError, ValueError):
                    torn.append(name)
    scratch, other = [], []
    for root, _dirs, files in os.walk(tmp):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), tmp)
            (scratch if name.startswith("tarvo-deep-scan-") else other).append(rel)
    return {"reports": reports, "torn": torn, "temps": temps, "scratch": scratch, "other": other}


# The figures compared between the loaded and the unloaded scans, by stage and metric label.
COMPARED = {
    "memory": ["Sequential bandwidth", "Random latency"],
    "storage": ["Sequential write", "Sequential read", "Random 4K read", "Random 4K write"],
}


def metrics_of(state_file):
    """{(stage, label): (value text, unit)} of a final State."""
    with open(state_file) as f:
        state = json.load(f)
    out = {}
    for stage in state["stages"]:
        for m in stage.get("metrics") or []:
            out[(stage["key"], m["label"])] = (m["value"], m.get("unit", ""))
    return out


def compare(unloaded_file, loaded_file, again_file, tolerance):
    """Rows "figure, unloaded / loaded / unloaded again, verdict" for tests/soak/run's table.

    A figure passes when the loaded value is within the tolerance of either unloaded run: two
    unloaded runs show how far the figure moves on this machine without any load.
    """
    before = metrics_of(unloaded_file)
    during = metrics_of(loaded_file)
    after = metrics_of(again_file) if again_file else {}

    def shown(key):
        values = [m.get(key, ("-", ""))[0] for m in (before, during, after)]
        return " / ".join(values) + " " + before.get(key, ("", ""))[1]

    rows = [[f"cpu {label}", shown(("cpu", label)), "-"] for label in ("Single-core", "All-core")]
    for stage, labels in COMPARED.items():
        for label in labels:
            key = (stage, label)
            if key not in before or key not in during:
                rows.append([f"{stage} {label}", "missing", "FAIL"])
                continue
            text = before[key][0]
            # A figure printed as "0.4" may be anything from 0.35 to 0.45: one unit of its last
            # digit is allowed on top of the tolerance.
            unit = 10 ** -(len(text.split(".")[1]) if "." in text else 0)
            baselines = [float(text)] + ([float(after[key][0])] if key in after else [])
            value = float(during[key][0])
            ok = any(abs(value - b) <= tolerance * b + unit for b in baselines)
            rows.append([f"{stage} {label}", shown(key), "ok" if ok else "FAIL"])
    return rows


# ---------------------------------------------------------------------------------------------
# Parts 5 and 6: hostile clients against the shared server core of each program.

HOSTILE_KINDS = ("nonreading", "slowbody", "headers")


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


async def watch_process(pid, stop, out):
    """Samples the server's resident set and open descriptors four times a second."""
    start = time.monotonic()
    while not stop.is_set():
        try:
            out["peakKB"] = max(out.get("peakKB", 0), rss_kb(pid))
            out["fds"].append((time.monotonic() - start, fd_count(pid)))
        except OSError:
            return
        try:
            await asyncio.wait_for(stop.wait(), 0.25)
        except asyncio.TimeoutError:
            pass


async def raw_connection(host, port, rcvbuf=None):
    loop = asyncio.get_running_loop()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    if rcvbuf:
        # Set before connecting, so that the window the server sees stays small.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    await asyncio.wait_for(loop.sock_connect(s, (host, port)), 5)
    return s


async def until_closed(s, limit):
    """Reads until the server closes; (seconds, first bytes) or (None, first bytes) past limit."""
    loop = asyncio.get_running_loop()
    start = time.monotonic()
    first = b""
    try:
        while True:
            left = limit - (time.monotonic() - start)
            if left <= 0:
                return None, first
            data = await asyncio.wait_for(loop.sock_recv(s, 65536), left)
            if not data:
                break
            if len(first) < 64:
                first += data[:64]
    except asyncio.TimeoutError:
        return None, first
    except OSError:
        pass
    return time.monotonic() - start, first


async def hostile(addr, kind, count, target, length, pipelined, check_at, limit, pid):
    """`count` clients of one hostile kind at once; each is cut, refused or left open.

    nonreading: asks for `target` `pipelined` times with a 4 KiB receive window and reads nothing
      until `check_at` s; then reads what is left: a connection that ends there was cut.
    slowbody: sends headers for a `length`-byte body and half of it, then a byte every 8 s.
    headers: sends `length` bytes of headers that never end (keep it under the 1 MiB limit).
    """
    host, port = split_addr(addr)
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    proc = {"fds": []}
    watcher = asyncio.ensure_future(watch_process(pid, stop, proc))
    await asyncio.sleep(0.5)
    base_fds = min((n for _, n in proc["fds"]), default=0)
    start = time.monotonic()
    results = []

    async def nonreading():
        s = await raw_connection(host, port, rcvbuf=4096)
        request = f"GET {target} HTTP/1.1\r\nHost: {addr}\r\n\r\n".encode() * pipelined
        await asyncio.wait_for(loop.sock_sendall(s, request), 5)
        await asyncio.sleep(max(0, start + check_at - time.monotonic()))
        # What the server's socket buffers still hold arrives before the end: a window of 4 KiB
        # would take 300 clients far too long to drain it, so the window grows first.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        took, _ = await until_closed(s, 30)
        s.close()
        # Cut by the check: the time is the check's, the real cut came before it.
        return ("cut", check_at) if took is not None else ("open", None)

    async def slowbody():
        s = await raw_connection(host, port)
        t0 = time.monotonic()
        head = (
            f"POST {target} HTTP/1.1\r\nHost: {addr}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n"
        ).encode()

        async def send():
            try:
                await loop.sock_sendall(s, head + b"[" * (length // 2))
                while True:
                    await asyncio.sleep(8)
                    await loop.sock_sendall(s, b"[")
            except OSError:
                pass

        sender = asyncio.ensure_future(send())
        took, first = await until_closed(s, limit)
        sender.cancel()
        s.close()
        if took is None:
            return ("open", None)
        return ("refused" if first.startswith(b"HTTP/1.1 503") else "cut", time.monotonic() - t0)

    # Fields of 60,000 bytes (the server keeps none past 64 KiB), never a blank line. Made once:
    # made by each client after it connected, the bytes came late by the time it took the
    # others to make theirs, and the server's 10 s, which start at the first byte, looked late.
    if kind == "headers":
        field = b"X-Pad: " + b"p" * 60000 + b"\r\n"
        header_bytes = f"GET /healthz HTTP/1.1\r\nHost: {addr}\r\n".encode()
        header_bytes = (header_bytes + field * (length // len(field) + 1))[:length]

    async def headers():
        s = await raw_connection(host, port)
        t0 = time.monotonic()
        sender = asyncio.ensure_future(loop.sock_sendall(s, header_bytes))
        took, first = await until_closed(s, limit)
        sender.cancel()
        s.close()
        if took is None:
            return ("open", None)
        return ("refused" if first.startswith(b"HTTP/1.1 503") else "cut", time.monotonic() - t0)

    one = {"nonreading": nonreading, "slowbody": slowbody, "headers": headers}[kind]

    async def guarded():
        try:
            results.append(await one())
        except (OSError, asyncio.TimeoutError):
            results.append(("failed", None))

    await asyncio.gather(*(guarded() for _ in range(count)))
    stop.set()
    await watcher
    fds = proc["fds"]
    peak_fds = max((n for _, n in fds), default=0)
    # When the server's descriptors fell back to what it had before the clients came.
    back = next((t for t, n in fds if t > 1 and n <= base_fds + 5), None)
    times = [t for outcome, t in results if outcome in ("cut", "refused")]
    out = {
        "kind": kind,
        "connections": count,
        "cut": sum(1 for o, _ in results if o == "cut"),
        "refused": sum(1 for o, _ in results if o == "refused"),
        "open": sum(1 for o, _ in results if o == "open"),
        "failed": sum(1 for o, _ in results if o == "failed"),
        "seconds": time.monotonic() - start,
        "peakKB": proc.get("peakKB", 0),
        "baseFds": base_fds,
        "peakFds": peak_fds,
        "fdsBackAfter": back,
    }
    if times:
        out.update(min=min(times), median=percentile(times, 50), max=max(times))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest="command", required=True)

    def command(name, *positional, **options):
        p = sub.add_parser(name)
        for arg in positional:
            p.add_argument(arg, type=int if arg == "pid" else str)
        for option, (kind, default) in options.items():
            p.add_argument("--" + option, type=kind, default=default)

    command("slowloris", "addr", count=(int, 500), deadline=(float, 25))
    command("probe", "addr", rate=(float, 20), seconds=(float, 60))
    command("streams", "addr", "ready_file", count=(int, 500), seconds=(float, 200))
    command("rss", "pid", interval=(float, 0.1))
    command("load", "addr", conns=(int, 4), interval=(float, 0.02), seconds=(float, 20))
    command("signal-at", "addr", "pid", "stage", tests=(str, ""), text=(str, ""),
            delay=(float, 0), signal=(str, "INT"), deadline=(float, 60))
    command("kill-in-save", "addr", "pid", "folder", "point", tests=(str, ""),
            deadline=(float, 60))
    command("leftovers", "config", "tmp")
    command("hostile", "addr", "kind", "pid", count=(int, 300), target=(str, "/"),
            length=(int, 1 << 20), pipelined=(int, 1), check=(float, 20), limit=(float, 90))
    command("compare", "unloaded", "loaded", "again", tolerance=(float, 0.10))
    a = parser.parse_args()

    if a.command == "slowloris":
        emit(asyncio.run(slowloris(a.addr, a.count, a.deadline)))
    elif a.command == "probe":
        emit(probe(a.addr, a.rate, a.seconds))
    elif a.command == "streams":
        emit(asyncio.run(streams(a.addr, a.count, a.ready_file, a.seconds)))
    elif a.command == "rss":
        emit(rss(a.pid, a.interval))
    elif a.command == "load":
        emit(load(a.addr, a.conns, a.interval, a.seconds))
    elif a.command == "signal-at":
        emit(signal_at(a.addr, a.pid, a.tests, a.stage, a.text, a.delay, a.signal, a.deadline))
    elif a.command == "kill-in-save":
        if a.point not in SAVE_POINTS:
            parser.error(f"point must be one of {', '.join(SAVE_POINTS)}")
        emit(kill_in_save(a.addr, a.pid, a.tests, a.folder, a.point, a.deadline))
    elif a.command == "hostile":
        if a.kind not in HOSTILE_KINDS:
            parser.error(f"kind must be one of {', '.join(HOSTILE_KINDS)}")
        emit(asyncio.run(hostile(a.addr, a.kind, a.count, a.target, a.length, a.pipelined,
                                 a.check, a.limit, a.pid)))
    elif a.command == "leftovers":
        emit(leftovers(a.config, a.tmp))
    elif a.command == "compare":
        for row in compare(a.unloaded, a.loaded, a.again, a.tolerance):
            print("\t".join(row))


if __name__ == "__main__":
    sys.exit(main())
