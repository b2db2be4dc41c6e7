// The ball cloud against a reading of its definition: every one of the 512 grid balls
// rotated and projected on its own (no mirroring), entries numbered as the drawing order
// names them, a std::stable_sort from the previous order, and each sprite stamped texel by
// texel through PUTPIXEL.
#include <algorithm>
#include <string>
#include <vector>

#include "frame.h"

namespace {

using demotext::CO;
using demotext::ROUND;
using demotext::SN;
using LD = long double;

const char* const SPRITE[16] = {
    "0000011111100000", "0001111111111000", "0011113332111100", "0111444443321110",
    "0114444322222110", "1114432222222111", "1134422222222211", "1134322222222311",
    "1134222222222311", "1123222222223311", "1113222222234111", "0112222222343110",
    "0111222233331110", "0011112222111100", "0001111111111000", "0000011111100000"};
const uint8_t SHADE_COLOUR[5] = {0, 0, 5, 13, 15};

void reference_putball(int32_t x, int32_t y) {
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      const int s = SPRITE[v][u] - '0';
      if (s) textlib::PUTPIXEL(uint16_t(x + u - 7), uint16_t(y + v - 7), SHADE_COLOUR[s]);
    }
}

struct Ball {
  int32_t sx, sy, key;
  bool seen;
};

// Entry e of the drawing order: e < 256 is grid ball e, e >= 256 is grid ball 767 - e.
// T = long double is the definition; T = double shows which cases sit next to a half.
template <class T = LD>
std::vector<Ball> reference_entries(int cx, int cy, int d) {
  const double sp = T(SN[textlib::COUNTER2]) / 511, cp = T(CO[textlib::COUNTER2]) / 511;
  const double sq = T(SN[textlib::COUNTER4]) / 511, cq = T(CO[textlib::COUNTER4]) / 511;
  const double sr = T(SN[textlib::COUNTER]) / 511, cr = T(CO[textlib::COUNTER]) / 511;
  const T m11 = T(cq) * T(cr);
  const double m12 = T(sp) * T(sq) * T(cr) + T(cp) * T(sr);
  const double m13 = T(cp) * T(sq) * T(cr) - T(sp) * T(sr);
  const double m21 = T(cq) * T(sr);
  const double m22 = T(sp) * T(sq) * T(sr) - T(cp) * T(cr);
  const double m23 = T(cp) * T(sq) * T(sr) + T(sp) * T(cr);
  const double m31 = sq, m32 = T(sp) * T(cq), m33 = T(cp) * T(cq);
  std::vector<Ball> out(512);
  for (int e = 0; e < 512; ++e) {
    const int g = e < 256 ? e : 767 - e;
    const T x = 2 * (g % 8) - 7, y = 2 * (g / 8 % 8) - 7, z = 2 * (g / 64) - 7;
    const double rx = T(128) * ((x * m11 - y * T(m12)) - z * T(m13));
    const double ry = T(128) * ((x * T(m21) - y * T(m22)) - z * T(m23));
    const double rz = (x * T(m31) + y * T(m32)) + z * T(m33);
    const T div = T(rz) + T(d);
    out[e] = {demotext::add32(cx, ROUND(T(rx) / div)), demotext::add32(cy, ROUND(T(ry) / div)),
              ROUND(T(-256) * T(rz)), div != 0};
  }
  return out;
}

// Draws one frame and updates order as the cloud does.
void reference_cloud(std::vector<int32_t>& order, int cx, int cy, int d) {
  const auto balls = reference_entries(cx, cy, d);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return balls[a].key < balls[b].key; });
  for (int32_t e : order)
    if (balls[e].seen) reference_putball(balls[e].sx, balls[e].sy);
}

// One frame drawn by the cloud and by the reference from order (which moves on as the
// cloud's does) on the same background: where they differ, "" where nowhere.
std::string cloud_diff(std::vector<int32_t>& order, int cx, int cy, int d) {
  fx::fill(2);
  demotext::ROTATEBALLS(15, cx, cy, d);
  const fx::Frame got = fx::grab();
  fx::fill(2);
  reference_cloud(order, cx, cy, d);
  return fx::diff(got, fx::grab());
}

std::vector<int32_t> identity() {
  std::vector<int32_t> v(512);
  for (int i = 0; i < 512; ++i) v[i] = i;
  return v;
}

std::vector<int32_t> drawing_order() {
  return {demotext::BALLS, demotext::BALLS + 512};
}

using BallsTest = fx::Effects;

TEST_F(BallsTest, PutBallMatchesTheSpriteAndClipsLikePutPixel) {
  const int32_t spots[][2] = {{7, 7},      {80, 50},    {0, 0},    {-8, 50},  {-9, 50},
                              {168, 50},   {167, 99},   {152, 92}, {151, 91}, {65536 + 7, 7},
                              {7, -65529}, {-70000, 3}, {159, -7}, {150, 107}};
  for (const auto& s : spots) {
    fx::fill(9);
    demotext::PUTBALL(s[0], s[1]);
    const fx::Frame got = fx::grab();
    fx::fill(9);
    reference_putball(s[0], s[1]);
    EXPECT_EQ(fx::diff(got, fx::grab()), "") << s[0] << ", " << s[1];
  }
  fx::fill(9);
  demotext::PUTBALL(-9, 50);
  demotext::PUTBALL(168, 50);
  for (uint8_t px : fx::grab()) ASSERT_EQ(px, 9);
}

TEST_F(BallsTest, FirstCallOrderAndPositions) {
  demotext::PREPBALLS();
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(demotext::BALLS[i], i);
    ASSERT_EQ(demotext::MX[i], 2 * (i % 8) - 7);
    ASSERT_EQ(demotext::MY[i], 2 * (i / 8 % 8) - 7);
    ASSERT_EQ(demotext::MZ[i], 2 * (i / 64) - 7);
  }
  demotext::ROTATEBALLS(15, 79, 49, 32);
  // Layers from z = 7 (entries 256.., mirrored) to z = -7 (entries 0..63), each in entry order.
  std::vector<int32_t> want;
  for (int layer = 0; layer < 4; ++layer)
    for (int i = 0; i < 64; ++i) want.push_back(256 + 64 * layer + i);
  for (int layer = 3; layer >= 0; --layer)
    for (int i = 0; i < 64; ++i) want.push_back(64 * layer + i);
  EXPECT_EQ(drawing_order(), want);

  const auto balls = reference_entries(79, 49, 32);
  EXPECT_EQ(balls[256].sx, 102);  // grid point (7, 7, 7), drawn first
  EXPECT_EQ(balls[256].sy, 72);
  EXPECT_EQ(balls[63].sx, 115);  // grid point (7, 7, -7), drawn last
  EXPECT_EQ(balls[63].sy, 85);
  // Drawn last, that ball shows whole in the frame.
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      const int shade = SPRITE[v][u] - '0';
      if (shade) {
        ASSERT_EQ(textlib::SCRBUFF[(85 + v - 7) * 160 + 115 + u - 7], SHADE_COLOUR[shade]);
      }
    }
}

// A run as the sequence makes one: the cloud slides in and comes close while the counters
// move on, every frame and every drawing order compared.
TEST_F(BallsTest, FramesAndOrderMatchTheReference) {
  demotext::PREPBALLS();
  auto order = identity();
  for (int f = 0; f < 120; ++f) {
    fx::counters(uint16_t(f * 3 % 1024), uint16_t(f * 7 % 1024), 0, uint16_t((f * 11 + 5) % 1024));
    const int cx = 79 + (120 - f) / 2, cy = 49, d = 95 - f * 83 / 119;
    ASSERT_EQ(cloud_diff(order, cx, cy, d), "") << "frame " << f << ", d " << d;
    ASSERT_EQ(drawing_order(), order) << "frame " << f;
  }
}

TEST_F(BallsTest, SortIsStableFromThePreviousOrder) {
  demotext::PREPBALLS();
  // Identity rotation: the 64 balls of a layer share a key, so their order is inherited.
  auto order = identity();
  std::reverse(order.begin(), order.end());
  std::copy(order.begin(), order.end(), demotext::BALLS);
  demotext::ROTATEBALLS(15, 79, 49, 32);
  reference_cloud(order, 79, 49, 32);
  EXPECT_EQ(drawing_order(), order);
  EXPECT_EQ(demotext::BALLS[0], 319);  // the last entry of the far layer now comes first

  // Keys all different: the result no longer depends on the previous order.
  fx::counters(37, 3, 0, 46);
  const auto keys = reference_entries(79, 49, 40);
  std::vector<int32_t> k;
  for (const auto& b : keys) k.push_back(b.key);
  std::sort(k.begin(), k.end());
  ASSERT_EQ(std::adjacent_find(k.begin(), k.end()), k.end()) << "pick counters with distinct keys";
  demotext::ROTATEBALLS(15, 79, 49, 40);
  const auto first = drawing_order();
  demotext::PREPBALLS();
  demotext::ROTATEBALLS(15, 79, 49, 40);
  EXPECT_EQ(drawing_order(), first);
}

TEST_F(BallsTest, ColourArgumentIsNotUsed) {
  fx::counters(100, 200, 0, 300);
  demotext::PREPBALLS();
  demotext::ROTATEBALLS(0, 79, 49, 20);
  const fx::Frame a = fx::grab();
  fx::fill(0);
  demotext::PREPBALLS();
  demotext::ROTATEBALLS(15, 79, 49, 20);
  EXPECT_EQ(fx::diff(a, fx::grab()), "");
}

// d = 12: a corner turned towards the viewer gets a small negative divisor and is drawn
// where the formulas put it. Below 12 a divisor can be exactly 0: that ball lies in the
// viewer's eye and is sorted but not drawn.
TEST_F(BallsTest, NearAndZeroDivisors) {
  struct Case {
    uint16_t c1, c2, c4;
    int d;
  };
  const Case cases[] = {
      {0, 0, 0, 7}, {0, 0, 0, 1}, {0, 0, 0, 12}, {128, 100, 96, 12}, {0, 0, 0, 3}};
  bool negative_seen = false;
  for (const Case& c : cases) {
    fx::counters(c.c1, c.c2, 0, c.c4);
    const auto balls = reference_entries(79, 49, c.d);
    int hidden = 0;
    for (const auto& b : balls) hidden += !b.seen;
    if (c.d == 7) {
      EXPECT_EQ(hidden, 64);  // the whole near layer z = -7 sits in the eye
    }
    demotext::PREPBALLS();
    auto order = identity();
    EXPECT_EQ(cloud_diff(order, 79, 49, c.d), "") << "d " << c.d;
    EXPECT_EQ(drawing_order(), order) << "d " << c.d;
    if (c.d == 12) {
      // The divisor rz + d of entry e is exactly what its key says, up to rounding.
      for (const auto& b : balls) negative_seen |= b.key > 256 * 12;
    }
  }
  EXPECT_TRUE(negative_seen) << "no case with a negative divisor at d = 12";
}

// Frames where double arithmetic would move a ball by one pixel.
TEST_F(BallsTest, NextToAHalf) {
  struct Case {
    uint16_t c1, c2, c4;
    int d, entry;
  };
  // Each moved ball shows in the frame: nearer balls do not cover all of the change.
  const Case cases[] = {{665, 40, 774, 15, 149},
                        {259, 512, 89, 74, 120},
                        {765, 256, 414, 92, 59},
                        {515, 96, 675, 30, 449},
                        {0, 573, 505, 15, 451}};
  for (const Case& c : cases) {
    fx::counters(c.c1, c.c2, 0, c.c4);
    const auto extended = reference_entries(79, 49, c.d)[c.entry];
    const auto plain = reference_entries<double>(79, 49, c.d)[c.entry];
    EXPECT_TRUE(extended.sx != plain.sx || extended.sy != plain.sy) << c.entry;
    demotext::PREPBALLS();
    auto order = identity();
    EXPECT_EQ(cloud_diff(order, 79, 49, c.d), "") << c.c1 << " " << c.c2 << " " << c.c4;
  }
}

TEST_F(BallsTest, ExpectedPicture) {
  fx::counters(300, 200, 0, 100);
  demotext::PREPBALLS();
  fx::fill(2);
  demotext::ROTATEBALLS(15, 79, 49, 30);
  EXPECT_EQ(fx::diff(fx::grab(), fx::load_expected("balls")), "");
}

}  // namespace
