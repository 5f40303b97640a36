#!/usr/bin/env python3
"""Decodes a PNG into raw RGBA pixels: 4 bytes a pixel (R, G, B, A), rows top to bottom.

usage: png_to_rgba.py INPUT OUTPUT [--size N]

Only what the icons need is supported: bit depth 8, no interlacing, colour
types 0 (grey), 2 (RGB), 4 (grey + alpha) and 6 (RGBA), all five row filters.
With --size the image must be N x N, so a wrong icon fails the build instead of
giving the window a garbled icon.
"""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


class PngError(Exception):
    pass


def paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data: bytes):
    """Returns (width, height, rgba bytes)."""
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG file")
    pos = len(SIGNATURE)
    header = None
    idat = bytearray()
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        tag = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or zlib.crc32(tag + body) & 0xFFFFFFFF != crc:
            raise PngError(f"damaged {tag!r} chunk")
        pos += 12 + length
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        elif tag == b"IEND":
            break
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise PngError(f"unsupported format: depth {depth}, colour type {colour}, interlace {interlace}")
    bpp = CHANNELS[colour]
    stride = width * bpp
    raw = zlib.decompress(bytes(idat))
    if len(raw) != height * (stride + 1):
        raise PngError("image data has the wrong length")

    prev = bytearray(stride)
    rgba = bytearray()
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            elif kind == 4:
                pred = paeth(a, b, c)
            else:
                raise PngError(f"unknown filter type {kind} in row {y}")
            row[i] = (row[i] + pred) & 0xFF
        for x in range(width):
            px = row[x * bpp:(x + 1) * bpp]
            if colour == 0:
                rgba += bytes((px[0], px[0], px[0], 255))
            elif colour == 2:
                rgba += bytes((px[0], px[1], px[2], 255))
            elif colour == 4:
                rgba += bytes((px[0], px[0], px[0], px[1]))
            else:
                rgba += px
        prev = row
    return width, height, bytes(rgba)


def main() -> int:
    args = sys.argv[1:]
    size = None
    if "--size" in args:
        i = args.index("--size")
        size = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src, out = args
    try:
        with open(src, "rb") as f:
            width, height, rgba = decode(f.read())
    except (OSError, PngError, zlib.error) as e:
        print(f"png_to_rgba.py: {src}: {e}", file=sys.stderr)
        return 1
    if size is not None and (width, height) != (size, size):
        print(f"png_to_rgba.py: {src}: {width}x{height}, expected {size}x{size}", file=sys.stderr)
        return 1
    old = None
    try:
        with open(out, "rb") as f:
            old = f.read()
    except OSError:
        pass
    if old != rgba:
        with open(out, "wb") as f:
            f.write(rgba)
    return 0


if __name__ == "__main__":
    sys.exit(main())
