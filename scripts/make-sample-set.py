#!/usr/bin/env python3
"""Draws the sample virtual set's pictures into sets/studio: background.png, a dark studio wall
with light columns and a floor, and foreground.png, a desk across the foot of the picture that
is clear everywhere else. Standard library only, so the pictures can be made anywhere."""
import struct
import sys
import zlib

W, H = 1920, 1080
HORIZON = int(H * 0.68)


def pixel(x, y):
    if y < HORIZON:
        # Wall: deep blue, brighter towards the middle, with five light columns.
        t = 1.0 - abs(x - W / 2) / (W / 2)
        r, g, b = 14 + 18 * t, 22 + 30 * t, 48 + 60 * t
        col = (x * 6 // W)
        inside = (x % (W // 6)) / (W // 6)
        if 0.42 < inside < 0.58 and col not in (0,):
            glow = 1.0 - abs(inside - 0.5) / 0.08
            r, g, b = r + 90 * glow, g + 120 * glow, b + 150 * glow
        if HORIZON - 40 < y:
            r, g, b = r + 60, g + 38, b + 10  # a warm strip along the foot of the wall
    else:
        # Floor: grey-blue, darker towards the camera, with lines running to the centre.
        d = (y - HORIZON) / (H - HORIZON)
        r, g, b = 40 - 20 * d, 46 - 22 * d, 62 - 26 * d
        cx = W / 2 + (x - W / 2) / (0.3 + d)
        if int(cx) % 240 < 4:
            r, g, b = r + 30, g + 30, b + 36
    return bytes((min(255, int(r)), min(255, int(g)), min(255, int(b))))


DESK_TOP = int(H * 0.80)


def desk(x, y):
    # A trapezoid desk, wider at the bottom, with a lighter top edge.
    if y < DESK_TOP:
        return b"\0\0\0\0"
    d = (y - DESK_TOP) / (H - DESK_TOP)
    half = W * (0.30 + 0.08 * d)
    if abs(x - W / 2) > half:
        return b"\0\0\0\0"
    if y < DESK_TOP + 10:
        return bytes((200, 210, 225, 255))
    shade = int(60 - 25 * d)
    return bytes((shade + 10, shade + 14, shade + 30, 255))


def write_png(path, draw, colour_type):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            rows += draw(x, y)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(folder):
    write_png(folder + "/background.png", pixel, 2)
    write_png(folder + "/foreground.png", desk, 6)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sets/studio")
