// The rasteriser (see raster.h). Each glyph is a column of row bytes (bit 7 the leftmost
// pixel); a row is painted as 24 (RGB) or 32 (RGBA) bytes at once: background, with the
// foreground put in through a byte mask of the row's set pixels.
#include "platform/raster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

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

// A glyph row of 8 pixels of B bytes each (3: RGB, 4: RGBA), handled as B 64-bit words.
template <int B>
using RowBytes = std::array<uint8_t, GLYPH_W * B>;
// For every row byte: 0xFF in the bytes of each set pixel.
template <int B>
constexpr std::array<RowBytes<B>, 256> make_masks() {
  std::array<RowBytes<B>, 256> m{};
  for (int bits = 0; bits < 256; ++bits)
    for (int x = 0; x < GLYPH_W; ++x)
      for (int k = 0; k < B; ++k) m[bits][x * B + k] = (bits & (0x80 >> x)) ? 0xFF : 0x00;
  return m;
}
template <int B>
constexpr std::array<RowBytes<B>, 256> MASKS = make_masks<B>();

// Eight pixels of each colour, as one glyph row (alpha 255).
template <int B>
std::array<RowBytes<B>, 16> make_colour_rows() {
  std::array<RowBytes<B>, 16> rows{};
  for (int c = 0; c < 16; ++c)
    for (int x = 0; x < GLYPH_W; ++x) {
      const uint8_t px[4] = {VGA_PALETTE[c].r, VGA_PALETTE[c].g, VGA_PALETTE[c].b, 255};
      for (int k = 0; k < B; ++k) rows[c][x * B + k] = px[k];
    }
  return rows;
}

// Per cell, the background and the foreground-xor-background words stay in registers;
// per glyph row only the mask is loaded. The words are spelled out one by one (K...)
// rather than looped over, which keeps them scalar.
template <int B, size_t... K>
inline void paint_cell(Cell cell, const std::array<RowBytes<B>, 16>& colour_rows,
                       const GlyphSet& glyphs, int h, uint8_t* out, std::index_sequence<K...>) {
  constexpr size_t line = size_t(RASTER_W) * B;
  const Glyph& g = glyphs[cell.ch & 0xFF];
  uint64_t fg[B], bg[B];
  std::memcpy(fg, colour_rows[cell.attr & 15].data(), sizeof fg);
  std::memcpy(bg, colour_rows[(cell.attr >> 4) & 15].data(), sizeof bg);
  const uint64_t diff[B] = {(fg[K] ^ bg[K])...};
  for (int y = 0; y < h; ++y, out += line) {
    uint64_t m[B];
    std::memcpy(m, MASKS<B>[g[y]].data(), sizeof m);
    const uint64_t px[B] = {(bg[K] ^ (diff[K] & m[K]))...};
    std::memcpy(out, px, sizeof px);
  }
}

// Paints the cells, or with Changed only those that differ from `before`; returns the
// rows painted in.
template <int B, bool Changed>
RowBand paint(const Cell* before, const Cell* cells, uint8_t* pixels, int cell_h) {
  static const std::array<RowBytes<B>, 16> colour_rows = make_colour_rows<B>();
  const int h = cell_h == 16 ? 16 : 8;
  const GlyphSet& glyphs = h == 16 ? GLYPHS_16 : GLYPHS_8;
  constexpr size_t line = size_t(RASTER_W) * B;
  int first = ROWS, last = -1;
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLS; ++c) {
      const int i = r * COLS + c;
      if (Changed && before[i] == cells[i]) continue;
      paint_cell<B>(cells[i], colour_rows, glyphs, h,
                    pixels + size_t(r) * h * line + size_t(c) * GLYPH_W * B,
                    std::make_index_sequence<B>());
      first = std::min(first, r);
      last = r;
    }
  }
  return last < 0 ? RowBand{} : RowBand{first, last - first + 1};
}

}  // namespace

void rasterise(const Cell* cells, uint8_t* rgb, int cell_h) {
  paint<3, false>(nullptr, cells, rgb, cell_h);
}

void rasterise_rgba(const Cell* cells, uint8_t* rgba, int cell_h) {
  paint<4, false>(nullptr, cells, rgba, cell_h);
}

RowBand repaint_rgba(const Cell* before, const Cell* cells, uint8_t* rgba, int cell_h) {
  return paint<4, true>(before, cells, rgba, cell_h);
}

}  // namespace platform
