#!/usr/bin/env python3
"""Draws the switch control's nine-patch images: the track (a stadium-shaped bar) and the two
thumb variants (a disc with a faint or a somewhat stronger soft shadow below it), each at the
five densities 160, 240, 320, 480 and 640. White shapes whose alpha carries the shape, written
as 8-bit grey-plus-alpha PNGs with the nine-patch chunk ("npTc"), the layout-bounds chunk
("npLb", thumbs only) and an optical-outline chunk ("npOl") that the loader does not read.

    tools/draw-switch-patches.py resources/render/switch
"""
import math
import os
import struct
import sys
import zlib

DENSITIES = (160, 240, 320, 480, 640)

# Per density: size, x divs, y divs, padding (left, top, right, bottom), layout bounds, cells.
TRACK = {
    160: ((24, 16), (10, 13), (0, 1, 15, 16)),
    240: ((35, 25), (15, 20), (0, 2, 23, 25)),
    320: ((47, 32), (21, 27), (0, 2, 30, 32)),
    480: ((71, 48), (31, 40), (0, 3, 45, 48)),
    640: ((94, 64), (41, 53), (0, 4, 60, 64)),
}
TRACK_CELLS = (0, 0, 0, 1, 1, 1, 0, 0, 0)

THUMB = {
    160: (27, (4, 4, 4, 4)),
    240: (41, (5, 5, 5, 5)),
    320: (54, (7, 7, 7, 7)),
    480: (81, (11, 11, 11, 11)),
    640: (108, (14, 13, 14, 14)),
}


def thumb_cells(density, variant):
    if density == 160:
        return (0, 1, 0, 1, 1, 1, 0, 1, 0)
    return (0, 0, 0, 0, 1, 0, 0, 0, 0) if variant == 0 else (0, 0, 0, 0, 1, 0, 0, 1, 0)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def nine_patch_chunk(x_divs, y_divs, cells, padding):
    left, top, right, bottom = padding
    head = struct.pack(">BBBB", 0, len(x_divs), len(y_divs), len(cells)) + bytes(8)
    head += struct.pack(">iiii", left, right, top, bottom) + bytes(4)
    return head + b"".join(struct.pack(">i", v) for v in (*x_divs, *y_divs, *cells))


def write_png(path, width, height, alpha, x_divs, y_divs, cells, padding, bounds, outline):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes((255, alpha[y][x]))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 4, 0, 0, 0))
    png += chunk(b"npOl", struct.pack("<iiiifB", *outline[0], outline[1], 255))
    if bounds is not None:
        png += chunk(b"npLb", struct.pack("<iiii", *bounds))
    png += chunk(b"npTc", nine_patch_chunk(x_divs, y_divs, cells, padding))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def coverage(width, height, inside, samples=4):
    """Alpha 0..255 per pixel: the share of samples × samples points that inside() takes."""
    out = []
    for y in range(height):
        row = []
        for x in range(width):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                        hits += 1
            row.append(hits / (samples * samples))
        out.append(row)
    return out


def track(density):
    (width, height), x_divs, y_divs = TRACK[density]
    s = density / 160
    top, bottom = y_divs[1] + 0.25 * s, y_divs[2] - 0.25 * s
    radius = (bottom - top) / 2
    left, right = 2 * s, width - 2 * s
    cy = (top + bottom) / 2

    def inside(x, y):
        cx = min(max(x, left + radius), right - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2

    cov = coverage(width, height, inside)
    alpha = [[round(255 * c) for c in row] for row in cov]
    outline = ((int(left), y_divs[1], int(width - right), height - y_divs[2]), float(radius))
    return width, height, alpha, x_divs, y_divs, TRACK_CELLS, (0, 0, 0, 0), None, outline


def thumb(density, variant):
    size, padding = THUMB[density]
    s = density / 160
    left, top, right, bottom = padding
    cx = (left + size - right) / 2
    cy = (top + size - bottom) / 2
    radius = (size - left - right) / 2 - 0.5 * s
    disc = coverage(size, size, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2)
    # The shadow: a soft disc below, fading over a few pixels; stronger for variant 1.
    strength = 0.16 if variant == 0 else 0.3
    drop, soft = 1.0 * s, 1.6 * s
    alpha = []
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - (cy + drop)) - radius
            shadow = strength * min(max(0.5 - d / (2 * soft), 0.0), 1.0)
            a = disc[y][x] + shadow * (1 - disc[y][x])
            row.append(round(255 * a))
        alpha.append(row)
    divs = (0, 2, size - 2, size)
    outline = ((left, top, right, bottom), float(radius))
    return size, size, alpha, divs, divs, thumb_cells(density, variant), padding, padding, outline


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for density in DENSITIES:
        write_png(os.path.join(folder, f"track-{density}.png"), *track(density))
        for variant in (0, 1):
            write_png(os.path.join(folder, f"thumb{variant}-{density}.png"), *thumb(density, variant))


if __name__ == "__main__":
    main()
