"""The real program under stress on the loopback: a flood of mixed datagrams, bursts
of "/vorna" messages, the fuzzer's inputs at the socket, and start and stop while a
sender floods the port.

The program writes to files here, not pipes, so that a slow reader never holds up
its frames. The sender is tests/stress/udp-sender.cpp, built once per module.
Sizes come from the environment, for the long runs of scripts/run-stress:
STRESS_FLOOD (the mixed flood's datagrams), STRESS_STALLED_FLOOD and STRESS_LARGE_FLOOD
(datagrams of about 24 and 60,000 bytes sent while the output is stalled),
STRESS_BURSTS (bursts of 1,000), STRESS_CYCLES (start and stop cycles) and
STRESS_REPLAYS (passes over the fuzzer's inputs)."""
import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import termios
import threading
import time
from pathlib import Path

import pytest

import osc_bytes as ob
from harness import (PORT, ROOT, VORNA, send_paced, send_udp, socket_row, udp_datagrams_read, wait_queued,
                     wait_socket_drained)

FLOOD = int(os.environ.get("STRESS_FLOOD", "1000000"))
STALLED_FLOOD = int(os.environ.get("STRESS_STALLED_FLOOD", "250000"))
LARGE_FLOOD = int(os.environ.get("STRESS_LARGE_FLOOD", "3000"))
BURSTS = int(os.environ.get("STRESS_BURSTS", "10"))
CYCLES = int(os.environ.get("STRESS_CYCLES", "50"))
REPLAYS = int(os.environ.get("STRESS_REPLAYS", "1"))

# The queue holds at most 100,000 messages or an estimated 64 MiB. The estimate leaves
# out the allocator's overhead: at most four blocks a message (the argument list and
# three strings), 32 bytes each. Allow 8 MiB for everything else that a flood touches.
QUEUE_MESSAGES = 100_000
LARGEST = 65507  # the largest UDP payload over IPv4
RSS_GROWTH_BOUND_KIB = (64 << 10) + QUEUE_MESSAGES * 4 * 32 // 1024 + (8 << 10)
SHOWN = re.compile(r"^f(\d+)(:x*)?$")
RATE_LINE = re.compile(r"^\[ error \] ofxOscReceiver: rate limit: left out \d+ lines$")
DROP_LINE = re.compile(r"^\[ error \] ofxOscReceiver: queue full \(100000 messages or 64 MiB\): "
                       r"dropped the (\d+) oldest messages$")


def report(what, **figures):
    """One line of figures, shown with pytest -s and collected by scripts/run-stress."""
    print(f"\nstress {what}: " + ", ".join(f"{k} {v}" for k, v in figures.items()), flush=True)


@pytest.fixture(scope="module")
def sender(tmp_path_factory):
    exe = tmp_path_factory.mktemp("sender") / "udp-sender"
    subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-o", str(exe),
                    str(ROOT / "tests" / "stress" / "udp-sender.cpp")], check=True, timeout=120)
    return str(exe)


def run_sender(sender, *args, timeout=180):
    """Runs the sender to its end; (sent, failed)."""
    out = subprocess.run([sender, str(PORT), *map(str, args)], capture_output=True, text=True, check=True,
                         timeout=timeout).stdout
    sent, failed = re.match(r"sent (\d+) failed (\d+)", out).groups()
    return int(sent), int(failed)


class Lines:
    """A file's complete lines, read on as it grows."""

    def __init__(self, path):
        self.path, self.offset, self.tail, self.lines = path, 0, b"", []

    def read(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        self.offset += len(chunk)
        *done, self.tail = (self.tail + chunk).split(b"\n")
        self.lines += [line.decode("utf-8", "replace") for line in done]
        return self.lines


class Logged:
    """The program with its standard output and error written to files."""

    def __init__(self, display, folder, piped=False):
        """piped: standard output goes to a pipe that nobody reads until copy_output()."""
        folder.mkdir(parents=True, exist_ok=True)
        self.out, self.err = Lines(folder / "stdout"), Lines(folder / "stderr")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update({"DISPLAY": display, "LP_NUM_THREADS": "2"})
        with open(self.out.path, "wb") as out, open(self.err.path, "wb") as err:
            self.proc = subprocess.Popen([str(VORNA)], stdout=subprocess.PIPE if piped else out, stderr=err, env=env,
                                         start_new_session=True)
        self.pid = self.proc.pid
        self.frames_seen, self.frames_at = 0, 0
        self.copier = None

    def waiting_output(self):
        """Bytes written to the unread pipe."""
        return struct.unpack("i", fcntl.ioctl(self.proc.stdout, termios.FIONREAD, b"\0" * 4))[0]

    def copy_output(self):
        def copy():
            with open(self.out.path, "ab", buffering=0) as f:
                while chunk := self.proc.stdout.read1(1 << 16):
                    f.write(chunk)

        self.copier = threading.Thread(target=copy, daemon=True)
        self.copier.start()

    def stdout(self):
        return self.out.read()

    def stderr(self):
        return self.err.read()

    def frames(self):
        lines = self.stdout()
        self.frames_seen += sum(1 for line in lines[self.frames_at:] if line.isdigit())
        self.frames_at = len(lines)
        return self.frames_seen

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while not predicate():
            if self.proc.poll() is not None:
                raise RuntimeError(f"program ended ({self.proc.returncode}) waiting for {what}; "
                                   f"stderr: {self.stderr()[-5:]}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {what} within {timeout}s; last lines {self.stdout()[-3:]}")
            time.sleep(0.01)

    def wait_frames(self, count, timeout=30):
        goal = self.frames() + count
        self.wait_for(lambda: self.frames() >= goal, timeout, f"{count} frames")

    def wait_line(self, text, start=0, timeout=30):
        found = []

        def seen():
            lines = self.stdout()
            found[:] = [i for i in range(start, len(lines)) if lines[i] == text][:1]
            return bool(found)

        self.wait_for(seen, timeout, f"line {text!r}")
        return found[0]

    def status(self, field):
        """A field of /proc/PID/status in KiB."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError(f"program ended ({self.proc.poll()}); stderr: {self.stderr()[-5:]}")

    def sanitized(self):
        with open(f"/proc/{self.pid}/maps") as f:
            maps = f.read()
        return "libasan" in maps or "libtsan" in maps

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            os.kill(self.pid, sig)
        try:
            return self.proc.wait(timeout)
        finally:
            self.kill()
            if self.copier:
                self.copier.join(10)

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            self.proc.wait(10)


@pytest.fixture
def logged(xvfb, tmp_path):
    started = []

    def run(name="program", **kw):
        p = Logged(xvfb.display, tmp_path / name, **kw)
        started.append(p)
        return p

    yield run
    for p in started:
        p.kill()


def granted_receive_buffer(port=PORT):
    """The receive buffer the kernel granted the socket on port (ss reads SO_RCVBUF's value)."""
    out = subprocess.run(["ss", "-u", "-a", "-n", "-m", "sport", "=", f":{port}"], capture_output=True, text=True,
                         timeout=10).stdout
    return int(re.search(r"\brb(\d+)", out).group(1))


def drop_counts(lines):
    """The counts of the queue's drop lines; every other line of standard error fails."""
    counts = []
    for line in lines:
        m = DROP_LINE.match(line)
        assert m, f"unexpected standard error line: {line!r}"
        counts.append(int(m.group(1)))
    return counts


def wait_drained(p, timeout=60):
    """Until the receiver thread has read everything the socket holds."""
    wait_socket_drained(lambda: p.proc.poll() is None, timeout)


def per_frame(lines):
    """The messages shown in each frame, from the lines between one frame's number and the next."""
    counts, n = [], 0
    for line in lines:
        if line.isdigit():
            counts.append(n)
            n = 0
        elif line == "received":
            n += 1
    return counts


def test_flood_keeps_memory_bounded_and_frames_going(logged, sender):
    """Half "/vorna", half "/other", as fast as the sender can; resident memory is
    sampled while it lasts."""
    p = logged()
    p.wait_frames(3)
    baseline = p.status("VmRSS")
    flood = subprocess.Popen([sender, str(PORT), str(FLOOD), "--mix", "--text", "f", "--seconds", "120"],
                             stdout=subprocess.PIPE, text=True)
    started = time.monotonic()
    try:
        while flood.poll() is None and time.monotonic() < started + 150:
            p.status("VmRSS")  # the program is still there
            time.sleep(0.02)
        out, _ = flood.communicate(timeout=30)
    finally:
        if flood.poll() is None:
            flood.kill()
            flood.wait(10)
    took = time.monotonic() - started
    sent, failed = map(int, re.match(r"sent (\d+) failed (\d+)", out).groups())
    assert sent == FLOOD and failed == 0

    wait_drained(p)
    lines_before = len(p.stdout())
    read_before = udp_datagrams_read()
    send_udp(ob.text_msg("/vorna", "after the flood"))
    wait_queued(p.pid, read_before)
    queued_at = len(p.stdout())
    got = p.wait_line("after the flood", start=lines_before)
    p.wait_frames(3)
    lines = p.stdout()
    assert lines[got - 1] == "received"
    frames_between = sum(1 for line in lines[lines_before:got] if line.isdigit())
    frames_after_queued = sum(1 for line in lines[queued_at:got] if line.isdigit())
    peak = p.status("VmHWM")
    kernel_drops = socket_row()["drops"]
    sanitized = p.sanitized()
    assert p.stop(timeout=30) == 0

    lines = p.stdout()
    shown_at = [i for i, line in enumerate(lines) if SHOWN.match(line)]
    numbers = [int(SHOWN.match(lines[i]).group(1)) for i in shown_at]
    during = lines[shown_at[0]:shown_at[-1]]
    frames_during = sum(1 for line in during if line.isdigit())
    most = max(per_frame(during), default=0)
    counts = drop_counts(p.stderr())
    missing = FLOOD // 2 - len(numbers)
    report("flood", datagrams=sent, seconds=f"{took:.2f}", frames_during=frames_during, most_in_a_frame=most,
           shown=len(numbers), kernel_drops=kernel_drops, queue_drops=sum(counts), drop_lines=len(counts),
           frames_before_after_message=frames_between, baseline_kib=baseline, peak_kib=peak, sanitized=sanitized)
    assert numbers == sorted(set(numbers)), "out of order or repeated"
    assert all(n % 2 == 0 for n in numbers), "a message to another address was shown"
    # Each "/vorna" message that the socket took was shown, or the queue counted it as dropped.
    assert missing <= kernel_drops + sum(counts)
    # A frame takes only what was waiting when its update began, which the queue bounds:
    # however fast the flood, the frames go on through it, and after it.
    assert most <= QUEUE_MESSAGES
    assert frames_during >= max(1, -(-len(numbers) // QUEUE_MESSAGES) - 1)
    # The message after the flood, once queued, is taken by the next frame that begins: at most
    # the frame then in progress ends first.
    assert frames_after_queued <= 1
    if not sanitized:  # shadow memory and quarantine are the sanitizers'
        assert peak - baseline <= RSS_GROWTH_BOUND_KIB


@pytest.mark.parametrize("padding, count", [(0, STALLED_FLOOD), (60000, LARGE_FLOOD)], ids=["small", "large"])
def test_flood_with_output_stalled_fills_the_queue_and_counts_the_drops(logged, padding, count):
    """Nobody reads standard output during the flood: the main thread blocks in a write,
    so the queue fills (by count with small messages, by bytes with large ones) and
    drops; afterwards every message that the socket took was shown or counted."""
    p = logged(piped=True)
    p.wait_for(lambda: p.waiting_output() > 0, 30, "a first frame")
    baseline = p.status("VmRSS")
    pad = ":" + "x" * padding if padding else ""
    sent = send_paced((ob.text_msg("/vorna", f"f{n}{pad}") for n in range(count)), lambda: p.proc.poll() is None,
                      group=(2 << 20) // (padding + 1024))
    peak = p.status("VmHWM")
    kernel_drops = socket_row()["drops"]
    sanitized = p.sanitized()
    p.copy_output()
    send_udp(ob.text_msg("/vorna", "after the flood"))
    p.wait_line("after the flood", timeout=120)
    assert p.stop(timeout=30) == 0

    numbers = [int(m.group(1)) for line in p.stdout() if (m := SHOWN.match(line))]
    counts = drop_counts(p.stderr())
    report(f"stalled flood ({'large' if padding else 'small'})", datagrams=sent, shown=len(numbers),
           kernel_drops=kernel_drops, queue_drops=sum(counts), drop_lines=len(counts), baseline_kib=baseline, peak_kib=peak,
           growth_bound_kib=RSS_GROWTH_BOUND_KIB, sanitized=sanitized)
    if not sanitized:
        assert peak - baseline <= RSS_GROWTH_BOUND_KIB
    assert numbers == sorted(set(numbers)), "out of order or repeated"
    assert len(numbers) + sum(counts) + kernel_drops == sent
    assert sum(counts) > 0


def test_bursts_arrive_whole_and_in_order(logged, sender):
    """Bursts of 1,000 "/vorna" messages at full speed, 100 ms apart."""
    p = logged()
    p.wait_frames(3)
    granted = granted_receive_buffer()
    rmem_max = int(Path("/proc/sys/net/core/rmem_max").read_text())
    sent, failed = run_sender(sender, 1000, "--bursts", BURSTS, "--pause-ms", 100, "--text", "b")
    assert sent == BURSTS * 1000 and failed == 0
    p.wait_line(f"b{sent - 1}", timeout=60)
    kernel_drops = socket_row()["drops"]
    assert p.stop() == 0

    lines = p.stdout()
    numbers = [int(line[1:]) for line in lines if line.startswith("b")]
    report("bursts", bursts=BURSTS, shown=len(numbers), kernel_drops=kernel_drops, rcvbuf_granted=granted,
           rmem_max=rmem_max)
    # The kernel grants twice what is asked (its own overhead), at most twice rmem_max.
    assert granted == 2 * min(4 << 20, rmem_max)
    assert numbers == list(range(sent))
    assert lines.count("received") == sent
    assert p.stderr() == []


def fuzz_inputs():
    """The seed corpus, what fuzzing added to it and what it once found, and a few of
    the largest datagrams."""
    folders = [ROOT / "tests" / "fuzz" / "corpus", ROOT / "build" / "fuzz" / "corpus",
               ROOT / "build" / "fuzz" / "artifacts"]
    inputs = [f.read_bytes()[:LARGEST] for d in folders if d.is_dir() for f in sorted(d.iterdir()) if f.is_file()]
    blob_past_end = ob.s("/vorna") + ob.s(",b") + ob.u32(LARGEST) + bytes(LARGEST - 16)
    return inputs + [bytes(LARGEST), b"\xff" * LARGEST, blob_past_end, ob.bundle(b"") * (LARGEST // 20)]


def test_fuzz_inputs_at_the_socket_leave_it_running(logged):
    """Sent in groups of 64, each group read by the receiver before the next, so that
    the socket buffer drops none."""
    p = logged()
    p.wait_frames(3)
    inputs = fuzz_inputs()
    send_paced((data for _ in range(REPLAYS) for data in inputs), lambda: p.proc.poll() is None, group=64)
    kernel_drops = socket_row()["drops"]
    send_udp(ob.text_msg("/vorna", "after the fuzz inputs"))
    p.wait_line("after the fuzz inputs")
    p.wait_frames(3)
    assert p.stop() == 0
    report("fuzz inputs", datagrams=len(inputs) * REPLAYS, kernel_drops=kernel_drops, stderr_lines=len(p.stderr()))
    assert kernel_drops == 0
    assert not [line for line in p.stderr() if "Sanitizer" in line or "runtime error" in line]


def test_log_lines_stay_whole_while_both_threads_log(logged):
    """The receiver thread logs each argument it leaves out while the main thread logs
    the conversions of what it takes: every line comes out whole."""
    p = logged()
    p.wait_frames(3)
    packets = [ob.msg("/left", "ds", struct.pack(">d", 1) + ob.s("kept")),  # receiver: one error
               ob.s("/vorna"),  # main thread: eight errors around "received" and an empty line
               ob.msg("/vorna", "i", ob.u32(-7))]  # main thread: two warnings on standard output
    rounds = 20000
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(rounds):
            for packet in packets:
                s.sendto(packet, ("127.0.0.1", PORT))
    wait_drained(p)
    send_udp(ob.text_msg("/vorna", "after the logging"))
    p.wait_line("after the logging", timeout=60)
    kernel_drops = socket_row()["drops"]
    assert p.stop() == 0

    known = {"[ error ] ofxOscReceiver: ProcessMessage: argument in message /left is not an int, float, or string",
             "[ error ] ofxOscMessage: getArgType(): index 0 out of bounds",
             "[ error ] ofxOscMessage: getArgAsString(): argument 0 is not a string"}
    # The receiver's lines past its rate limit are counted instead.
    stderr = [line for line in p.stderr() if not RATE_LINE.match(line)]
    report("log lines", datagrams=rounds * len(packets), kernel_drops=kernel_drops, stderr_lines=len(stderr))
    assert set(stderr) <= known, sorted(set(stderr) - known)[:5]
    warning = "[warning] ofxOscMessage: getArgAsString(): converting int32 to string for argument 0"
    assert set(p.stdout()) <= {"received", "", "-7", warning, "after the logging"} | {str(n) for n in range(360)}


def press_escape(display):
    """Through the X test extension to the focused window, which the program takes when it
    goes full screen. (Sent to a named window, the release cannot follow once the window
    is gone, and the key stays down and repeats into the next program.)"""
    subprocess.run(["xdotool", "key", "Escape"], env={**os.environ, "DISPLAY": display}, timeout=10, check=True)


def test_start_and_stop_while_a_sender_floods(xvfb, logged, sender):
    """Each cycle starts the program, waits for a frame and a flood message, and asks it
    to stop: by interrupt, terminate or Escape in turn."""
    flood = subprocess.Popen([sender, str(PORT), "0", "--mix", "--text", "s", "--seconds", "900"],
                             stdout=subprocess.DEVNULL)
    ways = ["interrupt", "terminate", "Escape"]
    took = {way: [] for way in ways}
    try:
        for n in range(CYCLES):
            way = ways[n % 3]
            p = logged(f"cycle-{n}")
            p.wait_frames(2)
            p.wait_for(lambda: "received" in p.stdout(), 30, "a flood message")
            asked = time.monotonic()
            if way == "Escape":
                press_escape(xvfb.display)
            else:
                os.kill(p.pid, signal.SIGINT if way == "interrupt" else signal.SIGTERM)
            try:
                status = p.proc.wait(30)
            except subprocess.TimeoutExpired:
                pytest.fail(f"cycle {n}: still running 30 s after {way}")
            took[way].append(time.monotonic() - asked)
            assert status == 0, f"cycle {n} ({way})"
            drop_counts(p.stderr())
            # What was still queued at the end wrote nothing.
            assert p.stdout()[-1].isdigit(), (n, p.stdout()[-3:])
    finally:
        flood.terminate()
        flood.wait(10)
    report("start and stop", cycles=CYCLES, **{f"{way}_slowest_s": f"{max(t):.2f}" for way, t in took.items() if t},
           **{f"{way}_mean_s": f"{sum(t) / len(t):.2f}" for way, t in took.items() if t})
