// The plasma against a per-pixel reading of its formula, with floor division and
// non-negative remainders in place of the masks.
#include "frame.h"

namespace {

using demotext::CO;
using demotext::SN;

int mod(int v, int m) {
  return ((v % m) + m) % m;
}
int floor_div(int v, int m) {
  return v >= 0 ? v / m : -((-v + m - 1) / m);
}

const uint8_t RAMP[64] = {0,  1,  1,  1,  9,  9,  9,  3, 3,  3,  11, 11, 11, 15, 15, 15,
                          15, 15, 11, 11, 11, 3,  3,  3, 9,  9,  9,  1,  1,  1,  0,  0,
                          0,  4,  4,  4,  12, 12, 12, 7, 7,  7,  14, 14, 14, 15, 15, 15,
                          15, 15, 14, 14, 14, 7,  7,  7, 12, 12, 12, 4,  4,  4,  0,  0};

// reduce_inner: the deliberate mistake of reducing the bent index modulo 1024.
uint8_t reference_cell(int cell_x, int y, bool reduce_inner = false) {
  const int c2 = textlib::COUNTER2, c4 = textlib::COUNTER4;
  const int c34 = mod(textlib::COUNTER3 + textlib::COUNTER4, 1024);
  const int inner = reduce_inner ? mod(4 * cell_x + c2, 1024) : 4 * cell_x + c2;
  const int sum = SN[mod(3 * y + 1536 - c34 + SN[inner], 1024)] +
                  SN[mod(y + c2 + SN[3 * y] + 512, 1024)] + SN[mod(8 * cell_x + 1024 - c34, 1024)] +
                  CO[mod(4 * cell_x + c4 + SN[3 * y] + 512, 1024)];
  return RAMP[mod(floor_div(sum, 8), 64)];
}

fx::Frame reference_plasma(bool reduce_inner = false) {
  fx::Frame f;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) f[y * 160 + x] = reference_cell(x / 2, y, reduce_inner);
  return f;
}

using PlasmaTest = fx::Effects;

TEST_F(PlasmaTest, CellColours) {
  struct Case {
    uint16_t c2, c3, c4;
    int x, y;
    uint8_t colour;
  };
  // Worked by hand from the tables: (0, 0) at rest sums to -511, floor(-511 / 8) = -64,
  // which is ramp entry 0.
  const Case cases[] = {{0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    fx::counters(0, c.c2, c.c3, c.c4);
    demotext::MAKEPLASMA();
    EXPECT_EQ(textlib::SCRBUFF[c.y * 160 + 2 * c.x], c.colour);
    EXPECT_EQ(textlib::SCRBUFF[c.y * 160 + 2 * c.x + 1], c.colour);
  }
}

TEST_F(PlasmaTest, FramesMatchTheReference) {
  const uint16_t sets[][3] = {{0, 0, 0},       {1023, 1023, 1023}, {1023, 0, 0},   {0, 1023, 0},
                              {0, 0, 1023},    {512, 300, 724},    {17, 900, 3},   {640, 511, 512},
                              {250, 250, 250}, {999, 1, 1022},     {123, 456, 789}};
  for (const auto& s : sets) {
    fx::counters(0, s[0], s[1], s[2]);
    fx::fill(77);
    demotext::MAKEPLASMA();
    EXPECT_EQ(fx::diff(fx::grab(), reference_plasma()), "") << s[0] << " " << s[1] << " " << s[2];
  }
}

// The bent index reads SN's second turn as it is: reducing it would recolour some cells.
TEST_F(PlasmaTest, SecondTurnOfTheTableIsRead) {
  int frames_that_differ = 0;
  for (int c2 = 700; c2 < 1024; c2 += 16) {
    fx::counters(0, uint16_t(c2), 100, 200);
    demotext::MAKEPLASMA();
    const fx::Frame got = fx::grab();
    EXPECT_EQ(fx::diff(got, reference_plasma()), "") << c2;
    frames_that_differ += got != reference_plasma(true);
  }
  EXPECT_GT(frames_that_differ, 0);
}

TEST_F(PlasmaTest, ExpectedPicture) {
  fx::counters(0, 100, 200, 300);
  demotext::MAKEPLASMA();
  EXPECT_EQ(fx::diff(fx::grab(), fx::load_expected("plasma")), "");
}

}  // namespace
