// BLITSCREEN80 and BLITSCREEN160: the shade blitters, which read SCRBUFF as brightness.
//
// A PALLI entry is a whole cell: the character in the low byte, the attribute in the high
// byte. BLITSCREEN80 reads the first 4000 bytes as an 80x50 image of brightness 0..15
// (runs I); BLITSCREEN160 averages each 2x2 square, dithers it with a 4x4 Bayer matrix and
// shows one of 17 steps (runs I, X, Y).
//
// BLITSCREEN80 takes the low six bits of a byte; values 16 to 63 lie above its ramp of 16
// steps and are clamped to the top step (white), so a brightness never wraps back to black.
#include "textlib/textlib.h"

namespace textlib {

static const uint16_t PALLI80[16] = {
    0 << 8 | 219,   8 << 8 | 176,   8 << 8 | 176,   8 << 8 | 177,   8 << 8 | 177,   8 << 8 | 178,
    8 << 8 | 219,   135 << 8 | 176, 135 << 8 | 177, 135 << 8 | 178, 135 << 8 | 219, 127 << 8 | 176,
    127 << 8 | 177, 127 << 8 | 178, 127 << 8 | 178, 127 << 8 | 219,
};

void BLITSCREEN80() {
  for (I = 0; I < platform::CELLS; ++I) {
    unsigned v = SCRBUFF[I] % 64;
    if (v > 15) v = 15;
    CI[I].ch = static_cast<uint16_t>((CI[I].ch & 0xFF00) | (PALLI80[v] & 0xFF));
    CI[I].attr = static_cast<uint16_t>(PALLI80[v] >> 8);
  }
  WAITRETRACE();
  write_frame();
}

static const uint16_t PALLI160[17] = {
    0 << 8 | 219,   1 << 8 | 176,   1 << 8 | 177,   1 << 8 | 178,   1 << 8 | 219,   25 << 8 | 176,
    25 << 8 | 177,  25 << 8 | 178,  25 << 8 | 219,  151 << 8 | 176, 151 << 8 | 177, 151 << 8 | 178,
    151 << 8 | 219, 127 << 8 | 176, 127 << 8 | 177, 127 << 8 | 178, 127 << 8 | 219,
};

static const uint16_t TABI[16] = {
    0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5,
};

void BLITSCREEN160() {
  uint8_t levels[platform::CELLS];
  for (Y = 0; Y < 50; ++Y) {
    const uint8_t* top = SCRBUFF + 2 * Y * BUFW;
    const uint8_t* bottom = top + BUFW;
    for (X = 0; X < 80; ++X) {
      const int s = top[2 * X] + top[2 * X + 1] + bottom[2 * X] + bottom[2 * X + 1];
      const int a = s / 4;
      levels[Y * 80 + X] = static_cast<uint8_t>((a + TABI[(Y % 4) * 4 + X % 4]) / 16);
    }
  }
  for (I = 0; I < platform::CELLS; ++I) {
    const unsigned v = levels[I] % 64;
    CI[I].ch = static_cast<uint16_t>((CI[I].ch & 0xFF00) | (PALLI160[v] & 0xFF));
    CI[I].attr = static_cast<uint16_t>(PALLI160[v] >> 8);
  }
  WAITRETRACE();
  write_frame();
}

}  // namespace textlib
