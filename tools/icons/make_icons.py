#!/usr/bin/python3
"""make_icons: the program's icons, drawn from the title picture of the picture bank.

Reads picture 1 of textpics/ansipics.cpp (the title), draws it with tools/preview/cellpng.py
as an 80 x 50 console shows it (640 x 400, square cells). The large icons show the whole
picture on its magenta, the small ones (where the lettering would be a blur) the first
letter of the name, the big "V". Writes NxN/apps/varnolith.png for every size of SIZES
under the folder given (default: packaging/icons of the repository, which the build installs
into the hicolor theme). Rerunning it gives the same bytes again.

Usage: tools/icons/make_icons.py [--out DIR]
Needs python3-pil (tools/debian-packages.txt).
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tools", "preview"))

import cellpng  # noqa: E402
from PIL import Image  # noqa: E402

SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
BIG = 128  # from this size up the whole title, below it the first letter
MAGENTA = cellpng.VGA_PALETTE[13]
# The first letter in the 640 x 400 drawing: a square around the "V", and the corner of
# it where the "A" reaches in, painted over with the background.
V_SQUARE = (0, 80, 120, 200)
A_PARTS = [(104, 80, 120, 128), (96, 128, 120, 200)]


def whole_title(drawing):
    """The drawing in the middle of a square of the background colour."""
    side = drawing.width
    square = Image.new("RGB", (side, side), MAGENTA)
    square.paste(drawing, (0, (side - drawing.height) // 2))
    return square


def first_letter(drawing):
    v = drawing.copy()
    for box in A_PARTS:
        v.paste(MAGENTA, box)
    return v.crop(V_SQUARE)


def scaled(img, size):
    if img.width == size:
        return img
    if img.width % size == 0 or size % img.width == 0:
        return img.resize((size, size), Image.NEAREST if size > img.width else Image.BOX)
    return img.resize((size, size), Image.LANCZOS)


def title_cells():
    return cellpng.cells_from_file(os.path.join(TOP, "textpics", "ansipics.cpp"), picture=1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(TOP, "packaging", "icons"))
    a = ap.parse_args()
    drawing = cellpng.render_cells(title_cells()).convert("RGB")
    for size in SIZES:
        source = whole_title(drawing) if size >= BIG else first_letter(drawing)
        folder = os.path.join(a.out, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        scaled(source, size).save(os.path.join(folder, "varnolith.png"), optimize=True)


if __name__ == "__main__":
    main()
