#!/usr/bin/env python3
"""Draws the program's icon: a phone in a dark body with a blue-green screen and a row of tiles,
on a transparent square. Writes a PNG of the given side (antialiased by 4x4 supersampling).

    tools/draw-icon.py resources/icons/tarvo-desktop.png 256
"""
import struct
import sys
import zlib


def inside_rounded(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(u, v):
    """Straight RGBA of the icon at (u, v) in unit coordinates, or None for nothing."""
    # The screen: a vertical gradient from teal to deep blue, with four rounded tiles.
    if inside_rounded(u, v, 0.285, 0.135, 0.715, 0.865, 0.07):
        for row in range(2):
            for col in range(2):
                left = 0.34 + col * 0.17
                top = 0.22 + row * 0.17
                if inside_rounded(u, v, left, top, left + 0.13, top + 0.13, 0.035):
                    shade = (255, 255, 255, 235) if (row + col) % 2 == 0 else (255, 214, 102, 255)
                    return shade
        t = (v - 0.135) / 0.73
        return (int(32 + 20 * t), int(190 - 120 * t), int(200 + 30 * t), 255)
    # The body with a thin lighter rim.
    if inside_rounded(u, v, 0.25, 0.09, 0.75, 0.91, 0.1):
        rim = not inside_rounded(u, v, 0.26, 0.1, 0.74, 0.9, 0.09)
        return (96, 100, 110, 255) if rim else (28, 30, 36, 255)
    # A side button.
    if inside_rounded(u, v, 0.745, 0.27, 0.765, 0.38, 0.008):
        return (70, 74, 82, 255)
    return None


def draw(side):
    samples = 4
    rows = []
    for y in range(side):
        row = bytearray([0])  # filter: none
        for x in range(side):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((x + (sx + 0.5) / samples) / side, (y + (sy + 0.5) / samples) / side)
                    if c:
                        a = c[3] / 255
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha * 255)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(side, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    path, side = sys.argv[1], int(sys.argv[2])
    with open(path, "wb") as out:
        out.write(png(side, draw(side)))
