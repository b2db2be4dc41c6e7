#!/usr/bin/python3
"""Makes textpics/rotopic.cpp: the rotozoomer's texture.

ROTOPIC is 64 x 64 bytes, row-major (index v * 64 + u): a two-by-two checkerboard of
32 x 32 squares, 1 where (u < 32) equals (v < 32), so the top-left and bottom-right
quarters are 1 and the other two are 0.

Usage: tools/pictures/make_rotopic.py [--root DIR]   (writes the file in place)
"""

import argparse

from ctable import root_argument, write_table


def rotopic():
    return bytes(1 if (u < 32) == (v < 32) else 0 for v in range(64) for u in range(64))


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root_argument(ap)
    a = ap.parse_args()
    write_table("textpics/rotopic.cpp", "ROTOPIC", rotopic(), "tools/pictures/make_rotopic.py",
                ["64 x 64 checkerboard of 32 x 32 squares; 1 in the top-left and",
                 "bottom-right quarters, 0 elsewhere. Row-major, index v * 64 + u."], root=a.root)
