// DRAWLINE: Bresenham's line, two pixels thick, clipped pixel by pixel by PUTPIXEL.
//
// The start point is one pixel; every further point is a 2x2 block (x, y), (x+1, y+1),
// (x+1, y), (x, y+1). The line runs from the end with the smaller driving coordinate; x
// drives when |dx| > |dy|, otherwise y. Every plot goes through PUTPIXEL with the low 16
// bits of its coordinates, so a coordinate whose low 16 bits land back inside the buffer
// draws there again, 65536 pixels further on.
//
// drawline_walk is the plain walk, step by step. DRAWLINE gives exactly its pixels, but
// for a long line (a projected point can lie millions of pixels away) it visits only the
// stretches of the driving axis whose low 16 bits fall in or next to the buffer, and of
// those only the ones whose minor coordinate does too; within a stretch it runs the same
// Bresenham steps from the error term computed in closed form for that step. Both work
// with 64-bit positions and error terms, so end points anywhere in the 32-bit range give
// the exact line (the error term of a 32-bit walk would overflow beyond about 2^30).
// Neither reads or changes I, X or Y.
#include <algorithm>

#include "textlib/textlib.h"

namespace textlib {

namespace {

inline void plot(int64_t x, int64_t y, int32_t colour) {
  PUTPIXEL(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(colour));
}

inline void block(int64_t x, int64_t y, int32_t colour) {
  plot(x, y, colour);
  plot(x + 1, y + 1, colour);
  plot(x + 1, y, colour);
  plot(x, y + 1, colour);
}

// One line in driving-axis terms: start (a0, b0), n steps along a, minor difference db
// (0 <= db <= da = n, db < da unless both drive equally), minor step bs. swap: a is y.
struct Line {
  int64_t a0, b0, n, db, bs;
  bool swap;
};

Line orient(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int64_t dx = x1 > x2 ? int64_t{x1} - x2 : int64_t{x2} - x1;
  const int64_t dy = y1 > y2 ? int64_t{y1} - y2 : int64_t{y2} - y1;
  if (dx > dy) {
    if (x1 > x2) return {x2, y2, dx, dy, y2 > y1 ? -1 : 1, false};
    return {x1, y1, dx, dy, y1 > y2 ? -1 : 1, false};
  }
  if (y1 > y2) return {y2, x2, dy, dx, x2 > x1 ? -1 : 1, true};
  return {y1, x1, dy, dx, x1 > x2 ? -1 : 1, true};
}

inline void put_block(const Line& l, int64_t a, int64_t b, int32_t colour) {
  if (l.swap)
    block(b, a, colour);
  else
    block(a, b, colour);
}

// Minor steps taken after k steps: floor((2 k db + n) / (2 n)), the count of decisions
// that found the error term non-negative.
inline int64_t minor_steps(const Line& l, int64_t k) {
  const __int128 num = static_cast<__int128>(2 * k) * l.db + l.n;
  return static_cast<int64_t>(num / (2 * static_cast<__int128>(l.n)));
}

// Error term after k steps: 2 db - n + 2 k db - 2 n m.
inline int64_t error_after(const Line& l, int64_t k, int64_t m) {
  const __int128 e = static_cast<__int128>(2) * l.db - l.n + static_cast<__int128>(2 * k) * l.db -
                     static_cast<__int128>(2 * m) * l.n;
  return static_cast<int64_t>(e);
}

// Steps k0..k1 of the walk (1 <= k0 <= k1 <= n).
void walk_steps(const Line& l, int64_t k0, int64_t k1, int32_t colour) {
  int64_t m = minor_steps(l, k0 - 1);
  int64_t e = error_after(l, k0 - 1, m);
  const int64_t straight = 2 * l.db, diagonal = 2 * (l.db - l.n);
  for (int64_t k = k0; k <= k1; ++k) {
    if (e < 0) {
      e += straight;
    } else {
      ++m;
      e += diagonal;
    }
    put_block(l, l.a0 + k, l.b0 + l.bs * m, colour);
  }
}

// Floor division and modulo by 65536 for signed values.
inline int64_t floor_div(int64_t v) {
  return v >= 0 ? v / 65536 : -((-v + 65535) / 65536);
}
inline int64_t mod16(int64_t v) {
  return v - floor_div(v) * 65536;
}

// Whether some value in [lo, hi] has a block touching the buffer along an axis of the
// given size: v + 1 taken modulo 65536 lies in 0..size.
bool touches(int64_t lo, int64_t hi, int64_t size) {
  if (hi - lo >= 65536) return true;
  const int64_t r = mod16(lo + 1);
  return r <= size || r + (hi - lo) >= 65536;
}

}  // namespace

void drawline_walk(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour) {
  const Line l = orient(x1, y1, x2, y2);
  l.swap ? plot(l.b0, l.a0, colour) : plot(l.a0, l.b0, colour);
  int64_t a = l.a0, b = l.b0, e = 2 * l.db - l.n;
  const int64_t end = l.a0 + l.n;
  while (a < end) {
    ++a;
    if (e < 0) {
      e += 2 * l.db;
    } else {
      b += l.bs;
      e += 2 * (l.db - l.n);
    }
    put_block(l, a, b, colour);
  }
}

void DRAWLINE(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour) {
  const Line l = orient(x1, y1, x2, y2);
  if (l.n <= 1024) {
    drawline_walk(x1, y1, x2, y2, colour);
    return;
  }
  l.swap ? plot(l.b0, l.a0, colour) : plot(l.a0, l.b0, colour);
  const int64_t amajor = l.swap ? BUFH : BUFW, aminor = l.swap ? BUFW : BUFH;
  // Step k puts its block at a = a0 + k, which touches the buffer when (a + 1) mod 65536
  // lies in 0..amajor. Visit those stretches, 65536 apart.
  const int64_t ufirst = l.a0 + 2, ulast = l.a0 + l.n + 1;
  for (int64_t base = floor_div(ufirst) * 65536; base <= ulast; base += 65536) {
    const int64_t k0 = std::max<int64_t>(1, base - l.a0 - 1);
    const int64_t k1 = std::min<int64_t>(l.n, base + amajor - l.a0 - 1);
    if (k0 > k1) continue;
    const int64_t m0 = minor_steps(l, k0), m1 = minor_steps(l, k1);
    const int64_t b0 = l.b0 + l.bs * m0, b1 = l.b0 + l.bs * m1;
    if (!touches(std::min(b0, b1), std::max(b0, b1), aminor)) continue;
    walk_steps(l, k0, k1, colour);
  }
}

}  // namespace textlib
