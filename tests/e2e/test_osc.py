"""OSC intake with real clients against the real program: what each message
writes and in which order, what is dropped, and malformed packets. One program
serves the whole module."""
import itertools
import signal
import socket

import liblo
import pytest

import osc_bytes as ob
from harness import PORT, VORNA, Program, oscsend, send_udp

W_INT = "[warning] ofxOscMessage: getArgAsString(): converting int32 to string for argument 0"
W_FLOAT = "[warning] ofxOscMessage: getArgAsString(): converting float to string for argument 0"
NOT_STRING = "[ error ] ofxOscMessage: getArgAsString(): argument 0 is not a string"
OUT_OF_BOUNDS = "[ error ] ofxOscMessage: getArgType(): index 0 out of bounds"
LEFT_OUT = "[ error ] ofxOscReceiver: ProcessMessage: argument in message /vorna is not an int, float, or string"


def is_frame(line):
    return line.isdigit()


@pytest.fixture(scope="module")
def merged(xvfb):
    """One program for the module, its standard error joined to its standard output,
    so the order of the two streams' lines can be checked."""
    p = Program(args=["sh", "-c", 'exec "$0" 2>&1', VORNA], display=xvfb.display)
    try:
        p.wait_frames(2)
        yield p
        p.signal(signal.SIGTERM)
        assert p.wait(10) == 0
    finally:
        p.kill()


_marks = itertools.count()


def output_of(p, send):
    """The lines, frame numbers left out, that the program writes for what send() sends;
    a marker message sent after it closes the span."""
    start = len(p.stdout)
    send()
    mark = f"mark-{next(_marks)}"
    oscsend("/vorna", "s", mark)
    end = p.wait_line(mark, start=start)
    assert p.stdout[end - 1] == "received"
    return [line for line in p.stdout[start:end - 1] if not is_frame(line)]


def liblo_send(*what):
    liblo.send(liblo.Address("127.0.0.1", PORT), *what)


def liblo_blob():
    m = liblo.Message("/vorna")
    m.add(("b", b"\x01\x02\x03"))
    liblo_send(m)


def liblo_bundle():
    # A time tag far ahead changes nothing: messages are handled at once.
    liblo_send(liblo.Bundle(liblo.time() + 1000, liblo.Message("/vorna", "one"), liblo.Message("/other", "x"),
                            liblo.Message("/vorna", "two")))


def nested_bundle():
    t = ob.text_msg
    send_udp(ob.bundle(t("/vorna", "a"), ob.bundle(t("/vorna", "b"), ob.bundle(t("/vorna", "c"))), t("/vorna", "d")))


def burst():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for address, text in [("/vorna", "one"), ("/other", "x"), ("/vorna", "two"), ("/Vorna", "y"),
                              ("/vorna", "three")]:
            s.sendto(ob.text_msg(address, text), ("127.0.0.1", PORT))


LARGE = "".join(chr(ord("a") + i % 26) for i in range(60000))

ROWS = {
    "string": (lambda: oscsend("/vorna", "s", "hello world"), ["received", "hello world"]),
    "empty string": (lambda: oscsend("/vorna", "s", ""), ["received", ""]),
    "string with a newline": (lambda: oscsend("/vorna", "s", "two\nlines"), ["received", "two", "lines"]),
    "int32": (lambda: oscsend("/vorna", "i", -7), ["received", W_INT, "-7", W_INT]),
    "float": (lambda: oscsend("/vorna", "f", 0.5), ["received", W_FLOAT, "0.500000", W_FLOAT]),
    "int64": (lambda: oscsend("/vorna", "h", 1234567890123), ["received", NOT_STRING, "", NOT_STRING]),
    "double before a string": (lambda: oscsend("/vorna", "ds", 2.5, "after"), [LEFT_OUT, "received", "after"]),
    "true before a string": (lambda: oscsend("/vorna", "Ts", "after"), [LEFT_OUT, "received", "after"]),
    "only the first argument counts": (lambda: oscsend("/vorna", "si", "first", 5), ["received", "first"]),
    "no arguments": (lambda: oscsend("/vorna"),
                     ["received"] + [OUT_OF_BOUNDS] * 3 + [NOT_STRING, ""] + [OUT_OF_BOUNDS] * 3 + [NOT_STRING]),
    "60000-byte string": (lambda: oscsend("/vorna", "s", LARGE), ["received", LARGE]),
    "blob": (liblo_blob, ["received", NOT_STRING, "", NOT_STRING]),
    "flat bundle": (liblo_bundle, ["received", "one", "received", "two"]),
    "nested bundle": (nested_bundle, ["received", "a", "received", "b", "received", "c", "received", "d"]),
    "three in one burst, others between": (burst, ["received", "one", "received", "two", "received", "three"]),
    "other addresses": (lambda: [oscsend(a, "s", "no") for a in
                                 ["/VORNA", "/Vorna", "/vorna/", "/vorna ", "/vorn", "/vornas", "/vorna/x", "/vorna*",
                                  "/vorn?", "/*", "/vorn[a]", "/{vorna}", "vorna"]], []),
}


@pytest.mark.parametrize("row", list(ROWS), ids=lambda r: r.replace(" ", "-"))
def test_what_a_message_writes(merged, row):
    send, expected = ROWS[row]
    assert output_of(merged, send) == expected


MALFORMED_ROWS = {**ob.MALFORMED,
                  "bad element after a good message":
                      ob.bundle(ob.text_msg("/vorna", "kept"), ob.msg("/v", "b", ob.u32(64))) }


@pytest.mark.parametrize("name", list(MALFORMED_ROWS))
def test_malformed_packet_is_dropped_and_reception_goes_on(merged, name):
    expected = ["received", "kept"] if name == "bad element after a good message" else []
    assert output_of(merged, lambda: send_udp(MALFORMED_ROWS[name])) == expected
