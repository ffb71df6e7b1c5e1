#!/usr/bin/env python3
"""Wraps a PNG picture in a Windows icon file (one image; icons may hold PNG data since Vista).

    make_icon.py PICTURE.png OUTPUT.ico
"""
import struct
import sys

png_path, ico_path = sys.argv[1], sys.argv[2]
with open(png_path, "rb") as f:
    png = f.read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{png_path} is not a PNG picture")
width, height = struct.unpack(">II", png[16:24])
if width > 256 or height > 256:
    sys.exit(f"{png_path} is larger than an icon may be ({width} x {height})")
header = struct.pack("<HHH", 0, 1, 1)
# 0 stands for 256 in an icon entry's one-byte sizes.
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
with open(ico_path, "wb") as f:
    f.write(header + entry + png)
