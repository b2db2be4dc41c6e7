// The soft extended type against the x87's own arithmetic: every operation and conversion
// the effects use, on values of the effects' kind, on random significands and on the ties
// and borrows where a sloppy rounding would show.
#include "demotext/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "demotext/sines.h"

namespace {

using demotext::soft_extended;
using LD = long double;

// The long double with the same value (exact: 64-bit significand, exponents in range).
LD hard(const soft_extended& s) {
  if (s.is_nan()) return std::numeric_limits<LD>::quiet_NaN();
  if (s.is_inf()) return s.negative() ? -HUGE_VALL : HUGE_VALL;
  const LD m = std::ldexp(static_cast<LD>(s.significand()), s.exponent() - 63);
  return s.negative() ? -m : m;
}

soft_extended soft(LD v) {
  if (v == 0) return soft_extended(static_cast<double>(v));  // keeps the sign of zero
  // Split exactly into two doubles' worth of significand, then add them softly: the sum is
  // exact, so this also leans on add.
  const double hi = static_cast<double>(v);
  const double lo = static_cast<double>(v - hi);
  return soft_extended(hi) + soft_extended(lo);
}

bool same(LD a, LD b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

LD random_ld(std::mt19937_64& rng, int spread) {
  const uint64_t m = rng() | (uint64_t(1) << 63);
  const int e = int(rng() % uint64_t(2 * spread + 1)) - spread;
  const LD v = std::ldexp(static_cast<LD>(m), e - 63);
  return (rng() & 1) ? -v : v;
}

TEST(SoftExtended, RandomOperationsMatchTheX87) {
  std::mt19937_64 rng(7);
  for (int spread : {2, 20, 70}) {
    for (int i = 0; i < 100000; ++i) {
      const LD a = random_ld(rng, spread), b = random_ld(rng, spread);
      const soft_extended sa = soft(a), sb = soft(b);
      ASSERT_TRUE(same(hard(sa), a)) << double(a);
      ASSERT_TRUE(same(hard(sa + sb), a + b)) << double(a) << " + " << double(b);
      ASSERT_TRUE(same(hard(sa - sb), a - b)) << double(a) << " - " << double(b);
      ASSERT_TRUE(same(hard(sa * sb), a * b)) << double(a) << " * " << double(b);
      ASSERT_TRUE(same(hard(sa / sb), a / b)) << double(a) << " / " << double(b);
      ASSERT_EQ(double(sa), double(a)) << double(a);
      ASSERT_EQ((sa < sb), (a < b));
      ASSERT_EQ((sa >= sb), (a >= b));
      const LD scaled = std::ldexp(a, 20 - spread);  // mostly around 2^20, some halves
      ASSERT_EQ(std::llrint(scaled), soft(scaled).nearest_integer()) << double(scaled);
    }
  }
}

TEST(SoftExtended, EffectsKindsOfValues) {
  // Table entries over 511, widened integers, stored doubles: the effects' operands.
  demotext::MAKETABLES();
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const int k = int(rng() % 1024), j = int(rng() % 1024);
    const double s = static_cast<LD>(demotext::SN[k]) / 511;
    const double c = static_cast<LD>(demotext::CO[j]) / 511;
    const double ss = soft_extended(demotext::SN[k]) / 511;
    const double sc = soft_extended(demotext::CO[j]) / 511;
    ASSERT_EQ(s, ss) << k;
    ASSERT_EQ(c, sc) << j;
    const int32_t x = int32_t(rng() % 200) - 100, d = int32_t(rng() % 300);
    const LD hx = x;
    const double hy = 128 * ((hx * s - hx * c) - hx * s);
    const soft_extended sx = x;
    const double sy = 128 * ((sx * ss - sx * sc) - sx * ss);
    ASSERT_EQ(hy, sy);
    const LD q = static_cast<LD>(hy) + d;
    const soft_extended sq = soft_extended(sy) + d;
    if (q == 0) continue;
    ASSERT_EQ(demotext::ROUND(128 * static_cast<LD>(hy) / q),
              int32_t((128 * soft_extended(sy) / sq).nearest_integer()));
  }
}

TEST(SoftExtended, TiesBorrowsAndSpecialValues) {
  const LD u = std::ldexp(1.0L, -63);  // one unit in the last place of 1
  struct Case {
    const char* what;
    LD a, b;
    char op;
  };
  const Case cases[] = {
      {"half a unit: tie to even, down", 1, u / 2, '+'},
      {"half a unit: tie to even, up", 1 + u, u / 2, '+'},
      {"just over half a unit", 1, u / 2 + u / 1024, '+'},
      {"a borrow from far below", 1, std::ldexp(1.0L, -90), '-'},
      {"a borrow across the leading bit", 2, u / 4, '-'},
      {"carry out of the significand", 2 - 2 * u, 2 * u, '+'},
      {"exact cancellation gives +0", 3, 3, '-'},
      {"-0 + -0 stays -0", -0.0L, -0.0L, '+'},
      {"product tie", 1 + u, 1 + u, '*'},
      {"product of the largest significands", 2 - 2 * u, 2 - 2 * u, '*'},
      {"a third", 1, 3, '/'},
      {"a quotient just below 1", 1, 1 + u, '/'},
      {"division by zero", 1, 0, '/'},
      {"zero by zero", 0, 0, '/'},
      {"minus by zero", -2, 0, '/'},
  };
  for (const Case& c : cases) {
    const soft_extended a = soft(c.a), b = soft(c.b);
    LD want = 0;
    soft_extended got;
    switch (c.op) {
      case '+':
        want = c.a + c.b, got = a + b;
        break;
      case '-':
        want = c.a - c.b, got = a - b;
        break;
      case '*':
        want = c.a * c.b, got = a * b;
        break;
      default:
        want = c.a / c.b, got = a / b;
        break;
    }
    EXPECT_TRUE(same(hard(got), want)) << c.what;
  }
  // Conversions to double at the tie between two doubles, and ROUND's ties and limits.
  const LD tie = 1 + std::ldexp(1.0L, -53);
  EXPECT_EQ(double(soft(tie)), double(tie));
  EXPECT_EQ(double(soft(tie + u)), double(tie + u));
  for (LD v : {0.5L, 1.5L, 2.5L, -0.5L, -1.5L, 0.49999999999999999995L, 1e9L, -7.5L})
    EXPECT_EQ(int32_t(soft(v).nearest_integer()), demotext::ROUND(v)) << double(v);
}

}  // namespace
