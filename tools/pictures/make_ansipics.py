#!/usr/bin/python3
"""Makes textpics/ansipics.cpp: the two 80 x 50 text-mode pictures of the picture bank.

Picture 1, the title: "VARNOLITH" in large letters shaded from light cyan to blue over a
magenta ground, the group's name "MORVELANDRIX" smaller in red beneath it, and thin dark
lines, circuit fashion, that join the two and run out to the edges. Drawn here as pixel
art on half cells (the 160 x 100 grid) from a font (DejaVu Sans Condensed Bold,
fonts-dejavu-core) and shapes: letters in colour bands with a black rim, drop shadow and
light upper-left edges, so that nearly every cell is an exact glyph.

Picture 2, the closing picture: a grey-toned close-up of a face, with magenta chevrons at
the left and right edges. The face comes from the NASA portrait of astronaut Eileen Collins
(a work of the US government), as shipped by Debian's python3-skimage in
skimage/data/astronaut.png.

Both are drawn as 320 x 200 sample pictures (4 x 4 samples per cell) and turned into cells
by cellconv, which searches glyphs and colour pairs cell by cell. Hand touches go into the
*_TOUCHES tables below, as (column, row, character, attribute), and are kept by reruns.

Usage: tools/pictures/make_ansipics.py [--png DIR] [--source-png DIR]
  writes textpics/ansipics.cpp; --png DIR also draws ansipics-title.png and
  ansipics-face.png through tools/preview/cellpng.py; --source-png DIR writes the
  sample pictures the converter was given.
"""

import argparse
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

import cellconv
from ctable import REPO, root_argument, write_table

W, H = 320, 200  # samples: 4 x 4 per cell
SS = 4  # drawing supersampling

TITLE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"
SMALL_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"
FACE_SOURCE = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"

TITLE_TOUCHES = []
FACE_TOUCHES = []


def vga(i):
    """The sRGB colour of VGA colour i, as 0..255 integers."""
    return tuple(int(round(v * 255)) for v in cellconv.VGA_SRGB[i])


def to_samples(img):
    """An sRGB image of (W*SS, H*SS) box-filtered in linear light to W x H samples."""
    a = cellconv.srgb_to_linear(np.asarray(img.convert("RGB"), dtype=np.float64) / 255.0)
    return a.reshape(H, SS, W, SS, 3).mean(axis=(1, 3))


def text_pixels(text, font_path, cap, width, tracking, stretch=1.0):
    """Boolean mask of text on the 160 x 100 pixel grid (a pixel is 2 x 2 samples, half a
    cell wide and half a cell high): cap pixels high, at its natural width times stretch
    but at most `width` pixels wide.

    Drawn 16 times larger, box-filtered and thresholded at half coverage, so that every
    letter edge falls on a half cell and comes out as a clean half block."""
    k = 16
    probe = ImageFont.truetype(font_path, 200)
    bb = probe.getbbox("H")
    size = int(round(200 * cap * k / (bb[3] - bb[1])))
    font = ImageFont.truetype(font_path, size)
    top = font.getbbox("H")[1]
    img = Image.new("L", (int(font.getlength(text)) + len(text) * tracking * k + size, size * 2))
    d = ImageDraw.Draw(img)
    x = size // 4
    for ch in text:
        d.text((x, size // 2 - top), ch, font=font, fill=255)
        x += font.getlength(ch) + tracking * k
    box = img.getbbox()
    img = img.crop((box[0], size // 2, box[2], size // 2 + cap * k))
    width = min(width, int(round(img.size[0] * stretch / k)))
    img = img.resize((width * k, cap * k), Image.LANCZOS)
    a = np.asarray(img, dtype=np.float64).reshape(cap, k, width, k).mean(axis=(1, 3))
    return a >= 127.5


def grow(mask, n):
    """The mask grown by n pixels in all eight directions."""
    out = mask.copy()
    for _ in range(n):
        g = out.copy()
        g[1:] |= out[:-1]
        g[:-1] |= out[1:]
        g[:, 1:] |= g[:, :-1].copy()
        g[:, :-1] |= g[:, 1:].copy()
        out = g
    return out


def paste_lettering(canvas, mask, px, py, row_colours, shadow, lit=None):
    """Letters on the pixel grid at pixel (px, py): each pixel row of the letters in its
    colour from row_colours, a black rim one pixel wide and a black drop shadow. With lit
    (a colour per row), the letters' left edges take that colour: light from the left."""
    h, w = mask.shape
    pad = shadow + 2
    m = np.zeros((h + 2 * pad, w + 2 * pad), dtype=bool)
    m[pad:pad + h, pad:pad + w] = mask
    rim = grow(m, 1)
    dark = rim.copy()
    dark[shadow:, shadow:] |= rim[:-shadow, :-shadow]
    d = ImageDraw.Draw(canvas)
    p = 2 * SS  # supersampled size of one pixel
    for y, x in zip(*np.nonzero(dark)):
        X, Y = (px - pad + x) * p, (py - pad + y) * p
        colour = row_colours[y - pad] if m[y, x] else (0, 0, 0)
        if lit and m[y, x] and not m[y, x - 1]:
            colour = lit[y - pad]
        d.rectangle([X, Y, X + p - 1, Y + p - 1], fill=colour)


def mixbands(spec):
    """Row colours from (colour index, rows) and (index a, index b, share of b) entries; a
    mixture entry takes two rows, one cell, shown by a shade glyph."""
    rows = []
    for e in spec:
        if len(e) == 2:
            rows += [vga(e[0])] * e[1]
        else:
            a, b = cellconv.VGA_LINEAR[e[0]], cellconv.VGA_LINEAR[e[1]]
            c = cellconv.linear_to_srgb(a + (b - a) * e[2])
            rows += [tuple(int(round(v * 255)) for v in c)] * 2
    return rows


def bands(spec):
    """Row colours from (colour index, rows) pairs; a pair of indices alternates rows."""
    rows = []
    for col, n in spec:
        for i in range(n):
            c = col[i % 2] if isinstance(col, tuple) else col
            rows.append(vga(c))
    return rows


def thick_line(d, pts, colour, width=2):
    """Polyline of `width` samples, corners square, on the supersampled canvas."""
    ws = width * SS
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if x0 == x1 or y0 == y1:
            d.rectangle([min(x0, x1) * SS, min(y0, y1) * SS,
                         max(x0, x1) * SS + ws - 1, max(y0, y1) * SS + ws - 1], fill=colour)
        else:
            d.line([(x0 * SS + ws / 2, y0 * SS + ws / 2), (x1 * SS + ws / 2, y1 * SS + ws / 2)],
                   fill=colour, width=ws)


def node(d, x, y, colour, centre):
    """A node: the cell whose top-left sample is (x, y) in `colour`, a small square of
    `centre` in its middle (the small square glyph fits it exactly)."""
    d.rectangle([x * SS, y * SS, (x + 4) * SS - 1, (y + 4) * SS - 1], fill=colour)
    d.rectangle([(x + 1) * SS, (y + 1) * SS, (x + 3) * SS - 1, (y + 3) * SS - 1], fill=centre)


def title_source():
    img = Image.new("RGB", (W * SS, H * SS))
    d = ImageDraw.Draw(img)
    # The magenta ground: magenta, with a light magenta glow behind the title. The glow's
    # edges step through three quarter mixes, one cell row each, which the shade glyphs
    # show exactly; no line runs along those rows.
    m5 = cellconv.VGA_LINEAR[5]
    m13 = cellconv.VGA_LINEAR[13]
    steps = {4: 0.25, 5: 0.5, 6: 0.75, 44: 0.75, 45: 0.5, 46: 0.25}
    for cell_row in range(50):
        f = steps.get(cell_row, 1.0 if 7 <= cell_row <= 43 else 0.0)
        c = cellconv.linear_to_srgb(m5 + (m13 - m5) * f)
        d.rectangle([0, cell_row * 4 * SS, W * SS, (cell_row + 1) * 4 * SS - 1],
                    fill=tuple(int(round(v * 255)) for v in c))
    line = (0, 0, 0)
    # Connecting lines, circuit fashion, in samples; even coordinates land on half cells.
    # Three rails (above the title, between title and name, at the foot), joined to the
    # lettering by short stems.
    tracks = [
        [(24, 32), (296, 32)], [(56, 32), (56, 42)], [(264, 32), (264, 42)],
        [(8, 108), (312, 108)], [(56, 96), (56, 108)], [(264, 96), (264, 108)],
        [(80, 108), (80, 142)], [(160, 108), (160, 142)], [(240, 108), (240, 142)],
        [(8, 192), (312, 192)],
    ]
    for t in tracks:
        thick_line(d, t, line)
    for cx, cy in [(24, 32), (296, 32), (8, 108), (312, 108), (8, 192), (312, 192),
                   (160, 192)]:
        node(d, cx - cx % 4, cy - cy % 4, line, vga(13))
    # The title: 24 pixel rows (12 cells) from a white top edge through light cyan, cyan
    # and light blue to blue, a cell row of shade-glyph mixture between two bands (the
    # mixtures start on even pixel rows, so each fills whole cells); left edges lit.
    cyan_blue = mixbands([(15, 1), (11, 3), (11, 3, 0.5), (3, 4), (3, 9, 0.5), (9, 4),
                          (9, 1, 0.5), (1, 6)])
    cyan_lit = bands([(15, 4), (11, 10), (9, 10)])
    big = text_pixels("VARNOLITH", TITLE_FONT, 24, 148, tracking=1)
    paste_lettering(img, big, (160 - big.shape[1]) // 2, 22, cyan_blue, shadow=2, lit=cyan_lit)
    # The group's name, red.
    red = mixbands([(12, 6), (12, 4, 0.5), (4, 4)])
    small = text_pixels("MORVELANDRIX", SMALL_FONT, 12, 124, tracking=2)
    paste_lettering(img, small, (160 - small.shape[1]) // 2, 72, red, shadow=1)
    return to_samples(img)


FACE_TONE = {"blur": 0.8, "low": 0.03, "high": 0.985, "gamma": 1.3, "sharpen": 0.7}


def face_tone(grey):
    """Levels, gamma and a mild unsharp mask for the grey photograph (values 0..1)."""
    t = FACE_TONE
    g = ndimage.gaussian_filter(grey, t["blur"])
    lo, hi = np.quantile(g, t["low"]), np.quantile(g, t["high"])
    g = np.clip((g - lo) / (hi - lo), 0, 1) ** t["gamma"]
    g = g + t["sharpen"] * (g - ndimage.gaussian_filter(g, 3.0))
    return np.clip(g, 0, 1)


def face_source():
    photo = Image.open(FACE_SOURCE).convert("RGB")
    box = (110, 44, 346, 191.5)  # the head, 1.6 : 1
    crop = photo.crop(box).resize((W, H), Image.LANCZOS)
    a = np.asarray(crop, dtype=np.float64) / 255.0
    grey = 0.299 * a[..., 0] + 0.587 * a[..., 1] + 0.114 * a[..., 2]
    grey = face_tone(grey)
    # Darken the backdrop towards the edges: an elliptical vignette centred on the face.
    yy, xx = np.mgrid[0:H, 0:W]
    cx = (228 - box[0]) * W / (box[2] - box[0])
    cy = (108 - box[1]) * H / (box[3] - box[1])
    r = np.sqrt(((xx - cx) / 150.0) ** 2 + ((yy - cy) / 170.0) ** 2)
    grey = grey * np.clip(1.35 - 0.9 * r, 0.25, 1.0)
    lin = cellconv.srgb_to_linear(np.clip(grey, 0, 1))[..., None].repeat(3, axis=2)
    # Magenta chevrons at both edges, pointing at the face, on black: from the edge in,
    # dark magenta, magenta, light magenta, each band 12 samples wide, with a black
    # margin between the last one and the photograph.
    layer = Image.new("RGB", (W * SS, H * SS), (0, 0, 0))
    alpha = Image.new("L", (W * SS, H * SS), 0)
    dl, da = ImageDraw.Draw(layer), ImageDraw.Draw(alpha)
    dark = tuple(int(round(v * 255)) for v in cellconv.linear_to_srgb(cellconv.VGA_LINEAR[5] / 2))
    depth = 34  # how far the point of a chevron reaches in, beyond its ends

    def chevron(x0, x1):  # the band between x0 and x1 at the top and bottom edges
        return [(x0, -4), (x1, -4), (x1 + depth, 100), (x1, 204), (x0, 204), (x0 + depth, 100)]

    for side in (0, 1):
        bands_in = [(4, 16, dark), (20, 32, vga(5)), (36, 48, vga(13))]
        ground = [(-4, -4), (52, -4), (52 + depth, 100), (52, 204), (-4, 204)]
        for pts, colour in [(ground, (0, 0, 0))] + [(chevron(a, b), c) for a, b, c in bands_in]:
            if side:
                pts = [(W - px, py) for px, py in pts]
            pts = [(px * SS, py * SS) for px, py in pts]
            dl.polygon(pts, fill=colour)
            da.polygon(pts, fill=255)
    m = to_samples(layer)
    al = np.asarray(alpha, dtype=np.float64).reshape(H, SS, W, SS).mean(axis=(1, 3))[..., None]
    al = al / 255.0
    return lin * (1 - al) + m * al


def title_palette(x, y):
    """Cyan, blue, red and magenta; within the glow no mid magenta, so that a corner of
    the black rim stays black or light magenta instead of a blend of the two."""
    del x
    if 8 <= y <= 42:
        return [0, 1, 3, 4, 9, 11, 12, 13, 15], [0, 1, 3, 4]
    return [0, 1, 3, 4, 5, 9, 11, 12, 13, 15], [0, 1, 3, 4, 5]


def bank(diffusion_title=0.0, diffusion_face=0.3):
    title = cellconv.convert(title_source(), palette_of=title_palette, diffusion=diffusion_title,
                             shade_penalty=30.0, mean_weight=0.3, power=1,
                             fixed={(x, y): (c, a) for x, y, c, a in TITLE_TOUCHES})
    face = cellconv.convert(face_source(), diffusion=diffusion_face, power=1.5,
                            default=([0, 5, 7, 8, 13, 15], [0, 5, 7]),
                            fixed={(x, y): (c, a) for x, y, c, a in FACE_TOUCHES})
    return title, face


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--png", metavar="DIR")
    ap.add_argument("--source-png", metavar="DIR")
    root_argument(ap)
    a = ap.parse_args()
    if a.source_png:
        for name, src in (("title", title_source()), ("face", face_source())):
            rgb = (cellconv.linear_to_srgb(src) * 255 + 0.5).astype(np.uint8)
            Image.fromarray(rgb).resize((W * 2, H * 2), Image.NEAREST).save(
                os.path.join(a.source_png, "source-%s.png" % name))
    title, face = bank()
    data = cellconv.cells_to_bytes(title) + cellconv.cells_to_bytes(face)
    write_table("textpics/ansipics.cpp", "ANSIPICS", data, "tools/pictures/make_ansipics.py",
                ["Two 80 x 50 pictures of 4-byte cells (character, 0, attribute, 0), row-major:",
                 "picture 1 (bytes 0..15999) the title, picture 2 (bytes 16000..31999) the face,",
                 "from the NASA portrait of an astronaut (US government work) in python3-skimage."],
                root=a.root)
    if a.png:
        sys.path.insert(0, os.path.join(REPO, "tools", "preview"))
        import cellpng
        cellpng.render_cells(title).save(os.path.join(a.png, "ansipics-title.png"), optimize=True)
        cellpng.render_cells(face).save(os.path.join(a.png, "ansipics-face.png"), optimize=True)


if __name__ == "__main__":
    main()
