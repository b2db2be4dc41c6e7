"""textmode: the text mode's fixed facts for the Python tools.

The 16 VGA colours and code page 437 are read from platform/textmode.cpp, where the
program keeps them, so a preview or a converted picture can never paint a colour the
program does not. The demo's glyph set and its 8 x 8 shapes are the ones platform/raster.h
draws (the shades repeat every 4 columns and 2 rows).

  VGA_PALETTE      16 (r, g, b) tuples, 0 black ... 15 white
  unicode(code)    the character a code page 437 code shows as
  GLYPHS           the demo's glyph codes
  GLYPH_ROWS       code -> 8 row bytes, bit 7 the leftmost pixel
  CODE_OF          Unicode character -> code, for the demo's glyphs
"""

import os
import re

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _source():
    with open(os.path.join(TOP, "platform", "textmode.cpp"), encoding="utf-8") as f:
        return f.read()


def _table(text, name):
    body = re.search(name + r"\[\d*\]\s*=\s*\{(.*?)\};", text, re.S)
    if not body:
        raise RuntimeError("platform/textmode.cpp has no table " + name)
    return body.group(1)


_TEXT = _source()
CP437_UNICODE = [int(h, 16) for h in re.findall(r"0x([0-9A-Fa-f]{4})", _table(_TEXT, "CP437_UNICODE"))]
VGA_PALETTE = [tuple(int(v) for v in t) for t in
               re.findall(r"\{\s*(\d+),\s*(\d+),\s*(\d+)\s*\}", _table(_TEXT, "VGA_PALETTE"))]
assert len(CP437_UNICODE) == 256 and len(VGA_PALETTE) == 16


def unicode(code):
    return chr(CP437_UNICODE[code])


GLYPHS = [32, 176, 177, 178, 219, 220, 221, 222, 223, 254]

GLYPH_ROWS = {
    32: [0x00] * 8,
    176: [0x22, 0x88] * 4,
    177: [0x55, 0xAA] * 4,
    178: [0xDD, 0x77] * 4,
    219: [0xFF] * 8,
    220: [0x00] * 4 + [0xFF] * 4,
    221: [0xF0] * 8,
    222: [0x0F] * 8,
    223: [0xFF] * 4 + [0x00] * 4,
    254: [0x00, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x00, 0x00],
}

CODE_OF = {unicode(code): code for code in GLYPHS}
