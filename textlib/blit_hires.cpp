// BLITSCREENHIRES: the half-block blitter, the blitter of nearly every frame.
//
// Each cell covers a 2x2 square of SCRBUFF. The two pixel rows become the two halves of
// the lower-half-block glyph 220: the upper pair is the background, the lower pair the
// foreground, each pair merged into one colour by INTER. Only the low 4 bits of a pixel
// count. Runs I over the cells and X, Y over columns and rows. halfblock_cells, the cell
// fill, is shared with BLITSCREENHIRESANSI; each blitter keeps its own INTER.
#include "textlib/textlib.h"

namespace textlib {

// Row: the right-hand pixel of a pair; column: the left-hand pixel.
static const uint8_t INTER[256] = {
    0, 0, 0,  0,  0,  0,  0,  8, 0, 1, 2,  3,  4,  5,  6,  7,   // right 0
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 9,   // right 1
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 10,  // right 2
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 11,  // right 3
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 12,  // right 4
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 13,  // right 5
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 14,  // right 6
    8, 1, 2,  3,  4,  5,  6,  7, 7, 9, 10, 11, 12, 13, 14, 7,   // right 7
    0, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 7,   // right 8
    1, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 3,   // right 9
    2, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 11,  // right 10
    3, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 15,  // right 11
    4, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 14,  // right 12
    5, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 15,  // right 13
    6, 1, 2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 15,  // right 14
    7, 9, 10, 11, 12, 13, 14, 7, 7, 3, 11, 15, 14, 15, 15, 15,  // right 15
};

void halfblock_cells(const uint8_t* inter) {
  I = 0;
  for (Y = 0; Y < 50; ++Y) {
    const uint8_t* top = SCRBUFF + 2 * Y * BUFW;
    const uint8_t* bottom = top + BUFW;
    for (X = 0; X < 80; ++X, ++I) {
      const int a = top[2 * X] & 15, b = top[2 * X + 1] & 15;
      const int c = bottom[2 * X] & 15, d = bottom[2 * X + 1] & 15;
      CI[I].ch = static_cast<uint16_t>((CI[I].ch & 0xFF00) | 220);
      CI[I].attr = static_cast<uint16_t>(inter[b * 16 + a] * 16 + inter[d * 16 + c]);
    }
  }
}

void BLITSCREENHIRES() {
  halfblock_cells(INTER);
  WAITRETRACE();
  write_frame();
}

}  // namespace textlib
