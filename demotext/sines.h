// The shared sine tables of the sequence, read by the effects and by scene arguments.
//
// SN[k] = ROUND(511 sin(k * STP)), CO[k] = ROUND(511 cos(k * STP)) for k = 0..2047, with
// STP = 6.283 / 1024 (not 2 pi / 1024); entries 2048..2880 stay 0. Built once by
// MAKETABLES at start-up and never written again.
//
// Shared arithmetic of the tables and the effects (used wherever a real value becomes an
// integer or a 32-bit sum may wrap):
//   - Real formulas are evaluated in long double, which must be the x87 80-bit format
//     (64-bit significand); a build on a target without it fails here rather than drawing
//     other pixels. Values the formulas keep as doubles are stored in double variables.
//   - ROUND: nearest integer, an exact half to the even neighbour, into a signed 32-bit
//     integer. Out-of-range values saturate (NaN gives INT32_MIN, the x87 "integer
//     indefinite"), so no conversion is undefined.
//   - add32 / sub32 / mul32: signed 32-bit arithmetic that wraps, done in unsigned.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace demotext {

inline constexpr int SINES = 2881;

extern int32_t SN[SINES];
extern int32_t CO[SINES];
extern double STP, R, TEMP2;

void MAKETABLES();

static_assert(std::numeric_limits<long double>::digits == 64,
              "the effects need long double with a 64-bit significand (x87 extended)");

inline int32_t ROUND(long double v) {
  if (!(v >= -2147483648.0L)) return std::numeric_limits<int32_t>::min();  // also NaN
  if (v >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::lrint(v));  // default mode: to nearest, ties even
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
