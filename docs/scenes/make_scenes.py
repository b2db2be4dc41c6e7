#!/usr/bin/python3
"""make_scenes: the scene table and contact sheet of a capture.

  make_scenes.py CAPTURE_DIR OUT_DIR

Reads CAPTURE_DIR/timeline.tsv and frames.tbf (written by `demotext --capture`), prints
the scene table (markdown) on stdout, and writes into OUT_DIR one PNG per scene
(scene-NN.png, 640 x 400, one 8 x 8 glyph per cell: the frame halfway through a drawing
scene, or for a scene that draws nothing the frame it leaves on the screen) and
contact-sheet.png with all 27 at half size.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "preview"))
from cellpng import render_cells  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

FRAME_BYTES = 8000
# Where in a drawing scene its picture is taken (halfway, unless that misses the point).
PICK = {17: 0.1, 23: 0.2}
SHAPES = {1: "wait", 3: "wait", 5: "wait", 10: "wait", 25: "wait", 27: "wait",
          2: "counted", 4: "counted", 9: "counted", 11: "counted", 13: "counted",
          15: "counted", 24: "counted", 26: "counted"}
WHAT = {
    1: "colour 5 while the music starts", 2: "title picture closes in",
    3: "title picture holds", 4: "title picture withdraws", 5: "five corner cells stay",
    6: "line tunnel", 7: "line tunnel, no new rings", 8: "stars and logo pulse",
    9: "wave covers the stars", 10: "colour 5 (no key test)", 11: "wave uncovers the plasma",
    12: "plasma", 13: "ball cloud flies in", 14: "ball cloud turns", 15: "ball cloud nears",
    16: "ball cloud on blue", 17: "ball cloud falls away", 18: "rotozoomer",
    19: "credit strip 1 rises", 20: "credit strip 2 rises", 21: "credit strip 3 rises",
    22: "credits wobble", 23: "credits slide down", 24: "closing picture closes in",
    25: "closing picture holds", 26: "closing picture withdraws to black",
    27: "black until row 16, then the end"}


def main():
    cap, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rows = []
    with open(os.path.join(cap, "timeline.tsv")) as f:
        next(f)
        for line in f:
            c = line.split("\t")
            rows.append((int(c[0]), int(c[1]), int(c[6]), int(c[7]), int(c[8])))
    tbf = open(os.path.join(cap, "frames.tbf"), "rb").read()
    # The music ran floor(ms x 44.1) frames until the end: that gives back the end's ms.
    wav_frames = (os.path.getsize(os.path.join(cap, "music.wav")) - 44) // 4
    end_ms = -(-wav_frames * 1000 // 44100)

    frames_of = {s: [r for r in rows if r[4] == s] for s in range(28)}
    # A drawing scene starts with its first frame; a wait starts right after the frame
    # before it. Each scene lasts until the next one starts.
    start, shown, last = {}, {}, frames_of[0][-1]
    for s in range(1, 28):
        fr = frames_of[s]
        start[s] = fr[0][1] if fr else last[1]
        shown[s] = fr[int(len(fr) * PICK.get(s, 0.5))] if fr else last
        if fr:
            last = fr[-1]
    start[28] = end_ms

    print("| scene | shape | what is seen | first frame | frames | starts at (s) | lasts (s) |"
          " music at start |")
    print("|---:|---|---|---:|---:|---:|---:|---:|")
    tiles = []
    for s in range(1, 28):
        fr = frames_of[s]
        print("| %d | %s | %s | %s | %d | %.3f | %.3f | %s |" % (
            s, SHAPES.get(s, "sync"), WHAT[s], str(fr[0][0]) if fr else "-", len(fr),
            start[s] / 1000, (start[s + 1] - start[s]) / 1000,
            "%d / %d" % (fr[0][2], fr[0][3]) if fr else "-"))
        pick = shown[s]
        cells = tbf[pick[0] * FRAME_BYTES:(pick[0] + 1) * FRAME_BYTES]
        img = render_cells([(cells[2 * i], cells[2 * i + 1]) for i in range(4000)])
        # 16 colours at most: a palette image keeps them exactly and packs small.
        img.convert("P", palette=Image.ADAPTIVE, colors=16).save(
            os.path.join(out, "scene-%02d.png" % s), optimize=True)
        tiles.append((s, img.resize((320, 200), Image.BOX)))
    print()
    print("%d frames, %.3f s in all." % (len(rows), end_ms / 1000))

    cols, pad, label = 5, 6, 16
    w, h = 320 + pad, 200 + pad + label
    sheet = Image.new("RGB", (cols * w + pad, ((len(tiles) + cols - 1) // cols) * h + pad), (24, 24, 24))
    draw = ImageDraw.Draw(sheet)
    for k, (s, img) in enumerate(tiles):
        x, y = pad + (k % cols) * w, pad + (k // cols) * h
        draw.text((x, y), "%d  %s" % (s, WHAT[s]), fill=(220, 220, 220))
        sheet.paste(img, (x, y + label))
    sheet.convert("P", palette=Image.ADAPTIVE, colors=256).save(
        os.path.join(out, "contact-sheet.png"), optimize=True)


if __name__ == "__main__":
    main()
