// The plasma: four table sines, their arguments bent by further sines, summed per cell and
// mapped through a 64-entry colour ramp. 80x100 cells of two equal pixels each cover the
// whole of SCRBUFF; every byte is written, so no clear is needed before it.
//
// Integer arithmetic only. The inner index 4X + COUNTER2 is deliberately not reduced: it
// reads SN up to entry 1339, whose second turn differs from the first by one in places.
// The masks act on two's-complement values, so a negative sum selects from the top of
// the ramp (floor(sum / 8) mod 64). Stateless.
#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"

namespace demotext {

namespace {

constexpr uint16_t PALLI[64] = {
    0,  1,  1,  1,  9,  9,  9,  3, 3,  3,  11, 11, 11, 15, 15, 15,  //
    15, 15, 11, 11, 11, 3,  3,  3, 9,  9,  9,  1,  1,  1,  0,  0,   //
    0,  4,  4,  4,  12, 12, 12, 7, 7,  7,  14, 14, 14, 15, 15, 15,  //
    15, 15, 14, 14, 14, 7,  7,  7, 12, 12, 12, 4,  4,  4,  0,  0,   //
};

}  // namespace

void MAKEPLASMA() {
  const int32_t c2 = textlib::COUNTER2, c4 = textlib::COUNTER4;
  const int32_t c34 = (textlib::COUNTER3 + textlib::COUNTER4) & 1023;
  uint8_t* out = textlib::SCRBUFF;
  for (int32_t y = 0; y < 100; ++y) {
    const int32_t bend = SN[3 * y];
    const int32_t s2 = SN[(y + c2 + bend + 512) & 1023];
    for (int32_t x = 0; x < 80; ++x) {
      const int32_t i1 = (3 * y + 1536 - c34 + SN[4 * x + c2]) & 1023;
      const int32_t i3 = (8 * x + 1024 - c34) & 1023;
      const int32_t i4 = (4 * x + c4 + bend + 512) & 1023;
      const int32_t sum = SN[i1] + s2 + SN[i3] + CO[i4];
      const uint8_t colour = static_cast<uint8_t>(PALLI[((sum & 2047) >> 3) & 63]);
      out[2 * x] = colour;
      out[2 * x + 1] = colour;
    }
    out += textlib::BUFW;
  }
}

}  // namespace demotext
