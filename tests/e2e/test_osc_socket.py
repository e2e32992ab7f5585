"""The OSC socket around the real program: a port held without reuse, two copies
on one port, and quitting while a sender floods the port."""
import os
import signal
import socket
import subprocess
import sys
import time

from harness import PORT, oscsend


def is_frame(line):
    return line.isdigit()


def test_port_held_without_reuse_stops_the_program(xvfb, start):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
        holder.bind(("0.0.0.0", PORT))
        p = start(display=xvfb.display)
        assert p.wait(15) == 1
    assert [line for line in p.stderr if line.endswith("unable to bind udp socket")], p.stderr
    assert not [line for line in p.stdout if is_frame(line)]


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
