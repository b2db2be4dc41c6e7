#!/usr/bin/python3
"""Makes textpics/creds.cpp: the credit captions and the logo, drawn from fonts.

CREDS is 160 columns by 92 rows of codes, row-major (index row * 160 + column), four strips:

  rows  0..19  caption 1   block letters: code 2, rimmed by code 1
  rows 20..39  caption 2
  rows 40..59  caption 3
  rows 60..91  logo        script word: code 6, shaded with 5 and 4, rimmed by code 1

Code 0 is transparent. Every letter pixel (2, 4, 5, 6) has no transparent pixel to its left,
right, above or below: the rim is the letters grown by one pixel in all eight directions,
plus a drop shadow one pixel down and right. The first and last row of every strip stay 0.

Fonts (Debian packages):
  captions  DejaVu Sans Bold                 fonts-dejavu-core
  logo      Z003 Medium Italic (chancery)    fonts-urw-base35

Glyphs are drawn 16 times larger than the strip and box-filtered down, then thresholded at
half coverage, which keeps stroke widths even at this size. Hand touches, if any, go into
HAND_TOUCHES below so that a rerun keeps them.

Usage: tools/pictures/make_creds.py [--png DIR]
  writes textpics/creds.cpp; with --png also DIR/creds-caption1.png ... creds-logo.png,
  each strip stamped over the colours its scene shows it on, four times enlarged.
"""

import argparse
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from ctable import root_argument, write_table

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import textmode  # noqa: E402

CAPTION_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LOGO_FONT = "/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf"

CAPTIONS = ["CODE: C++", "MUSIC: XM", "GFX: CP437"]
LOGO_WORD = "Varnolith"

WIDTH = 160
CAP_HEIGHT = 15  # caption letters on strip rows 2..16
LETTER_GAP = 2  # pixels between the boxes of two caption letters
SPACE = 5  # extra pixels for a space
LOGO_HEIGHT = 27  # logo letters on strip rows 2..28
LOGO_WIDTH = 146
LOGO_STROKE = 1.0  # emboldening of the script, in strip pixels
SS = 16  # supersampling factor

# (strip, row, column, code) set after drawing; none needed so far.
HAND_TOUCHES = []


def _coverage(img, rows, cols):
    """Box-filters a supersampled 0..255 image of rows*SS x cols*SS down to rows x cols."""
    a = np.asarray(img, dtype=np.float64) / 255.0
    return a.reshape(rows, SS, cols, SS).mean(axis=(1, 3))


def caption_glyph(ch):
    """Boolean mask CAP_HEIGHT rows high of one caption character, its ink columns only."""
    probe = ImageFont.truetype(CAPTION_FONT, 100 * SS)
    top, bottom = probe.getbbox("H")[1], probe.getbbox("H")[3]
    size = int(round(100 * SS * CAP_HEIGHT * SS / (bottom - top)))
    font = ImageFont.truetype(CAPTION_FONT, size)
    htop = font.getbbox("H")[1]
    img = Image.new("L", (size * 2, size * 2), 0)
    ImageDraw.Draw(img).text((size // 2, size // 2), ch, font=font, fill=255)
    a = np.asarray(img)[size // 2 + htop:size // 2 + htop + CAP_HEIGHT * SS]
    ink = np.where(a.max(axis=0) > 4)[0]
    a = a[:, ink[0]:ink[-1] + 1]
    cols = (a.shape[1] + SS - 1) // SS
    padded = np.zeros((CAP_HEIGHT * SS, cols * SS), dtype=np.uint8)
    padded[:, :a.shape[1]] = a
    return _coverage(padded, CAP_HEIGHT, cols) >= 0.5


def caption_letters(text):
    """20 x 160 boolean mask of the caption's letters, centred."""
    placed, x = [], 0
    for ch in text:
        if ch == " ":
            x += SPACE
            continue
        g = caption_glyph(ch)
        placed.append((x, g))
        x += g.shape[1] + LETTER_GAP
    width = x - LETTER_GAP
    assert width <= WIDTH - 20, "caption %r is %d pixels wide" % (text, width)
    left = (WIDTH - width - 1) // 2  # the shadow takes one column more on the right
    mask = np.zeros((20, WIDTH), dtype=bool)
    for gx, g in placed:
        mask[2:2 + CAP_HEIGHT, left + gx:left + gx + g.shape[1]] |= g
    return mask


def logo_letters():
    """32 x 160 boolean mask of the logo word, centred."""
    size = 40 * SS
    font = ImageFont.truetype(LOGO_FONT, size)
    stroke = int(round(LOGO_STROKE * SS * 28 / LOGO_HEIGHT))
    box = font.getbbox(LOGO_WORD, stroke_width=stroke)
    img = Image.new("L", (box[2] + 40 * SS, box[3] + 40 * SS), 0)
    ImageDraw.Draw(img).text((20 * SS, 20 * SS), LOGO_WORD, font=font, fill=255,
                             stroke_width=stroke, stroke_fill=255)
    a = np.asarray(img)
    ys, xs = np.where(a.max(axis=1) > 4)[0], np.where(a.max(axis=0) > 4)[0]
    a = Image.fromarray(a[ys[0]:ys[-1] + 1, xs[0]:xs[-1] + 1])
    a = a.resize((LOGO_WIDTH * SS, LOGO_HEIGHT * SS), Image.LANCZOS)
    ink = _coverage(a, LOGO_HEIGHT, LOGO_WIDTH) >= 0.5
    mask = np.zeros((32, WIDTH), dtype=bool)
    left = (WIDTH - LOGO_WIDTH - 1) // 2
    mask[2:2 + LOGO_HEIGHT, left:left + LOGO_WIDTH] = ink
    return mask


def shift(m, dy, dx):
    """m moved by dy rows and dx columns, filled with False."""
    out = np.zeros_like(m)
    h, w = m.shape
    out[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = \
        m[max(-dy, 0):h + min(-dy, 0), max(-dx, 0):w + min(-dx, 0)]
    return out


def rim(letters):
    """The letters grown one pixel in all eight directions, and once more down-right."""
    grown = np.zeros_like(letters)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            grown |= shift(letters, dy, dx)
    return (grown | shift(grown, 1, 1)) & ~letters


def caption_strip(text):
    letters = caption_letters(text)
    s = np.zeros(letters.shape, dtype=np.uint8)
    s[rim(letters)] = 1
    s[letters] = 2
    return s


def logo_strip():
    """Letters white (6), their lower and right edges shaded: 4 on the edge, 5 inside it."""
    letters = logo_letters()
    s = np.zeros(letters.shape, dtype=np.uint8)
    s[rim(letters)] = 1
    s[letters] = 6
    # A pixel whose neighbour below, or below-right, is outside the letter is on the
    # shadow side: dark grey. Where the stroke is thick, light grey one pixel further in.
    outside = ~letters
    edge = letters & (shift(outside, -1, 0) | shift(outside, -1, -1))
    inner = letters & ~edge & (shift(edge, -1, 0) | shift(edge, 0, -1)) & shift(letters, 1, 0)
    s[edge & shift(letters, 1, 0)] = 4  # only where the stroke is two pixels or more
    s[inner] = 5
    # Light edge on the upper-left where the stroke is thick enough to keep white inside.
    return s


def creds():
    strips = [caption_strip(t) for t in CAPTIONS] + [logo_strip()]
    for strip, row, col, code in HAND_TOUCHES:
        strips[strip][row, col] = code
    table = np.concatenate(strips)
    assert table.shape == (92, WIDTH)
    return table


def preview(table, directory):
    """PNG of each strip stamped over the backdrop of its scene, 4x enlarged."""
    vga = textmode.VGA_PALETTE
    colour = {1: vga[0], 2: vga[15], 4: vga[8], 5: vga[7], 6: vga[15]}
    names = ["creds-caption1", "creds-caption2", "creds-caption3", "creds-logo"]
    bands = [(0, 20), (20, 40), (40, 60), (60, 92)]
    for name, (r0, r1) in zip(names, bands):
        band = table[r0:r1]
        h = r1 - r0
        img = np.zeros((h, WIDTH, 3), dtype=np.uint8)
        if name == "creds-logo":
            img[:] = (0, 170, 0)  # the star scenes' green
        else:  # the rotozoomer's black and white squares
            yy, xx = np.mgrid[0:h, 0:WIDTH]
            img[((xx + 14) // 40 + (yy + 7) // 40) % 2 == 0] = (255, 255, 255)
        for code, rgb in colour.items():
            img[band == code] = rgb
        Image.fromarray(img).resize((WIDTH * 4, h * 4), Image.NEAREST).save(
            os.path.join(directory, name + ".png"), optimize=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--png", metavar="DIR", help="also write PNG previews of the strips")
    root_argument(ap)
    a = ap.parse_args()
    table = creds()
    write_table("textpics/creds.cpp", "CREDS", table.tobytes(), "tools/pictures/make_creds.py",
                ["160 x 92 codes, row-major. Captions at rows 0, 20, 40 (DejaVu Sans Bold):",
                 "  " + ", ".join('"%s"' % c for c in CAPTIONS),
                 'Logo at rows 60..91 (Z003 Medium Italic): "%s".' % LOGO_WORD,
                 "0 transparent, 1 rim, 2 caption letter, 6 logo letter, 4 and 5 its shading."],
                root=a.root)
    if a.png:
        preview(table, a.png)


if __name__ == "__main__":
    main()
