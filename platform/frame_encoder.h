// The frame encoder: turns a frame of 80x50 console cells into the bytes that bring a
// terminal from what it shows to that frame. A pure function of the state of the terminal
// (EncoderState: the cells it shows, the cursor, the colours) and the new cells: no I/O,
// no globals, no allocation once its buffers have grown.
//
// What it writes, and the invariants it keeps:
//   - Only cells whose look changed. Looks are compared, not codes: a half-block cell of
//     one colour is the same as a space in that background or a full block in that
//     foreground; the lower half block with the colours swapped is the upper half block
//     (and so for the left and right halves); any glyph whose two colours are equal is a
//     flat cell.
//   - The colours a cell shows are the only colours the terminal may paint in it, since a
//     font's glyph need not cover its cell to the edges (a TrueType font in xterm leaves
//     thin lines of the background around a full block): a flat cell is a space on its
//     colour, never a full block over another background; a half-block cell's background
//     is one of its two colours.
//   - For each changed cell it picks among the glyphs that show the look, and for each
//     unchanged gap it picks between moving over it and rewriting it, by a shortest-path
//     search over the colour states along the frame, so the frame costs the fewest bytes
//     this model knows: one SGR sequence carrying only the colours that change, reverse
//     video where it shows the colours for less (Video), the cheapest cursor motion (CR,
//     LF, BS, relative or absolute moves).
//   - With Glyphs::ascii every byte it writes is ASCII: each cell is a space in the one
//     colour that stands for it (one_colour_look), for terminals whose character set is
//     not UTF-8.
//   - The frame is wrapped in the synchronized-update mode (CSI ? 2026 h ... l). A frame
//     that changes nothing writes nothing.
//   - After forget() the next frame clears the terminal and repaints every shown cell;
//     when the terminal is too small it also puts a line on the terminal's last row that
//     says what size is needed, light grey on black like the margin whatever the
//     terminal's default colours.
//   - In the wide layout each grid cell is two terminal cells that together keep its shape:
//     a left or right half block is a cell of each colour (two spaces), every other look
//     the same glyph twice (a half block twice would be a comb of stripes). The search then
//     runs over terminal cells, so runs and repeats may start or end inside a grid cell.
//   - Autowrap is expected off (the screen sets it): writing the last column never wraps,
//     and the cursor column is then taken as unknown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/textmode.h"

namespace platform {

enum class ColourMode { ansi16, cube256, direct24 };

// Whether the terminal repeats the previous character on CSI n b (REP): not at all, only
// after an ASCII character (tmux), or after any character (xterm and most emulators).
enum class Repeat { none, ascii, any };

// What frames are drawn with: the block and shade glyphs (as UTF-8), or, where the
// terminal's character set is not UTF-8, only spaces, each cell in one colour: the lower
// of its two halves (the left of two sides; of a shade, the colour that covers more).
enum class Glyphs { utf8, ascii };

// Whether frames may use reverse video (SGR 7, which shows the foreground colour set as
// the background and the background as the ink): a swap of both colours then costs one
// short code, and a change of ink and background where the old ink becomes the new
// background one colour's code. Every terminal of the VT100's line has it; a terminfo
// entry without enter_reverse_mode (rev) gets plain frames.
enum class Video { plain, reverse };

// How wide a grid cell is on the terminal: one terminal cell, or two (the same glyph
// twice), which in the usual font of cells twice as high as wide gives the picture its
// true 16:10 shape on 160x50 terminal cells.
enum class Width { narrow, wide };

// Where the 80x50 grid sits on the terminal. When the terminal is large enough the whole
// grid is centred; otherwise the last terminal row is kept for the size message and the
// middle of the grid that fits is shown.
struct Layout {
  int term_cols = COLS, term_rows = ROWS;
  int left = 0, top = 0;         // terminal cell (0-based) that shows grid cell (grid_x, grid_y)
  int grid_x = 0, grid_y = 0;    // first grid column and row shown
  int cols = COLS, rows = ROWS;  // how many grid columns and rows are shown
  int scale = 1;                 // terminal columns per grid cell: 1, or 2 when wide
  bool too_small = false;
};
Layout layout_for(int term_cols, int term_rows, Width width = Width::narrow);

// The line shown on the last row of a terminal that is too small, at most max_len
// characters: both sizes needed (80x50, and 160x50 for the wide picture) where that fits,
// else the narrow one, else cut. With the wide layout (scale 2, forced on a terminal of
// fewer than 160 columns) the size it needs, 160x50, else cut.
std::string size_message(int term_cols, int term_rows, int max_len = 1000, int scale = 1);

struct EncoderState {
  EncoderState() { forget(); }
  // The terminal's content is unknown: clear and repaint at the next frame.
  void forget();

  static constexpr uint32_t UNKNOWN = 0xFFFFFFFFu;
  // The look of each terminal cell that shows the grid, row by row: a grid cell's in the
  // narrow layout, each of its two halves' in the wide one.
  uint32_t shown[2 * CELLS];
  int row, col;  // terminal cursor, 0-based; -1 when unknown
  int fg, bg;    // colours set, 0..15; -1 when unknown
  bool reverse;  // reverse video (SGR 7) set: fg shows as the background, bg as the ink
  bool clear_first;

  // Scratch of the search, kept to avoid allocating per frame: up to SLOTS states for
  // each cursor position of each row.
  static constexpr int SLOTS = 3;
  struct Node {
    int32_t cost, prev;  // bytes so far; the state this one came from (0: the start)
    uint16_t pen;        // colours after the step: (fg + 1) * 17 + (bg + 1), -1 unknown,
                         // 289 more in reverse video
    uint8_t glyph;       // what REP would repeat now; 0 after a move
    uint8_t act, arg;    // the step, and its column or cell count
    uint8_t ch;          // the character a write or a run puts down
  };
  std::vector<Node> nodes;
  std::vector<uint8_t> counts;
  std::vector<int32_t> path;  // the steps of the cheapest path, the last first
  int path_len = 0;
};

// Appends to out the bytes of one frame; returns whether anything was written.
bool encode_frame(const Cell* cells, const Layout& layout, ColourMode mode, EncoderState& st,
                  std::string& out, Repeat repeat = Repeat::none, Glyphs glyphs = Glyphs::utf8,
                  Video video = Video::reverse);

// The look of a cell, the key under which cells that show the same are equal.
uint32_t cell_look(Cell c);
// The look of the left (half 0) or right (half 1) terminal cell of a wide cell of that
// look: the left or right colour of a left or right half block, otherwise the look itself.
uint32_t wide_half_look(uint32_t look, int half);
// The look of the one colour that stands for a cell where only spaces are drawn.
uint32_t one_colour_look(uint32_t look);

// The 256-colour index used for each of the 16 text colours (platform/textmode.h has
// their VGA colours and the glyphs' UTF-8).
int cube_index(int colour);

}  // namespace platform
