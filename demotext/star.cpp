// The wireframe star: a cube with a four-sided pyramid on each face, turned about three
// axes by the frame counters and drawn in perspective with 36 DRAWLINE edges.
//
// Arithmetic: the sines, cosines and rotated coordinates are formed in extended precision and
// stored as doubles; the projection quotients are rounded (ties to even) straight from
// their extended value. The screen point is the centre plus that quotient, as a
// wrapping 32-bit sum, and goes to DRAWLINE unclipped.
//
// A vertex whose divisor z2 + d is exactly 0 lies in the viewer's eye (for d = 4, a tip
// pointing straight at the viewer). It has no image, so the four or more edges that end at
// it are left out for that frame; every other edge is drawn as usual.
//
// No state is kept between calls.
#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"

namespace demotext {

namespace {

constexpr int32_t NX[14] = {1, 1, -1, -1, 1, 1, -1, -1, 0, 0, 4, -4, 0, 0};
constexpr int32_t NY[14] = {1, -1, -1, 1, 1, -1, -1, 1, 4, -4, 0, 0, 0, 0};
constexpr int32_t NZ[14] = {1, 1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 0, 4, -4};

// Edge a to b is EDGES[e][0] to EDGES[e][1], drawn in this order.
constexpr uint8_t EDGES[36][2] = {
    {0, 1},  {1, 2},  {2, 3},  {3, 0},  {4, 5},  {5, 6},  {6, 7},  {7, 4},  {0, 4},
    {1, 5},  {2, 6},  {3, 7},  {8, 3},  {8, 0},  {8, 7},  {8, 4},  {9, 2},  {9, 1},
    {9, 6},  {9, 5},  {10, 0}, {10, 1}, {10, 4}, {10, 5}, {11, 2}, {11, 3}, {11, 6},
    {11, 7}, {12, 0}, {12, 1}, {12, 2}, {12, 3}, {13, 4}, {13, 5}, {13, 6}, {13, 7}};

constexpr extended L(double v) {
  return v;
}

}  // namespace

void ROTATEOBJECT(uint16_t colour, uint16_t cx, uint16_t cy, uint16_t d) {
  using textlib::COUNTER2, textlib::COUNTER3, textlib::COUNTER4;
  const auto [s1, c1] = turn_of(COUNTER3);
  const auto [s2, c2] = turn_of(COUNTER4);
  const auto [s3, c3] = turn_of(COUNTER2);

  int32_t sx[14], sy[14];
  bool seen[14];
  for (int v = 0; v < 14; ++v) {
    // Every operand is widened first, so that each operation is an extended one.
    const extended x = NX[v], y = NY[v], z = NZ[v];
    const double y1 = y * c1 - z * s1;
    const double z1 = y * s1 + z * c1;
    const double x2 = x * c2 - L(z1) * s2;
    const double z2 = x * s2 + L(z1) * c2;
    const double x3 = L(x2) * c3 - L(y1) * s3;
    const double y3 = L(x2) * s3 + L(y1) * c3;
    const extended q = L(z2) + d;
    seen[v] = q != 0;
    sx[v] = seen[v] ? add32(cx, ROUND(128 * L(x3) / q)) : 0;
    sy[v] = seen[v] ? add32(cy, ROUND(128 * L(y3) / q)) : 0;
  }

  for (const auto& e : EDGES) {
    const int a = e[0], b = e[1];
    if (seen[a] && seen[b]) textlib::DRAWLINE(sx[a], sy[a], sx[b], sy[b], colour);
  }
}

}  // namespace demotext
