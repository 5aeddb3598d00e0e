#!/usr/bin/env python3
"""Draws Molvane's toolbar buttons (25 x 25) and application icons.

Writes XPM files that the program compiles in, and PNGs of the icon in the
desktop's icon sizes (res/icons/NxN/molvane.png). Run once after changing a picture: python3 res/make_images.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# 5 x 7 digit shapes.
DIGITS = {
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[None] * size for _ in range(size)]

    def set(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, c)

    def polygon(self, pts, c):
        # Even-odd fill at pixel centres.
        for y in range(self.size):
            for x in range(self.size):
                if inside(pts, x + 0.5, y + 0.5):
                    self.set(x, y, c)

    def outline(self, pts, c):
        n = len(pts)
        for i in range(n):
            line(self, pts[i], pts[(i + 1) % n], c)


def inside(pts, px, py):
    res = False
    n = len(pts)
    for i in range(n):
        x0, y0 = pts[i]
        x1, y1 = pts[(i + 1) % n]
        if (y0 > py) != (y1 > py):
            xi = x0 + (py - y0) * (x1 - x0) / (y1 - y0)
            if px < xi:
                res = not res
    return res


def line(cv, a, b, c):
    x0, y0 = a
    x1, y1 = b
    steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
    for i in range(steps + 1):
        t = i / steps
        cv.set(int(round(x0 + (x1 - x0) * t - 0.5)), int(round(y0 + (y1 - y0) * t - 0.5)), c)


def digit(cv, ch, c, scale=3):
    rows = DIGITS[ch]
    w, h = 5 * scale, 7 * scale
    ox, oy = (cv.size - w) // 2, (cv.size - h) // 2
    for j, row in enumerate(rows):
        for i, bit in enumerate(row):
            if bit == "1":
                cv.rect(ox + i * scale, oy + j * scale, ox + (i + 1) * scale, oy + (j + 1) * scale, c)


def folder():
    cv = Canvas(25)
    back, front, edge = "#C8A000", "#FFE040", "#806000"
    cv.polygon([(2, 6), (9, 6), (11, 8), (20, 8), (20, 20), (2, 20)], back)
    cv.outline([(2, 6), (9, 6), (11, 8), (20, 8), (20, 20), (2, 20)], edge)
    # The front flap tilted open.
    flap = [(6, 12), (23, 12), (19, 21), (2, 21)]
    cv.polygon(flap, front)
    cv.outline(flap, edge)
    return cv


def start():
    cv = Canvas(25)
    pts = [(6, 4), (21, 12.5), (6, 21)]
    cv.polygon(pts, "#00B000")
    cv.outline(pts, "#006000")
    return cv


def pause():
    cv = Canvas(25)
    cv.rect(6, 5, 11, 21, "#00B000")
    cv.rect(14, 5, 19, 21, "#00B000")
    return cv


def stop():
    cv = Canvas(25)
    cv.rect(6, 6, 19, 19, "#C00000")
    cv.outline([(6, 6), (18, 6), (18, 18), (6, 18)], "#600000")
    return cv


def arrow(left):
    cv = Canvas(25)
    pts = [(3, 12.5), (12, 4), (12, 9), (22, 9), (22, 16), (12, 16), (12, 21)]
    if not left:
        pts = [(25 - x, y) for x, y in pts]
    cv.polygon(pts, "#000000")
    return cv


def camera():
    cv = Canvas(25)
    # A still camera: body, viewfinder hump, lens and shutter button.
    body = [(2, 8), (22, 8), (22, 20), (2, 20)]
    cv.polygon([(8, 5), (15, 5), (17, 8), (6, 8)], "#404040")
    cv.polygon(body, "#606060")
    cv.outline(body, "#202020")
    cv.rect(17, 6, 20, 8, "#202020")
    lens = [(12 + 5 * c, 14 + 5 * s) for c, s in
            [(1, 0), (0.7, 0.7), (0, 1), (-0.7, 0.7), (-1, 0), (-0.7, -0.7), (0, -1), (0.7, -0.7)]]
    cv.polygon(lens, "#202020")
    inner = [(12 + 3 * c, 14 + 3 * s) for c, s in
             [(1, 0), (0.7, 0.7), (0, 1), (-0.7, 0.7), (-1, 0), (-0.7, -0.7), (0, -1), (0.7, -0.7)]]
    cv.polygon(inner, "#5080C0")
    cv.rect(11, 12, 13, 14, "#C0E0FF")
    return cv


def number(ch, colour):
    cv = Canvas(25)
    digit(cv, ch, colour)
    return cv


def icon(size):
    cv = Canvas(size)
    s = size / 32.0
    # A strip of film with a play mark.
    cv.rect(int(2 * s), int(5 * s), int(30 * s), int(27 * s), "#203060")
    hole = max(1, int(2 * s))
    for i in range(6):
        x = int((4 + i * 4.6) * s)
        cv.rect(x, int(6.5 * s), x + hole, int(6.5 * s) + hole, "#FFFFFF")
        cv.rect(x, int(23.5 * s), x + hole, int(23.5 * s) + hole, "#FFFFFF")
    cv.rect(int(4 * s), int(10 * s), int(28 * s), int(22 * s), "#5080C0")
    cv.polygon([(12 * s, 11 * s), (22 * s, 16 * s), (12 * s, 21 * s)], "#40E040")
    return cv


def write_xpm(cv, name):
    colours = sorted({c for row in cv.px for c in row if c is not None})
    keys = ".abcdefghijklmnopqrstuvwxyz"
    table = {None: " "}
    for i, c in enumerate(colours):
        table[c] = keys[i + 1]
    lines = ['"%d %d %d 1",' % (cv.size, cv.size, len(colours) + 1), '"  c None",']
    lines += ['"%s c %s",' % (table[c], c) for c in colours]
    rows = ['"%s"' % "".join(table[c] for c in row) for row in cv.px]
    body = lines + [r + "," for r in rows[:-1]] + [rows[-1]]
    path = os.path.join(HERE, name + ".xpm")
    with open(path, "w") as f:
        f.write("/* XPM */\n/* Made by res/make_images.py */\n")
        f.write("static const char* const %s_xpm[] = {\n" % name)
        f.write("\n".join(body))
        f.write("};\n")


def write_png(cv, name):
    raw = b""
    for row in cv.px:
        raw += b"\x00"
        for c in row:
            if c is None:
                raw += b"\x00\x00\x00\x00"
            else:
                raw += bytes.fromhex(c[1:]) + b"\xff"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", cv.size, cv.size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path = os.path.join(HERE, name + ".png")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def main():
    buttons = [
        ("tb_open", folder()), ("tb_start", start()), ("tb_pause", pause()),
        ("tb_prev", arrow(True)), ("tb_next", arrow(False)), ("tb_frame", camera()),
        ("tb_sequence", number("2", "#E00000")), ("tb_avi", number("3", "#0000E0")),
        ("tb_average", number("4", "#000000")), ("tb_stop", stop()),
    ]
    for name, cv in buttons:
        write_xpm(cv, name)
    for size in (16, 32, 48):
        write_xpm(icon(size), "molvane_%d" % size)
    # The desktop's icon theme sizes (hicolor), installed under share/icons.
    for size in HICOLOR_SIZES:
        write_png(icon(size), "icons/%dx%d/molvane" % (size, size))


if __name__ == "__main__":
    main()
