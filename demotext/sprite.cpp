// Sprite stamping: a rectangle of the credits bitmap CREDS through the colour map COLOR
// into SCRBUFF, code 0 transparent, optionally magnified inside the same rectangle.
//
// Arithmetic of the magnified mapping (zoom 2 or more): s = 1 / (1 + zoom / 32) and the
// source column u = ROUND(((c s) - w/2) + ((w/2) / s)), the row likewise, every operation
// in extended precision (64-bit significand) and ROUND with ties to even. Several columns land
// next to a half, where double arithmetic would pick the other neighbour.
//
// The destination is written with PUTPIXEL's clipping (16-bit coordinates, x < 160,
// y < 100). Because u depends only on the column and v only on the row, each is worked
// out once per visible column and row; a pixel that PUTPIXEL would drop is not sampled.
// A source index outside CREDS (only possible when a caller passes a rectangle beyond
// the bitmap, or zoom 32 and more) reads as transparent. Stateless.
#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"
#include "textpics/textpics.h"

namespace demotext {

int32_t sprite_sample(uint16_t size, uint16_t zoom, uint16_t at) {
  const extended s = 1 / (1 + static_cast<extended>(zoom) / 32);
  const extended half = static_cast<extended>(size) / 2;
  return ROUND((at * s - half) + half / s);
}

namespace {

constexpr uint16_t COLOR[16] = {0, 0, 15, 0, 8, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

void PUTSPRITE(uint16_t offset, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
               uint16_t zoom) {
  // For each buffer column and row: the stamp column or row that lands there (or -1), and
  // the source column or row it samples.
  int32_t cols[textlib::BUFW], rows[textlib::BUFH];
  int32_t us[textlib::BUFW], vs[textlib::BUFH];
  for (int32_t px = 0; px < textlib::BUFW; ++px) {
    const uint16_t c = static_cast<uint16_t>(px - x);
    cols[px] = c < width ? c : -1;
    if (cols[px] >= 0) us[px] = zoom <= 1 ? c : sprite_sample(width, zoom, c);
  }
  for (int32_t py = 0; py < textlib::BUFH; ++py) {
    const uint16_t r = static_cast<uint16_t>(py - y);
    rows[py] = r < height ? r : -1;
    if (rows[py] >= 0) vs[py] = zoom <= 1 ? r : sprite_sample(height, zoom, r);
  }

  for (int32_t py = 0; py < textlib::BUFH; ++py) {
    if (rows[py] < 0) continue;
    const int32_t base = add32(offset, mul32(width, vs[py]));
    for (int32_t px = 0; px < textlib::BUFW; ++px) {
      if (cols[px] < 0) continue;
      const uint32_t i = static_cast<uint32_t>(add32(base, us[px]));
      const uint8_t k = i < sizeof textpics::CREDS ? textpics::CREDS[i] : 0;
      if (k != 0)
        textlib::PUTPIXEL(static_cast<uint16_t>(px), static_cast<uint16_t>(py), COLOR[k & 15]);
    }
  }
}

}  // namespace demotext
