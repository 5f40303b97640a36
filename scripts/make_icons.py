#!/usr/bin/env python3
"""Draws the shell's application icons into assets/icons/.

usage: make_icons.py [OUTPUT_DIR]

The mark is a rounded square in a calm blue with a white "V" drawn as two
round-capped strokes. Every pixel's coverage comes from the signed distance to
each shape, so edges are anti-aliased at any size without supersampling, and
the output depends only on this script and the standard library's zlib: running
it again gives the same files.
"""
import math
import os
import struct
import sys
import zlib

# The build's PNG reader sits beside this script; the filters must predict alike.
from png_to_rgba import paeth

# The square's colours, top and bottom of a gentle vertical gradient.
TOP = (0x3F, 0x7F, 0xB8)
BOTTOM = (0x2C, 0x5E, 0x92)
GLYPH = (0xFF, 0xFF, 0xFF)

# Geometry in units of the icon's side length.
MARGIN = 1.0 / 32.0
CORNER = 0.22
STROKE = 0.115
V_TOP_Y = 0.28
V_BOTTOM_Y = 0.73
V_HALF_SPREAD = 0.22


def clamp01(x: float) -> float:
    return 0.0 if x < 0.0 else 1.0 if x > 1.0 else x


def rounded_square_distance(px: float, py: float, size: float) -> float:
    """Signed distance, in pixels, from a point to the rounded square."""
    half = size * (0.5 - MARGIN)
    radius = size * CORNER
    qx = abs(px - size / 2) - (half - radius)
    qy = abs(py - size / 2) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(px, py, ax, ay, bx, by) -> float:
    """Distance, in pixels, from a point to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def glyph_distance(px: float, py: float, size: float) -> float:
    """Signed distance, in pixels, from a point to the white "V"."""
    cx = size / 2
    top_y, bottom_y = size * V_TOP_Y, size * V_BOTTOM_Y
    spread = size * V_HALF_SPREAD
    half_width = size * STROKE / 2
    left = segment_distance(px, py, cx - spread, top_y, cx, bottom_y)
    right = segment_distance(px, py, cx + spread, top_y, cx, bottom_y)
    return min(left, right) - half_width


def render(size: int) -> bytes:
    """The icon as straight (not premultiplied) RGBA rows, top to bottom."""
    out = bytearray()
    for y in range(size):
        py = y + 0.5
        g = y / max(size - 1, 1)
        base = [round(TOP[i] + (BOTTOM[i] - TOP[i]) * g) for i in range(3)]
        for x in range(size):
            px = x + 0.5
            # A distance of -0.5 px or less is fully inside, +0.5 px fully outside.
            shape = clamp01(0.5 - rounded_square_distance(px, py, size))
            glyph = clamp01(0.5 - glyph_distance(px, py, size)) if shape > 0 else 0.0
            if shape == 0.0:
                out += b"\0\0\0\0"
                continue
            rgb = [round(base[i] + (GLYPH[i] - base[i]) * glyph) for i in range(3)]
            out += bytes(rgb) + bytes([round(255 * shape)])
    return bytes(out)


def filter_row(kind: int, row: bytes, prev: bytes, bpp: int) -> bytes:
    out = bytearray(len(row))
    for i, v in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out[i] = (v - pred) & 0xFF
    return bytes(out)


def png_bytes(size: int, rgba: bytes) -> bytes:
    """A PNG (colour type 6, 8 bits) of the pixels. Each row takes the filter
    with the smallest sum of absolute residuals, the usual heuristic."""
    stride = size * 4
    prev = bytes(stride)
    raw = bytearray()
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        best = None
        for kind in range(5):
            candidate = filter_row(kind, row, prev, 4)
            score = sum(v if v < 128 else 256 - v for v in candidate)
            if best is None or score < best[0]:
                best = (score, kind, candidate)
        raw.append(best[1])
        raw += best[2]
        prev = row

    def chunk(tag: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + tag + data +
                struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(images: list) -> bytes:
    """An ICO file holding PNG images; a side of 256 is written as 0."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payload = b"", b""
    for size, data in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        payload += data
        offset += len(data)
    return header + entries + payload


def main() -> int:
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets", "icons")
    os.makedirs(out_dir, exist_ok=True)
    cache = {}

    def png(size: int) -> bytes:
        if size not in cache:
            cache[size] = png_bytes(size, render(size))
        return cache[size]

    files = {
        "32x32.png": png(32),
        "128x128.png": png(128),
        "128x128@2x.png": png(256),
        "icon.png": png(512),
        "icon.ico": ico_bytes([(s, png(s)) for s in (16, 32, 48, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
