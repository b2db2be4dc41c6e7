// The rasteriser, byte for byte: every glyph the demo writes at both cell heights, with
// every attribute at every place of the screen, the exact palette, ASCII from the font,
// and nothing written outside the picture.
#include "platform/raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Cell;
using platform::COLS;
using platform::RASTER_W;
using platform::ROWS;

// One palette entry, its three bytes in the order the rasteriser writes them into a pixel.
struct Colour {
  uint8_t r, g, b;
};
// The VGA text palette, 0 black ... 15 white.
const Colour PALETTE[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// A glyph as rows of 8 pixels ('#' foreground, '.' background), rows separated by spaces.
struct GlyphCase {
  // Sixteen bits wide, so that a character above 255 can be given too.
  uint16_t ch;
  // Eight rows of 8 pixels with one space between rows, 71 characters in all; rows16 has sixteen
  // rows, 143 characters. split_rows depends on exactly this spacing.
  const char* rows8;
  const char* rows16;
};

// Eight rows that alternate a and b, starting with a. Neither macro leaves a space at its end, so
// two halves of a 16-row glyph have to be joined with " " between them.
#define SHADE(a, b) a " " b " " a " " b " " a " " b " " a " " b
#define ROWS8(r) r " " r " " r " " r " " r " " r " " r " " r

// The shades and the full, left and right blocks repeat their 8-row pattern in a 16-row cell. The
// half blocks 220 and 223 change colour at the middle of either height, and the letters have a
// separate drawing for each height.
const GlyphCase GLYPHS[] = {
    {32, ROWS8("........"), ROWS8("........") " " ROWS8("........")},
    {176, SHADE("..#...#.", "#...#..."),
     SHADE("..#...#.", "#...#...") " " SHADE("..#...#.", "#...#...")},
    {177, SHADE(".#.#.#.#", "#.#.#.#."),
     SHADE(".#.#.#.#", "#.#.#.#.") " " SHADE(".#.#.#.#", "#.#.#.#.")},
    {178, SHADE("##.###.#", ".###.###"),
     SHADE("##.###.#", ".###.###") " " SHADE("##.###.#", ".###.###")},
    {219, ROWS8("########"), ROWS8("########") " " ROWS8("########")},
    {220, "........ ........ ........ ........ ######## ######## ######## ########",
     ROWS8("........") " " ROWS8("########")},
    {221, ROWS8("####...."), ROWS8("####....") " " ROWS8("####....")},
    {222, ROWS8("....####"), ROWS8("....####") " " ROWS8("....####")},
    {223, "######## ######## ######## ######## ........ ........ ........ ........",
     ROWS8("########") " " ROWS8("........")},
    {254, "........ ........ ..####.. ..####.. ..####.. ..####.. ........ ........",
     "........ ........ ........ ........ ........ ........ ..####.. ..####.. "
     "..####.. ..####.. ........ ........ ........ ........ ........ ........"},
    // ASCII from the Clean fonts.
    {'A', "....#... ....#... ...###.. ...#.#.. ..#####. ..#...#. .##...## ........",
     "........ ........ ........ ....#... ....#... ...###.. ...#.#.. ...#.#.. "
     "..#####. ..#...#. ..#...#. .##...## ........ ........ ........ ........"},
    {'g', "........ ........ ..###### .#.....# .#.....# ..###### .......# ..#####.",
     "........ ........ ........ ........ ........ ..###### .#.....# .#.....# "
     ".#.....# .#.....# .#.....# ..###### .......# .......# ..#####. ........"},
    // Only the low byte of the character counts.
    {0x100 | 219, ROWS8("########"), ROWS8("########") " " ROWS8("########")},
    // Characters without a drawn glyph show as a space.
    {0, ROWS8("........"), ROWS8("........") " " ROWS8("........")},
    {7, ROWS8("........"), ROWS8("........") " " ROWS8("........")},
    {127, ROWS8("........"), ROWS8("........") " " ROWS8("........")},
    {200, ROWS8("........"), ROWS8("........") " " ROWS8("........")},
    {255, ROWS8("........"), ROWS8("........") " " ROWS8("........")},
};

// Steps 9 characters at a time, 8 pixels and the separator: 71 characters start rows at 0, 9 ...
// 63, which makes 8 rows.
std::vector<std::string> split_rows(const std::string& s) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < s.size(); at += 9) rows.push_back(s.substr(at, 8));
  return rows;
}

// The cell of the test frame at index i: the glyph in every attribute, 0 to 255 and over
// again, with a high byte that must not count.
uint16_t attr_at(int i) {
  // 256 and 3 share no factor, so each attribute comes both with and without the high bit: cell 3
  // has 0x8003 and cell 259 has 0x0003, and both must show colour 3 on colour 0.
  return uint16_t((i % 256) | (i % 3 == 0 ? 0x8000 : 0));
}

// The parameter is the cell height in pixels.
class RasterGlyphs : public ::testing::TestWithParam<int> {};

// Fills the whole screen with one glyph at a time and compares each pixel with the drawing,
// coloured from the cell's attribute.
TEST_P(RasterGlyphs, EveryGlyphInEveryAttributeEverywhere) {
  const int cell_h = GetParam();
  std::vector<Cell> cells(platform::CELLS);
  // The last 64 bytes lie past the picture and hold a known value. The buffer is not refilled
  // between glyphs, so a stray write in one pass is still there at the end unless a later one
  // restores it.
  std::vector<uint8_t> rgb(size_t(RASTER_W) * ROWS * cell_h * 3 + 64, 0x5A);
  for (const GlyphCase& gc : GLYPHS) {
    SCOPED_TRACE("character " + std::to_string(gc.ch));
    const std::vector<std::string> rows = split_rows(cell_h == 16 ? gc.rows16 : gc.rows8);
    // The comparison below indexes rows by y up to cell_h, so a drawing with too few rows must
    // stop the test here.
    ASSERT_EQ(rows.size(), size_t(cell_h));
    for (int i = 0; i < platform::CELLS; ++i) cells[i] = Cell{gc.ch, attr_at(i)};
    platform::rasterise(cells.data(), rgb.data(), cell_h);
    int bad = 0;
    // Stops after the cell that brings the count to five, so that a broken glyph doesn't flood the
    // output; the count starts again for the next glyph.
    for (int i = 0; i < platform::CELLS && bad < 5; ++i) {
      // The low four bits choose the foreground and the next four the background: 0x1E is yellow
      // on blue.
      const Colour fg = PALETTE[attr_at(i) & 15], bg = PALETTE[(attr_at(i) >> 4) & 15];
      for (int y = 0; y < cell_h; ++y)
        for (int x = 0; x < 8; ++x) {
          const size_t px = size_t((i / COLS) * cell_h + y) * RASTER_W + (i % COLS) * 8 + x;
          const Colour want = rows[y][x] == '#' ? fg : bg;
          const uint8_t* got = &rgb[px * 3];
          if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
            ADD_FAILURE() << "cell " << i << " attribute " << attr_at(i) << " pixel (" << x << ", "
                          << y << ") is " << int(got[0]) << "," << int(got[1]) << ","
                          << int(got[2]);
            ++bad;
          }
        }
    }
  }
  for (size_t k = rgb.size() - 64; k < rgb.size(); ++k)
    ASSERT_EQ(rgb[k], 0x5A) << "written past the picture at byte " << k;
}

INSTANTIATE_TEST_SUITE_P(CellHeights, RasterGlyphs, ::testing::Values(8, 16));

TEST(Raster, CellsLandInTheirOwnPlace) {
  // A different glyph in every cell: each cell's pixels depend on that cell alone.
  const uint16_t set[] = {32, 176, 177, 178, 219, 220, 221, 222, 223, 254, 'M', 'x'};
  std::vector<Cell> cells(platform::CELLS);
  // 7 and 12 share no factor, so any 12 cells in a row take all 12 glyphs. The cell below is 80 *
  // 7 = 560 further, 8 modulo 12, so it differs as well.
  for (int i = 0; i < platform::CELLS; ++i)
    cells[i] = Cell{set[(i * 7) % 12], uint16_t((i * 37) % 256)};
  std::vector<uint8_t> whole(size_t(RASTER_W) * ROWS * 8 * 3), single(whole.size());
  platform::rasterise(cells.data(), whole.data());
  // The ends of the first row, the start of the second, one cell in the middle, and both ends of
  // the last row.
  for (int i : {0, 79, 80, 1234, 3920, 3999}) {
    // All other cells are black spaces, so a pixel that depended on a neighbour would differ
    // between the two pictures.
    std::vector<Cell> only(platform::CELLS, Cell{32, 0});
    only[i] = cells[i];
    platform::rasterise(only.data(), single.data());
    for (int y = 0; y < 8; ++y) {
      // The byte where line y of the cell starts; its 8 pixels take 24 bytes.
      const size_t at = (size_t((i / COLS) * 8 + y) * RASTER_W + (i % COLS) * 8) * 3;
      EXPECT_TRUE(std::equal(&whole[at], &whole[at + 24], &single[at])) << "cell " << i;
    }
  }
}

TEST(Raster, RgbaIsTheSamePictureWithOpaqueAlpha) {
  std::vector<Cell> cells(platform::CELLS);
  for (int i = 0; i < platform::CELLS; ++i)
    cells[i] = Cell{uint16_t((i * 13) % 256), uint16_t((i * 37) % 256)};
  for (int cell_h : {8, 16}) {
    const size_t px = size_t(RASTER_W) * ROWS * cell_h;
    // The expected buffer has the same 64 filler bytes at its end, so the one comparison below
    // also catches a write past the picture.
    std::vector<uint8_t> rgb(px * 3), rgba(px * 4 + 64, 0x5A), want(px * 4 + 64, 0x5A);
    platform::rasterise(cells.data(), rgb.data(), cell_h);
    platform::rasterise_rgba(cells.data(), rgba.data(), cell_h);
    for (size_t p = 0; p < px; ++p) {
      std::copy(&rgb[p * 3], &rgb[p * 3 + 3], &want[p * 4]);
      want[p * 4 + 3] = 255;
    }
    EXPECT_TRUE(rgba == want) << "cell height " << cell_h;
  }
}

// Repainting what changed gives the whole picture of the new frame, touches nothing else,
// and names the rows that changed.
TEST(Raster, RepaintOfWhatChangedIsTheNewPicture) {
  std::vector<Cell> before(platform::CELLS);
  for (int i = 0; i < platform::CELLS; ++i)
    before[i] = Cell{uint16_t((i * 13) % 256), uint16_t((i * 37) % 256)};
  struct Case {
    const char* what;
    std::vector<int> cells;  // cells given another glyph and attribute
    // The first changed row and the number of rows up to the last changed one, unchanged rows
    // between them included: cells 85 and 3001 are in rows 1 and 37, which gives {1, 37}.
    platform::RowBand band;
  };
  const Case cases[] = {
      {"nothing", {}, {0, 0}},
      {"the first cell", {0}, {0, 1}},
      {"the last cell", {3999}, {49, 1}},
      {"two rows far apart", {85, 3001}, {1, 37}},
      {"every cell", {}, {0, 50}},
  };
  const size_t px = size_t(RASTER_W) * ROWS * 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Cell> after = before;
    std::vector<int> changed = c.cells;
    // The case for every cell leaves its list empty and is known by its band of all the rows.
    if (c.band.count == ROWS)
      for (int i = 0; i < platform::CELLS; ++i) changed.push_back(i);
    // Both colours and the character change: cell 85 goes from character 81, attribute 0x49, to 82
    // and 0xB6.
    for (int i : changed)
      after[i] = Cell{uint16_t((before[i].ch + 1) % 256), uint16_t(~before[i].attr & 0xFF)};
    std::vector<uint8_t> rgba(px * 4 + 64, 0x5A), want(px * 4 + 64, 0x5A);
    // The repaint starts from a buffer that already holds the old picture, since it is told only
    // how the two frames differ.
    platform::rasterise_rgba(before.data(), rgba.data());
    platform::rasterise_rgba(after.data(), want.data());
    EXPECT_EQ(platform::repaint_rgba(before.data(), after.data(), rgba.data()), c.band);
    EXPECT_TRUE(rgba == want);
  }
  // A cell whose attribute alone changes is repainted too.
  std::vector<Cell> after = before;
  // Flips the lowest background bit: 0x5A becomes 0x4A. Cell 1234 is in row 15, hence the band
  // {15, 1}.
  after[1234].attr ^= 0x10;
  std::vector<uint8_t> rgba(px * 4), want(px * 4);
  platform::rasterise_rgba(before.data(), rgba.data());
  platform::rasterise_rgba(after.data(), want.data());
  EXPECT_EQ(platform::repaint_rgba(before.data(), after.data(), rgba.data()),
            (platform::RowBand{15, 1}));
  EXPECT_TRUE(rgba == want);
}

}  // namespace
