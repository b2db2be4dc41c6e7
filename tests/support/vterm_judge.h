// A terminal emulator (libvterm) as the judge of bytes written to a terminal: it is fed
// them and tells the look of each cell, in the VGA colours, for comparison with the cells
// that were meant (platform::cell_look), and whether a cell may paint a colour that its
// look does not show. The encoder's tests feed it frames; the asciicast's tests replay
// recordings through it. In the wide layout it reads each pair of terminal cells back as
// the one narrow cell whose shape they show.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/frame_encoder.h"
#include "platform/textmode.h"

namespace testvt {

class Emulator {
 public:
  Emulator(int cols, int rows, platform::ColourMode mode) : cols_(cols), rows_(rows), mode_(mode) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    VTermState* state = vterm_obtain_state(vt_);
    // In 16-colour mode the terminal's own palette shows the VGA colours.
    static const int ANSI_TO_VGA[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 16; ++i) {
      const auto v = platform::VGA_PALETTE[ANSI_TO_VGA[i & 7] | (i & 8)];
      VTermColor col;
      vterm_color_rgb(&col, v.r, v.g, v.b);
      vterm_state_set_palette_color(state, i, &col);
    }
  }
  ~Emulator() { vterm_free(vt_); }
  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // The VGA colour of an emulator colour, -1 if it is none of them. An index of 16 or
  // more is compared as an index (libvterm 0.1.4 builds its colour cube from other levels
  // than xterm's); the rest through RGB, with the palette above.
  int vga(VTermColor c) const {
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx >= 16) {
      static const std::vector<int> of_index = [] {
        std::vector<int> t(256, -1);
        for (int k = 15; k >= 0; --k) t[static_cast<size_t>(platform::cube_index(k))] = k;
        return t;
      }();
      return mode_ == platform::ColourMode::cube256 ? of_index[c.indexed.idx] : -1;
    }
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    vterm_screen_convert_color_to_rgb(screen_, &c);
    for (int k = 0; k < 16; ++k) {
      const platform::Rgb want = platform::VGA_PALETTE[k];
      if (c.rgb.red == want.r && c.rgb.green == want.g && c.rgb.blue == want.b) return k;
    }
    return -1;
  }

  // The look the emulator shows at terminal cell (col, row).
  uint32_t look(int col, int row) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    // Code page 437 by Unicode character (the Basic Multilingual Plane), -1 for none.
    static const std::vector<int16_t> code_of = [] {
      std::vector<int16_t> t(0x10000, -1);
      for (int k = 255; k >= 1; --k) {
        const std::string s = platform::cp437_utf8(static_cast<uint8_t>(k));
        uint32_t v = static_cast<unsigned char>(s[0]);
        if (v >= 0xE0)
          v = (v & 15) << 12 | (s[1] & 63) << 6 | (s[2] & 63);
        else if (v >= 0xC0)
          v = (v & 31) << 6 | (s[1] & 63);
        t[v] = static_cast<int16_t>(k);
      }
      return t;
    }();
    const uint32_t u = cell.chars[0] ? cell.chars[0] : ' ';
    const int ch = u < code_of.size() ? code_of[u] : -1;
    int fg = vga(cell.fg), bg = vga(cell.bg);
    if (cell.attrs.reverse) std::swap(fg, bg);  // reverse video shows fg as the background
    if (ch < 0 || bg < 0 || (fg < 0 && ch != 32)) return 0xFFFFFFFEu;
    return platform::cell_look(platform::Cell{static_cast<uint16_t>(ch),
                                              static_cast<uint16_t>(bg << 4 | (fg < 0 ? 0 : fg))});
  }

  // The shape that the scale terminal cells from (col, row) show together, as the look of
  // the one grid cell that shows it: one cell's look; of two, their common look where they
  // are equal and not a left or right half block (two of those are a comb, no cell's
  // shape), or a cell of each colour side by side, which is the left or right half block
  // of those colours; NO_SHAPE for any other pair.
  static constexpr uint32_t NO_SHAPE = 0xFFFFFFFDu;
  uint32_t shape(int col, int row, int scale) const {
    const uint32_t a = look(col, row);
    if (scale == 1) return a;
    const uint32_t b = look(col + 1, row);
    const uint32_t sides = platform::cell_look(platform::Cell{221, 0x10}) & 0xFF000000u;
    auto flat = [](uint32_t v) { return (v & 0xFF000000u) == 0; };
    if (a == b) return (a & 0xFF000000u) == sides ? NO_SHAPE : a;
    if (flat(a) && flat(b))  // the left half block: its foreground left, background right
      return platform::cell_look(
          platform::Cell{221, static_cast<uint16_t>((b & 15) << 4 | (a & 15))});
    return NO_SHAPE;
  }

  // Whether every colour the emulator may paint at (col, row), the background always and
  // the foreground under any glyph but a space, is one that the look shows.
  bool paints_only(uint32_t look, int col, int row) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    const int a = look >> 4 & 15, b = look & 15;
    auto shown = [&](int k) { return k == b || ((look >> 24) != 0 && k == a); };
    const bool space = cell.chars[0] == 0 || cell.chars[0] == ' ';
    int fg = vga(cell.fg), bg = vga(cell.bg);
    if (cell.attrs.reverse) std::swap(fg, bg);
    return shown(bg) && (space || shown(fg));
  }

  // The narrow look a grid cell must show: with spaces alone one colour, but for the left
  // and right half blocks in the wide layout, whose two terminal cells keep both colours.
  static uint32_t wanted_look(platform::Cell c, platform::Glyphs glyphs, int scale) {
    const uint32_t look = platform::cell_look(c);
    if (glyphs == platform::Glyphs::utf8) return look;
    const bool sides = platform::wide_half_look(look, 0) != look;
    return scale == 2 && sides ? look : platform::one_colour_look(look);
  }

  // Where the emulator first shows other than the grid cells meant (80x50, row-major) in
  // that layout: a grid cell read back as another shape, or a terminal cell that paints a
  // colour its grid cell does not show. Empty when every cell is right.
  std::string first_difference(const platform::Layout& lay, const platform::Cell* cells,
                               platform::Glyphs glyphs) const {
    for (int r = 0; r < lay.rows; ++r)
      for (int c = 0; c < lay.cols; ++c) {
        const platform::Cell want = cells[(lay.grid_y + r) * platform::COLS + lay.grid_x + c];
        const uint32_t look = wanted_look(want, glyphs, lay.scale);
        const int col = lay.left + c * lay.scale, row = lay.top + r;
        const uint32_t got = shape(col, row, lay.scale);
        std::string bad;
        if (got != look) bad = "reads back as look " + hex(got);
        for (int k = 0; k < lay.scale && bad.empty(); ++k)
          if (!paints_only(look, col + k, row))
            bad = "paints a colour it does not show (terminal cell " + std::to_string(k) + ")";
        if (!bad.empty())
          return "cell " + std::to_string(c) + "," + std::to_string(r) + " (ch " +
                 std::to_string(want.ch) + " attr " + hex(want.attr) + ", look " + hex(look) +
                 ") " + bad;
      }
    return {};
  }

 private:
  static std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%x", v);
    return s;
  }

  int cols_, rows_;
  platform::ColourMode mode_;
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace testvt
