"""Start and stop of the real program: its window, the signals, no display or no OpenGL.

Escape is covered with the other keys in test_input.py.
"""
import os
import signal
import subprocess

import pytest

from harness import Xvfb


def assert_clean_frames(p):
    assert p.stdout and p.stdout[-1].isdigit(), p.stdout[-3:]


def test_window_appears_with_empty_title(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(2)
    wid = p.window_id(xvfb.display)
    env = {**os.environ, "DISPLAY": xvfb.display}
    name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True, env=env, timeout=10)
    assert name.stdout.strip() == ""
    p.signal(signal.SIGTERM)
    assert p.wait(10) == 0


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP])
def test_stop_signals_end_with_status_0(xvfb, start, sig):
    p = start(display=xvfb.display)
    p.wait_frames(3)
    p.signal(sig)
    p.signal(sig)  # a second request changes nothing
    assert p.wait(10) == 0
    assert_clean_frames(p)
    assert p.stderr == []


def test_abort_ends_at_once_with_failure(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(2)
    p.signal(signal.SIGABRT)
    assert p.wait(10) == -signal.SIGABRT


def test_without_display_reports_and_fails(start):
    p = start(display=None)
    assert p.wait(10) == 1
    assert "[ error ] ofAppGLFWWindow: couldn't init GLFW" in p.stderr
    assert p.stdout == []


def test_without_opengl_reports_and_fails(start):
    with Xvfb(1024, 768, extra_args=["-extension", "GLX"]) as bare:
        p = start(display=bare.display)
        assert p.wait(10) == 1
    assert p.stderr[-2:] == ["[ error ] ofAppGLFWWindow: couldn't create GLFW window",
                             "[ error ] ofAppGLFWWindow: couldn't create window"]
    assert p.stdout == []
