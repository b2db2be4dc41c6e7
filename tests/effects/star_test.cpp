// The wireframe star against a reading of its definition: the vertices worked out step by
// step, the edges found from the shape (cube edges join corners that differ in one
// coordinate; each tip joins the four corners of the face it stands on), drawn with
// DRAWLINE. Line order does not matter for a frame of one colour.
#include <vector>

#include "frame.h"

namespace {

using demotext::CO;
using demotext::ROUND;
using demotext::SN;

struct Vertex {
  int x, y, z;
};
const Vertex SHAPE[14] = {{1, 1, 1},   {1, -1, 1},   {-1, -1, 1}, {-1, 1, 1}, {1, 1, -1},
                          {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {0, 4, 0},  {0, -4, 0},
                          {4, 0, 0},   {-4, 0, 0},   {0, 0, 4},   {0, 0, -4}};

struct Projected {
  bool seen;  // false when the divisor is 0
  int32_t x, y;
};

using LD = long double;

// T = long double is the definition; T = double shows which cases sit next to a half.
template <class T = LD>
std::vector<Projected> reference_vertices(int cx, int cy, int d) {
  const double s1 = T(SN[textlib::COUNTER3]) / 511, c1 = T(CO[textlib::COUNTER3]) / 511;
  const double s2 = T(SN[textlib::COUNTER4]) / 511, c2 = T(CO[textlib::COUNTER4]) / 511;
  const double s3 = T(SN[textlib::COUNTER2]) / 511, c3 = T(CO[textlib::COUNTER2]) / 511;
  std::vector<Projected> out;
  for (const Vertex& v : SHAPE) {
    // About x, then y, then z; each result stored as a double.
    double y1 = T(v.y) * T(c1) - T(v.z) * T(s1);
    double z1 = T(v.y) * T(s1) + T(v.z) * T(c1);
    double x2 = T(v.x) * T(c2) - T(z1) * T(s2);
    double z2 = T(v.x) * T(s2) + T(z1) * T(c2);
    double x3 = T(x2) * T(c3) - T(y1) * T(s3);
    double y3 = T(x2) * T(s3) + T(y1) * T(c3);
    T q = T(z2) + T(d);
    if (q == 0) {
      out.push_back({false, 0, 0});
      continue;
    }
    out.push_back({true, demotext::add32(cx, ROUND(T(128) * T(x3) / q)),
                   demotext::add32(cy, ROUND(T(128) * T(y3) / q))});
  }
  return out;
}

void reference_star(int colour, int cx, int cy, int d) {
  const auto p = reference_vertices(cx, cy, d);
  auto line = [&](int a, int b) {
    if (p[a].seen && p[b].seen) textlib::DRAWLINE(p[a].x, p[a].y, p[b].x, p[b].y, colour);
  };
  int edges = 0;
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b) {
      const Vertex &u = SHAPE[a], &w = SHAPE[b];
      if ((u.x != w.x) + (u.y != w.y) + (u.z != w.z) == 1) line(a, b), ++edges;
    }
  for (int t = 8; t < 14; ++t)
    for (int c = 0; c < 8; ++c) {
      const Vertex &tip = SHAPE[t], &k = SHAPE[c];
      if (tip.x * k.x + tip.y * k.y + tip.z * k.z == 4) line(t, c), ++edges;
    }
  ASSERT_EQ(edges, 36);
}

using StarTest = fx::Effects;

TEST_F(StarTest, ReferenceVerticesAtRest) {
  const auto p = reference_vertices(119, 49, 8);
  const int want[14][2] = {{133, 63}, {133, 35}, {105, 35}, {105, 63},  {137, 67},
                           {137, 31}, {101, 31}, {101, 67}, {119, 113}, {119, -15},
                           {183, 49}, {55, 49},  {119, 49}, {119, 49}};
  for (int v = 0; v < 14; ++v) {
    EXPECT_EQ(p[v].x, want[v][0]) << "vertex " << v;
    EXPECT_EQ(p[v].y, want[v][1]) << "vertex " << v;
  }
  fx::counters(0, 256, 0, 0);  // quarter turn about z: (x, y) -> (-y, x)
  const auto t = reference_vertices(119, 49, 8);
  EXPECT_EQ(t[8].x, 55);
  EXPECT_EQ(t[8].y, 49);
  EXPECT_EQ(t[10].x, 119);
  EXPECT_EQ(t[10].y, 113);
}

TEST_F(StarTest, FramesMatchTheReference) {
  const uint16_t angles[][3] = {{0, 0, 0},       {256, 0, 0},    {0, 256, 0},    {0, 0, 256},
                                {17, 300, 901},  {512, 768, 5},  {1023, 1, 640}, {333, 444, 555},
                                {100, 900, 256}, {800, 128, 384}};
  for (const auto& a : angles)
    for (int d = 4; d <= 8; ++d) {
      fx::counters(0, a[0], a[1], a[2]);
      fx::fill(2);
      demotext::ROTATEOBJECT(15, 119, 49, static_cast<uint16_t>(d));
      demotext::ROTATEOBJECT(0, 123, 53, static_cast<uint16_t>(d));
      const fx::Frame got = fx::grab();
      fx::fill(2);
      reference_star(15, 119, 49, d);
      reference_star(0, 123, 53, d);
      EXPECT_EQ(fx::diff(got, fx::grab()), "")
          << "counters " << a[0] << " " << a[1] << " " << a[2] << ", d " << d;
    }
}

// A tip pointing straight at the viewer at d = 4 has no image: its edges are left out and
// the rest of the star is drawn.
TEST_F(StarTest, VertexInTheEyeDropsOnlyItsEdges) {
  struct Case {
    uint16_t c2, c3, c4;
    int vertex;
  };
  const Case cases[] = {{0, 0, 0, 13}, {0, 0, 256, 11}, {700, 300, 256, 11}};
  for (const Case& c : cases) {
    fx::counters(0, c.c2, c.c3, c.c4);
    const auto p = reference_vertices(119, 49, 4);
    for (int v = 0; v < 14; ++v) EXPECT_EQ(p[v].seen, v != c.vertex) << v;
    fx::fill(2);
    demotext::ROTATEOBJECT(15, 119, 49, 4);
    const fx::Frame got = fx::grab();
    fx::fill(2);
    reference_star(15, 119, 49, 4);
    EXPECT_EQ(fx::diff(got, fx::grab()), "") << c.c2 << " " << c.c3 << " " << c.c4;
    int lit = 0;
    for (uint8_t px : got) lit += px == 15;
    EXPECT_GT(lit, 200);
  }
}

// Frames where double arithmetic would put a vertex one pixel off.
TEST_F(StarTest, NextToAHalf) {
  struct Case {
    uint16_t c2, c3, c4, d;
    int vertex;
  };
  const Case cases[] = {{1019, 565, 780, 8, 10},
                        {1022, 591, 780, 8, 10},
                        {249, 452, 939, 4, 10},
                        {772, 38, 86, 4, 10}};
  for (const Case& c : cases) {
    fx::counters(0, c.c2, c.c3, c.c4);
    const auto extended = reference_vertices(0, 0, c.d);
    const auto plain = reference_vertices<double>(0, 0, c.d);
    EXPECT_TRUE(extended[c.vertex].x != plain[c.vertex].x ||
                extended[c.vertex].y != plain[c.vertex].y);
    fx::fill(2);
    demotext::ROTATEOBJECT(15, 119, 49, c.d);
    const fx::Frame got = fx::grab();
    fx::fill(2);
    reference_star(15, 119, 49, c.d);
    EXPECT_EQ(fx::diff(got, fx::grab()), "") << c.c2 << " " << c.c3 << " " << c.c4;
  }
}

TEST_F(StarTest, ExpectedPicture) {
  fx::counters(0, 100, 200, 300);
  fx::fill(2);
  demotext::ROTATEOBJECT(0, 123, 53, 6);
  demotext::ROTATEOBJECT(15, 119, 49, 6);
  EXPECT_EQ(fx::diff(fx::grab(), fx::load_expected("star")), "");
}

}  // namespace
