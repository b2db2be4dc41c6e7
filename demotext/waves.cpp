// The sine waves: bands whose edge is the sum of two table sines, one value per row or
// column.
//   PUTWAVE3 (the one the sequence uses): a bar from the left edge of every row to a
//            waving length pushed by a signed extent, painted through PUTPIXEL.
//   PUTWAVE:  the same rows at a fixed extent of 32, recoloured through COLOR.
//   PUTWAVE2: columns filled from the bottom edge up to a waving surface.
//
// PUTWAVE3 and PUTWAVE read SN at 8Y + COUNTER3 + COUNTER4 unreduced, up to entry 2838: the
// rows whose index passes 2047 read the table's zero entries, so their edge follows the
// second sine alone. Stateless.
#include <algorithm>

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"

namespace demotext {

namespace {

// The wave term of row y (0..63) for the counters of this frame.
int32_t row_wave(int32_t y, int32_t c34, int32_t c4) {
  const int32_t a = SN[8 * y + c34];
  const int32_t b = SN[((16 * y) & 1023) + 1024 - c4];
  return (a + 1024 + b) >> 5;
}

}  // namespace

void PUTWAVE3(uint16_t colour, int32_t extent) {
  const int32_t c34 = textlib::COUNTER3 + textlib::COUNTER4, c4 = textlib::COUNTER4;
  for (int32_t y = 0; y < 100; ++y) {
    // Columns 0..L; those from 160 on are dropped by PUTPIXEL, and a column that wraps
    // past 65535 would only repaint one of 0..159, so 0..min(L, 159) is the same picture.
    const int32_t last = std::min<int32_t>(add32(row_wave(y, c34, c4), extent), 159);
    for (int32_t x = 0; x <= last; ++x)
      textlib::PUTPIXEL(static_cast<uint16_t>(x), static_cast<uint16_t>(y), colour);
  }
}

namespace {

constexpr uint16_t COLOR[16] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13};

}  // namespace

void PUTWAVE() {
  const int32_t c34 = textlib::COUNTER3 + textlib::COUNTER4, c4 = textlib::COUNTER4;
  for (int32_t y = 0; y < 100; ++y) {
    const int32_t last = row_wave(y, c34, c4) + 32;
    uint8_t* row = textlib::SCRBUFF + y * textlib::BUFW;
    // A pixel outside the colour table's 16 entries keeps its value (callers never leave
    // one there; this only keeps the lookup inside the table).
    for (int32_t x = 0; x <= last; ++x)
      if (row[x] < 16) row[x] = static_cast<uint8_t>(COLOR[row[x]]);
  }
}

void PUTWAVE2(uint16_t colour) {
  const int32_t c3 = textlib::COUNTER3, c4 = textlib::COUNTER4;
  for (int32_t x = 0; x < 160; ++x) {
    const int32_t p = SN[(8 * x + 4 * c3) & 1023];
    const int32_t q = SN[(16 * x + 1024 - c4) & 1023];
    const int32_t surface = ((p + 1024 + q) >> 6) + 64;
    for (int32_t y = 99; y >= surface; --y)
      textlib::PUTPIXEL(static_cast<uint16_t>(x), static_cast<uint16_t>(y), colour);
  }
}

}  // namespace demotext
