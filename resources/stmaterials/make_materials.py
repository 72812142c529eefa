#!/usr/bin/env python3
"""Writes the whitening materials of the beauty filter: zip packages holding lut.png,
a 512x512 colour lookup table of 8x8 tiles with 64 levels per colour (blue picks the
tile, red runs right, green down). Run by hand when a curve changes; the packages are
kept in the tree."""
import io
import math
import struct
import sys
import zipfile
import zlib
from pathlib import Path


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def lut(curve):
    rows = []
    for y in range(512):
        row = bytearray()
        for x in range(512):
            b = (y // 64) * 8 + x // 64
            r, g = x % 64, y % 64
            rgb = curve(r / 63.0, g / 63.0, b / 63.0)
            row += bytes(max(0, min(255, int(round(v * 255)))) for v in rgb) + b"\xff"
        rows.append(row)
    return png(512, 512, rows)


def clear(r, g, b):
    # brighter skin, a little cooler and pinker
    lift = lambda v: math.log(v * 3.0 + 1.0) / math.log(4.0)
    return lift(r) * 0.98 + 0.02, lift(g), min(1.0, lift(b) * 1.02)


def soft(r, g, b):
    # soft light: raised shadows, gentler contrast, warm highlights
    f = lambda v: 0.08 + 0.92 * (1.0 - (1.0 - v) ** 1.8)
    return min(1.0, f(r) * 1.01), f(g), f(b) * 0.98


def package(path, curve):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("lut.png", date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, lut(curve))
    Path(path).write_bytes(buf.getvalue())


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent) / "beautifys"
    out.mkdir(parents=True, exist_ok=True)
    package(out / "whiten4.zip", clear)
    package(out / "whiten_gif.zip", soft)
