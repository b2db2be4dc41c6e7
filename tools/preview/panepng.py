#!/usr/bin/python3
"""panepng: draws what a terminal pane shows as a PNG, from `tmux capture-pane -e -p -N`.

Used to look at the demo as a person sees it in a real terminal: the pane's text with its
SGR colours is parsed back into cells (the 16 ANSI colours drawn in the VGA palette, the
256-colour palette, and 24-bit colours), and every cell is drawn with the code page 437
glyph that its character stands for (see cellpng.py).

Command line:

  tmux capture-pane -t PANE -e -p -N > pane.txt
  panepng.py pane.txt OUTPUT.png [--scale K] [--cell-height H] [--cols C] [--rows R]
"""

import argparse
import re
import sys

from PIL import Image

import cellpng
from cellpng import textmode

# Unicode glyph -> code page 437 code, for the glyphs the demo draws.
CP437 = textmode.CODE_OF

ANSI16 = cellpng.VGA_PALETTE[:]
# ANSI colour order (red = 1, blue = 4) -> VGA order (blue = 1, red = 4).
ANSI_TO_VGA = [0, 4, 2, 6, 1, 5, 3, 7]


def xterm256(n):
    if n < 8:
        return ANSI16[ANSI_TO_VGA[n]]
    if n < 16:
        return ANSI16[ANSI_TO_VGA[n - 8] + 8]
    if n < 232:
        n -= 16
        levels = [0, 95, 135, 175, 215, 255]
        return (levels[n // 36], levels[(n // 6) % 6], levels[n % 6])
    v = 8 + 10 * (n - 232)
    return (v, v, v)


def apply_sgr(params, state):
    p = [int(x) if x else 0 for x in params.split(";")] if params else [0]
    i = 0
    while i < len(p):
        c = p[i]
        if c == 0:
            state["fg"], state["bg"] = (170, 170, 170), (0, 0, 0)
        elif c in (38, 48) and i + 1 < len(p):
            key = "fg" if c == 38 else "bg"
            if p[i + 1] == 5 and i + 2 < len(p):
                state[key] = xterm256(p[i + 2])
                i += 2
            elif p[i + 1] == 2 and i + 4 < len(p):
                state[key] = tuple(p[i + 2:i + 5])
                i += 4
        elif 30 <= c <= 37:
            state["fg"] = ANSI16[ANSI_TO_VGA[c - 30]]
        elif 90 <= c <= 97:
            state["fg"] = ANSI16[ANSI_TO_VGA[c - 90] + 8]
        elif 40 <= c <= 47:
            state["bg"] = ANSI16[ANSI_TO_VGA[c - 40]]
        elif 100 <= c <= 107:
            state["bg"] = ANSI16[ANSI_TO_VGA[c - 100] + 8]
        elif c == 39:
            state["fg"] = (170, 170, 170)
        elif c == 49:
            state["bg"] = (0, 0, 0)
        i += 1


def parse_pane(text, cols=80, rows=50):
    cells = []
    state = {"fg": (170, 170, 170), "bg": (0, 0, 0)}
    token = re.compile(r"\x1b\[([0-9;]*)m|(.)", re.S)
    for line in text.split("\n")[:rows]:
        row = []
        for m in token.finditer(line):
            if m.group(2) is None:
                apply_sgr(m.group(1), state)
            elif len(row) < cols:
                ch = m.group(2)
                code = CP437.get(ch, ord(ch) if " " <= ch <= "~" else 63)
                row.append((code, state["fg"], state["bg"]))
        while len(row) < cols:
            row.append((32, state["fg"], state["bg"]))
        cells.extend(row)
    while len(cells) < cols * rows:
        cells.append((32, (170, 170, 170), (0, 0, 0)))
    return cells


def render(cells, scale=1, cell_height=8, cols=80, rows=50):
    img = Image.new("RGB", (cols * 8, rows * cell_height))
    px = img.load()
    for i, (code, fg, bg) in enumerate(cells):
        cx, cy = (i % cols) * 8, (i // cols) * cell_height
        mask = cellpng.glyph_mask(code, cell_height).load()
        for y in range(cell_height):
            for x in range(8):
                px[cx + x, cy + y] = fg if mask[x, y] else bg
    if scale != 1:
        img = img.resize((img.width * scale, img.height * scale), Image.NEAREST)
    return img


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("pane")
    ap.add_argument("output")
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--cell-height", type=int, default=8)
    ap.add_argument("--cols", type=int, default=80, help="the pane's width (160 for wide)")
    ap.add_argument("--rows", type=int, default=50)
    a = ap.parse_args()
    with open(a.pane, encoding="utf-8", errors="replace") as f:
        cells = parse_pane(f.read(), a.cols, a.rows)
    render(cells, a.scale, a.cell_height, a.cols, a.rows).save(a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
