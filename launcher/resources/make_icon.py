"""Draws the program icon and writes it as the raw resources that launcher.rc
takes: icon101.bin ... icon104.bin (128, 48, 32 and 16 pixels: a 32-bit
bitmap with alpha followed by its 1-bit mask) and group100.bin (the icon
group directory naming them). The picture: a blue rounded tile with a white
ring around an orange start arrow. The output depends on nothing but this
script, so every build makes the same bytes.

usage: make_icon.py <output folder>"""

import struct
import sys
from pathlib import Path

ICONS = [(101, 128), (102, 48), (103, 32), (104, 16)]  # in the group's order
SAMPLES = 4  # per pixel and axis, for smooth edges

TILE_TOP, TILE_BOTTOM = (0x3C, 0x8E, 0xE2), (0x17, 0x45, 0x9C)
RING = (0xFF, 0xFF, 0xFF)
ARROW = (0xFF, 0xA8, 0x1E)


def in_tile(x, y, inset=0.03, radius=0.2):
    low, high = inset + radius, 1 - inset - radius
    dx = max(low - x, 0, x - high)
    dy = max(low - y, 0, y - high)
    return dx * dx + dy * dy <= radius * radius and inset <= x <= 1 - inset and inset <= y <= 1 - inset


def in_ring(x, y, outer=0.36, inner=0.27):
    d = (x - 0.5) ** 2 + (y - 0.5) ** 2
    return inner * inner <= d <= outer * outer


def in_arrow(x, y, left=0.43, right=0.65, half=0.13):
    if not left <= x <= right:
        return False
    reach = half * (right - x) / (right - left)
    return abs(y - 0.5) <= reach


def colour_at(x, y):
    """The colour of the topmost shape at (x, y), y downwards; None outside."""
    if not in_tile(x, y):
        return None
    if in_arrow(x, y):
        return ARROW
    if in_ring(x, y):
        return RING
    return tuple(round(t + (b - t) * y) for t, b in zip(TILE_TOP, TILE_BOTTOM))


def render(size):
    """Rows top to bottom of (b, g, r, a) pixels."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total, sums = 0, [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        total += 1
                        for i in range(3):
                            sums[i] += c[i]
            if total == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(s / total) for s in sums)
                row.append((b, g, r, round(255 * total / SAMPLES**2)))
        rows.append(row)
    return rows


def icon_image(size):
    """BITMAPINFOHEADER (height doubled for the mask), the pixels bottom-up,
    then the mask bottom-up: a bit set where the pixel is fully transparent."""
    rows = render(size)
    mask_stride = (size + 31) // 32 * 4
    pixels = b"".join(bytes(channel for pixel in row for channel in pixel) for row in reversed(rows))
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    group = struct.pack("<HHH", 0, 1, len(ICONS))
    for resource_id, size in ICONS:
        image = icon_image(size)
        (out / f"icon{resource_id}.bin").write_bytes(image)
        group += struct.pack("<BBBBHHIH", size, size, 0, 0, 1, 32, len(image), resource_id)
    (out / "group100.bin").write_bytes(group)


if __name__ == "__main__":
    main()
