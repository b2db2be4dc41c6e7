// The shared sine tables of the sequence, read by the effects and by scene arguments.
//
// SN[k] = ROUND(511 sin(k * STP)), CO[k] = ROUND(511 cos(k * STP)) for k = 0..2047, with
// STP = 6.283 / 1024 (not 2 pi / 1024); entries 2048..2880 stay 0. Built once by
// MAKETABLES at start-up and never written again.
#pragma once

#include <cstdint>

namespace demotext {

inline constexpr int SINES = 2881;

extern int32_t SN[SINES];
extern int32_t CO[SINES];
extern double STP, R, TEMP2;

void MAKETABLES();

}  // namespace demotext
