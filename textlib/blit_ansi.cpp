// BLITSCREENHIRESANSI: the picture reveal blitter.
//
// Builds the cells exactly as BLITSCREENHIRES does, then lays the cells of a picture of
// the bank over every cell far enough from the cell (40, 25): a cell takes the picture
// when level + ((X - 40)^2 + (Y - 25)^2) div 32 exceeds 254. offset counts 16-bit words
// into the bank (8000 words a picture); word w is bytes 2w (low) and 2w + 1. Runs I, X, Y.
#include "textlib/textlib.h"
#include "textpics/textpics.h"

namespace textlib {

const uint8_t* ansi_bank = textpics::ANSIPICS;

// Row: the right-hand pixel of a pair; column: the left-hand pixel. Same values as the
// table of BLITSCREENHIRES.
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

void BLITSCREENHIRESANSI(uint16_t offset, uint16_t level) {
  halfblock_cells(INTER);
  for (Y = 0; Y < 50; ++Y) {
    for (X = 0; X < 80; ++X) {
      const int32_t dist = ((X - 40) * (X - 40) + (Y - 25) * (Y - 25)) / 32;
      if (level + dist > 254) {
        const uint32_t w = offset + Y * 160 + 2 * X;
        CHAR_INFO& cell = CI[Y * 80 + X];
        cell.ch = static_cast<uint16_t>((cell.ch & 0xFF00) | ansi_bank[2 * w]);
        cell.attr = static_cast<uint16_t>(ansi_bank[2 * w + 2] | ansi_bank[2 * w + 3] << 8);
      }
    }
  }
  WAITRETRACE();
  write_frame();
}

}  // namespace textlib
