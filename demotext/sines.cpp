// The shared sine tables SN and CO, built once at start-up by MAKETABLES.
//
// SN[k] = ROUND(511 sin(R)), CO[k] = ROUND(511 cos(R)) for k = 0..2047, where the angle R
// starts at 0 and grows by STP = 6.283 / 1024 per entry, accumulated as a double (so 1024
// entries span 6.283 radians, a little short of a full turn, and the second turn is no
// copy of the first). The value of each sine and cosine is kept in TEMP2 as a double; the
// product with 511 is formed in extended precision, where it is exact, and rounded with ties to
// even. Entries 2048..2880 are never written and stay 0: readers index past 2047 on
// purpose and see zeros there.
#include "demotext/sines.h"

namespace demotext {

int32_t SN[SINES];
int32_t CO[SINES];
double STP, R, TEMP2;

void MAKETABLES() {
  R = 0.0;
  for (int k = 0; k < 2048; ++k) {
    STP = 6.283 / 1024;
    TEMP2 = std::sin(R);
    SN[k] = ROUND(static_cast<extended>(TEMP2) * 511);
    TEMP2 = std::cos(R);
    CO[k] = ROUND(static_cast<extended>(TEMP2) * 511);
    R = static_cast<extended>(R) + STP;
  }
}

}  // namespace demotext
