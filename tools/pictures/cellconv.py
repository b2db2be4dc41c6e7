"""cellconv: converts a source picture into 80 x 50 text-mode cells.

Every cell is chosen by search, not by thresholds: for each cell the converter tries every
glyph of the demo's set (32, 176, 177, 178, 219, 220, 221, 222, 223, 254) with every
foreground (0..15) and background (0..7) that the caller allows, draws the candidate, and
keeps the one with the least error against the source.

How a candidate is compared: a cell is seen as 4 x 4 samples (each 2 x 2 pixels of the
8 x 8 glyph). At that size the half blocks and the small square keep their shapes, and the
shade glyphs become even mixtures (25, 50, 75 % foreground), which is how they read from
viewing distance. Candidate samples are mixed in linear light and compared in CIELAB:

    error = sum over the 16 samples of |lab(source) - lab(candidate)|^p
          + mean_weight * 16 * |lab(mean source) - lab(mean candidate)|^p

with p = 2 for photographs and 1 for hard-edged artwork (see convert).

The second term keeps the tone of the whole cell right where no glyph fits its detail.
The error left by each choice (in linear light, the cell's mean) is spread onto the cells
not yet chosen, Floyd-Steinberg fashion, scaled by `diffusion` (0 turns it off): smooth
gradients come out as mixed glyphs instead of bands.

The source is a float array of 200 x 320 x 3 linear-light RGB values in 0..1 (4 x 4 samples
for each of the 80 x 50 cells). Optional per-cell palettes let a region keep to its
colours (the face in greys, for example).
"""

import os
import sys

import numpy as np
from skimage import color as skcolor

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import textmode  # noqa: E402

GLYPHS = textmode.GLYPHS
VGA_SRGB = np.array(textmode.VGA_PALETTE, dtype=np.float64) / 255.0

MEAN_WEIGHT = 1.0
COLS, ROWS, SUB = 80, 50, 4


def srgb_to_linear(c):
    c = np.asarray(c, dtype=np.float64)
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(c):
    c = np.clip(np.asarray(c, dtype=np.float64), 0.0, 1.0)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)


def lab(linear_rgb):
    """CIELAB of linear RGB values, any leading shape, last axis 3."""
    srgb = linear_to_srgb(linear_rgb)
    shape = srgb.shape
    return skcolor.rgb2lab(srgb.reshape(-1, 1, 3)).reshape(shape)


VGA_LINEAR = srgb_to_linear(VGA_SRGB)


def glyph_coverage():
    """Foreground share of each of the 4 x 4 samples (2 x 2 pixels each) of each glyph: [10, 16]."""
    cov = {}
    for code in GLYPHS:
        rows = textmode.GLYPH_ROWS[code]
        pixels = np.array([[(r >> (7 - x)) & 1 for x in range(8)] for r in rows], dtype=np.float64)
        cov[code] = pixels.reshape(4, 2, 4, 2).mean(axis=(1, 3))
    return np.array([cov[g].reshape(16) for g in GLYPHS])


class Candidates:
    """Every distinct (glyph, foreground, background) cell for a palette, drawn."""

    def __init__(self, fgs, bgs):
        cov = glyph_coverage()
        keys, seen = [], set()
        for bg in sorted(bgs):
            for gi, g in enumerate(GLYPHS):
                for fg in sorted(fgs):
                    if fg == bg and g != 32:
                        continue
                    if np.all((cov[gi] == 0) | (cov[gi] == 1)):
                        # Solid samples only: cells that look the same are one candidate
                        # (space on background 1 and the full block in 1, for example).
                        sig = tuple(int(fg if c else bg) for c in cov[gi])
                    else:
                        sig = (g, fg, bg)
                    if sig in seen:
                        continue
                    seen.add(sig)
                    keys.append((g, fg, bg, gi))
        self.keys = keys
        m = np.array([cov[k[3]] for k in keys])[:, :, None]  # [N, 16, 1]
        fg = VGA_LINEAR[[k[1] for k in keys]][:, None, :]
        bg = VGA_LINEAR[[k[2] for k in keys]][:, None, :]
        self.linear = m * fg + (1 - m) * bg  # [N, 16, 3]
        self.lab = lab(self.linear)
        self.mean_linear = self.linear.mean(axis=1)  # [N, 3]
        self.mean_lab = lab(self.mean_linear)
        self.is_shade = np.array([k[0] in (176, 177, 178) for k in keys])


def convert(source, palette_of=None, diffusion=0.5, default=(range(16), range(8)), fixed=None,
            shade_penalty=0.0, mean_weight=MEAN_WEIGHT, power=2):
    """Converts source [200, 320, 3] (linear RGB) into 4000 (character, attribute) pairs.

    palette_of(x, y) -> (foregrounds, backgrounds) allowed for cell (x, y), or None for
    `default`. fixed maps (x, y) to a (character, attribute) pair set by hand.
    shade_penalty is added to the error of the three shade glyphs, so that where a solid
    or half-block cell comes close, the crisper one wins (hard-edged artwork).
    mean_weight scales the whole-cell tone term (see above); hard-edged artwork wants less.
    power: the error sums colour distances raised to this power. 2 (squares) suits
    photographs, where a blend is the better guess; 1 suits hard-edged artwork, where a
    half block that gets most samples exactly right beats a blend that gets none.
    """
    src = np.array(source, dtype=np.float64)
    assert src.shape == (ROWS * SUB, COLS * SUB, 3)
    cache = {}
    cells = [None] * (COLS * ROWS)
    fs = [(1, 0, 7 / 16), (-1, 1, 3 / 16), (0, 1, 5 / 16), (1, 1, 1 / 16)]
    for y in range(ROWS):
        for x in range(COLS):
            if fixed and (x, y) in fixed:
                cells[y * COLS + x] = fixed[(x, y)]
                continue
            pal = (palette_of(x, y) if palette_of else None) or default
            key = (tuple(pal[0]), tuple(pal[1]))
            if key not in cache:
                cache[key] = Candidates(*key)
            cand = cache[key]
            block = np.clip(src[y * SUB:(y + 1) * SUB, x * SUB:(x + 1) * SUB], 0, 1)
            block = block.reshape(16, 3)
            want = lab(block)
            want_mean = lab(block.mean(axis=0))
            dist = np.sqrt(((cand.lab - want[None]) ** 2).sum(axis=2))
            dmean = np.sqrt(((cand.mean_lab - want_mean[None]) ** 2).sum(axis=1))
            err = (dist ** power).sum(axis=1) + mean_weight * 16 * dmean ** power
            err = err + shade_penalty * cand.is_shade
            best = int(np.argmin(err))
            g, fg, bg, _ = cand.keys[best]
            cells[y * COLS + x] = (g, bg * 16 + fg)
            if diffusion:
                e = (src[y * SUB:(y + 1) * SUB, x * SUB:(x + 1) * SUB].reshape(16, 3).mean(0)
                     - cand.mean_linear[best]) * diffusion
                for dx, dy, w in fs:
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < COLS and ny < ROWS:
                        src[ny * SUB:(ny + 1) * SUB, nx * SUB:(nx + 1) * SUB] += e * w
    return cells


def cells_to_bytes(cells):
    """4000 (character, attribute) pairs as 16000 bytes of console records."""
    out = bytearray()
    for ch, attr in cells:
        assert ch in GLYPHS and 0 <= attr < 128
        out += bytes((ch, 0, attr, 0))
    return bytes(out)
