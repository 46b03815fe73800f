#!/usr/bin/env python3
"""Makes src/ui/win32/tirlo-fwupd.ico from the window's PNG icon.

The icon file holds the picture at 16, 24, 32 and 48 pixels as 32-bit
bitmaps (scaled down by averaging) and at 64 pixels as the PNG itself. Run
it again when src/ui/qt/tirlo-fwupd.png changes; the .ico is committed, so
the build needs no image tools. Python's standard library only.
"""
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "src/ui/qt/tirlo-fwupd.png"
TARGET = ROOT / "src/ui/win32/tirlo-fwupd.ico"
SIZES = (16, 24, 32, 48)


def read_png(data):
    """Width, height and rows of RGBA pixels (lists of 4-tuples) of an 8-bit RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                sys.exit("only 8-bit RGBA PNGs without interlacing")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride, rows, prior = width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(row[x * 4 : x * 4 + 4]) for x in range(width)])
        prior = row
    return width, height, rows


def scale(rows, width, height, size):
    """The picture at size x size: each pixel the average of the area it covers, colours weighted by alpha."""
    out = []
    for oy in range(size):
        y0, y1 = oy * height / size, (oy + 1) * height / size
        line = []
        for ox in range(size):
            x0, x1 = ox * width / size, (ox + 1) * width / size
            total = [0.0] * 4
            area = 0.0
            for y in range(int(y0), min(height, int(y1 + 0.999))):
                wy = min(y + 1, y1) - max(y, y0)
                for x in range(int(x0), min(width, int(x1 + 0.999))):
                    w = wy * (min(x + 1, x1) - max(x, x0))
                    r, g, b, a = rows[y][x]
                    total[0] += r * a * w
                    total[1] += g * a * w
                    total[2] += b * a * w
                    total[3] += a * w
                    area += w
            alpha = total[3] / area
            colour = [round(c / total[3]) if total[3] else 0 for c in total[:3]]
            line.append((*colour, round(alpha)))
        out.append(line)
    return out


def bitmap(rows, size):
    """An icon image: the header, 32-bit BGRA rows bottom up, and an empty AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + pixels + mask


def main():
    png = SOURCE.read_bytes()
    width, height, rows = read_png(png)
    images = [(size, bitmap(scale(rows, width, height, size), size)) for size in SIZES]
    images.append((width, png))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    TARGET.write_bytes(directory + data)
    print(f"wrote {TARGET.relative_to(ROOT)} ({len(images)} images)")


if __name__ == "__main__":
    main()
