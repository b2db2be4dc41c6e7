// Sprite stamping against a per-pixel reading of its definition over the real CREDS (so
// nothing here depends on the artwork), the magnified windows and the values next to a
// half in extended arithmetic, and the clipping and wrap of the destination.
#include <cmath>

#include "frame.h"
#include "textpics/textpics.h"

namespace {

using LD = long double;

const uint8_t PALETTE[16] = {0, 0, 15, 0, 8, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int reference_sample(int size, int zoom, int at) {
  const LD s = LD(1) / (LD(1) + LD(zoom) / LD(32));
  return demotext::ROUND(((LD(at) * s) - LD(size) / 2) + ((LD(size) / 2) / s));
}

void reference_sprite(int offset, int x, int y, int width, int height, int zoom) {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const int i = zoom <= 1 ? offset + c + width * r
                              : offset + reference_sample(width, zoom, c) +
                                    width * reference_sample(height, zoom, r);
      const int k = textpics::CREDS[i];
      if (k) textlib::PUTPIXEL(uint16_t(x + c), uint16_t(y + r), PALETTE[k]);
    }
}

using SpriteTest = fx::Effects;

TEST_F(SpriteTest, MagnifiedWindowsOfTheLogo) {
  struct Case {
    int zoom, first_col, last_col, first_row, last_row;
  };
  const Case cases[] = {
      {2, 5, 155, 1, 30}, {9, 23, 147, 4, 29}, {11, 27, 146, 6, 29}, {17, 42, 146, 8, 29}};
  for (const Case& c : cases) {
    const uint16_t z = uint16_t(c.zoom);
    EXPECT_EQ(demotext::sprite_sample(160, z, 0), c.first_col) << c.zoom;
    EXPECT_EQ(demotext::sprite_sample(160, z, 159), c.last_col) << c.zoom;
    EXPECT_EQ(demotext::sprite_sample(32, z, 0), c.first_row) << c.zoom;
    EXPECT_EQ(demotext::sprite_sample(32, z, 31), c.last_row) << c.zoom;
    for (int at = 1; at < 160; ++at)
      ASSERT_GE(demotext::sprite_sample(160, z, uint16_t(at)),
                demotext::sprite_sample(160, z, uint16_t(at - 1)));
  }
  // Zoom 2 to 31 stays inside the rectangle for any size up to 160; 32 leaves it.
  for (int zoom = 2; zoom <= 31; ++zoom)
    for (int size : {1, 2, 20, 32, 77, 160}) {
      ASSERT_GE(demotext::sprite_sample(uint16_t(size), uint16_t(zoom), 0), 0);
      ASSERT_LE(demotext::sprite_sample(uint16_t(size), uint16_t(zoom), uint16_t(size - 1)),
                size - 1);
    }
  EXPECT_EQ(demotext::sprite_sample(160, 32, 159), 160);
}

// Exact halves go to the even neighbour; values that are a half only in double arithmetic
// are just above or just below it in the extended format.
TEST_F(SpriteTest, HalvesAndNearHalves) {
  struct Case {
    int size, zoom, at, want;
    bool exact_half;
  };
  const Case cases[] = {
      {160, 3, 0, 8, true},     {160, 5, 0, 12, true},     {160, 17, 0, 42, true},
      {32, 17, 0, 8, true},     {160, 9, 82, 86, true},    {160, 9, 0, 23, false},
      {160, 9, 41, 55, false},  {160, 9, 123, 119, false}, {160, 11, 0, 27, false},
      {160, 11, 43, 59, false}, {160, 11, 86, 91, false},  {160, 11, 129, 123, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(demotext::sprite_sample(uint16_t(c.size), uint16_t(c.zoom), uint16_t(c.at)), c.want)
        << "zoom " << c.zoom << ", at " << c.at;
    EXPECT_EQ(reference_sample(c.size, c.zoom, c.at), c.want);
    const LD exact =
        LD(c.at) * 32 / (32 + c.zoom) - LD(c.size) / 2 + LD(c.size) / 2 * (32 + c.zoom) / 32;
    EXPECT_NEAR(double(exact - std::floor(exact)), 0.5, 1e-9);
  }
  // The same in double arithmetic lands on a tie for zoom 9 at 0 and picks 22.
  const double s = 1 / (1 + 9 / 32.0);
  EXPECT_EQ(std::nearbyint((0 * s - 80) + 80 / s), 22);
}

TEST_F(SpriteTest, FramesMatchTheReference) {
  struct Case {
    int offset, x, y, width, height;
  };
  const Case cases[] = {{9600, 0, 64, 160, 32},   {0, 0, 30, 160, 20},
                        {3200, 0, 90, 160, 20},   {6400, 0, 65530, 160, 20},
                        {9600, 150, 70, 160, 32}, {9600 + 37, 65500, 5, 77, 13},
                        {1234, 20, 10, 33, 41},   {0, 0, 0, 160, 92}};
  for (const Case& c : cases)
    for (int zoom : {0, 1, 2, 3, 5, 9, 11, 16, 17, 31}) {
      if (zoom > 1 && c.height == 92) continue;
      fx::fill(3);
      demotext::PUTSPRITE(uint16_t(c.offset), uint16_t(c.x), uint16_t(c.y), uint16_t(c.width),
                          uint16_t(c.height), uint16_t(zoom));
      const fx::Frame got = fx::grab();
      fx::fill(3);
      reference_sprite(c.offset, c.x, c.y, c.width, c.height, zoom);
      EXPECT_EQ(fx::diff(got, fx::grab()), "")
          << c.offset << " at " << c.x << ", " << c.y << " size " << c.width << "x" << c.height
          << " zoom " << zoom;
    }
}

TEST_F(SpriteTest, OneToOneEmptyAndWrappedStamps) {
  fx::fill(3);
  demotext::PUTSPRITE(9600, 0, 64, 160, 32, 0);
  const fx::Frame zoom0 = fx::grab();
  fx::fill(3);
  demotext::PUTSPRITE(9600, 0, 64, 160, 32, 1);
  EXPECT_EQ(fx::diff(fx::grab(), zoom0), "");
  // 1:1 means: code 0 keeps the pixel, every other code is drawn through the colour map.
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 160; ++c) {
      const int k = textpics::CREDS[9600 + r * 160 + c];
      ASSERT_EQ(zoom0[(64 + r) * 160 + c], k ? PALETTE[k] : 3);
    }

  fx::fill(3);
  demotext::PUTSPRITE(0, 0, 0, 0, 20, 0);
  demotext::PUTSPRITE(0, 0, 0, 160, 0, 5);
  for (uint8_t px : fx::grab()) ASSERT_EQ(px, 3);

  // Height 20 at y = 65530: source rows 6..19 on buffer rows 0..13, nothing else.
  fx::fill(3);
  demotext::PUTSPRITE(3200, 0, 65530, 160, 20, 1);
  const fx::Frame wrapped = fx::grab();
  fx::fill(3);
  demotext::PUTSPRITE(3200 + 6 * 160, 0, 0, 160, 14, 1);
  EXPECT_EQ(fx::diff(wrapped, fx::grab()), "");
  // At y = 95: its rows 0..4 on buffer rows 95..99.
  fx::fill(3);
  demotext::PUTSPRITE(3200, 0, 95, 160, 20, 1);
  const fx::Frame bottom = fx::grab();
  fx::fill(3);
  demotext::PUTSPRITE(3200, 0, 95, 160, 5, 1);
  EXPECT_EQ(fx::diff(bottom, fx::grab()), "");
}

}  // namespace
