"""Keyboard and mouse input on the real program: it changes nothing written or shown; Escape and
the interrupt end the run with status 0, also while a sender floods the port."""
import errno
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from harness import PORT, send_udp


def xdotool(display, *args, check=True):
    return subprocess.run(["xdotool", *[str(a) for a in args]], env={**os.environ, "DISPLAY": display},
                          stderr=subprocess.PIPE, timeout=20, check=check)


# Input goes through the X test extension to the focused window, which the program takes when it
# goes full screen, as a keyboard and a mouse would. (Sent to a named window instead, xdotool cannot
# send a release once the window is gone, and the key stays down for the next test, repeating.)
KEYS = ["b", "a", "shift", "ctrl", "alt", "Escape", "bracketleft", "Return", "F1", "Left"]


@pytest.fixture
def release_all(xvfb):
    yield
    xdotool(xvfb.display, "keyup", *KEYS, check=False)
    for button in (1, 2, 3):
        xdotool(xvfb.display, "mouseup", button, check=False)


def hold_key(display):
    xdotool(display, "keydown", "b")
    time.sleep(1.0)  # past the server's repeat delay, so repeats arrive as presses too
    xdotool(display, "keyup", "b")
    xdotool(display, "keydown", "shift")
    xdotool(display, "key", "a", "Return", "F1", "Left")
    xdotool(display, "keyup", "shift")


def click(display):
    xdotool(display, "mousemove", 100, 100)
    for button in (1, 2, 3, 8, 9):
        xdotool(display, "click", button)
    xdotool(display, "keydown", "ctrl")
    xdotool(display, "click", 1)
    xdotool(display, "keyup", "ctrl")


def drag(display):
    for button in (1, 3):
        xdotool(display, "mousemove", 200, 200)
        xdotool(display, "mousedown", button)
        for x in range(210, 600, 40):
            xdotool(display, "mousemove", x, x // 2)
        xdotool(display, "mouseup", button)


def scroll(display):
    xdotool(display, "mousemove", 512, 384)
    for button in (4, 5, 6, 7):
        xdotool(display, "click", "--repeat", 3, button)


def assert_only_numbers(lines):
    others = [line for line in lines if not (line.isdigit() and 0 <= int(line) <= 359)]
    assert not others, others[:5]


def screen(xvfb):
    _, _, rgb = xvfb.screenshot()
    return rgb


@pytest.mark.parametrize("action", [hold_key, click, drag, scroll], ids=lambda a: a.__name__)
def test_input_changes_nothing_written_or_shown(xvfb, start, release_all, action):
    p = start(display=xvfb.display)
    p.wait_frames(10)
    before = screen(xvfb)
    assert before.count(b"\xff\xff\xff") > 100, "no white words on the screen to compare"

    action(xvfb.display)
    p.wait_frames(10)

    assert p.proc.poll() is None, "the program ended"
    assert screen(xvfb) == before
    p.signal(signal.SIGTERM)
    assert p.wait(10) == 0
    assert_only_numbers(p.stdout)
    assert p.stderr == []


@pytest.mark.parametrize("keys", [["Escape"], ["shift+Escape"], ["ctrl+alt+Escape"], ["ctrl+bracketleft"],
                                  ["a", "shift+b", "Escape"]])
def test_escape_ends_with_status_0(xvfb, start, release_all, keys):
    p = start(display=xvfb.display)
    p.wait_frames(3)
    xdotool(xvfb.display, "key", *keys)
    assert p.wait(10) == 0
    assert p.stdout and p.stdout[-1].isdigit(), p.stdout[-3:]
    assert_only_numbers(p.stdout)


def port_is_held():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("0.0.0.0", PORT))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                return True
            raise
    return False


def flood(stop, sent, limit=2_000_000, seconds=20):
    """Sends "/vorna" messages to the loopback port until told to stop, or the count or the time runs out."""
    message = b"/vorna\0\0,s\0\0flood\0\0\0"
    deadline = time.monotonic() + seconds
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        while not stop.is_set() and sent[0] < limit and time.monotonic() < deadline:
            try:
                s.sendto(message, ("127.0.0.1", PORT))
            except OSError:  # the port was closed and the kernel refused for a moment
                pass
            sent[0] += 1


def test_interrupt_while_a_sender_floods_ends_with_status_0(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(3)
    if not port_is_held():
        pytest.skip("the program holds no socket on the port: no OSC receiver in this build")
    send_udp(b"/vorna\0\0,s\0\0first\0\0\0")
    first = p.wait_line("first", timeout=10)

    stop, sent = threading.Event(), [0]
    sender = threading.Thread(target=flood, args=(stop, sent), daemon=True)
    sender.start()
    try:
        p.wait_line("flood", timeout=10, start=first)
        p.wait_frames(5)
        p.signal(signal.SIGINT)
        status = p.wait(10)
    finally:
        stop.set()
        sender.join(30)
    assert status == 0
    assert sent[0] > 0
    # Every frame writes its number after its intake, so messages left queued at the end wrote nothing.
    assert p.stdout[-1].isdigit(), p.stdout[-3:]
    lines = p.stdout[first + 1:]
    assert set(lines) <= {"received", "flood"} | {str(n) for n in range(360)}, sorted(set(lines))[:5]
    assert not [e for e in p.stderr if "ofxOsc" not in e], p.stderr[:5]
