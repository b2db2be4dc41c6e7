// The shared sine tables of the sequence, read by the effects and by scene arguments.
//
// SN[k] = ROUND(511 sin(k * STP)), CO[k] = ROUND(511 cos(k * STP)) for k = 0..2047, with
// STP = 6.283 / 1024 (not 2 pi / 1024); entries 2048..2880 stay 0. Built once by
// MAKETABLES at start-up and never written again.
//
// Shared arithmetic of the tables and the effects (used wherever a real value becomes an
// integer or a 32-bit sum may wrap):
//   - Real formulas are evaluated in `extended` (demotext/extended.h), the x87 80-bit
//     format with its 64-bit significand: the hardware's long double on x86, the same
//     arithmetic in software elsewhere (the web build). Values the formulas keep as
//     doubles are stored in double variables.
//   - ROUND: nearest integer, an exact half to the even neighbour, into a signed 32-bit
//     integer. Out-of-range values saturate (NaN gives INT32_MIN, the x87 "integer
//     indefinite"), so no conversion is undefined.
//   - add32 / sub32 / mul32: signed 32-bit arithmetic that wraps, done in unsigned.
//   - turn_of: an angle's sine and cosine over 511, as the rotations take them (the star,
//     the balls).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "demotext/extended.h"

namespace demotext {

inline constexpr int SINES = 2881;

extern int32_t SN[SINES];
extern int32_t CO[SINES];
extern double STP, R, TEMP2;

void MAKETABLES();

// The sine and cosine of angle k as the rotations take them: the tables' entries over 511,
// divided in extended and kept as doubles.
struct turn {
  double s, c;
};
inline turn turn_of(uint16_t k) {
  return {static_cast<double>(static_cast<extended>(SN[k]) / 511),
          static_cast<double>(static_cast<extended>(CO[k]) / 511)};
}

inline int32_t ROUND(extended v) {
  if (!(v >= -2147483648.0)) return std::numeric_limits<int32_t>::min();  // also NaN
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(nearest_integer(v));
}

inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace demotext
