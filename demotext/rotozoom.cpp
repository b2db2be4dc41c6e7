// The rotozoomer: the 64x64 checkerboard ROTOPIC tiled without end, turned about buffer
// pixel (0, 0), scaled and slid along its diagonal, one table sine per motion. Writes all
// 16000 bytes of SCRBUFF as 0 or 15.
//
// Integer arithmetic: the texture coordinates are quotients truncated toward zero (so
// rows and columns either side of 0 sample the same texel) and wrap into 0..63 through
// the two's-complement mask. Stateless.
#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"
#include "textpics/textpics.h"

namespace demotext {

void ROTOZOOM() {
  const int32_t d = (SN[textlib::COUNTER2] + 512) / 4;
  const int32_t q = SN[textlib::COUNTER4] + 640;
  const int32_t sa = SN[textlib::COUNTER3], ca = CO[textlib::COUNTER3];
  uint8_t* out = textlib::SCRBUFF;
  for (int32_t y = 0; y < 100; ++y) {
    int32_t ut = -sa * y, vt = ca * y;  // ca x - sa y and sa x + ca y, stepped along x
    for (int32_t x = 0; x < 160; ++x) {
      const int32_t u = (ut / q - d) & 63;
      const int32_t v = (vt / q - d) & 63;
      out[x] = static_cast<uint8_t>(textpics::ROTOPIC[v * 64 + u] * 15);
      ut += ca;
      vt += sa;
    }
    out += textlib::BUFW;
  }
}

}  // namespace demotext
