// The sine waves against a reading that works out each row's length (or each column's
// surface) first and then fills it.
#include "frame.h"

namespace {

using demotext::SN;

int wave_term(int y) {
  // The largest index is 8 * 99 + 1023 + 1023 = 2838 in the last row, so SN has to run well past
  // two periods of 1024.
  const int a = SN[8 * y + textlib::COUNTER3 + textlib::COUNTER4];
  // Adding 1024 before taking COUNTER4 away keeps the index at 1 or more for counters up to 1023.
  const int b = SN[(16 * y) % 1024 + 1024 - textlib::COUNTER4];
  return (a + 1024 + b) / 32;
}

// The bound on x is inclusive, so a row gets wave_term(y) + extent + 1 pixels, none when that is
// zero or less and at most 160.
fx::Frame reference_wave3(fx::Frame f, int colour, int extent) {
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160 && x <= wave_term(y) + extent; ++x) f[y * 160 + x] = uint8_t(colour);
  return f;
}

fx::Frame reference_wave(fx::Frame f) {
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x <= wave_term(y) + 32; ++x) {
      uint8_t& px = f[y * 160 + x];
      // Each pixel is mapped once from its old value, so a 0 turned into 5 isn't then turned back
      // into 0.
      px = px == 0 ? 5 : px == 15 ? 13 : 0;
    }
  return f;
}

fx::Frame reference_wave2(fx::Frame f, int colour) {
  for (int x = 0; x < 160; ++x) {
    const int p = SN[(8 * x + 4 * textlib::COUNTER3) % 1024];
    const int q = SN[(16 * x + 1024 - textlib::COUNTER4) % 1024];
    // Where p + q is 0 the surface is 1024 / 64 + 64 = 80, and rows 80 to 99 are filled.
    for (int y = (p + 1024 + q) / 64 + 64; y < 100; ++y) f[y * 160 + x] = uint8_t(colour);
  }
  return f;
}

void background() {
  // A row advances the pattern by 160 * 7 = 1120, a multiple of 16, so without i / 160 all rows
  // would be alike and a wrong row could go unnoticed.
  for (int i = 0; i < 16000; ++i) textlib::SCRBUFF[i] = uint8_t((i * 7 + i / 160) % 16);
}

const uint16_t SETS[][2] = {{0, 0},     {1023, 1023}, {1023, 0},  {0, 1023}, {300, 700},
                            {512, 512}, {17, 1000},   {800, 900}, {640, 2}};

using WavesTest = fx::Effects;

TEST_F(WavesTest, Wave3MatchesTheReference) {
  // 65472 is 65536 - 64: it shares its low 16 bits with -64, yet must fill whole rows where -64
  // paints nothing.
  const int extents[] = {-100, -64, -63, -48, 0, 40, 96, 159, 160, 65472};
  for (const auto& s : SETS)
    for (int e : extents) {
      fx::counters(0, 0, s[0], s[1]);
      background();
      const fx::Frame before = fx::grab();
      demotext::PUTWAVE3(5, e);
      EXPECT_EQ(fx::diff(fx::grab(), reference_wave3(before, 5, e)), "")
          << s[0] << " " << s[1] << ", extent " << e;
    }
}

TEST_F(WavesTest, Wave3Extents) {
  for (const auto& s : SETS) {
    fx::counters(0, 0, s[0], s[1]);
    fx::fill(2);
    demotext::PUTWAVE3(5, -64);
    for (uint8_t px : fx::grab()) ASSERT_EQ(px, 2);
    // Together the two extents pin wave_term to 0..63: -64 paints nothing, 159 reaches the last
    // column.
    demotext::PUTWAVE3(5, 159);
    for (uint8_t px : fx::grab()) ASSERT_EQ(px, 5);
    fx::fill(2);
    demotext::PUTWAVE3(5, -48);
    for (int y = 0; y < 100; ++y) {
      int painted = 0;
      while (painted < 160 && textlib::SCRBUFF[y * 160 + painted] == 5) ++painted;
      // A term of 50 gives 50 - 48 = 2 as the last column, hence 3 pixels.
      EXPECT_EQ(painted, wave_term(y) >= 48 ? wave_term(y) - 47 : 0) << "row " << y;
    }
  }
  // With COUNTER3 + COUNTER4 = 2046 every row from 1 on follows the second sine alone.
  fx::counters(0, 0, 1023, 1023);
  // Row 1 already reads the first sine at 8 + 2046 = 2054, where it must add nothing; row 0 reads
  // 2046 and is left out.
  for (int y = 1; y < 100; ++y) EXPECT_EQ(wave_term(y), (1024 + SN[(16 * y) % 1024 + 1]) >> 5) << y;
}

TEST_F(WavesTest, WaveRecoloursUpToItsLength) {
  for (const auto& s : SETS) {
    fx::counters(0, 0, s[0], s[1]);
    background();
    const fx::Frame before = fx::grab();
    demotext::PUTWAVE();
    EXPECT_EQ(fx::diff(fx::grab(), reference_wave(before)), "") << s[0] << " " << s[1];
  }
}

TEST_F(WavesTest, Wave2FillsFromTheBottom) {
  for (const auto& s : SETS) {
    fx::counters(0, 0, s[0], s[1]);
    background();
    const fx::Frame before = fx::grab();
    demotext::PUTWAVE2(12);
    const fx::Frame got = fx::grab();
    EXPECT_EQ(fx::diff(got, reference_wave2(before, 12)), "") << s[0] << " " << s[1];
    // The surface stays within rows 64 to 95, so everything above is untouched and everything from
    // 95 down is filled.
    for (int i = 0; i < 64 * 160; ++i) ASSERT_EQ(got[i], before[i]);
    for (int i = 95 * 160; i < 16000; ++i) ASSERT_EQ(got[i], 12);
  }
}

TEST_F(WavesTest, ExpectedPicture) {
  fx::counters(0, 0, 200, 300);
  fx::fill(2);
  demotext::PUTWAVE3(5, 40);
  EXPECT_EQ(fx::diff(fx::grab(), fx::load_expected("wave")), "");
}

}  // namespace
