"""The text on the circle as the screen shows it, and the drawing without its font."""
import re
import signal
import time

import pytest

from harness import VORNA, Xvfb, oscsend, send_udp
from osc_bytes import text_msg
from screen import Shot, check_words

DEFAULT_TEXT = {
    (1024, 768): [("Pessimism", 593, 510), ("more", 385, 465), ("the", 430, 257), ("stars", 638, 302)],
    (1440, 900): [("Pessimism", 801, 576), ("more", 593, 531), ("the", 638, 323), ("stars", 846, 368)],
    (1920, 1080): [("Pessimism", 1041, 666), ("more", 833, 621), ("the", 878, 413), ("stars", 1086, 458)],
}

# The program drawing one piece per draw call, built beside it.
PER_PIECE = VORNA.parent / "vorna_per_piece"

NOT_FOUND = '[ error ] ofTrueTypeFont: loadFontFace(): couldn\'t find font "BodoniBook.ttf"'
NOT_ALLOCATED = re.compile(r"\[ error \] ofTrueTypeFont: drawString\(\): font not allocated: line \d+ in "
                           r"/\S*toolkit/graphics/ofTrueTypeFont\.cpp")


def shot_of(x):
    return Shot(*x.screenshot())


def assert_picture(shot, words, name):
    problems = check_words(shot, words)
    if problems:
        path = shot.save(name)
        pytest.fail("; ".join(problems) + f" (screenshot: {path})")


@pytest.mark.parametrize("size", list(DEFAULT_TEXT), ids=lambda s: f"{s[0]}x{s[1]}")
def test_default_text_on_the_circle(start, size):
    with Xvfb(*size) as x:
        p = start(display=x.display)
        p.wait_frames(10)
        assert_picture(shot_of(x), DEFAULT_TEXT[size], f"default-{size[0]}x{size[1]}")
        p.signal(signal.SIGTERM)
        assert p.wait(10) == 0
    assert p.stderr == []


def test_no_frame_is_grey(xvfb, start):
    p = start(display=xvfb.display)
    shots = []
    deadline = time.monotonic() + 15
    while p.frame_count() < 30 and time.monotonic() < deadline:
        shots.append(shot_of(xvfb))
    assert p.frame_count() >= 30, "the program drew too few frames"
    for i, shot in enumerate(shots):
        if shot.grey_fraction() > 0.01:
            pytest.fail(f"screenshot {i} of {len(shots)} is grey ({shot.save('grey')})")
    assert_picture(shots[-1], DEFAULT_TEXT[(1024, 768)], "after-start")


def test_message_replaces_the_text(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(3)
    oscsend("/vorna", "s", "hello")
    i = p.wait_line("received")
    p.wait_line("hello", start=i + 1)
    p.wait_frames(5)
    assert_picture(shot_of(xvfb), [("hello", 593, 510)], "hello")


def test_latin1_bytes_draw_as_one_question_mark_each(xvfb, start):
    p = start(display=xvfb.display)
    p.wait_frames(3)
    send_udp(text_msg("/vorna", b"d\xe9j\xe0 vu"))  # "deja vu" from a Latin-1 sender
    i = p.wait_line("received")
    assert p.wait_line("d\ufffdj\ufffd vu", start=i + 1) == i + 1
    p.wait_frames(5)
    assert_picture(shot_of(xvfb), [("d?j?", 593, 510), ("vu", 430, 257)], "latin1")


def test_many_overlapping_pieces_as_drawn_one_by_one(xvfb, start):
    """A thousand pieces drawn together give the same pixels as one draw call per piece."""
    # Small marks overlap without covering each other wholly, so each pixel's blend shows the order; the
    # empty pieces draw no glyphs.
    text = " ".join([".", ",", "'", "", "-", ":", "w", f"w{i}"][i % 8] for i in range(1000))
    shots = []
    for exe in (VORNA, PER_PIECE):
        assert exe.exists(), f"{exe} is missing: build first"
        p = start(args=[exe], display=xvfb.display)
        p.wait_frames(3)
        oscsend("/vorna", "s", text)
        p.wait_line(text, start=p.wait_line("received") + 1)
        p.wait_frames(3)
        shots.append(shot_of(xvfb))
        p.signal(signal.SIGTERM)
        assert p.wait(10) == 0
        assert p.stderr == []
    batched, one_by_one = shots
    lit = sum(1 for i in range(0, len(batched.rgb), 3) if batched.rgb[i] >= 128)
    assert lit > 20_000, f"only {lit} lit pixels ({batched.save('pieces-1000')})"
    if batched.rgb != one_by_one.rgb:
        differ = sum(1 for i in range(0, len(batched.rgb), 3) if batched.rgb[i:i + 3] != one_by_one.rgb[i:i + 3])
        pytest.fail(f"{differ} pixels differ ({batched.save('pieces-1000')}, {one_by_one.save('pieces-1000-one-by-one')})")


def test_missing_font_keeps_running_black(xvfb, start, without_font):
    p = start(args=[without_font], display=xvfb.display)
    p.wait_frames(5)
    shot = shot_of(xvfb)
    if shot.rgb.count(0) != len(shot.rgb):
        pytest.fail(f"the screen is not black ({shot.save('missing-font')})")
    oscsend("/vorna", "s", "hello")
    i = p.wait_line("received")
    p.wait_line("hello", start=i + 1)
    p.wait_frames(3)
    p.signal(signal.SIGTERM)
    assert p.wait(10) == 0

    assert p.stderr.count(NOT_FOUND) == 1
    assert p.stderr[0] == NOT_FOUND
    assert all(NOT_ALLOCATED.fullmatch(line) for line in p.stderr[1:]), p.stderr[:5]
    # Four pieces a frame until the message, then one; a stop never cuts a frame short.
    received = p.stdout.index("received")
    before = sum(1 for line in p.stdout[:received] if line.isdigit())
    after = sum(1 for line in p.stdout[received + 2:] if line.isdigit())
    assert p.stdout[received + 1] == "hello"
    assert len(p.stderr) - 1 == 4 * before + after
