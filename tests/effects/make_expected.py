#!/usr/bin/env python3
"""Draws the expected pictures of the effect tests, independently of the C++ code.

Each effect is written out again from its definition. Extended (64-bit significand)
arithmetic is emulated exactly with fractions: every operation is done exactly and then
rounded to 64 significant bits, and a value stored as a double is rounded to 53.
The sine tables use Python's double sin and cos, as the program's do.

Writes expected/<name>.txt: 100 lines of 160 hex digits, one per pixel.
Usage: make_expected.py [output folder]
"""
import math
import os
import sys
from fractions import Fraction as F

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "expected")


def rnd(v, bits):
    """v rounded to the nearest value with `bits` significant bits, ties to even."""
    v = F(v)
    if v == 0:
        return v
    sign = -1 if v < 0 else 1
    a = abs(v)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    while F(2) ** e > a:
        e -= 1
    while F(2) ** (e + 1) <= a:
        e += 1
    scale = F(2) ** (bits - 1 - e)
    return sign * F(round(a * scale)) / scale  # round() on a Fraction: ties to even


def X(v):  # an extended-precision result
    return rnd(v, 64)


def D(v):  # stored as a double
    return rnd(rnd(v, 64), 53)


def ROUND(v):
    return round(v)  # ties to even


# Sine tables.
SN = [0] * 2881
CO = [0] * 2881
r = 0.0
for k in range(2048):
    SN[k] = ROUND(F(math.sin(r)) * 511)
    CO[k] = ROUND(F(math.cos(r)) * 511)
    r = float(D(F(r) + F(6.283 / 1024)))


def blank(c):
    return [c] * 16000


def putpixel(buf, x, y, c):
    x &= 0xFFFF
    y &= 0xFFFF
    if x < 160 and y < 100:
        buf[y * 160 + x] = c & 0xFF


def drawline(buf, x1, y1, x2, y2, c):
    # One walk along the driving axis a, x when |dx| > |dy|, else y; b is the other.
    drive_x = abs(x1 - x2) > abs(y1 - y2)
    a1, b1, a2, b2 = (x1, y1, x2, y2) if drive_x else (y1, x1, y2, x2)

    def plot(a, b):
        if drive_x:
            putpixel(buf, a, b, c)
        else:
            putpixel(buf, b, a, c)

    da, db = abs(a1 - a2), abs(b1 - b2)
    e, inc1, inc2 = 2 * db - da, 2 * db, 2 * (db - da)
    if a1 > a2:
        a, b, end, step = a2, b2, a1, -1 if b2 > b1 else 1
    else:
        a, b, end, step = a1, b1, a2, -1 if b1 > b2 else 1
    plot(a, b)
    while a < end:
        a += 1
        if e < 0:
            e += inc1
        else:
            b += step
            e += inc2
        for pa, pb in ((a, b), (a + 1, b + 1), (a + 1, b), (a, b + 1)):
            plot(pa, pb)


# Star.
NX = [1, 1, -1, -1, 1, 1, -1, -1, 0, 0, 4, -4, 0, 0]
NY = [1, -1, -1, 1, 1, -1, -1, 1, 4, -4, 0, 0, 0, 0]
NZ = [1, 1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 0, 4, -4]
EDGES = [(0, 1), (1, 2), (2, 3), (3, 0), (4, 5), (5, 6), (6, 7), (7, 4), (0, 4), (1, 5), (2, 6),
         (3, 7), (8, 3), (8, 0), (8, 7), (8, 4), (9, 2), (9, 1), (9, 6), (9, 5), (10, 0), (10, 1),
         (10, 4), (10, 5), (11, 2), (11, 3), (11, 6), (11, 7), (12, 0), (12, 1), (12, 2), (12, 3),
         (13, 4), (13, 5), (13, 6), (13, 7)]


def star(buf, counters, colour, cx, cy, d):
    _, c2, c3, c4 = counters
    s1, c1 = D(F(SN[c3]) / 511), D(F(CO[c3]) / 511)
    s2, cc2 = D(F(SN[c4]) / 511), D(F(CO[c4]) / 511)
    s3, cc3 = D(F(SN[c2]) / 511), D(F(CO[c2]) / 511)
    pts = []
    for x, y, z in zip(NX, NY, NZ):
        y1 = D(X(X(y * c1) - X(z * s1)))
        z1 = D(X(X(y * s1) + X(z * c1)))
        x2 = D(X(X(x * cc2) - X(z1 * s2)))
        z2 = D(X(X(x * s2) + X(z1 * cc2)))
        x3 = D(X(X(x2 * cc3) - X(y1 * s3)))
        y3 = D(X(X(x2 * s3) + X(y1 * cc3)))
        q = X(z2 + d)
        pts.append(None if q == 0 else
                   (cx + ROUND(X(X(128 * x3) / q)), cy + ROUND(X(X(128 * y3) / q))))
    for a, b in EDGES:
        if pts[a] and pts[b]:
            drawline(buf, pts[a][0], pts[a][1], pts[b][0], pts[b][1], colour)


# Ball cloud (first call after its set-up, so the order starts as the identity).
BALLO = """
0000011111100000 0001111111111000 0011113332111100 0111444443321110 0114444322222110
1114432222222111 1134422222222211 1134322222222311 1134222222222311 1123222222223311
1113222222234111 0112222222343110 0111222233331110 0011112222111100 0001111111111000
0000011111100000""".split()
COLTAB = [0, 0, 5, 13, 15, 0, 0, 0]


def balls(buf, counters, cx, cy, d):
    c1, c2, _, c4 = counters
    sp, cp = D(F(SN[c2]) / 511), D(F(CO[c2]) / 511)
    sq, cq = D(F(SN[c4]) / 511), D(F(CO[c4]) / 511)
    sr, cr = D(F(SN[c1]) / 511), D(F(CO[c1]) / 511)
    m11 = X(cq * cr)
    m12 = D(X(X(X(sp * sq) * cr) + X(cp * sr)))
    m13 = D(X(X(X(cp * sq) * cr) - X(sp * sr)))
    m21 = D(X(cq * sr))
    m22 = D(X(X(X(sp * sq) * sr) - X(cp * cr)))
    m23 = D(X(X(X(cp * sq) * sr) + X(sp * cr)))
    m31, m32, m33 = sq, D(X(sp * cq)), D(X(cp * cq))
    entries = []
    for e in range(512):
        g = e if e < 256 else 767 - e
        x, y, z = 2 * (g % 8) - 7, 2 * (g // 8 % 8) - 7, 2 * (g // 64) - 7
        rx = D(X(128 * X(X(X(x * m11) - X(y * m12)) - X(z * m13))))
        ry = D(X(128 * X(X(X(x * m21) - X(y * m22)) - X(z * m23))))
        rz = D(X(X(X(x * m31) + X(y * m32)) + X(z * m33)))
        div = X(rz + d)
        entries.append((ROUND(X(-256 * rz)), cx + ROUND(X(rx / div)), cy + ROUND(X(ry / div))))
    for e in sorted(range(512), key=lambda e: entries[e][0]):  # stable
        _, bx, by = entries[e]
        for v in range(16):
            for u in range(16):
                s = int(BALLO[v][u])
                if s:
                    putpixel(buf, bx + u - 7, by + v - 7, COLTAB[s])


# Tunnel: the state as its own data, stepped call by call.
def tunnel(buf_for_last, calls, counter3):
    mx, my, mz = [0] * 257, [0] * 257, [0] * 128
    a = b = 0
    for z in range(8):
        for j in range(16):
            k = 16 * z + j
            mz[k] = 128 - 16 * z
            mx[128 + k], my[128 + k] = 2 * SN[a], 2 * SN[b]
        a, b = a + 3, b + 4
    buf = None
    for call in range(calls):
        c3 = counter3(call)
        buf = blank(5)
        sa, sb = SN[a], SN[b]
        sx, sy = [0] * 128, [0] * 128
        for k in range(128):
            sx[k] = 79 + ROUND(F(4 * mx[k] - 8 * mx[254], mz[k] + 11))
            sy[k] = 49 + ROUND(F(4 * my[k] - 8 * my[254], mz[k] + 11))
            mz[k] = (mz[k] - 2) & 127
            if mz[k] == 126:
                t = c3 + 64 * (k & 15)
                mx[k], my[k] = 2 * sa + SN[t], 2 * sb + CO[t]
            mx[256 - k], my[256 - k] = mx[254 - k], my[254 - k]
        mx[128], my[128] = sa, sb
        for r_ in range(8):
            for j in range(16):
                p, q = 16 * r_ + j, 16 * r_ + (j + 3) % 16
                drawline(buf, sx[p], sy[p], sx[q], sy[q], 15)
        a, b = a + 4, b + 3
    return buf


PALLI = [0, 1, 1, 1, 9, 9, 9, 3, 3, 3, 11, 11, 11, 15, 15, 15, 15, 15, 11, 11, 11, 3, 3, 3, 9, 9,
         9, 1, 1, 1, 0, 0, 0, 4, 4, 4, 12, 12, 12, 7, 7, 7, 14, 14, 14, 15, 15, 15, 15, 15, 14, 14,
         14, 7, 7, 7, 12, 12, 12, 4, 4, 4, 0, 0]


def plasma(counters):
    _, c2, c3, c4 = counters
    c34 = (c3 + c4) % 1024
    buf = blank(0)
    for y in range(100):
        for x in range(80):
            s = (SN[(3 * y + 1536 - c34 + SN[4 * x + c2]) % 1024] + SN[(y + c2 + SN[3 * y] + 512) % 1024]
                 + SN[(8 * x + 1024 - c34) % 1024] + CO[(4 * x + c4 + SN[3 * y] + 512) % 1024])
            buf[y * 160 + 2 * x] = buf[y * 160 + 2 * x + 1] = PALLI[(s // 8) % 64]
    return buf


def rotozoom(counters):
    _, c2, c3, c4 = counters
    tdiv = lambda n, q: int(n / q) if abs(n) < 2 ** 50 else None  # exact for these sizes
    d = tdiv(SN[c2] + 512, 4)
    q = SN[c4] + 640
    sa, ca = SN[c3], CO[c3]
    buf = blank(0)
    for y in range(100):
        for x in range(160):
            u = (tdiv(ca * x - sa * y, q) - d) % 64
            v = (tdiv(sa * x + ca * y, q) - d) % 64
            buf[y * 160 + x] = 15 if (u < 32) == (v < 32) else 0
    return buf


def wave3(counters, colour, extent):
    _, _, c3, c4 = counters
    buf = blank(2)
    for y in range(100):
        w = (SN[8 * y + c3 + c4] + 1024 + SN[(16 * y) % 1024 + 1024 - c4]) // 32
        for x in range(0, min(w + extent, 159) + 1):
            buf[y * 160 + x] = colour
    return buf


def write(name, buf):
    with open(os.path.join(OUT, name + ".txt"), "w") as f:
        for y in range(100):
            f.write("".join("%x" % (buf[y * 160 + x] & 15) for x in range(160)) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    buf = blank(2)
    star(buf, (0, 100, 200, 300), 0, 123, 53, 6)
    star(buf, (0, 100, 200, 300), 15, 119, 49, 6)
    write("star", buf)
    buf = blank(2)
    balls(buf, (300, 200, 0, 100), 79, 49, 30)
    write("balls", buf)
    write("tunnel", tunnel(None, 100, lambda call: call * 3))
    write("plasma", plasma((0, 100, 200, 300)))
    write("rotozoom", rotozoom((0, 123, 456, 789)))
    write("wave", wave3((0, 0, 200, 300), 5, 40))


if __name__ == "__main__":
    main()
