// The line tunnel against a reading of its definition built differently: rings of points
// that fly towards the viewer, and the path history kept as a queue of 64 values (the
// camera reads its far end; points 0..2 before the queue moves, the rest after).
#include <cmath>
#include <deque>

#include "frame.h"

namespace {

using demotext::CO;
using demotext::SN;

struct Point {
  int32_t x, y, depth;
};

struct ReferenceTunnel {
  Point p[128];
  std::deque<int32_t> hx, hy;  // path history, newest first, 64 values
  int32_t a = 0, b = 0;

  static int32_t sway(int32_t i) { return i >= 0 && i <= 2880 ? SN[i] : 0; }

  void prep() {
    hx.clear(), hy.clear();
    for (int ring = 0; ring < 8; ++ring)
      for (int j = 0; j < 16; ++j) p[16 * ring + j] = {0, 0, 128 - 16 * ring};
    // The history starts as eight runs of eight, the sway at A = 3 ring, B = 4 ring, doubled.
    for (int i = 0; i < 64; ++i) {
      hx.push_back(2 * SN[3 * (i / 8)]);
      hy.push_back(2 * SN[4 * (i / 8)]);
    }
    a = 24, b = 32;
  }

  static int32_t project(int32_t offset, int32_t camera, int32_t depth) {
    return static_cast<int32_t>(std::lround(double(4 * offset - 8 * camera) / (depth + 11)));
  }

  void frame(int colour, int mode) {
    const int32_t sa = sway(a), sb = sway(b);
    int32_t sx[128], sy[128];
    for (int k = 0; k < 128; ++k) {
      const int32_t camx = k < 3 ? hx[63] : hx[62], camy = k < 3 ? hy[63] : hy[62];
      sx[k] = 79 + project(p[k].x, camx, p[k].depth);
      sy[k] = 49 + project(p[k].y, camy, p[k].depth);
      int32_t depth = ((p[k].depth - 2) % 128 + 128) % 128;
      if (mode == 1 && depth == 126) depth = 0;  // held at the viewer
      p[k].depth = depth;
      if (depth == 126) {
        const int t = textlib::COUNTER3 + 64 * (k % 16);
        p[k].x = 2 * sa + SN[t];
        p[k].y = 2 * sb + CO[t];
      }
    }
    hx.push_front(sa), hx.pop_back();
    hy.push_front(sb), hy.pop_back();
    for (int ring = 0; ring < 8; ++ring)
      for (int j = 0; j < 16; ++j) {
        const int from = 16 * ring + j, to = 16 * ring + (j + 3) % 16;
        textlib::DRAWLINE(sx[from], sy[from], sx[to], sy[to], colour);
      }
    a += 4, b += 3;
  }
};

using TunnelTest = fx::Effects;

TEST_F(TunnelTest, PrepAndFirstCall) {
  demotext::PREPTUNNEL();
  EXPECT_EQ(demotext::A, 24);
  EXPECT_EQ(demotext::B, 32);
  for (int z = 0; z < 8; ++z)
    for (int j = 0; j < 16; ++j) {
      EXPECT_EQ(demotext::MX[128 + 16 * z + j], 2 * SN[3 * z]);
      EXPECT_EQ(demotext::MY[128 + 16 * z + j], 2 * SN[4 * z]);
      EXPECT_EQ(demotext::MZ[16 * z + j], 128 - 16 * z);
    }
  ASSERT_EQ(SN[21], 66);
  ASSERT_EQ(SN[28], 87);

  // Every ring is one spot: ring z at 79 + round(-1056 / (139 - 16 z)), 49 + ... (-1392).
  demotext::LINETUNNEL(15, 0);
  const int spots[8][2] = {{71, 39}, {70, 38}, {69, 36}, {67, 34},
                           {65, 30}, {61, 25}, {54, 17}, {40, -3}};
  fx::Frame want{};
  for (const auto& s : spots)
    if (s[1] >= 0) want[s[1] * 160 + s[0]] = 15;
  EXPECT_EQ(fx::diff(fx::grab(), want), "");
  for (int z = 0; z < 8; ++z) {
    EXPECT_NEAR(spots[z][0], 79 - 1056.0 / (139 - 16 * z), 0.5);
    EXPECT_NEAR(spots[z][1], 49 - 1392.0 / (139 - 16 * z), 0.5);
  }
}

// A long flight, then the stop: every frame compared, past the point where the sway
// indices leave the filled part of SN (A = 2048 at call 506) and the table itself (A > 2880
// from call 715, B from call 950).
TEST_F(TunnelTest, LongFlightAndStopMatchTheReference) {
  ReferenceTunnel ref;
  demotext::PREPTUNNEL();
  ref.prep();
  for (int call = 0; call < 1100; ++call) {
    const int mode = call < 1000 ? 0 : 1;
    textlib::COUNTER3 = static_cast<uint16_t>((call * 3) % 1024);
    fx::fill(5);
    demotext::LINETUNNEL(15, static_cast<uint16_t>(mode));
    const fx::Frame got = fx::grab();
    fx::fill(5);
    ref.frame(15, mode);
    ASSERT_EQ(fx::diff(got, fx::grab()), "") << "call " << call;
    ASSERT_EQ(demotext::A, ref.a);
    ASSERT_EQ(demotext::B, ref.b);
  }
  EXPECT_EQ(demotext::MX[128], 0);  // no sway past the table's end
  EXPECT_EQ(demotext::MY[128], 0);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(demotext::MZ[k], 0) << k;  // every ring held
}

TEST_F(TunnelTest, OnlyModeOneHoldsRings) {
  fx::Frame last[3];
  const uint16_t modes[3] = {0, 2, 65535};
  for (int m = 0; m < 3; ++m) {
    demotext::PREPTUNNEL();
    for (int call = 0; call < 80; ++call) {
      textlib::COUNTER3 = static_cast<uint16_t>(call * 5);
      fx::fill(5);
      demotext::LINETUNNEL(15, modes[m]);
    }
    last[m] = fx::grab();
  }
  EXPECT_EQ(fx::diff(last[1], last[0]), "");
  EXPECT_EQ(fx::diff(last[2], last[0]), "");

  // Switching to mode 1 mid-flight: rings not yet at the viewer carry on, each is held
  // when it arrives.
  ReferenceTunnel ref;
  demotext::PREPTUNNEL();
  ref.prep();
  for (int call = 0; call < 150; ++call) {
    const int mode = call < 90 ? 0 : 1;
    textlib::COUNTER3 = static_cast<uint16_t>(call * 7 % 1024);
    fx::fill(5);
    demotext::LINETUNNEL(3, static_cast<uint16_t>(mode));
    const fx::Frame got = fx::grab();
    fx::fill(5);
    ref.frame(3, mode);
    ASSERT_EQ(fx::diff(got, fx::grab()), "") << "call " << call;
  }
}

TEST_F(TunnelTest, ExpectedPicture) {
  demotext::PREPTUNNEL();
  for (int call = 0; call < 100; ++call) {
    textlib::COUNTER3 = static_cast<uint16_t>(call * 3);
    fx::fill(5);
    demotext::LINETUNNEL(15, 0);
  }
  EXPECT_EQ(fx::diff(fx::grab(), fx::load_expected("tunnel")), "");
}

}  // namespace
