#!/usr/bin/env python3
"""Draws the Quorndale logo: a rounded square holding three list rows and a key.

Python 3 standard library only. Every shape is a signed distance field in a
256-unit design space, so each size is drawn directly at its own resolution
with smooth edges rather than scaled down from the large one.

    tools/make-logo.py          rewrite Logo.png and packaging/icons/*
    tools/make-logo.py OUTDIR   write them under OUTDIR instead (to compare)
"""
import math
import os
import struct
import sys
import zlib

DESIGN = 256.0
SAMPLES = 3  # per axis, per pixel

NAVY = (0x14, 0x2f, 0x5c)
TOP = (0x2f, 0x7d, 0xd1)
BOTTOM = (0x1b, 0x4f, 0x9c)
PAPER = (0xf4, 0xf7, 0xfb)
GOLD = (0xf5, 0xb9, 0x32)
GOLD_DARK = (0xc4, 0x86, 0x12)


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def capsule(px, py, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - r


# The key lies at an angle in the lower right; it is drawn in its own frame
# (bow at the origin, shaft along +x) and turned into place.
KEY_X, KEY_Y, KEY_ANGLE = 150.0, 150.0, math.radians(35.0)
COS, SIN = math.cos(KEY_ANGLE), math.sin(KEY_ANGLE)


def key_frame(px, py):
    dx, dy = px - KEY_X, py - KEY_Y
    return dx * COS + dy * SIN, -dx * SIN + dy * COS


def key(px, py):
    x, y = key_frame(px, py)
    bow = max(circle(x, y, 0, 0, 26), -circle(x, y, 0, 0, 11))
    shaft = rounded_box(x, y, 52, 0, 32, 7, 3)
    bit1 = rounded_box(x, y, 70, 13, 5, 9, 2)
    bit2 = rounded_box(x, y, 52, 11, 4, 7, 2)
    return min(bow, shaft, bit1, bit2)


ROWS = (70.0, 106.0, 142.0)


def layers(x, y):
    """(colour, distance) from back to front for one design-space point."""
    out = []
    # Soft shadow under the tile.
    out.append(((0, 0, 0), rounded_box(x, y, 128, 132, 112, 112, 44), 6.0, 0.30))
    t = clamp((y - 16) / 224)
    tile = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
    out.append((tile, rounded_box(x, y, 128, 128, 112, 112, 44), 0.0, 1.0))
    for i, ry in enumerate(ROWS):
        out.append((PAPER, circle(x, y, 62, ry, 9), 0.0, 1.0))
        right = 194 if i != 2 else 120  # the last row leaves room for the key
        out.append((PAPER, capsule(x, y, 86, ry, right, ry, 8), 0.0, 0.95))
    k = key(x, y)
    out.append((NAVY, k - 6, 0.0, 1.0))  # outline, so the key stands off the rows
    out.append((GOLD, k, 0.0, 1.0))
    kx, ky = key_frame(x, y)
    highlight = max(circle(kx, ky, 0, 0, 19), -circle(kx, ky, 0, 0, 14))
    out.append((GOLD_DARK, highlight, 0.0, 0.55))
    return out


def render(size):
    scale = DESIGN / size
    step = 1.0 / SAMPLES
    edge = scale * step  # one sample's width in design units
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) * step) * scale
                    y = (py + (sy + 0.5) * step) * scale
                    r = g = b = a = 0.0
                    for colour, d, soft, opacity in layers(x, y):
                        cover = clamp(0.5 - d / max(soft * 2, edge))
                        ca = cover * opacity
                        if ca <= 0:
                            continue
                        r = colour[0] * ca + r * (1 - ca)
                        g = colour[1] * ca + g * (1 - ca)
                        b = colour[2] * ca + b * (1 - ca)
                        a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                pixel = [round(clamp(acc[i] / n / alpha, 0, 255)) for i in range(3)]
            else:
                pixel = [0, 0, 0]
            row += bytes(pixel + [round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else root
    targets = {256: os.path.join(out, "Logo.png")}
    for size in (48, 128):
        targets[size] = os.path.join(out, "packaging", "icons", f"{size}.png")
    for size, path in targets.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(render(size))
        print(path)


if __name__ == "__main__":
    main()
