#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

    app/ui/res/make-icon.py [OUTPUT]     (default: KIVO_Vintrax.ico beside this script)

The picture: a microcontroller (a dark package with pins on all four sides)
on a rounded teal tile, with a yellow lightning bolt across the package for
"flash". It is drawn from geometry at 16, 24, 32 and 48 pixels, each pixel
sampled 8 x 8 times, and stored as 32-bit BGRA bitmaps with their AND masks.
Only the standard library is used; the output is the same on every run.
"""
import os
import struct
import sys

SIZES = (16, 24, 32, 48)
SUBSAMPLES = 8

# Colours, RGBA.
TILE = (0x1F, 0x7A, 0x8C, 255)
TILE_EDGE = (0x14, 0x55, 0x62, 255)
PACKAGE = (0x2B, 0x2F, 0x36, 255)
PACKAGE_EDGE = (0x12, 0x14, 0x18, 255)
PIN = (0xC9, 0xCE, 0xD6, 255)
BOLT = (0xFF, 0xD2, 0x3F, 255)
BOLT_EDGE = (0xB8, 0x7A, 0x00, 255)


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y):
                if x < ax + (y - ay) * (bx - ax) / (by - ay):
                    hit = not hit
        return hit
    return inside


def shrink(shape_points, amount):
    """The polygon moved towards its centre (a cheap inner outline)."""
    cx = sum(p[0] for p in shape_points) / len(shape_points)
    cy = sum(p[1] for p in shape_points) / len(shape_points)
    return [(x + (cx - x) * amount, y + (cy - y) * amount) for x, y in shape_points]


def layers():
    """Shapes in a unit square (0..1), back to front."""
    out = [
        (rounded_rect(0.02, 0.02, 0.98, 0.98, 0.18), TILE_EDGE),
        (rounded_rect(0.06, 0.06, 0.94, 0.94, 0.15), TILE),
    ]
    # Pins: four on each side of the package.
    for i in range(4):
        t = 0.30 + i * 0.125
        out.append((rounded_rect(t - 0.035, 0.12, t + 0.035, 0.88, 0.01), PIN))
        out.append((rounded_rect(0.12, t - 0.035, 0.88, t + 0.035, 0.01), PIN))
    out.append((rounded_rect(0.20, 0.20, 0.80, 0.80, 0.06), PACKAGE_EDGE))
    out.append((rounded_rect(0.23, 0.23, 0.77, 0.77, 0.04), PACKAGE))
    bolt = [(0.58, 0.10), (0.30, 0.54), (0.47, 0.54), (0.40, 0.90), (0.72, 0.42), (0.54, 0.42), (0.66, 0.10)]
    out.append((polygon(bolt), BOLT_EDGE))
    out.append((polygon(shrink(bolt, 0.16)), BOLT))
    return out


def render(size):
    shapes = layers()
    pixels = []
    for row in range(size):
        line = []
        for col in range(size):
            r = g = b = a = 0.0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (col + (sx + 0.5) / SUBSAMPLES) / size
                    y = (row + (sy + 0.5) / SUBSAMPLES) / size
                    colour = None
                    for inside, fill in shapes:
                        if inside(x, y):
                            colour = fill
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1.0
            count = SUBSAMPLES * SUBSAMPLES
            if a == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((round(r / a), round(g / a), round(b / a), round(255 * a / count)))
        pixels.append(line)
    return pixels


def bitmap_entry(size):
    """BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask."""
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for line in reversed(pixels):
        for r, g, b, a in line:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for line in reversed(pixels):
        bits = bytearray(mask_stride)
        for col, (_, _, _, a) in enumerate(line):
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "KIVO_Vintrax.ico")
    images = [bitmap_entry(size) for size in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        data += image
    with open(target, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
