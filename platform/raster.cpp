// The rasteriser (see raster.h). Each glyph is a column of row bytes (bit 7 the leftmost
// pixel); a row is painted as 24 bytes at once: background, with the foreground put in
// through a byte mask of the row's set pixels.
#include "platform/raster.h"

#include <array>
#include <cstring>

#include "platform/clean_font.h"
#include "platform/textmode.h"

namespace platform {

namespace {

constexpr int MAX_H = 16;
using Glyph = std::array<uint8_t, MAX_H>;
using GlyphSet = std::array<Glyph, 256>;

// Row y of a drawn glyph in a cell h pixels high.
constexpr uint8_t block_row(int ch, int y, int h) {
  switch (ch) {
    case 176:
      return y % 2 == 0 ? 0x22 : 0x88;
    case 177:
      return y % 2 == 0 ? 0x55 : 0xAA;
    case 178:
      return y % 2 == 0 ? 0xDD : 0x77;
    case 219:
      return 0xFF;
    case 220:
      return y >= h / 2 ? 0xFF : 0x00;
    case 221:
      return 0xF0;
    case 222:
      return 0x0F;
    case 223:
      return y < h / 2 ? 0xFF : 0x00;
    case 254: {
      const int top = h / 2 - 2;
      return y >= top && y < top + 4 ? 0x3C : 0x00;
    }
    default:
      return 0x00;
  }
}

constexpr bool is_block(int ch) {
  return ch == 176 || ch == 177 || ch == 178 || (ch >= 219 && ch <= 223) || ch == 254;
}

template <int H>
constexpr GlyphSet make_glyphs(const uint8_t (&font)[clean_font::COUNT][H]) {
  GlyphSet set{};
  for (int ch = 0; ch < 256; ++ch) {
    for (int y = 0; y < H; ++y) {
      if (is_block(ch))
        set[ch][y] = block_row(ch, y, H);
      else if (ch > 32 && ch < clean_font::FIRST + clean_font::COUNT)
        set[ch][y] = font[ch - clean_font::FIRST][y];
    }
  }
  return set;
}

constexpr GlyphSet GLYPHS_8 = make_glyphs(clean_font::CLEAN_8X8);
constexpr GlyphSet GLYPHS_16 = make_glyphs(clean_font::CLEAN_8X16);

constexpr int ROW_BYTES = GLYPH_W * 3;  // 24: one glyph row of RGB
using RowBytes = std::array<uint8_t, ROW_BYTES>;

// For every row byte: 0xFF in the three bytes of each set pixel.
constexpr std::array<RowBytes, 256> make_masks() {
  std::array<RowBytes, 256> m{};
  for (int bits = 0; bits < 256; ++bits)
    for (int x = 0; x < GLYPH_W; ++x)
      for (int k = 0; k < 3; ++k) m[bits][x * 3 + k] = (bits & (0x80 >> x)) ? 0xFF : 0x00;
  return m;
}
constexpr std::array<RowBytes, 256> MASKS = make_masks();

// Eight pixels of each colour, as one glyph row.
std::array<RowBytes, 16> make_colour_rows() {
  std::array<RowBytes, 16> rows{};
  for (int c = 0; c < 16; ++c)
    for (int x = 0; x < GLYPH_W; ++x) {
      rows[c][x * 3 + 0] = VGA_PALETTE[c].r;
      rows[c][x * 3 + 1] = VGA_PALETTE[c].g;
      rows[c][x * 3 + 2] = VGA_PALETTE[c].b;
    }
  return rows;
}

struct Words {
  uint64_t w[3];
};
Words load(const uint8_t* p) {
  Words v;
  std::memcpy(v.w, p, sizeof v.w);
  return v;
}

}  // namespace

void rasterise(const Cell* cells, uint8_t* rgb, int cell_h) {
  static const std::array<RowBytes, 16> colour_rows = make_colour_rows();
  const int h = cell_h == 16 ? 16 : 8;
  const GlyphSet& glyphs = h == 16 ? GLYPHS_16 : GLYPHS_8;
  constexpr size_t line = size_t(RASTER_W) * 3;
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLS; ++c) {
      const Cell cell = cells[r * COLS + c];
      const Glyph& g = glyphs[cell.ch & 0xFF];
      const Words fg = load(colour_rows[cell.attr & 15].data());
      const Words bg = load(colour_rows[(cell.attr >> 4) & 15].data());
      const Words diff{{fg.w[0] ^ bg.w[0], fg.w[1] ^ bg.w[1], fg.w[2] ^ bg.w[2]}};
      uint8_t* out = rgb + size_t(r) * h * line + size_t(c) * ROW_BYTES;
      for (int y = 0; y < h; ++y, out += line) {
        const Words m = load(MASKS[g[y]].data());
        const uint64_t px[3] = {bg.w[0] ^ (diff.w[0] & m.w[0]), bg.w[1] ^ (diff.w[1] & m.w[1]),
                                bg.w[2] ^ (diff.w[2] & m.w[2])};
        std::memcpy(out, px, sizeof px);
      }
    }
  }
}

}  // namespace platform
