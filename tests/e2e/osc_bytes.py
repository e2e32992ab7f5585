"""OSC 1.0 packets as raw bytes: nested bundles and malformed packets that no
OSC client sends. Also the source of the fuzzer's seed corpus (tests/fuzz/make-corpus)."""
import struct


def s(text):
    """A string with its terminator, padded to a multiple of four."""
    b = text if isinstance(text, bytes) else text.encode()
    b += b"\0"
    return b + b"\0" * (-len(b) % 4)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def msg(address, tags, args=b""):
    return s(address) + s("," + tags) + args


def text_msg(address, text):
    return msg(address, "s", s(text))


def blob(data):
    return u32(len(data)) + data + b"\0" * (-len(data) % 4)


def bundle(*elements, timetag=1):
    return s("#bundle") + struct.pack(">Q", timetag) + b"".join(u32(len(e)) + e for e in elements)


def nest(depth, inner):
    for _ in range(depth):
        inner = bundle(inner)
    return inner


MAX_BUNDLE_DEPTH = 32

A = msg("/a", "i", u32(1))
B = msg("/b", "i", u32(2))

GOOD = {
    "string": text_msg("/vorna", "hello world"),
    "every-kept-type": msg("/vorna", "ihfsb", u32(-7) + struct.pack(">q", 1 << 40) + struct.pack(">f", 0.5)
                           + s("text") + blob(b"\x00\x01\x02")),
    "left-out-types": msg("/x", "dScrmtTFNI[]s", struct.pack(">d", 1) + s("sym") + u32(99) + u32(0) + u32(0)
                          + struct.pack(">Q", 7) + s("last")),
    "address-only": s("/vorna"),
    "empty-type-tags": msg("/vorna", ""),
    "flat-bundle": bundle(A, B),
    "nested-bundle": bundle(A, bundle(B, A), B),
    "nested-to-the-limit": nest(MAX_BUNDLE_DEPTH, A),
}

# Each is dropped from its first bad element on; none holds a message to /vorna.
MALFORMED = {
    "empty": b"",
    "one-byte": b"/",
    "two-bytes": b"/v",
    "three-bytes": b"/vo",
    "size-not-multiple-of-four": A + b"x",
    "unterminated-address": b"/vorna12",
    "type-tags-missing": s("/v") + s("s"),
    "unterminated-type-tags": s("/v") + b",sss",
    "unterminated-string": msg("/v", "s") + b"abcd",
    "int32-past-end": msg("/v", "i"),
    "unknown-type-tag": msg("/v", "x"),
    "unterminated-array": msg("/v", "[i", u32(1)),
    "blob-without-size": msg("/v", "b"),
    "blob-past-end": msg("/v", "b", u32(100) + b"abcd"),
    "blob-size-near-2-32": msg("/v", "b", u32(0xFFFFFFFF) + b"abcd"),
    "blob-overrunning-later-blob": msg("/v", "bb", u32(12) + b"abcd" + u32(0)),
    "bundle-too-short": s("#bundle"),
    "bad-bundle-header": s("#bundlX") + struct.pack(">Q", 1) + u32(len(A)) + A,
    "bundle-element-past-end": bundle(A) + u32(100) + bytes(8),
    "bundle-element-size-near-2-32": bundle(A) + u32(0xFFFFFFFC) + u32(0),
    "bundle-element-size-not-multiple-of-four": bundle(A) + u32(6) + bytes(8),
    "empty-bundle-element": bundle(A) + u32(0),
    "bad-message-in-nested-bundle": bundle(A, bundle(B, msg("/v", "i")), A),
    "nested-past-the-limit": nest(MAX_BUNDLE_DEPTH + 1, A),
}

# The largest datagrams the program reads: the seeds of the fuzzer's run at full size.
LARGEST_VALID = 65504  # the UDP maximum over IPv4, 65,507, rounded down to a multiple of four


def _fill_bundle(size):
    """A bundle of as many small messages of mixed types as fit in size bytes."""
    kinds = [lambda n: text_msg("/vorna", f"m{n}"), lambda n: msg("/vorna", "i", u32(n)),
             lambda n: msg("/vorna", "f", struct.pack(">f", n / 8)),
             lambda n: msg("/other", "sb", s("x") + blob(b"ab"))]
    elements, used, n = [], len(bundle()), 0
    while True:
        e = kinds[n % len(kinds)](n)
        if used + 4 + len(e) > size:
            return bundle(*elements)
        elements.append(e)
        used += 4 + len(e)
        n += 1


_LONG_TEXT = bytes(range(32, 127)) * 700
LARGE = {
    "large-bundle": _fill_bundle(LARGEST_VALID),
    "large-nested-bundle": bundle(_fill_bundle(30000), bundle(_fill_bundle(20000)), _fill_bundle(15000)),
    "long-string": text_msg("/vorna", _LONG_TEXT[:LARGEST_VALID - 16]),
    "long-blob": msg("/vorna", "b", blob(bytes(range(256)) * ((LARGEST_VALID - 16) // 256) + bytes(
        (LARGEST_VALID - 16) % 256))),
    "long-strings-and-blobs": msg("/vorna", "sbsbi", s(_LONG_TEXT[:16000]) + blob(b"\x01" * 16001)
                                  + s(_LONG_TEXT[:16002]) + blob(b"\x02" * 16003) + u32(7)),
    "largest-datagram": text_msg("/vorna", _LONG_TEXT[:LARGEST_VALID - 16]) + b"end",  # 65,507 bytes
}
