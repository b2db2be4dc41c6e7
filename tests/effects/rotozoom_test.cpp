// The rotozoomer against a per-pixel reading: truncating division written out with signs,
// non-negative remainders for the wrap, and the checkerboard from its definition.
#include "frame.h"

namespace {

using demotext::CO;
using demotext::SN;

int trunc_div(int a, int q) {
  return a >= 0 ? a / q : -(-a / q);
}
int wrap64(int v) {
  return ((v % 64) + 64) % 64;
}
uint8_t board(int u, int v) {
  return (u < 32) == (v < 32) ? 15 : 0;
}

fx::Frame reference_rotozoom() {
  const int d = trunc_div(SN[textlib::COUNTER2] + 512, 4);
  const int q = SN[textlib::COUNTER4] + 640;
  const int sa = SN[textlib::COUNTER3], ca = CO[textlib::COUNTER3];
  fx::Frame f;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x)
      f[y * 160 + x] = board(wrap64(trunc_div(ca * x - sa * y, q) - d),
                             wrap64(trunc_div(sa * x + ca * y, q) - d));
  return f;
}

using RotozoomTest = fx::Effects;

TEST_F(RotozoomTest, FramesMatchTheReferenceAndCoverTheBuffer) {
  const uint16_t sets[][3] = {{0, 0, 0},       {0, 256, 0},        {0, 768, 0},     {256, 0, 768},
                              {768, 512, 256}, {1023, 1023, 1023}, {100, 200, 300}, {5, 640, 250},
                              {900, 130, 770}, {512, 384, 128}};
  for (const auto& s : sets) {
    fx::counters(0, s[0], s[1], s[2]);
    fx::fill(7);
    demotext::ROTOZOOM();
    EXPECT_EQ(fx::diff(fx::grab(), reference_rotozoom()), "") << s[0] << " " << s[1] << " " << s[2];
  }
}

TEST_F(RotozoomTest, UprightAtRestAndTruncationAtAQuarterTurn) {
  // At rest: u = ((511 x div 640) - 128) and 63, v likewise from y.
  demotext::ROTOZOOM();
  const int probes[][2] = {{0, 0}, {40, 0}, {41, 0}, {0, 40}, {0, 41}, {159, 99}, {81, 82}};
  for (const auto& p : probes) {
    const int u = (511 * p[0] / 640 - 128) & 63, v = (511 * p[1] / 640 - 128) & 63;
    EXPECT_EQ(textlib::SCRBUFF[p[1] * 160 + p[0]], board(u, v)) << p[0] << ", " << p[1];
  }
  EXPECT_EQ(textlib::SCRBUFF[40], 15);  // 511 * 40 div 640 = 31: still the first square
  EXPECT_EQ(textlib::SCRBUFF[41], 0);   // 32: the next one

  // Quarter turn, slide 128, q 640: rows 0 and 1 both sample u = -128 and 63 = 0, since
  // -511 div 640 is 0; floor division would give u = 63 on row 1, the other square.
  fx::counters(0, 0, 256, 0);
  demotext::ROTOZOOM();
  EXPECT_EQ(textlib::SCRBUFF[0], textlib::SCRBUFF[160]);
  EXPECT_EQ(textlib::SCRBUFF[160], board(0, wrap64(-128)));
  EXPECT_NE(board(wrap64(-1 - 128), wrap64(-128)), board(0, wrap64(-128)));
}

TEST_F(RotozoomTest, ExpectedPicture) {
  fx::counters(0, 123, 456, 789);
  demotext::ROTOZOOM();
  EXPECT_EQ(fx::diff(fx::grab(), fx::load_expected("rotozoom")), "");
}

}  // namespace
