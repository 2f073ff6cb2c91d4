#!/usr/bin/env python3
# Writes the client's 16 x 16 application icon (AppIco) as a one-picture .ico file: a dark green
# tile with a white "Z" and a bright green rising chart line. Run it again after changing the art.
import struct
import sys

ART = [
    "kkkkkkkkkkkkkkkk",
    "kddddddddddddddk",
    "kdwwwwwwwwwdddgk",
    "kdwwwwwwwwwddggk",
    "kdddddddwwddgdgk",
    "kddddddwwddgddgk",
    "kdddddwwddgdddgk",
    "kddddwwddgddddgk",
    "kdddwwddgdddddgk",
    "kddwwddgddddddgk",
    "kdwwwwwwwwwdddgk",
    "kdwwwwwwwwwdddgk",
    "kdgdddgdddddddgk",
    "kddgdgdddddddddk",
    "kdddgddddddddddk",
    "kkkkkkkkkkkkkkkk",
]
# B, G, R, A per letter.
PALETTE = {
    "k": (0x10, 0x30, 0x10, 0xFF),
    "d": (0x00, 0x55, 0x00, 0xFF),
    "w": (0xFF, 0xFF, 0xFF, 0xFF),
    "g": (0x00, 0xFF, 0x00, 0xFF),
}


def icon_bytes():
    size = 16
    pixels = b"".join(bytes(PALETTE[c]) for row in reversed(ART) for c in row)  # bottom-up rows
    mask = b"\x00\x00\x00\x00" * size  # every pixel opaque; rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "AppIco.ico", "wb") as f:
        f.write(icon_bytes())
