// The ball cloud: an 8x8x8 grid of shaded balls, turned by the frame counters, projected
// in perspective, sorted far to near and stamped as 16x16 sprites.
//
// Owns the grid in MX, MY, MZ (entries 0..511, shared with the tunnel, which PREPBALLS
// overwrites) and the drawing order BALLS (a permutation of 0..511 that persists from
// frame to frame: each sort starts from the order the previous frame left).
//
// Invariants and arithmetic:
//   - Only the near half of the grid (entries 0..255) is rotated; entry 256 + i of the
//     per-frame tables is the mirrored ball 511 - i, from the negated values.
//   - Sines, cosines, m12..m33, rx, ry, rz are stored as doubles; m11 stays extended (x87 long
//   double);
//     screen points and keys are rounded (ties to even) straight from the extended value.
//   - The sort is stable and ascending by key (farthest first): equal keys keep the order
//     they had at the start of the call.
//   - A ball whose divisor is exactly 0 (possible only for d below 12) lies in the
//     viewer's eye: it is sorted by its key like any other but not stamped.
//   - PUTBALL clips exactly as PUTPIXEL does (16-bit coordinates, x < 160, y < 100); it
//     writes SCRBUFF itself because it stamps about 100000 texels a frame (whole rows at a time
//     where the ball lies wholly inside the buffer).
#include <bit>
#include <cstring>

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"

static_assert(std::endian::native == std::endian::little, "PUTBALL's row masks are little-endian");

namespace demotext {

int32_t MX[1024], MY[1024], MZ[1024], BALLS[1024];

namespace {

constexpr uint8_t BALLO[256] = {
    0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,  //
    0, 0, 1, 1, 1, 1, 3, 3, 3, 2, 1, 1, 1, 1, 0, 0,  //
    0, 1, 1, 1, 4, 4, 4, 4, 4, 3, 3, 2, 1, 1, 1, 0,  //
    0, 1, 1, 4, 4, 4, 4, 3, 2, 2, 2, 2, 2, 1, 1, 0,  //
    1, 1, 1, 4, 4, 3, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1,  //
    1, 1, 3, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  //
    1, 1, 3, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 3, 1, 1,  //
    1, 1, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 1, 1,  //
    1, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 1, 1,  //
    1, 1, 1, 3, 2, 2, 2, 2, 2, 2, 2, 3, 4, 1, 1, 1,  //
    0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 4, 3, 1, 1, 0,  //
    0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 1, 1, 0,  //
    0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0,  //
    0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,  //
    0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  //
};

constexpr uint8_t COLTAB[8] = {0, 0, 5, 13, 15, 0, 0, 0};

// Each row of BALLO as a byte mask of its opaque texels and their colours, in two
// little-endian 64-bit halves, for balls that lie wholly inside the buffer: a row is
// stamped as (pixels & ~mask) | colours, which is what texel-by-texel stamping leaves.
struct Row {
  uint64_t mask[2], colours[2];
};
constexpr auto ROWS = [] {
  struct {
    Row r[16];
  } out{};
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      const uint8_t s = BALLO[16 * v + u];
      if (s == 0) continue;
      out.r[v].mask[u / 8] |= uint64_t{0xFF} << (8 * (u % 8));
      out.r[v].colours[u / 8] |= uint64_t{COLTAB[s]} << (8 * (u % 8));
    }
  return out;
}();

// Per-frame scratch, indexed by entry number (256 + i is the mirror of ball i).
int32_t SX[512], SY[512], KEY[512];
bool HIDDEN[512];

}  // namespace

void PREPBALLS() {
  int i = 0;
  for (int p = 0; p < 8; ++p)
    for (int q = 0; q < 8; ++q)
      for (int r = 0; r < 8; ++r) {
        MX[i] = 2 * r - 7;
        MY[i] = 2 * q - 7;
        MZ[i] = 2 * p - 7;
        BALLS[i] = i;
        ++i;
      }
}

void PUTBALL(int32_t x, int32_t y) {
  const uint32_t left = static_cast<uint32_t>(x) - 7, top = static_cast<uint32_t>(y) - 7;
  if (left <= textlib::BUFW - 16 && top <= textlib::BUFH - 16) {
    uint8_t* line = textlib::SCRBUFF + top * textlib::BUFW + left;
    for (const Row& r : ROWS.r) {
      for (int h = 0; h < 2; ++h) {
        uint64_t px;
        std::memcpy(&px, line + 8 * h, 8);
        px = (px & ~r.mask[h]) | r.colours[h];
        std::memcpy(line + 8 * h, &px, 8);
      }
      line += textlib::BUFW;
    }
    return;
  }
  // Clipped: the sprite's columns and rows that land inside the buffer, as 16-bit
  // coordinates (so a ball 65536 pixels off lands where PUTPIXEL would put it).
  uint16_t px[16];
  unsigned columns = 0;
  for (uint32_t u = 0; u < 16; ++u) {
    px[u] = static_cast<uint16_t>(left + u);
    if (px[u] < textlib::BUFW) columns |= 1u << u;
  }
  if (columns == 0) return;
  for (uint32_t v = 0; v < 16; ++v) {
    const uint16_t py = static_cast<uint16_t>(top + v);
    if (py >= textlib::BUFH) continue;
    uint8_t* row = textlib::SCRBUFF + py * textlib::BUFW;
    for (uint32_t u = 0; u < 16; ++u) {
      const uint8_t s = BALLO[16 * v + u];
      if (s != 0 && (columns >> u & 1)) row[px[u]] = COLTAB[s];
    }
  }
}

void ROTATEBALLS(int32_t /*colour: the balls take theirs from COLTAB*/, int32_t cx, int32_t cy,
                 int32_t d) {
  using textlib::COUNTER, textlib::COUNTER2, textlib::COUNTER4;
  const auto [sp, cp] = turn_of(COUNTER2);
  const auto [sq, cq] = turn_of(COUNTER4);
  const auto [sr, cr] = turn_of(COUNTER);
  const extended lsp = sp, lcp = cp, lcq = cq;

  const extended m11 = lcq * cr;
  const double m12 = lsp * sq * cr + lcp * sr;
  const double m13 = lcp * sq * cr - lsp * sr;
  const double m21 = lcq * sr;
  const double m22 = lsp * sq * sr - lcp * cr;
  const double m23 = lcp * sq * sr + lsp * cr;
  const double m31 = sq;
  const double m32 = lsp * cq;
  const double m33 = lcp * cq;

  const extended ld = d;
  for (int i = 0; i < 256; ++i) {
    const extended x = MX[i], y = MY[i], z = MZ[i];
    const double rx = 128 * ((x * m11 - y * m12) - z * m13);
    const double ry = 128 * ((x * m21 - y * m22) - z * m23);
    const double rz = (x * m31 + y * m32) + z * m33;
    const extended lrx = rx, lry = ry, lrz = rz;

    const extended near = lrz + ld;
    HIDDEN[i] = near == 0;
    SX[i] = add32(cx, ROUND(lrx / near));
    SY[i] = add32(cy, ROUND(lry / near));
    KEY[i] = ROUND(-256 * lrz);

    const extended far = ld - lrz;
    HIDDEN[256 + i] = far == 0;
    SX[256 + i] = add32(cx, ROUND(-lrx / far));
    SY[256 + i] = add32(cy, ROUND(-lry / far));
    KEY[256 + i] = ROUND(256 * lrz);
  }

  // Stable insertion sort from the previous order: it moves an element only past
  // strictly greater keys, so it gives the order of the neighbour-exchange passes.
  for (int n = 1; n < 512; ++n) {
    const int32_t e = BALLS[n], k = KEY[e];
    int m = n;
    for (; m > 0 && KEY[BALLS[m - 1]] > k; --m) BALLS[m] = BALLS[m - 1];
    BALLS[m] = e;
  }

  for (int n = 0; n < 512; ++n) {
    const int32_t e = BALLS[n];
    if (!HIDDEN[e]) PUTBALL(SX[e], SY[e]);
  }
}

}  // namespace demotext
