// The rasteriser: text-mode cells to an RGB picture, the same for every screen and exporter
// that shows pixels (the window, videos, the web page).
//
// A cell is drawn 8 pixels wide and cell_h high: its character's glyph in the foreground
// colour (attribute bits 0-3) over the background colour (bits 4-7), in the VGA palette of
// platform/textmode.h. cell_h 8 gives the console's picture, 640 x 400 (16:10, square
// pixels: a half-block pixel is 8 x 4); cell_h 16 gives a terminal's 8 x 16 cells,
// 640 x 800. Any other cell_h is taken as 8.
//
// The glyphs, drawn from their geometry (x from the left, y from the top of the cell):
//   32   space: background only
//   176  light shade, 25 %: foreground where x % 4 == 2 on even rows, x % 4 == 0 on odd ones
//   177  medium shade, 50 %: foreground where x + y is odd (a checkerboard)
//   178  dark shade, 75 %: the light shade's complement
//   219  full block; 220 lower half (rows cell_h/2 and down); 223 upper half;
//   221  left half (columns 0-3); 222 right half (columns 4-7)
//   254  small square: 4 x 4 pixels, columns 2-5, rows 2-5 at cell_h 8 and 6-9 at cell_h 16
// The shades repeat every 4 columns and 2 rows, so neighbouring cells join seamlessly.
// Printable ASCII (33-126) comes from the Schumacher Clean fonts, 8 x 8 and 8 x 16 of the
// same family (platform/clean_font.h, made by tools/font/make_font.py). Every other
// character shows as a space.
#pragma once

#include <cstdint>

#include "platform/screen.h"
#include "platform/textmode.h"

namespace platform {

inline constexpr int RASTER_W = COLS * GLYPH_W;  // 640

// Paints CELLS cells into rgb: RASTER_W x (ROWS * cell_h) pixels, 3 bytes each (R, G, B),
// row-major, no padding. cell_h is 8 (the console's 8x8 glyphs: 640x400, 16:10) or 16
// (a terminal's 8x16 cells: 640x800). Pure function, no allocation.
void rasterise(const Cell* cells, uint8_t* rgb, int cell_h = 8);

// The same picture with 4 bytes a pixel (R, G, B, 255), for screens whose textures take
// 32-bit pixels without a conversion.
void rasterise_rgba(const Cell* cells, uint8_t* rgba, int cell_h = 8);

// The cell rows [first, first + count) of a picture; count 0 is none.
struct RowBand {
  int first = 0, count = 0;
  friend bool operator==(const RowBand&, const RowBand&) = default;
};

// rgba holds rasterise_rgba's picture of `before`; repaints only the cells of `cells` that
// differ from it, so that rgba becomes the picture of `cells`, and returns the band of
// rows that changed (for a screen that hands on only that band: a frame of the tunnel
// changes about half of the cells, a held picture none).
RowBand repaint_rgba(const Cell* before, const Cell* cells, uint8_t* rgba, int cell_h = 8);

}  // namespace platform
