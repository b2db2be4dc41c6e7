#!/usr/bin/python3
"""cellpng: draws 80 x 50 text-mode cell pictures as PNG files.

Each cell is drawn as an 8 x 8 glyph of the VGA 8 x 8 text font, with the 16 VGA colours:
the attribute byte's low nibble is the foreground, its high nibble the background (bright
backgrounds, never blink). The demo's glyphs (32 space, 176 177 178 shades, 219 full block,
220 lower half, 221 left half, 222 right half, 223 upper half, 254 small square) are drawn
from their code page 437 bit patterns; any other code is drawn from the DejaVu Sans Mono
glyph of the same code page 437 character (good enough to read, not pixel-exact).

Command line:

  cellpng.py INPUT OUTPUT.png [--frame N] [--picture N] [--scale K] [--cell-height H]

INPUT is read by its name and size:
  *.tbf        frames of 8000 bytes (4000 cells of character byte, attribute byte);
               --frame N picks frame N (default 0).
  *.cpp        a generated table of the picture bank (textpics/ansipics.cpp): cells of
               4 bytes (character, 0, attribute, 0); --picture N picks picture 1 or 2
               (default 1).
  other file   a raw cell picture: 8000 bytes (2-byte cells, as one .tbf frame),
               16000 bytes (one picture of 4-byte cells) or 32000 bytes (two pictures
               of 4-byte cells, --picture picks one).
--scale K          enlarges every pixel K times (default 1: a 640 x 400 picture).
--cell-height H    draws each cell 8 wide and H high (default 8, square cells as an
                   80 x 50 console shows them; 16 shows the look of a terminal's cells).

As a module: render_cells(cells, scale=1, cell_height=8) takes 4000 (character,
attribute) pairs, row-major, and gives a PIL image; VGA_PALETTE holds the 16 colours.
"""

import argparse
import os
import re
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import textmode  # noqa: E402

COLS, ROWS = 80, 50

VGA_PALETTE = textmode.VGA_PALETTE
GLYPH_ROWS = textmode.GLYPH_ROWS

_FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
_glyph_cache = {}


def glyph_mask(code, cell_height=8):
    """8 x cell_height image, 255 where the glyph's foreground shows."""
    key = (code, cell_height)
    if key in _glyph_cache:
        return _glyph_cache[key]
    if code in GLYPH_ROWS:
        img = Image.new("L", (8, 8), 0)
        px = img.load()
        for y, bits in enumerate(GLYPH_ROWS[code]):
            for x in range(8):
                if bits & (0x80 >> x):
                    px[x, y] = 255
        if cell_height != 8:
            img = img.resize((8, cell_height), Image.NEAREST)
    else:
        img = Image.new("L", (8, cell_height), 0)
        ch = textmode.unicode(code)
        if os.path.exists(_FONT_PATH):
            font = ImageFont.truetype(_FONT_PATH, cell_height)
            ImageDraw.Draw(img).text((4, cell_height // 2), ch, fill=255, font=font, anchor="mm")
    _glyph_cache[key] = img
    return img


def render_cells(cells, scale=1, cell_height=8):
    """cells: 4000 (character, attribute) pairs, row-major. Returns an RGB image."""
    img = Image.new("RGB", (COLS * 8, ROWS * cell_height))
    for i, (ch, attr) in enumerate(cells):
        x, y = (i % COLS) * 8, (i // COLS) * cell_height
        fg, bg = VGA_PALETTE[attr & 15], VGA_PALETTE[(attr >> 4) & 15]
        img.paste(bg, (x, y, x + 8, y + cell_height))
        img.paste(fg, (x, y), glyph_mask(ch, cell_height))
    if scale != 1:
        img = img.resize((img.width * scale, img.height * scale), Image.NEAREST)
    return img


def read_cpp_bytes(path):
    """The bytes of the one brace-enclosed number list in a generated table source."""
    text = open(path, encoding="ascii").read()
    body = text[text.index("{", text.index("[")) + 1:text.rindex("};")]
    body = re.sub(r"//[^\n]*", "", body)
    return bytes(int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", body))


def cells_from_file(path, frame=0, picture=1):
    if path.endswith(".cpp"):
        data = read_cpp_bytes(path)
    else:
        with open(path, "rb") as f:
            data = f.read()
    if path.endswith(".tbf") or len(data) == 8000:
        if len(data) % 8000:
            sys.exit("%s: %d bytes, not whole 8000-byte frames" % (path, len(data)))
        if not 0 <= frame < len(data) // 8000:
            sys.exit("%s: no frame %d (%d frames)" % (path, frame, len(data) // 8000))
        f = data[frame * 8000:(frame + 1) * 8000]
        return [(f[2 * i], f[2 * i + 1]) for i in range(4000)]
    if len(data) in (16000, 32000):
        if not 1 <= picture <= len(data) // 16000:
            sys.exit("%s: no picture %d" % (path, picture))
        p = data[(picture - 1) * 16000:picture * 16000]
        return [(p[4 * i], p[4 * i + 2]) for i in range(4000)]
    sys.exit("%s: %d bytes is no cell picture size (8000, 16000, 32000)" % (path, len(data)))


def main():
    ap = argparse.ArgumentParser(description="Draw an 80x50 cell picture as a PNG.")
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--frame", type=int, default=0, help="frame of a .tbf file (from 0)")
    ap.add_argument("--picture", type=int, default=1, help="picture 1 or 2 of a picture bank")
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--cell-height", type=int, default=8)
    a = ap.parse_args()
    cells = cells_from_file(a.input, a.frame, a.picture)
    render_cells(cells, a.scale, a.cell_height).save(a.output, optimize=True)


if __name__ == "__main__":
    main()
