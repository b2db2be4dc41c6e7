// DRAWLINE: the pixels of the thick Bresenham line, and the fast path for far end points
// against the plain walk.
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "fixture.h"

using namespace textlib;

namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels set_pixels() {
  Pixels p;
  for (int y = 0; y < BUFH; ++y)
    for (int x = 0; x < BUFW; ++x)
      if (SCRBUFF[y * BUFW + x]) p.insert({x, y});
  return p;
}

Pixels blocks(std::pair<int, int> start, std::vector<std::pair<int, int>> corners) {
  Pixels p{start};
  for (auto [x, y] : corners) p.insert({{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}});
  return p;
}

TEST_F(Textlib, DrawlineSetsTheThickLine) {
  struct Case {
    int x1, y1, x2, y2;
    Pixels want;
  } cases[] = {
      {5, 5, 5, 5, {{5, 5}}},
      {0, 0, 4, 2, blocks({0, 0}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}})},
      {4, 2, 0, 0, blocks({0, 0}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}})},
      {0, 0, 3, 3, blocks({0, 0}, {{1, 1}, {2, 2}, {3, 3}})},
      {10, 3, 2, 3,
       blocks({2, 3}, {{3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}})},
      {2, 0, 0, 5, blocks({2, 0}, {{2, 1}, {1, 2}, {1, 3}, {0, 4}, {0, 5}})},
      {158, 98, 159, 99, blocks({158, 98}, {{159, 99}})},  // the far block is clipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    std::memset(SCRBUFF, 0, sizeof SCRBUFF);
    DRAWLINE(c.x1, c.y1, c.x2, c.y2, 0x10F);
    Pixels want;
    for (auto p : c.want)
      if (p.first < BUFW && p.second < BUFH) want.insert(p);
    EXPECT_EQ(set_pixels(), want);
    EXPECT_EQ(SCRBUFF[c.y1 * BUFW + c.x1], 0x0F);
  }
  // (-5, 10) to (5, 10): only x 0 to 6 of rows 10 and 11 fall inside.
  std::memset(SCRBUFF, 0, sizeof SCRBUFF);
  DRAWLINE(-5, 10, 5, 10, 1);
  Pixels want;
  for (int x = 0; x <= 6; ++x) want.insert({{x, 10}, {x, 11}});
  EXPECT_EQ(set_pixels(), want);
}

// A coordinate's low 16 bits wrap back into the buffer: a horizontal line across the
// whole 32-bit range covers rows 10 and 11 completely, and one from 65536 + 3 on starts
// drawing at column 3 again.
TEST_F(Textlib, DrawlineWrapsTheLow16Bits) {
  DRAWLINE(INT_MIN, 10, INT_MAX, 10, 1);
  Pixels want;
  for (int x = 0; x < BUFW; ++x) want.insert({{x, 10}, {x, 11}});
  EXPECT_EQ(set_pixels(), want);

  std::memset(SCRBUFF, 0, sizeof SCRBUFF);
  DRAWLINE(65536 * 7 + 3, 40, 65536 * 7 + 20000, 40, 1);
  want.clear();
  want.insert({3, 40});
  for (int x = 4; x < BUFW; ++x) want.insert({{x, 40}, {x, 41}});
  EXPECT_EQ(set_pixels(), want);
}

// The fast path against the plain walk, on random lines of every scale: inside the
// buffer, a little outside, millions of pixels away, and near multiples of 65536 where
// the low 16 bits come back into the buffer.
TEST_F(Textlib, DrawlineFastPathMatchesThePlainWalk) {
  std::mt19937 rng(20261222);
  auto pick = [&](int scale) -> int32_t {
    std::uniform_int_distribution<int32_t> small(-200, 300);
    std::uniform_int_distribution<int32_t> far(-1000000, 1000000);
    std::uniform_int_distribution<int32_t> lap(-8, 8);
    switch (scale) {
      case 0:
        return small(rng);
      case 1:
        return far(rng);
      default:
        return lap(rng) * 65536 + small(rng);
    }
  };
  static uint8_t walked[BUFW * BUFH];
  for (int n = 0; n < 450; ++n) {
    const int s1 = n % 3, s2 = (n / 3) % 3;
    const int32_t x1 = pick(s1), y1 = pick(s2), x2 = pick(s2), y2 = pick(s1);
    // Mostly steep or flat lines that run along a far axis, as projections produce.
    const bool flat = n % 2;
    const int32_t ya = flat ? y1 % 400 : y1, yb = flat ? y1 % 400 + (y2 % 300) : y2;
    std::memset(SCRBUFF, 0, sizeof SCRBUFF);
    drawline_walk(x1, ya, x2, yb, 3);
    std::memcpy(walked, SCRBUFF, sizeof walked);
    std::memset(SCRBUFF, 0, sizeof SCRBUFF);
    DRAWLINE(x1, ya, x2, yb, 3);
    ASSERT_EQ(std::memcmp(walked, SCRBUFF, sizeof walked), 0)
        << x1 << "," << ya << " -> " << x2 << "," << yb;
  }
}

}  // namespace
