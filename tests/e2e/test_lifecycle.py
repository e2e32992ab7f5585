"""Start and stop of the real program: its window, the signals, the window manager's close
request, no display or no OpenGL, an executable path too long for the toolkit's buffer.

Escape is covered with the other keys in test_input.py.
"""
import os
import signal
import subprocess

import pytest
from Xlib import X
from Xlib import display as xdisplay
from Xlib.protocol import event

from harness import VORNA, Xvfb, program_at_path_length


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


def send_close_request(display, window_id):
    """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
    d = xdisplay.Display(display)
    try:
        window = d.create_resource_object("window", int(window_id))
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                              data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=X.NoEventMask)
        d.flush()
    finally:
        d.close()


def test_close_request_ends_with_status_0(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(3)
    window = p.window_id(xvfb.display)
    # GLFW can miss a request that comes in its first frames (about one in ten here), so it is
    # sent again, as a user clicks again, until the program ends.
    for _ in range(15):
        send_close_request(xvfb.display, window)
        try:
            p.proc.wait(2)
            break
        except subprocess.TimeoutExpired:
            pass
    assert p.wait(10) == 0
    assert_clean_frames(p)
    assert p.stderr == []


# Run from the real program's folder, whose data folder holds the font: the font is found only
# when the working directory stays there.
@pytest.mark.parametrize("length, errors", [
    (1023, ['[ error ] ofTrueTypeFont: loadFontFace(): couldn\'t find font "BodoniBook.ttf"']),
    (1024, ["[ error ] ofUtils: ofSetDataPathRoot(): path buffer too small, need size 1025"]),
])
def test_executable_path_too_long_keeps_the_working_directory(xvfb, start, tmp_path, length, errors):
    exe = program_at_path_length(tmp_path, length)
    p = start(args=[exe], display=xvfb.display, cwd=VORNA.parent)
    p.wait_frames(3)
    p.signal(signal.SIGTERM)
    assert p.wait(10) == 0
    assert_clean_frames(p)
    assert p.stderr[:1] == errors
    if length > 1023:
        assert p.stderr == errors  # the font was found: the run goes on as usual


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
