"""Output streams of every kind that stall or are closed, an X server that never
answers, and floods of conversion lines, against the real program.

The tests that involve the receiver under load have "flood" in their names, so
that the thread sanitizer's stage runs them."""
import fcntl
import itertools
import os
import re
import select
import signal
import struct
import subprocess
import termios
import threading
import time

import pytest

import osc_bytes as ob
from harness import (VORNA, Program, Xvfb, descriptors, polled, send_paced, send_udp, syscall, udp_datagrams_read,
                     wait_queued, wait_until)
from screen import Shot, check_words
from test_draw import DEFAULT_TEXT
from test_osc import NOT_STRING, OUT_OF_BOUNDS, W_INT, is_frame

NO_ARGUMENT = ob.s("/vorna")           # no type tag string at all
EMPTY_TAGS = ob.msg("/vorna", "")      # "," only
TRUE_TAG = ob.msg("/vorna", "T")       # its one argument is left out: no argument either
# Each read of a missing first argument; the program reads it twice per message.
READ_LINES = [OUT_OF_BOUNDS] * 3 + [NOT_STRING]
CONVERSION_LINES = set(READ_LINES)
LEFT_OUT = re.compile(r"\[ error \] ofxOscMessage: rate limit: left out (\d+) lines")
BURST_LINES, LINES_PER_SECOND = 2000, 1000
F_GETPIPE_SZ = 1032


def ioctl_int(fd, request):
    return struct.unpack("i", fcntl.ioctl(fd, request, b"\0" * 4))[0]


def waits_to_write(pid, path):
    """Whether the main thread waits to write to path: in poll for it, or in a write to it."""
    fds = descriptors(pid)
    if any(events & select.POLLOUT and fds.get(fd) == path for fd, events in polled(pid, pid)):
        return True
    call = syscall(pid)
    return len(call) > 1 and call[0] in (1, 20) and fds.get(call[1]) == path


def stop_and_time(proc, sig, what):
    """Sends sig, returns the exit status; prints how long the exit took."""
    asked = time.monotonic()
    os.kill(proc.pid, sig)
    status = proc.wait(30)
    print(f"\n{what}: ended {time.monotonic() - asked:.3f}s after {signal.Signals(sig).name}")
    return status


class OnTerminal:
    """The program with standard error, and standard output unless a file is given,
    on a pseudo-terminal whose master side nobody reads."""

    def __init__(self, display, stdout=None):
        self.master, self.slave = os.openpty()
        self.tty = os.ttyname(self.slave)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["DISPLAY"] = display
        env.setdefault("LP_NUM_THREADS", "2")
        self.proc = subprocess.Popen([str(VORNA)], stdin=subprocess.DEVNULL,
                                     stdout=self.slave if stdout is None else stdout, stderr=self.slave, env=env,
                                     start_new_session=True)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def unread(self):
        return ioctl_int(self.master, termios.FIONREAD)

    def full(self):
        """Whether the terminal takes no more output now. (A writer that found it full can
        wait in poll while this already says it would take some: the pseudo-terminal makes
        room without waking writers until its master is read.)"""
        p = select.poll()
        p.register(self.slave, select.POLLOUT)
        return not p.poll(0)

    def pause(self):
        """As Ctrl-S does: the slave's output stops."""
        termios.tcflow(self.slave, termios.TCOOFF)

    def read_until(self, text, timeout=60):
        """Reads the master until the line text has come; the complete lines read ("\n" is "\r\n" there)."""
        got = b""
        want = b"\n" + text.encode() + b"\r\n"
        deadline = time.monotonic() + timeout
        while want not in got:
            if time.monotonic() > deadline or not self.alive():
                raise TimeoutError(f"no line {text[:20]!r}... on the terminal within {timeout}s")
            if select.select([self.master], [], [], 0.1)[0]:
                got += os.read(self.master, 1 << 16)
        return got.decode("utf-8", "replace").split("\r\n")[:-1]

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
            self.proc.wait(10)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def on_terminal():
    runs = []

    def run(**kw):
        runs.append(OnTerminal(**kw))
        return runs[-1]

    yield run
    for r in runs:
        r.close()


def file_lines(path):
    """The complete lines of a file that the program writes."""
    try:
        return path.read_bytes().decode("utf-8", "replace").split("\n")[:-1]
    except FileNotFoundError:  # not made yet
        return []


TEXT = lambda n: chr(ord("a") + n) * 10000
# Twenty lines of 10 KB, each after two messages that write errors.
TERMINAL_LOAD = [d for n in range(20) for d in (NO_ARGUMENT, TRUE_TAG, ob.text_msg("/vorna", TEXT(n)))]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
@pytest.mark.parametrize("stall", ["unread", "paused"])
def test_stop_signal_ends_a_run_stalled_on_a_terminal(xvfb, on_terminal, stall, sig):
    """Both streams on one terminal that nobody reads, or that is paused."""
    t = on_terminal(display=xvfb.display)
    wait_until(lambda: not t.alive() or t.unread() > 0, "first frame")
    if stall == "paused":
        t.pause()
    send_paced(TERMINAL_LOAD, t.alive)
    wait_until(lambda: not t.alive() or waits_to_write(t.pid, t.tty), "main thread waiting for the terminal")
    assert t.alive()
    assert stop_and_time(t.proc, sig, f"terminal {stall}") == 0


def test_terminal_read_after_a_stall_gets_every_line_of_stdout_whole_and_in_order(xvfb, on_terminal):
    t = on_terminal(display=xvfb.display)
    wait_until(lambda: not t.alive() or t.unread() > 0, "first frame")
    send_paced(TERMINAL_LOAD, t.alive)
    wait_until(lambda: not t.alive() or waits_to_write(t.pid, t.tty), "main thread waiting for the terminal")
    texts = [TEXT(n) for n in range(20)]
    lines = t.read_until(texts[-1])
    assert stop_and_time(t.proc, signal.SIGTERM, "terminal read again") == 0
    # Standard error's lines come between whole lines, those that the terminal took.
    stdout = [line for line in lines if not is_frame(line) and not line.startswith("[")]
    assert stdout[stdout.index("received"):] == [
        line for text in texts for line in ("received", "", "received", "", "received", text)]


def test_stderr_stalled_on_a_terminal_holds_neither_stdout_nor_a_stop(xvfb, on_terminal, tmp_path):
    out = tmp_path / "stdout"
    with open(out, "wb") as f:
        t = on_terminal(display=xvfb.display, stdout=f)
    wait_until(lambda: not t.alive() or any(map(is_frame, file_lines(out))), "first frame")
    # Eight conversion errors each, and a left-out argument for the T tags: far more than the terminal holds,
    # and more whenever it has made room.
    send_paced([NO_ARGUMENT, TRUE_TAG] * 100, t.alive)

    def full():
        if t.full():
            return True
        send_paced([NO_ARGUMENT] * 4, t.alive)
        return False

    wait_until(lambda: not t.alive() or full(), "a full terminal")
    text = "sent while standard error is stalled"
    send_paced([ob.text_msg("/vorna", text)], t.alive)
    wait_until(lambda: not t.alive() or text in file_lines(out), "the text on standard output")
    got = file_lines(out).index(text)
    assert file_lines(out)[got - 1] == "received"
    wait_until(lambda: not t.alive() or sum(map(is_frame, file_lines(out)[got:])) >= 10, "frames after the text")
    assert t.full(), "standard error was read"
    assert stop_and_time(t.proc, signal.SIGTERM, "stderr on a terminal, stdout on a file") == 0


def x_client_waits(pid):
    """Whether the main thread waits on a Unix socket (the X connection): in poll, or in a read."""
    fds = descriptors(pid)
    unix = lambda fd: " UNIX" in fds.get(fd, "")
    if any(events & select.POLLIN and unix(fd) for fd, events in polled(pid, pid)):
        return True
    call = syscall(pid)
    return len(call) > 1 and call[0] in (0, 45, 47) and unix(call[1])  # read, recvfrom, recvmsg


def test_interrupt_ends_a_program_whose_x_server_never_answers():
    with Xvfb(1024, 768) as x:
        os.kill(x.proc.pid, signal.SIGSTOP)
        try:
            p = Program(display=x.display)
            try:
                wait_until(lambda: p.proc.poll() is not None or x_client_waits(p.pid), "a wait for the X server")
                assert p.proc.poll() is None, p.stderr
                # Before the loop runs a stop signal has its default action.
                assert stop_and_time(p.proc, signal.SIGINT, "X server stopped") == -signal.SIGINT
            finally:
                p.kill()
        finally:
            os.kill(x.proc.pid, signal.SIGCONT)


def wait_picture(xvfb, words, name, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        shot = Shot(*xvfb.screenshot())
        problems = check_words(shot, words)
        if not problems:
            return
        if time.monotonic() > deadline:
            pytest.fail("; ".join(problems) + f" (screenshot: {shot.save(name)})")
        time.sleep(0.1)


CLOSED = {"stdout": (">&-", [1]), "stderr": ("2>&-", [2]), "both": (">&- 2>&-", [1, 2])}


@pytest.mark.parametrize("closed", CLOSED)
def test_closed_streams_are_dev_null_and_the_program_runs(xvfb, start, closed):
    redirect, fds = CLOSED[closed]
    p = start(display=xvfb.display, args=["sh", "-c", f'exec "$0" {redirect}', VORNA])
    p.window_id(xvfb.display, timeout=30)
    open_fds = descriptors(p.pid)
    assert [open_fds.get(fd) for fd in fds] == ["/dev/null"] * len(fds)
    assert not any(open_fds.get(fd, "").startswith("socket:") for fd in (0, 1, 2)), open_fds
    assert any(fd > 2 and " UNIX" in target for fd, target in open_fds.items()), "no X connection"
    wait_picture(xvfb, DEFAULT_TEXT[(1024, 768)], f"closed-{closed}-default")
    send_paced([NO_ARGUMENT, TRUE_TAG, ob.text_msg("/vorna", "hello")], lambda: p.proc.poll() is None)
    wait_picture(xvfb, [("hello", 593, 510)], f"closed-{closed}-hello")
    if closed == "stderr":
        got = p.wait_line("hello", timeout=30)
        assert p.stdout[got - 1] == "received"
    if closed == "stdout":
        p.wait_line(NOT_STRING, stream="stderr", timeout=30)
        assert not any(map(is_frame, p.stderr)), "frame numbers on standard error"
    p.signal(signal.SIGTERM)
    assert p.wait(30) == 0


def test_flood_of_conversion_errors_on_unread_stderr_holds_neither_texts_nor_frames_nor_a_stop(xvfb, start):
    """Standard error a pipe that nobody reads; ten T-tag messages before each good one
    ask for some 500 KB of lines."""
    p = start(display=xvfb.display, unread=("stderr",))
    alive = lambda: p.proc.poll() is None
    p.wait_frames(2)
    goods = [f"good {n}" for n in range(100)]
    send_paced((d for g in goods for d in [TRUE_TAG] * 10 + [ob.text_msg("/vorna", g)]), alive)
    p.wait_line(goods[-1], timeout=60)
    at = [i for i, line in enumerate(p.stdout) if line.startswith("good ")]
    assert [p.stdout[i] for i in at] == goods
    assert all(p.stdout[i - 1] == "received" for i in at)
    capacity = fcntl.fcntl(p.proc.stderr, F_GETPIPE_SZ)
    assert p.unread_bytes("stderr") > capacity - 4096, "standard error did not stall"
    p.wait_frames(10, timeout=30)
    assert stop_and_time(p.proc, signal.SIGTERM, "stderr an unread pipe") == 0


# 4,093 argument-less messages in a datagram: 65,504 bytes with "," tags.
BUNDLES = [ob.bundle(*[EMPTY_TAGS] * 4093), ob.bundle(*[NO_ARGUMENT] * 4093)] * 10
assert len(BUNDLES[0]) == ob.LARGEST_VALID


def start_writing_files(start, xvfb, folder):
    """The program with standard output and error on files: what it has written is there
    at once, and nothing is lost for a slow reader."""
    out, err = folder / "stdout", folder / "stderr"
    p = start(display=xvfb.display, args=["sh", "-c", 'exec "$0" >"$1" 2>"$2"', VORNA, out, err])
    wait_until(lambda: p.proc.poll() is not None or any(map(is_frame, file_lines(out))), "first frame")
    return p, out, err


def conversion_account(stderr):
    """Conversion lines written, and those counted as left out."""
    written = sum(1 for line in stderr if line in CONVERSION_LINES)
    left = sum(int(m.group(1)) for line in stderr if (m := LEFT_OUT.fullmatch(line)))
    return written, left


def test_flood_of_argumentless_bundles_keeps_conversion_lines_to_their_rate(xvfb, start, tmp_path):
    p, out, err = start_writing_files(start, xvfb, tmp_path)
    alive = lambda: p.proc.poll() is None
    began = time.monotonic()
    send_paced(BUNDLES, alive, group=1)
    read_before = udp_datagrams_read()
    send_udp(ob.text_msg("/vorna", "after the bundles"))
    wait_queued(p.pid, read_before)
    queued_at = out.stat().st_size
    wait_until(lambda: not alive() or b"\nafter the bundles\n" in out.read_bytes(), "the message after the bundles")
    flood_time = time.monotonic() - began
    during = file_lines(err)
    text = out.read_bytes().decode()
    got = text.index("\nafter the bundles\n")
    frames_after_queued = sum(map(is_frame, text[queued_at:got].split("\n")))
    lines = text[:got].split("\n")
    assert lines[-1] == "received"
    accepted = lines[:-1].count("received")
    assert accepted == 4093 * len(BUNDLES)
    # Once queued, the message is taken by the next frame that begins.
    assert frames_after_queued <= 1
    print(f"\nargument-less flood: {len(during) / flood_time:.0f} lines, "
          f"{sum(len(line) + 1 for line in during) / flood_time:.0f} bytes a second on standard error "
          f"over {flood_time:.2f}s")
    # Every line asked for is written or counted; the last count comes within an interval.
    wait_until(lambda: sum(conversion_account(file_lines(err))) >= 8 * accepted, "a count of every line left out")
    looked = time.monotonic() - began
    stderr = file_lines(err)
    written, left = conversion_account(stderr)
    reports = sum(1 for line in stderr if LEFT_OUT.fullmatch(line))
    assert written + left == 8 * accepted
    assert written * 10 < 8 * accepted
    assert written <= BURST_LINES + LINES_PER_SECOND * (looked + 1)
    assert reports <= looked + 1
    # A read's lines are admitted together: whole sets, in order.
    assert [line for line in stderr if line in CONVERSION_LINES] == READ_LINES * (written // 4)
    assert len(stderr) == written + reports
    p.signal(signal.SIGTERM)
    assert p.wait(30) == 0


def test_stop_during_a_flood_of_argumentless_bundles(xvfb, start, tmp_path):
    p, out, _ = start_writing_files(start, xvfb, tmp_path)
    alive = lambda: p.proc.poll() is None
    stop = threading.Event()

    def flood():
        try:
            send_paced(itertools.takewhile(lambda _: not stop.is_set(), itertools.cycle(BUNDLES)), alive, group=1)
        except RuntimeError:  # the program ended
            pass

    sender = threading.Thread(target=flood, daemon=True)
    sender.start()
    try:
        wait_until(lambda: not alive() or out.read_bytes().count(b"received\n") >= 4093, "a bundle's messages taken")
        assert alive()
        status = stop_and_time(p.proc, signal.SIGTERM, "argument-less flood")
    finally:
        stop.set()
        sender.join(60)
    assert status == 0


def test_int_sender_at_250_a_second_gets_every_warning(xvfb, start):
    """Five seconds of int32 messages, paced by sleeps: each writes its two warnings,
    and the rate limit never cuts in. Negative numbers, to tell the texts from frames."""
    p = start(display=xvfb.display)
    p.wait_frames(2)
    count = 1250

    def paced():
        for n in range(1, count + 1):
            yield ob.msg("/vorna", "i", ob.u32(-n))
            time.sleep(1 / 250)

    send_paced(paced(), lambda: p.proc.poll() is None)
    p.wait_line(str(-count), timeout=60)
    p.signal(signal.SIGTERM)
    assert p.wait(30) == 0
    lines = [line for line in p.stdout if not is_frame(line)]
    assert lines == [line for n in range(1, count + 1) for line in ("received", W_INT, str(-n), W_INT)]
    assert not any("rate limit" in line for line in p.stdout + p.stderr)
