"""Reading screenshots of the text on the circle: where the words' white pixels are, and nothing else lit."""
import os
import subprocess
from pathlib import Path

from harness import ROOT

SHOTS = Path(os.environ.get("VORNA_SHOTS", ROOT / "build" / "e2e-shots"))

# Each word's glyph bitmaps as FreeType renders them from data/BodoniBook.ttf at 40 pt and 96 dpi: their
# bounding box relative to the pen on the baseline (left, top, right, bottom, inclusive), the sum of their
# coverage values, which white on black shows one to one, and the coverage-weighted centre (x, y) of the
# pixels, relative to the pen, which tells a flipped or shifted glyph from the right one.
EXTENTS = {
    "Pessimism": (3, -38, 239, 0),
    "more": (2, -25, 112, 0),
    "the": (1, -38, 70, 0),
    "stars": (2, -34, 110, 0),
    "hello": (1, -38, 104, 0),
    "d?j?": (2, -38, 92, 12),
    "vu": (0, -24, 54, 0),
}
COVERAGE = {"Pessimism": 482312, "more": 212182, "the": 149974, "stars": 209775, "hello": 244253, "d?j?": 213272,
            "vu": 89688}
CENTRE = {"Pessimism": (118.04, -14.70), "more": (55.06, -13.00), "the": (34.01, -15.12), "stars": (54.75, -12.78),
          "hello": (52.00, -15.90), "d?j?": (46.15, -17.12), "vu": (29.63, -13.31)}

LIT = 128      # a glyph pixel: at least half covered
TOLERANCE = 2  # pixels, for anti-aliasing
MARGIN = 8     # around a word's expected box, the region searched for its pixels


class Shot:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save(self, name):
        SHOTS.mkdir(parents=True, exist_ok=True)
        path = SHOTS / f"{name}.png"
        subprocess.run(["/usr/bin/convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgb:-", str(path)],
                       input=self.rgb, timeout=20, check=True)
        return path

    def grey_fraction(self, level=200):
        """Share of the screen at exactly this grey (the toolkit's default background is 200)."""
        return self.rgb.count(bytes((level, level, level))) / (self.width * self.height)

    def lit_box(self, x0, y0, x1, y1):
        """Bounding box (inclusive) of the lit pixels inside the given rectangle, or None."""
        box = None
        for y in range(max(y0, 0), min(y1, self.height - 1) + 1):
            row = self.rgb[(y * self.width) * 3:(y * self.width + self.width) * 3]
            for x in range(max(x0, 0), min(x1, self.width - 1) + 1):
                if row[x * 3] >= LIT:
                    box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x),
                                                            max(box[3], y))
        return box

    def coverage(self, x0, y0, x1, y1):
        """Sum of the red values inside the rectangle, and their weighted centre."""
        total = sx = sy = 0
        for y in range(max(y0, 0), min(y1, self.height - 1) + 1):
            row = self.rgb[(y * self.width) * 3:(y * self.width + self.width) * 3]
            for x in range(max(x0, 0), min(x1, self.width - 1) + 1):
                v = row[x * 3]
                total += v
                sx += v * x
                sy += v * y
        return total, (sx / total, sy / total) if total else (0, 0)

    def non_black_outside(self, regions):
        """Count of pixels that are not pure black outside every region (x0, y0, x1, y1 inclusive)."""
        n = 0
        for y in range(self.height):
            row = self.rgb[(y * self.width) * 3:(y * self.width + self.width) * 3]
            spans = sorted((max(r[0], 0), min(r[2], self.width - 1)) for r in regions if r[1] <= y <= r[3])
            x = 0
            for a, b in spans + [(self.width, self.width)]:
                if a > x:
                    n += len(row[x * 3:a * 3]) - row[x * 3:a * 3].count(0)
                x = max(x, b + 1)
        return n


def check_words(shot, words):
    """Problems found for words given as (text, pen x, baseline y); empty when the picture is right."""
    problems, regions = [], []
    for text, px, py in words:
        left, top, right, bottom = EXTENTS[text]
        want = (px + left, py + top, px + right, py + bottom)
        region = (want[0] - MARGIN, want[1] - MARGIN, want[2] + MARGIN, want[3] + MARGIN)
        regions.append(region)
        got = shot.lit_box(*region)
        if got is None:
            problems.append(f"{text!r}: nothing lit near pen ({px}, {py})")
        elif any(abs(g - w) > TOLERANCE for g, w in zip(got, want)):
            problems.append(f"{text!r}: lit box {got}, expected {want} for pen ({px}, {py})")
        else:
            brightest = max((shot.pixel(x, y) for y in range(got[1], got[3] + 1) for x in range(got[0], got[2] + 1)),
                            key=lambda p: p[0])
            if brightest != (255, 255, 255):
                problems.append(f"{text!r}: brightest pixel {brightest}, not white")
            coverage, (cx, cy) = shot.coverage(*region)
            if abs(coverage - COVERAGE[text]) > COVERAGE[text] // 100:
                problems.append(f"{text!r}: coverage {coverage}, expected {COVERAGE[text]}")
            want_x, want_y = px + CENTRE[text][0], py + CENTRE[text][1]
            if abs(cx - want_x) > 0.5 or abs(cy - want_y) > 0.5:
                problems.append(f"{text!r}: centre ({cx:.2f}, {cy:.2f}), expected ({want_x:.2f}, {want_y:.2f})")
    stray = shot.non_black_outside(regions)
    if stray:
        problems.append(f"{stray} non-black pixels away from the words")
    return problems
