"""What the program writes cannot hold it: the lines that datagrams make stay
bounded, a stream that nobody reads holds neither reception nor a stop, and a
flood leaves the lines of ordinary traffic as they are, in merged order.

The tests that involve the receiver thread have "flood" in their names, so that
the thread sanitizer's stage runs them."""
import signal
import socket
import threading
import time

import pytest

import osc_bytes as ob
from harness import (PORT, VORNA, Program, send_paced, socket_row, udp_datagrams_read, wait_queued,
                     wait_socket_drained, wait_until)
from test_osc import ROWS, is_frame, output_of

LEFT_OUT = "[ error ] ofxOscReceiver: ProcessMessage: argument in message /vorna is not an int, float, or string"
MERGED = ["sh", "-c", 'exec "$0" 2>&1', VORNA]
TARGET = ("127.0.0.1", PORT)


def all_true(size):
    """A "/vorna" message of size bytes whose type tags are all T: one left-out argument each."""
    head = ob.s("/vorna")
    n = size - len(head) - 2
    n -= (len(head) + n + 2) % 4
    data = head + ob.s("," + "T" * n)
    assert len(data) == size
    return data


# One line of about 30 KB each: a few fill a pipe.
LONG_LINE = ob.msg("/" + "h" * 30000, "T")


def test_flood_of_true_tags_writes_a_few_lines_and_holds_no_message(xvfb, start):
    """Twenty datagrams of 65,500 bytes, every type tag T, then a good message."""
    p = start(display=xvfb.display)
    p.wait_frames(2)
    hostile = all_true(65500)
    tags = hostile.count(b"T")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(20):
            s.sendto(hostile, TARGET)
        # Once the receiver has read them all it parses one more at most: the message
        # after them waits for that, not for what the twenty make it write.
        wait_socket_drained(lambda: p.proc.poll() is None)
        sent_at = len(p.stdout)
        read_before = udp_datagrams_read()
        s.sendto(ob.text_msg("/vorna", "after the tags"), TARGET)
    wait_queued(p.pid, read_before)
    queued_at = len(p.stdout)
    got = p.wait_line("after the tags", start=sent_at, timeout=60)
    assert p.stdout[got - 1] == "received"
    frames_between = sum(1 for line in p.stdout[sent_at:got] if is_frame(line))
    frames_after_queued = sum(1 for line in p.stdout[queued_at:got] if is_frame(line))
    more = (f"[ error ] ofxOscReceiver: ProcessMessage: {tags - 3} more arguments in this datagram "
            "are not an int, float, or string")
    expected = [LEFT_OUT] * 3 + [more]
    p.wait_for(lambda line: True, stream="stderr", start=len(expected) * 20 - 1)
    p.signal(signal.SIGTERM)
    assert p.wait(30) == 0
    bytes_in = 20 * len(hostile)
    bytes_out = sum(len(line) + 1 for line in p.stderr)
    print(f"\n20 datagrams, {bytes_in} bytes in: {len(p.stderr)} lines, {bytes_out} bytes on standard error; "
          f"{frames_between} frames before the message after them")
    assert [line for line in p.stderr if "ofxOscReceiver" in line] == expected * 20
    # The rest: the conversion errors of the twenty messages, eight each.
    assert len(p.stderr) == 20 * (len(expected) + 8)
    assert bytes_out * 20 < bytes_in  # before the limit: a hundred times as many
    # Once queued, the message is taken by the next frame that begins.
    assert frames_after_queued <= 1


def test_flood_with_stderr_unread_holds_neither_reception_nor_frames_nor_a_stop(xvfb, start):
    """Standard error a pipe that nobody reads, with long diagnostics from five
    datagrams before each good message."""
    p = start(display=xvfb.display, unread=("stderr",))
    p.wait_frames(2)
    goods = [f"g{n}" for n in range(100)]
    send_paced((d for g in goods for d in [LONG_LINE] * 5 + [ob.text_msg("/vorna", g)]), lambda: p.proc.poll() is None)
    p.wait_line(goods[-1], timeout=60)
    assert [line for line in p.stdout if line.startswith("g")] == goods
    assert p.unread_bytes("stderr") > 32768, "standard error did not stall"
    p.wait_frames(10)
    p.signal(signal.SIGTERM)
    assert p.wait(30) == 0


STALLS = {
    "stdout": dict(unread=("stdout",)),
    "both": dict(unread=("stdout", "stderr")),
    "merged": dict(args=MERGED, unread=("stdout",)),
}
STOPS = [(stall, sig) for stall in ("stdout", "both") for sig in ("SIGINT", "SIGTERM", "SIGQUIT", "SIGHUP")] + [
    ("merged", "SIGTERM")]


@pytest.mark.parametrize("stall, sig", STOPS, ids=[f"{stall}-{sig}" for stall, sig in STOPS])
def test_stop_signal_ends_a_run_stalled_on_output(xvfb, start, stall, sig):
    """Standard output a pipe that nobody reads, filled by messages until the main
    thread waits in a write; "both": standard error filled too, by the receiver's lines;
    "merged": both streams in one unread pipe, the receiver's lines waiting behind."""
    p = start(display=xvfb.display, **STALLS[stall])
    alive = lambda: p.proc.poll() is None
    wait_until(lambda: not alive() or p.unread_bytes() > 0, "first frame")
    if stall == "merged":
        send_paced([LONG_LINE] * 4, alive)
    # Twenty lines of 10 KB: more than the pipe holds.
    send_paced([ob.text_msg("/vorna", "x" * 10000)] * 20, alive)
    # Half full: the main thread has more to write than the rest of the pipe takes.
    wait_until(lambda: not alive() or p.unread_bytes() > 32768, "a full standard output pipe")
    if stall == "both":
        send_paced([LONG_LINE] * 4, alive)
        wait_until(lambda: not alive() or p.unread_bytes("stderr") > 32768, "a full standard error pipe")
    assert alive()
    asked = time.monotonic()
    p.signal(getattr(signal, sig))
    status = p.wait(30)
    print(f"\n{stall} stalled: ended {time.monotonic() - asked:.3f}s after {sig}")
    assert status == 0


def test_flood_leaves_ordinary_lines_in_merged_order(xvfb):
    """Both streams in one pipe while another sender floods the port with datagrams
    that write nothing (other addresses, malformed packets), paced so that the kernel
    drops none; every row of the OSC table writes what it does without a flood."""
    p = Program(args=MERGED, display=xvfb.display)
    stop = threading.Event()
    quiet = [ob.text_msg("/other", "x"), ob.text_msg("/vornas", "x"), *ob.MALFORMED.values()]

    def flood():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            while not stop.is_set() and p.proc.poll() is None:
                for data in quiet * 8:
                    s.sendto(data, TARGET)
                while not stop.is_set() and (row := socket_row()) is not None and row["rx_queue"] > 0:
                    time.sleep(0.001)

    flooder = threading.Thread(target=flood, daemon=True)
    try:
        p.wait_frames(2)
        flooder.start()
        p.wait_frames(2)
        for row, (send, expected) in ROWS.items():
            assert output_of(p, send) == expected, row
        stop.set()
        flooder.join(30)
        p.signal(signal.SIGTERM)
        assert p.wait(30) == 0
    finally:
        stop.set()
        p.kill()
