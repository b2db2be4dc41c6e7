#!/usr/bin/python3
"""Draws the levels of channels 2 and 3 over the song, for docs/soundtrack.md.

Input: the trace the soundtrack test writes when MORV_SOUNDTRACK_TRACE names a file: one
line per 24 ms frame, "ms order row BOPBAR(2) BOPBAR(3)". Output: a PNG with the two
levels (0 to 1) over time, the orders marked, and a zoom on two bars of order 4 where the
stars and the logo pulse. Needs matplotlib (Debian: python3-matplotlib).
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def main(trace, out):
    ms, order, row, ch2, ch3 = [], [], [], [], []
    with open(trace) as f:
        for line in f:
            a = line.split()
            ms.append(int(a[0]) / 1000.0)
            order.append(int(a[1]))
            row.append(int(a[2]))
            ch2.append(int(a[3]) / 16.0)
            ch3.append(int(a[4]) / 16.0)
    last = max(i for i, o in enumerate(order) if o == max(order))
    fig, (top, zoom) = plt.subplots(2, 1, figsize=(14, 6.5), gridspec_kw={"height_ratios": [3, 2]})
    for ax, lo, hi in ((top, 0, last + 1), (zoom, None, None)):
        if lo is None:
            idx = [i for i, (o, r) in enumerate(zip(order, row)) if o == 4 and r < 32]
            lo, hi = idx[0], idx[-1] + 1
        t = ms[lo:hi]
        ax.plot(t, ch3[lo:hi], lw=0.6, color="tab:blue", label="channel 3 (kick: stars)")
        ax.plot(t, ch2[lo:hi], lw=0.6, color="tab:red", label="channel 2 (snare: logo)")
        for y in (0.25, 0.75):
            ax.axhline(y, color="grey", lw=0.5, ls="--")
        ax.set_ylim(0, 1.05)
        ax.set_xlim(t[0], t[-1])
        ax.set_ylabel("level")
    seen = set()
    for i, o in enumerate(order[: last + 1]):
        if o not in seen:
            seen.add(o)
            top.axvline(ms[i], color="black", lw=0.3)
            top.text(ms[i] + 0.3, 1.0, str(o), fontsize=7, va="top")
    top.axvspan(ms[order.index(4)], ms[order.index(8)], color="gold", alpha=0.15)
    top.set_title("varnolith.xm: levels of channels 2 and 3 (BOPBAR / 16), orders marked; "
                  "stars and logo in the shaded span")
    top.legend(loc="lower right", fontsize=8)
    zoom.set_title("order 4, rows 0-31: a hit on every beat (kick) and on beats 2 and 4 (snare)",
                   fontsize=9)
    zoom.set_xlabel("seconds from the start of playback")
    fig.tight_layout()
    fig.savefig(out, dpi=90)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
