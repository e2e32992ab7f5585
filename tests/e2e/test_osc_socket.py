"""The OSC socket around the real program: a port held without reuse, the socket or
its pipe failing for want of descriptors, a message that arrives during set-up, two
copies on one port, and quitting while a sender floods the port."""
import os
import resource
import signal
import socket
import subprocess
import sys
import time

import pytest

from harness import (PORT, VORNA, Hold, Program, descriptors, oscsend, program_at_path_length, send_udp,
                     udp_datagrams_read, wait_queued)
from osc_bytes import text_msg

FATAL = "[ fatal ] ofAppRunner: uncaught exception: "


def is_frame(line):
    return line.isdigit()


def test_port_held_without_reuse_stops_the_program(xvfb, start):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
        holder.bind(("0.0.0.0", PORT))
        p = start(display=xvfb.display)
        assert p.wait(15) == 1
    assert [line for line in p.stderr if line.endswith("unable to bind udp socket")], p.stderr
    assert not [line for line in p.stdout if is_frame(line)]


def run_with_descriptor_limit(display, limit):
    """The program started with at most limit descriptors: its exit status, the program, and its
    descriptors while it wrote its first log line to standard error (None when it drew or ended
    first)."""
    hold = Hold((b"[ error ]", b"[ fatal ]"))  # the levels that go to standard error
    p = Program(display=display, nofile=limit, hold=hold)
    try:
        at_report = descriptors(p.pid) if hold.wait(unless=lambda: p.frame_count() > 0) else None
        hold.release()
        try:
            p.wait_frames(1, timeout=15)
            p.signal(signal.SIGTERM)
        except RuntimeError:
            pass  # ended without a frame
        return p.wait(15), p, at_report
    finally:
        p.kill()


# UBSan checks a dynamic type by reading the object through a pipe of its own; where no descriptor is
# left for it, it reports an invalid vptr that is not there.
needs_a_free_descriptor_for_ubsan = pytest.mark.skipif(
    VORNA.exists() and b"__ubsan_handle_dynamic_type_cache_miss" in VORNA.read_bytes(),
    reason="UBSan needs a descriptor of its own that these limits leave none for")


@needs_a_free_descriptor_for_ubsan
def test_descriptor_limit_at_start_fails_the_socket_or_its_pipe(xvfb):
    # Upward from a limit too low for the dynamic loader: the first limits leave no room for the
    # window or its GL context, the next ones for the socket or its pipe; then the program runs.
    # Here GL's set-up needs one descriptor more than it keeps, the one the socket would take, so
    # no limit at start fails the socket itself (see the next test).
    failures = {}
    for limit in range(3, 65):
        status, p, at_report = run_with_descriptor_limit(xvfb.display, limit)
        if any(is_frame(line) for line in p.stdout):
            break
        if any(line.startswith(FATAL) for line in p.stderr):
            failures[limit] = (status, p, at_report)
    else:
        raise AssertionError("the program did not run with 64 descriptors")
    messages = [p.stderr[0][len(FATAL):] for _, p, _ in failures.values()]
    assert "creation of asynchronous break pipes failed" in messages, failures
    assert set(messages) <= {"unable to create udp socket", "creation of asynchronous break pipes failed"}
    for limit, (status, p, at_report) in failures.items():
        assert status == 1, limit
        assert len(p.stderr) == 1 and p.stdout == [], (limit, p.stderr, p.stdout)
        # Held while the report was written: the socket is closed by then.
        assert not [d for d in at_report.values() if d.endswith(" UDP")], (limit, at_report)


@needs_a_free_descriptor_for_ubsan
def test_socket_creation_fails_when_descriptors_run_out(xvfb, start, tmp_path):
    # The path error is written between the window's set-up and the application's: held there,
    # the program gets a limit that its open descriptors already reach.
    hold = Hold(b"[ error ] ofUtils: ofSetDataPathRoot()")
    p = start(args=[program_at_path_length(tmp_path, 1100)], display=xvfb.display, hold=hold)
    assert hold.wait()
    open_fds = set(descriptors(p.pid))
    lowest_free = min(set(range(max(open_fds) + 2)) - open_fds)
    hard = resource.prlimit(p.pid, resource.RLIMIT_NOFILE)[1]
    resource.prlimit(p.pid, resource.RLIMIT_NOFILE, (lowest_free, hard))
    hold.release()
    assert p.wait(15) == 1
    assert p.stderr == ["[ error ] ofUtils: ofSetDataPathRoot(): path buffer too small, need size 1101",
                        FATAL + "unable to create udp socket"]
    assert p.stdout == []


def test_message_during_set_up_is_taken_by_the_first_frame(xvfb, start, without_font):
    # Held at the font's error, set-up has bound the socket and not yet returned. The message is
    # queued once the receiver has read it and gone back to its poll.
    hold = Hold(b"[ error ] ofTrueTypeFont: loadFontFace()")
    p = start(args=[without_font], display=xvfb.display, hold=hold)
    assert hold.wait()
    read_before = udp_datagrams_read()
    send_udp(text_msg("/vorna", "early"))
    wait_queued(p.pid, read_before)
    assert p.frame_count() == 0
    hold.release()
    p.wait_frames(2)
    p.signal(signal.SIGTERM)
    assert p.wait(10) == 0
    assert p.stdout[:2] == ["received", "early"] and is_frame(p.stdout[2]), p.stdout[:3]


def test_two_copies_both_start_and_share_the_port(xvfb, start):
    copies = [start(display=xvfb.display) for _ in range(2)]
    for p in copies:
        p.wait_frames(3)
    # Each oscsend sends from a port of its own, so the kernel spreads them over both.
    texts = [f"copy-{n}" for n in range(12)]
    for text in texts:
        oscsend("/vorna", "s", text)
    oscsend("/vorna", "s", "last")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and sum(p.stdout.count("received") for p in copies) < len(texts) + 1:
        time.sleep(0.05)
    got = [line for p in copies for line in p.stdout if line.startswith("copy-")]
    assert sorted(got) == sorted(texts)
    for p in copies:
        p.signal(signal.SIGTERM)
        assert p.wait(10) == 0


FLOOD = """
import socket, sys, time
port, limit = int(sys.argv[1]), int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
head = b"/vorna\\0\\0,s\\0\\0"
deadline = time.monotonic() + 30
for n in range(limit):
    text = b"m%d\\0" % n
    s.sendto(head + text + b"\\0" * (-len(text) % 4), ("127.0.0.1", port))
    if n % 4096 == 0 and time.monotonic() > deadline:
        break
"""


def test_quit_during_a_flood(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(2)
    flood = subprocess.Popen([sys.executable, "-c", FLOOD, str(PORT), "5000000"])
    try:
        first = p.wait_line("received", timeout=10)
        p.wait_for(lambda line: line.startswith("m"), start=first + 20000, timeout=20)
        p.window_id(xvfb.display)
        asked = time.monotonic()
        # As a keyboard does, to the focused window: sent to a named window, the release
        # can be left unsent once the window is gone, and Escape stays held on this server.
        subprocess.run(["xdotool", "key", "Escape"], env={**os.environ, "DISPLAY": xvfb.display},
                       stderr=subprocess.DEVNULL, timeout=10)
        assert p.wait(15) == 0
        received = sum(1 for line in p.stdout if line.startswith("m"))
        print(f"ended {time.monotonic() - asked:.2f}s after Escape; {received} received; {len(p.stderr)} drop lines")
    finally:
        if flood.poll() is None:
            flood.kill()
        flood.wait(5)
    # Nothing after the last frame: what was still queued is never printed.
    assert is_frame(p.stdout[-1]), p.stdout[-3:]
    numbers = [int(line[1:]) for line in p.stdout if line.startswith("m")]
    assert numbers == sorted(set(numbers)), "messages out of order or repeated"
    assert all("ofxOscReceiver: queue full" in line for line in p.stderr), p.stderr[:3]
