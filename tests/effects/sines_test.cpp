// The sine tables and the shared rounding: known entries, the short turn of 6.283
// radians, the untouched upper entries, and ROUND's ties, saturation and extended cases.
#include <cmath>
#include <limits>
#include <numbers>

#include "frame.h"

namespace {

using demotext::CO;
using demotext::ROUND;
using demotext::SN;

TEST(Sines, KnownEntries) {
  // These are plain TESTs without the Effects fixture, so each one that reads SN or CO must build
  // the tables itself; repeated calls build them once.
  fx::tables();
  struct Case {
    int k, sn, co;
  };
  // The second turn is no copy of the first: at 4 the sine is 12.54 and rounds to 13, at 1028 the
  // short step leaves 12.45, hence 12.
  const Case cases[] = {{0, 0, 511},     {128, 361, 361}, {256, 511, 0},
                        {512, 0, -511},  {768, -511, 0},  {1024, 0, 511},
                        {2047, -3, 511}, {4, 13, 511},    {1028, 12, 511}};
  for (const Case& c : cases) {
    EXPECT_EQ(SN[c.k], c.sn) << "SN[" << c.k << "]";
    EXPECT_EQ(CO[c.k], c.co) << "CO[" << c.k << "]";
  }
  EXPECT_EQ(SN[1023], -3);
  EXPECT_EQ(SN[342], 442);  // a step of 2 pi / 1024 would give 441
}

TEST(Sines, SumsAndZeroTail) {
  fx::tables();
  long sn = 0, co = 0;
  for (int k = 0; k < 2048; ++k) sn += SN[k], co += CO[k];
  EXPECT_EQ(sn, -11);
  EXPECT_EQ(co, -31);
  // The tunnel's sway index runs on into this tail (A reaches 2048 at call 506), and the zeros end
  // the sway there.
  for (int k = 2048; k < demotext::SINES; ++k) {
    ASSERT_EQ(SN[k], 0) << k;
    ASSERT_EQ(CO[k], 0) << k;
  }
}

TEST(Sines, StepIsShortOfAFullTurnAndDirectProductsAgree) {
  fx::tables();
  EXPECT_EQ(demotext::STP, 6.283 / 1024);
  int differ_from_two_pi = 0;
  for (int k = 0; k < 2048; ++k) {
    // One product per entry, so no error builds up from step to step.
    const double angle = k * (6.283 / 1024);
    ASSERT_EQ(SN[k], std::lrint(511 * std::sin(angle))) << k;
    ASSERT_EQ(CO[k], std::lrint(511 * std::cos(angle))) << k;
    differ_from_two_pi += SN[k] != std::lrint(511 * std::sin(k * 2 * std::numbers::pi / 1024));
  }
  // A table stepped by exactly 2 pi / 1024 would count 0 here.
  EXPECT_EQ(differ_from_two_pi, 93);
}

TEST(Round, TiesToEvenSaturationAndExtendedValues) {
  const long double tiny = std::ldexp(1.0L, -63);  // far below the last place of a double
  struct Case {
    long double v;
    int32_t want;
  };
  // 22.5 plus 2^-59 is one last place up in a 64-bit significand; a double would drop it, see a
  // tie and give 22. NaN shares the minimum with negative overflow.
  const Case cases[] = {
      {0.5L, 0},
      {1.5L, 2},
      {2.5L, 2},
      {-0.5L, 0},
      {-1.5L, -2},
      {-2.5L, -2},
      {0.5L + tiny, 1},  // above the half only in extended precision
      {0.5L - tiny, 0},
      {22.5L + std::ldexp(1.0L, -59), 23},
      {2147483647.0L, std::numeric_limits<int32_t>::max()},
      {1e12L, std::numeric_limits<int32_t>::max()},
      {-2147483648.0L, std::numeric_limits<int32_t>::min()},
      {-1e12L, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<long double>::infinity(), std::numeric_limits<int32_t>::max()},
      {-std::numeric_limits<long double>::infinity(), std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<int32_t>::min()},
  };
  // The cast affects only the message, where both near-halves print as 0.5.
  for (const Case& c : cases) EXPECT_EQ(ROUND(c.v), c.want) << static_cast<double>(c.v);
}

TEST(Round, WrappingArithmetic) {
  constexpr int32_t max = std::numeric_limits<int32_t>::max();
  constexpr int32_t min = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(demotext::add32(max, 1), min);
  EXPECT_EQ(demotext::sub32(min, 1), max);
  // The product is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(demotext::mul32(65536, 65536), 0);
  EXPECT_EQ(demotext::add32(65535, -65536), -1);
}

}  // namespace
