// The frame encoder (see frame_encoder.h for what it writes and why).
//
// The search: along the frame, row by row, a set of states "cursor here, colours (fg, bg,
// reverse video or not), what REP would repeat, cost so far" is carried forward. A changed
// cell must be written, with any of the glyphs that show its look, in the video that
// reaches its colours for less; an unchanged cell may be written too or
// jumped over to the next changed cell; a run of equal cells is written in one step (its
// glyph put down again, or repeated with REP); the last glyph may be repeated. Between
// rows the cursor moves to one of a few starting columns of the next row's changed span.
// A state that another reaches for no more than its cost is dropped; at most SLOTS states
// are kept a position, and states more than PRUNE bytes behind the best are not followed:
// a heuristic bound that keeps nearly all the gain of the full search for a fraction of
// its work. The cheapest end state is then walked back and its steps are written out with
// the same procedures that priced them, so the byte count the search minimised is the
// byte count written.
#include "platform/frame_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

// ---------------------------------------------------------------- glyphs and colours

// The nearest entry of the 6x6x6 cube (levels 0, 95, 135, 175, 215, 255) or of the grey
// ramp (8 + 10 k) by squared distance. Indices 0 to 15 are never used: they follow the
// terminal's theme.
int cube_index(int colour) {
  static const int LEVEL[6] = {0, 95, 135, 175, 215, 255};
  const Rgb c = VGA_PALETTE[colour & 15];
  auto dist = [&](int r, int g, int b) {
    return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
  };
  int best = 16, best_d = 1 << 30;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        const int d = dist(LEVEL[r], LEVEL[g], LEVEL[b]);
        if (d < best_d) best_d = d, best = 16 + 36 * r + 6 * g + b;
      }
  for (int k = 0; k < 24; ++k) {
    const int v = 8 + 10 * k;
    const int d = dist(v, v, v);
    if (d < best_d) best_d = d, best = 232 + k;
  }
  return best;
}

namespace {

// The colours the terminal draws with, as one number: (fg + 1) * 17 + (bg + 1), -1 for a
// colour not known, and 289 more in reverse video (SGR 7), which shows the foreground
// colour as the background and the background as the ink. Reverse video makes a swap of
// both colours, and the step of a stripe of colours where the ink of one cell becomes the
// background of the next, cost one colour's code and not two.
constexpr int REVERSE = 17 * 17, PENS = 2 * REVERSE;
constexpr int pen_of(int fg, int bg, bool reverse = false) {
  return (reverse ? REVERSE : 0) + (fg + 1) * 17 + (bg + 1);
}

// The SGR parameter text of each colour as a foreground and as a background, and the
// glyphs' UTF-8 (textmode's, at hand for the search and the writer without a call).
struct ColourCodes {
  char fg[16][20], bg[16][20];
  int8_t fg_len[16], bg_len[16];
  char glyph[256][4];
  uint8_t glyph_len[256];
  int full;  // the price of a sequence that sets both colours, at most
  // pen_price[a][b]: bytes of the change from pen a to pen b (see pen_of), the video
  // too; b's unknown colour needs no change. The search asks this at every step.
  uint8_t pen_price[PENS][PENS];
  int price(int a, int b) const { return pen_price[a][b]; }
  explicit ColourCodes(ColourMode mode) {
    for (int ch = 0; ch < 256; ++ch) {
      std::memcpy(glyph[ch], cp437_utf8(static_cast<uint8_t>(ch)), sizeof glyph[ch]);
      glyph_len[ch] = static_cast<uint8_t>(cp437_utf8_len(static_cast<uint8_t>(ch)));
    }
    full = 0;
    for (int c = 0; c < 16; ++c) {
      char f[24], b[24];
      if (mode == ColourMode::ansi16) {
        const int ansi = ansi_colour(c) & 7;
        std::snprintf(f, sizeof f, "%d", (c & 8 ? 90 : 30) + ansi);
        std::snprintf(b, sizeof b, "%d", (c & 8 ? 100 : 40) + ansi);
      } else if (mode == ColourMode::cube256) {
        std::snprintf(f, sizeof f, "38;5;%d", cube_index(c));
        std::snprintf(b, sizeof b, "48;5;%d", cube_index(c));
      } else {
        const Rgb v = VGA_PALETTE[c];
        std::snprintf(f, sizeof f, "38;2;%d;%d;%d", v.r, v.g, v.b);
        std::snprintf(b, sizeof b, "48;2;%d;%d;%d", v.r, v.g, v.b);
      }
      fg_len[c] = static_cast<int8_t>(std::strlen(f));
      bg_len[c] = static_cast<int8_t>(std::strlen(b));
      std::memcpy(fg[c], f, sizeof fg[c]);
      std::memcpy(bg[c], b, sizeof bg[c]);
      full = std::max(full, 3 + fg_len[c] + 1 + bg_len[c]);
    }
    // The colours' part of each change, then the video's on top of it ("7" or "27", and
    // a separator or the CSI and the final byte), at the first frame.
    for (int a = 0; a < REVERSE; ++a)
      for (int b = 0; b < REVERSE; ++b) pen_price[a][b] = static_cast<uint8_t>(sgr_length(a, b));
    for (int a = 0; a < PENS; ++a)
      for (int b = 0; b < PENS; ++b) {
        const int c = pen_price[a % REVERSE][b % REVERSE];
        const bool video = (a >= REVERSE) != (b >= REVERSE);
        pen_price[a][b] =
            static_cast<uint8_t>(video ? c + (b >= REVERSE ? 1 : 2) + (c ? 1 : 3) : c);
      }
  }
  // The parameters of the change from pen a to pen b, and the bytes of its sequence.
  int sgr_length(int a, int b) const {
    const int ac = a % REVERSE, bc = b % REVERSE;
    const int af = ac / 17 - 1, ab = ac % 17 - 1, bf = bc / 17 - 1, bb = bc % 17 - 1;
    const bool f = bf >= 0 && af != bf, g = bb >= 0 && ab != bb,
               r = (a >= REVERSE) != (b >= REVERSE);
    const int params = f + g + r;
    if (params == 0) return 0;
    return 2 + params + (f ? fg_len[bf] : 0) + (g ? bg_len[bb] : 0) +
           (r ? (b >= REVERSE ? 1 : 2) : 0);
  }
};

// Each mode's codes made when first asked for (their price table is 334 KB).
const ColourCodes& codes(ColourMode mode) {
  if (mode == ColourMode::ansi16) {
    static const ColourCodes c16(ColourMode::ansi16);
    return c16;
  }
  if (mode == ColourMode::cube256) {
    static const ColourCodes c256(ColourMode::cube256);
    return c256;
  }
  static const ColourCodes c24(ColourMode::direct24);
  return c24;
}

// Where the text of a frame goes: straight into the output string's buffer, which the
// writer keeps large enough for the next step (Text::ROOM bytes) before each one.
struct Text {
  static constexpr int ROOM = 1024;  // more than any one step writes (160 glyphs and an SGR)
  char* p;
  void put(char c) { *p++ = c; }
  void put(const char* s, int n) {
    std::memcpy(p, s, static_cast<size_t>(n));
    p += n;
  }
  // The same for text from a buffer of at least N bytes: N are copied (a single move),
  // n are kept.
  template <int N>
  void put_padded(const char* s, int n) {
    std::memcpy(p, s, N);
    p += n;
  }
  void fill(char c, int n) {
    std::memset(p, c, static_cast<size_t>(n));
    p += n;
  }
  void number(int v) {  // 0 <= v < 10000
    char d[4];
    int k = 0;
    do d[k++] = static_cast<char>('0' + v % 10), v /= 10;
    while (v > 0);
    while (k > 0) *p++ = d[--k];
  }
};

// Writes an SGR sequence that sets the foreground f and the background b where they are
// not -1, and reverse video on or off (nr) where video is set.
inline void put_sgr_parts(const ColourCodes& cc, int f, int b, bool video, bool nr, Text& out) {
  out.put("\x1b[", 2);
  if (f >= 0) out.put_padded<16>(cc.fg[f], cc.fg_len[f]);
  if (b >= 0) {
    if (f >= 0) out.put(';');
    out.put_padded<16>(cc.bg[b], cc.bg_len[b]);
  }
  if (video) {
    if (f >= 0 || b >= 0) out.put(';');
    if (nr)
      out.put('7');
    else
      out.put("27", 2);
  }
  out.put('m');
}

// Writes the change from colours (fg, bg), reverse video or not, to (nf, nb, nr); -1 is
// unknown, and an unknown new colour is left as it is. (The search prices it by
// ColourCodes::price.)
void put_sgr(const ColourCodes& cc, int fg, int bg, bool rv, int nf, int nb, bool nr, Text& out) {
  const bool f = nf >= 0 && nf != fg, b = nb >= 0 && nb != bg, r = nr != rv;
  if (f || b || r) put_sgr_parts(cc, f ? nf : -1, b ? nb : -1, r, nr, out);
}

int digits(int v) {
  return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : 4;
}

// CSI n <final>, with n left out when it is 1 (the default).
int csi_n(int n, char final, Text* out) {
  if (out) {
    out->put("\x1b[", 2);
    if (n != 1) out->number(n);
    out->put(final);
  }
  return n == 1 ? 3 : 3 + digits(n);
}

// The horizontal part of a move within a row, from column c0 (-1: unknown) to c1.
int move_column(int c0, int c1, Text* out) {
  if (c0 == c1) return 0;
  // Candidates: relative moves, CR (then forward), absolute column.
  int best = csi_n(c1 + 1, 'G', nullptr), pick = 0;
  const int cr = 1 + (c1 > 0 ? csi_n(c1, 'C', nullptr) : 0);
  if (cr < best) best = cr, pick = 1;
  if (c0 >= 0 && c1 > c0) {
    const int fwd = csi_n(c1 - c0, 'C', nullptr);
    if (fwd < best) best = fwd, pick = 2;
  }
  if (c0 >= 0 && c1 < c0) {
    const int n = c0 - c1;
    if (n < best) best = n, pick = 3;
    const int back = csi_n(n, 'D', nullptr);
    if (back < best) best = back, pick = 4;
  }
  if (out) {
    switch (pick) {
      case 0:
        csi_n(c1 + 1, 'G', out);
        break;
      case 1:
        out->put('\r');
        if (c1 > 0) csi_n(c1, 'C', out);
        break;
      case 2:
        csi_n(c1 - c0, 'C', out);
        break;
      case 3:
        out->fill('\b', c0 - c1);
        break;
      default:
        csi_n(c0 - c1, 'D', out);
        break;
    }
  }
  return best;
}

// The price of a move n columns to the right from a known column, as move_column gives
// it: CUF, since an absolute column (at least n + 1) or CR and CUF is never cheaper.
inline int move_right(int n) {
  return csi_n(n, 'C', nullptr);
}

// The cheapest move from (r0, c0) to (r1, c1); r0 or c0 may be -1 (unknown).
int move_cursor(int r0, int c0, int r1, int c1, Text* out) {
  // Absolute position: CSI r ; c H, the column left out when it is the first.
  const int cup = r1 == 0 && c1 == 0 ? 3 : 3 + digits(r1 + 1) + (c1 > 0 ? 1 + digits(c1 + 1) : 0);
  int best = cup, pick = 0, vpick = 0;
  if (r0 >= 0) {
    // A vertical move keeps the column: LF (down, one byte a row), CSI B, CSI A, CSI d.
    int v = 0;
    if (r1 > r0) {
      v = csi_n(r1 - r0, 'B', nullptr), vpick = 1;
      if (r1 - r0 <= v) v = r1 - r0, vpick = 2;
    } else if (r1 < r0) {
      v = csi_n(r0 - r1, 'A', nullptr), vpick = 3;
    }
    const int vpa = csi_n(r1 + 1, 'd', nullptr);
    if (r1 != r0 && vpa < v) v = vpa, vpick = 4;
    const int total = v + move_column(c0, c1, nullptr);
    if (total < best) best = total, pick = 1;
  }
  if (out) {
    if (pick == 0 && r1 == 0 && c1 == 0) {
      out->put("\x1b[H", 3);
    } else if (pick == 0) {
      out->put("\x1b[", 2);
      out->number(r1 + 1);
      if (c1 > 0) out->put(';'), out->number(c1 + 1);
      out->put('H');
    } else {
      switch (vpick) {
        case 1:
          csi_n(r1 - r0, 'B', out);
          break;
        case 2:
          out->fill('\n', r1 - r0);
          break;
        case 3:
          csi_n(r0 - r1, 'A', out);
          break;
        case 4:
          csi_n(r1 + 1, 'd', out);
          break;
        default:
          break;
      }
      move_column(c0, c1, out);
    }
  }
  return best;
}

// ---------------------------------------------------------------- looks

enum : uint32_t {
  FLAT = 0u << 24,    // one colour
  HALVES = 1u << 24,  // upper colour, lower colour
  SIDES = 2u << 24,   // left colour, right colour
  GLYPH = 3u << 24,   // character, foreground, background
};

// One way to show a look: a glyph and the colours it needs (-1: either).
struct Rend {
  uint8_t ch;
  int8_t fg, bg;
};

__attribute__((always_inline)) inline int renderings(uint32_t look, Rend r[2]) {
  const int a = look >> 4 & 15, b = look & 15;
  switch (look & 0xFF000000u) {
    case FLAT:  // only ever a space on its colour: see frame_encoder.h
      r[0] = {32, -1, static_cast<int8_t>(b)};
      return 1;
    case HALVES:
      r[0] = {220, static_cast<int8_t>(b), static_cast<int8_t>(a)};
      r[1] = {223, static_cast<int8_t>(a), static_cast<int8_t>(b)};
      return 2;
    case SIDES:
      r[0] = {221, static_cast<int8_t>(a), static_cast<int8_t>(b)};
      r[1] = {222, static_cast<int8_t>(b), static_cast<int8_t>(a)};
      return 2;
    default:
      r[0] = {static_cast<uint8_t>(look >> 8), static_cast<int8_t>(a), static_cast<int8_t>(b)};
      return 1;
  }
}

}  // namespace

namespace {

// The look of a character and attribute, as the rules above say it.
constexpr uint32_t look_of(uint32_t ch, uint32_t attr) {
  const uint32_t fg = attr & 15, bg = attr >> 4 & 15;
  if (ch == 0 || ch == 32 || ch == 255) return FLAT | bg;
  if (ch == 219 || fg == bg) return FLAT | fg;
  switch (ch) {
    case 220:
      return HALVES | bg << 4 | fg;
    case 223:
      return HALVES | fg << 4 | bg;
    case 221:
      return SIDES | fg << 4 | bg;
    case 222:
      return SIDES | bg << 4 | fg;
    default:
      return GLYPH | ch << 8 | fg << 4 | bg;
  }
}

// The same by table, since every cell of every frame is looked at: characters fall into
// seven kinds (blank, full block, the four half blocks, any other glyph), and each kind
// has one look for each attribute, the character itself added for a glyph.
struct LookTable {
  uint8_t kind[256];
  uint32_t look[7][256];
  constexpr LookTable() : kind(), look() {
    const uint32_t sample[7] = {32, 219, 220, 223, 221, 222, 1};
    for (uint32_t ch = 0; ch < 256; ++ch) {
      kind[ch] = 6;
      for (uint8_t k = 0; k < 6; ++k)
        if (ch == sample[k]) kind[ch] = k;
    }
    kind[0] = kind[255] = 0;  // shown as a space
    for (int k = 0; k < 7; ++k)
      for (uint32_t a = 0; a < 256; ++a) {
        const uint32_t v = look_of(sample[k], a);
        look[k][a] = (v & 0xFF000000u) == GLYPH ? v & ~0xFF00u : v;
      }
  }
};
constexpr LookTable LOOKS;

inline uint32_t look_by_table(Cell c) {
  const uint32_t ch = c.ch & 0xFF, v = LOOKS.look[LOOKS.kind[ch]][c.attr & 0xFF];
  return (v & 0xFF000000u) == GLYPH ? v | ch << 8 : v;
}

}  // namespace

uint32_t cell_look(Cell c) {
  return look_by_table(c);
}

uint32_t wide_half_look(uint32_t look, int half) {
  if ((look & 0xFF000000u) != SIDES) return look;
  return FLAT | (half == 0 ? look >> 4 & 15 : look & 15);  // left a, right b
}

uint32_t one_colour_look(uint32_t look) {
  const uint32_t a = look >> 4 & 15, b = look & 15;
  switch (look & 0xFF000000u) {
    case FLAT:
      return look;
    case HALVES:  // upper a, lower b
      return FLAT | b;
    case SIDES:  // left a, right b
      return FLAT | a;
    default: {  // foreground a, background b
      const uint32_t ch = look >> 8 & 0xFF;
      return FLAT | (ch == 176 || ch == 254 ? b : a);  // the light shade, the small square
    }
  }
}

// ---------------------------------------------------------------- layout

Layout layout_for(int term_cols, int term_rows, Width width) {
  Layout l;
  l.term_cols = term_cols;
  l.term_rows = term_rows;
  l.scale = width == Width::wide ? 2 : 1;
  l.too_small = term_cols < COLS * l.scale || term_rows < ROWS;
  const int usable_rows = l.too_small ? std::max(0, term_rows - 1) : term_rows;
  l.cols = std::min(COLS, std::max(0, term_cols) / l.scale);
  l.rows = std::min(ROWS, usable_rows);
  l.left = (term_cols - l.cols * l.scale) / 2;
  l.top = (usable_rows - l.rows) / 2;
  l.grid_x = (COLS - l.cols) / 2;
  l.grid_y = (ROWS - l.rows) / 2;
  return l;
}

std::string size_message(int term_cols, int term_rows, int max_len, int scale) {
  const std::string size = std::to_string(term_cols) + "x" + std::to_string(term_rows) + ".";
  std::string m =
      scale == 2
          ? "Needs a terminal of at least 160x50 for the wide picture; this one is " + size
          : "Needs a terminal of at least 80x50 (160x50 for the wide picture); this one is " + size;
  if (scale != 2 && static_cast<int>(m.size()) > max_len)
    m = "Needs a terminal of at least 80x50; this one is " + size;
  if (static_cast<int>(m.size()) > max_len) m.resize(static_cast<size_t>(std::max(0, max_len)));
  return m;
}

void EncoderState::forget() {
  std::fill(std::begin(shown), std::end(shown), UNKNOWN);
  row = col = -1;
  fg = bg = -1;
  reverse = false;
  clear_first = true;
}

// ---------------------------------------------------------------- the search

namespace {

enum : uint8_t { ROOT, START, WRITE, SKIP, REPEAT, RUN, RUN_REP };

using Node = EncoderState::Node;

// The parts of a state's pen, by table (a division by 17 on every step costs): the
// colours set, and the colours shown, the ink and the background, which reverse video
// swaps.
struct PenParts {
  int8_t fg[PENS], bg[PENS], ink[PENS], paper[PENS];
  constexpr PenParts() : fg(), bg(), ink(), paper() {
    for (int p = 0; p < PENS; ++p) {
      const int c = p % REVERSE;
      fg[p] = static_cast<int8_t>(c / 17 - 1);
      bg[p] = static_cast<int8_t>(c % 17 - 1);
      ink[p] = p >= REVERSE ? bg[p] : fg[p];
      paper[p] = p >= REVERSE ? fg[p] : bg[p];
    }
  }
};
constexpr PenParts PEN_PARTS;
inline int pen_fg(int pen) {
  return PEN_PARTS.fg[pen];
}
inline int pen_bg(int pen) {
  return PEN_PARTS.bg[pen];
}
inline bool pen_reverse(int pen) {
  return pen >= REVERSE;
}
// The pen that shows ink on paper, in reverse video or not.
inline uint16_t pen_showing(int ink, int paper, bool reverse) {
  return static_cast<uint16_t>(reverse ? pen_of(paper, ink, true) : pen_of(ink, paper));
}
// The two pens that show a space on colour from pen x: in x's video, the one colour that
// stands for the background changed; in the other, the other colour changed.
inline void space_pens(int x, int colour, uint16_t p[2]) {
  const int f = pen_fg(x), b = pen_bg(x);
  p[0] = static_cast<uint16_t>(pen_reverse(x) ? pen_of(colour, b, true) : pen_of(f, colour));
  p[1] = static_cast<uint16_t>(pen_reverse(x) ? pen_of(f, colour) : pen_of(colour, b, true));
}

// Adds a state to the states s[0..n) of one position, unless one of them is at least as
// good (reaches its colours for no more than its cost, and can repeat what it can);
// drops those it is at least as good as; keeps the cheapest SLOTS.
__attribute__((always_inline)) inline void add_state(const ColourCodes& cc, Node* s, uint8_t& n,
                                                     const Node& x) {
  constexpr int SLOTS = EncoderState::SLOTS;
  const int m = n;
  if (m == 0) {
    s[0] = x;
    n = 1;
    return;
  }
  // A change of pens costs no less than nothing: a dearer state is never at least as good,
  // and the price is looked up only where the costs leave the question open.
  for (int k = 0; k < m; ++k) {
    const Node& o = s[k];
    if (o.cost <= x.cost && (x.glyph == 0 || o.glyph == x.glyph) &&
        o.cost + cc.price(o.pen, x.pen) <= x.cost)
      return;
  }
  int j = 0;
  for (int k = 0; k < m; ++k) {
    const Node& o = s[k];
    const bool beaten = x.cost <= o.cost && (o.glyph == 0 || x.glyph == o.glyph) &&
                        x.cost + cc.price(x.pen, o.pen) <= o.cost;
    if (!beaten) {
      if (j != k) s[j] = o;
      ++j;
    }
  }
  if (j < SLOTS) {
    s[j++] = x;
  } else {
    int worst = 0;
    for (int k = 1; k < j; ++k)
      if (s[k].cost > s[worst].cost) worst = k;
    if (x.cost < s[worst].cost) s[worst] = x;
  }
  n = static_cast<uint8_t>(j);
}

// ---------------------------------------------------------------- one row's search

// What the search needs to know of one row: each cell's look, which changed, and where
// the next change, the last change and the run of equal looks are, from each cell.
// The search's cells are terminal cells: in the wide layout two to a grid cell.
constexpr int UNITS = 2 * COLS;

struct RowFacts {
  uint32_t looks[UNITS];
  bool changed[UNITS];
  int next_changed[UNITS + 1], last_changed[UNITS], run[UNITS + 1];
  int p0, p1;  // the first and last changed cells
};

// The look of each terminal cell of cols grid cells, scale to a grid cell: the grid cell's
// own look, or in the wide layout its two halves (see wide_half_look). With spaces alone
// each terminal cell is one colour.
// (The usual case, a grid cell to a terminal cell in UTF-8, is read_row's own.)
void unit_looks(const Cell* row_cells, int cols, int scale, Glyphs glyphs, uint32_t* out) {
  for (int c = 0; c < cols; ++c) {
    const uint32_t look = look_by_table(row_cells[c]);
    for (int k = 0; k < scale; ++k) {
      const uint32_t u = scale == 2 ? wide_half_look(look, k) : look;
      out[c * scale + k] = glyphs == Glyphs::ascii ? one_colour_look(u) : u;
    }
  }
}

// Reads a row of terminal cells against what the terminal shows, their looks put in
// f.looks by look_at(c) on the way; false when nothing in it changed.
template <class LookAt>
bool read_row(const uint32_t* row_shown, int cols, RowFacts& f, LookAt look_at) {
  int last = -1;
  for (int c = 0; c < cols; ++c) {
    f.looks[c] = look_at(c);
    f.changed[c] = f.looks[c] != row_shown[c];
    last = f.changed[c] ? c : last;
    f.last_changed[c] = last;
  }
  if (last < 0) return false;
  int p0 = 0;
  while (!f.changed[p0]) ++p0;
  const int p1 = last;
  f.p0 = p0;
  f.p1 = p1;
  f.next_changed[p1] = f.next_changed[p1 + 1] = p1 + 1;
  f.run[p1] = 1;
  f.run[p1 + 1] = 0;
  for (int c = p1 - 1, nc = p1 + 1, rn = 1; c >= 0; --c) {
    nc = f.changed[c + 1] ? c + 1 : nc;
    rn = f.looks[c + 1] == f.looks[c] ? rn + 1 : 1;
    f.next_changed[c] = nc;
    f.run[c] = rn;
  }
  return true;
}

// The states the search has reached at the end of the last row it wrote, all with the
// cursor at (row, col).
struct Frontier {
  int32_t ends[EncoderState::SLOTS] = {0};
  int n = 1;
  int row = -1, col = -1;
};

// The ways to write one cell of two colours (or another glyph), with what REP would
// repeat after each and each glyph's UTF-8 length. A flat cell's one way, a space on its
// colour, is priced on its own.
struct CellGlyphs {
  Rend rend[2] = {};
  uint8_t rep_glyph[2] = {}, glyph_len[2] = {};
  int n = 0;
};

// The search along one row: from the frontier of the row before, over the row's cells,
// to the states after its last change. States live in the encoder's scratch, SLOTS to a
// position; cnt counts those in use at each position. VIDEOS is 2 where reverse video may
// be used, else 1: a constant, so that the loops over the videos have a fixed count.
template <int VIDEOS>
class RowSearch {
 public:
  // Past this many unchanged cells a move (at most 5 bytes here) is always cheaper than
  // rewriting them, each at least one byte.
  static constexpr int LONG_GAP = 6;
  // States dearer than the best by more than this are not followed further: a full colour
  // change can cost more, but the search keeps nearly all its gain for far less work.
  static constexpr int PRUNE = 3;
  static constexpr int SLOTS = EncoderState::SLOTS;

  RowSearch(const ColourCodes& cc, const Layout& lay, Repeat repeat, Node* nodes, uint8_t* cnt,
            int row0, const RowFacts& f)
      : cc_(cc), lay_(lay), repeat_(repeat), N(nodes), cnt_(cnt), row0_(row0), f_(f) {
    rep_space_ = repeatable(32) ? 32 : 0;
    // REP ends before the last two terminal columns: the last cell a repeat may cover.
    rep_limit_ = std::max(-1, lay.term_cols - 3 - lay.left);
  }

  // Runs the search over terminal row trow and moves the frontier to its end.
  void run(int trow, Frontier& fr) {
    std::fill(cnt_, cnt_ + f_.p1 + 2, 0);
    enter(trow, fr);
    for (int c = 0; c <= f_.p1; ++c) steps_from(c);
    fr.n = cnt_[f_.p1 + 1];
    for (int k = 0; k < fr.n; ++k) fr.ends[k] = at(f_.p1 + 1) + k;
    fr.row = trow;
    fr.col = tcol(f_.p1 + 1) < lay_.term_cols ? tcol(f_.p1 + 1) : -1;
  }

 private:
  bool repeatable(uint8_t ch) const {
    return repeat_ == Repeat::any || (repeat_ == Repeat::ascii && ch >= 32 && ch < 127);
  }
  int at(int p) const { return row0_ + p * SLOTS; }
  // The terminal column of the row's cell c.
  int tcol(int c) const { return lay_.left + c; }
  __attribute__((always_inline)) void add(int p, const Node& x) {
    add_state(cc_, &N[at(p)], cnt_[p], x);
  }

  // Enter the row at the first changed cell, or a little before it to rewrite the
  // unchanged cells in between, or at its first column.
  void enter(int trow, const Frontier& fr) {
    const int p0 = f_.p0, first_start = std::max(0, p0 - 3);
    for (int s = 0; s <= p0; ++s) {
      if (s != 0 && s < first_start) continue;
      const int move = move_cursor(fr.row, fr.col, trow, tcol(s), nullptr);
      for (int k = 0; k < fr.n; ++k) {
        const Node& e = N[fr.ends[k]];
        add(s, Node{e.cost + move, fr.ends[k], e.pen, 0, START, static_cast<uint8_t>(s)});
      }
    }
  }

  // A glyph's ink reaches a fraction of a pixel into the cell on its left (xterm with a
  // TrueType font draws DejaVu Sans Mono's half blocks so): next to a one-colour cell (or
  // the black margin) whose colour is one of this cell's two, only the form whose ink,
  // the foreground, is that colour, so that the edge of the cell on the left stays its own
  // colour.
  void keep_ink_of_left(int c, CellGlyphs& g) const {
    int left = -1;
    if (c > 0 && (f_.looks[c - 1] & 0xFF000000u) == FLAT)
      left = static_cast<int>(f_.looks[c - 1] & 15);
    else if (c == 0 && lay_.left > 0)
      left = 0;
    if (left < 0 || g.n != 2) return;
    if (g.rend[1].fg == left) {
      g.rend[0] = g.rend[1];
      g.n = 1;
    } else if (g.rend[0].fg == left) {
      g.n = 1;
    }
  }

  // Every step from the states at cell c.
  void steps_from(int c) {
    const int base = at(c), n = cnt_[c];
    if (n == 0) return;
    if (!f_.changed[c] && f_.next_changed[c] - c > LONG_GAP) {
      // Rewriting a long stretch of unchanged cells never beats moving over it.
      const int j = f_.next_changed[c];
      const int move = move_right(j - c);
      for (int k = 0; k < n; ++k)
        add(j, Node{N[base + k].cost + move, base + k, N[base + k].pen, 0, SKIP,
                    static_cast<uint8_t>(j - c)});
      return;
    }
    const uint32_t look = f_.looks[c];
    const bool flat = (look & 0xFF000000u) == FLAT;
    // The bound on the states followed, needed by all but the single writes of a changed
    // cell of two colours.
    int best = N[base].cost;
    if (flat || f_.run[c] >= 2 || !f_.changed[c])
      for (int k = 1; k < n; ++k) best = std::min(best, N[base + k].cost);
    CellGlyphs g;
    if (!flat) {
      g.n = renderings(look, g.rend);
      keep_ink_of_left(c, g);
      for (int i = 0; i < g.n; ++i) {
        g.rep_glyph[i] = repeatable(g.rend[i].ch) ? g.rend[i].ch : 0;
        g.glyph_len[i] = cc_.glyph_len[g.rend[i].ch];
      }
    }
    // Runs and repeats need a run of at least two equal cells.
    const bool in_run = f_.run[c] >= 2 && run_steps(c, best, flat, look & 15, g);
    if (!in_run) glyph_writes(c, g);
    state_steps(c, best, flat, look & 15, g, in_run);
  }

  // A run of equal cells written in one step: up to its last change (worth it only as a
  // repeat when it spans long stretches of unchanged cells), and the dense part of it, up
  // to the last change before three unchanged cells in a row, which are cheaper to move
  // over; where that reaches into the last columns, also the part a repeat may cover.
  // Returns whether the dense part is a run, so that single writes are not needed.
  bool run_steps(int c, int best, bool flat, int colour, const CellGlyphs& g) {
    const int run_end = std::min(c + f_.run[c] - 1, f_.p1);
    const int full_len = f_.last_changed[run_end] - c + 1;
    int dense_len = 0;
    for (int q = c, gap = 0; q <= run_end && gap < 3; ++q) {
      gap = f_.changed[q] ? 0 : gap + 1;
      if (f_.changed[q]) dense_len = q - c + 1;
    }
    const bool rep_ok = c + full_len - 1 <= rep_limit_;
    run_step(c, dense_len, true, rep_ok, best, flat, colour, g);
    if (full_len > dense_len) run_step(c, full_len, false, rep_ok, best, flat, colour, g);
    // A run into the last columns may still be repeated up to where a repeat may end.
    const int cut = std::min(dense_len, rep_limit_ - c + 1);
    if (!rep_ok && cut >= 2) run_step(c, cut, false, true, best, flat, colour, g);
    return dense_len >= 2;
  }

  void run_step(int c, int len, bool plain_allowed, bool rep_ok, int best, bool flat, int colour,
                const CellGlyphs& g) {
    if (len < 2) return;
    const int base = at(c), n = cnt_[c];
    if (flat) {
      // Flat cells of one colour: spaces on that background (maybe repeated); changing
      // colours inside the run never pays.
      const int space_rep = 1 + csi_n(len - 1, 'b', nullptr);
      const bool sp_rep = rep_ok && rep_space_ && space_rep < len;
      if (!sp_rep && !plain_allowed) return;
      for (int k = 0; k < n; ++k) {
        const Node& x = N[base + k];
        if (x.cost > best + PRUNE) continue;
        const uint16_t p = space_pen(x.pen, colour);
        add(c + len, Node{x.cost + cc_.price(x.pen, p) + (sp_rep ? space_rep : len), base + k, p,
                          rep_space_, sp_rep ? RUN_REP : RUN, static_cast<uint8_t>(len), 32});
      }
      return;
    }
    // Two colours (or another glyph): each glyph that shows the cells sets both colours,
    // so one state each, reached the cheapest way.
    for (int i = 0; i < g.n; ++i) {
      const int rep = g.glyph_len[i] + csi_n(len - 1, 'b', nullptr);
      const bool use_rep = g.rep_glyph[i] && rep_ok && rep < g.glyph_len[i] * len;
      if (!use_rep && !plain_allowed) continue;
      const Way w = cheapest_to(base, n, g.rend[i]);
      add(c + len,
          Node{w.cost + (use_rep ? rep : g.glyph_len[i] * len), w.from, w.pen, g.rep_glyph[i],
               use_rep ? RUN_REP : RUN, static_cast<uint8_t>(len), g.rend[i].ch});
    }
  }

  // The cheapest of the n states at base to show a rendering from, in either video where
  // reverse video may be used, and the cost and the pen there. Only the cheaper video is
  // followed: keeping both as states of their own, here and for spaces, saved 1.1 % more
  // bytes in 16 colours and 1.4 % in 256 on the demo's frames for 1.6 times the work.
  struct Way {
    int from, cost;
    uint16_t pen;
  };
  // (A loop of SLOTS states at most, unrolled: the first is always there.)
  Way cheapest_to(int base, int n, const Rend& r) const {
    uint16_t pens[VIDEOS];
    for (int v = 0; v < VIDEOS; ++v) pens[v] = pen_showing(r.fg, r.bg, v == 1);
    Way w{base, N[base].cost + cc_.price(N[base].pen, pens[0]), pens[0]};
    for (int v = 0; v < VIDEOS; ++v)
      for (int k = v == 0 ? 1 : 0; k < SLOTS; ++k) {
        if (k >= n) break;
        const Node& x = N[base + k];
        const int cost = x.cost + cc_.price(x.pen, pens[v]);
        if (cost < w.cost) w = Way{base + k, cost, pens[v]};
      }
    return w;
  }

  // The pen that shows a space on colour from pen x at the least cost: the background set
  // in x's video, or the video changed where the colour is already the other one set.
  uint16_t space_pen(int x, int colour) const {
    uint16_t p[2];
    space_pens(x, colour, p);
    return VIDEOS == 2 && cc_.price(x, p[1]) < cc_.price(x, p[0]) ? p[1] : p[0];
  }

  // A glyph that sets both colours (any but a flat cell's) leads to one state: take the
  // best way there.
  void glyph_writes(int c, const CellGlyphs& g) {
    for (int i = 0; i < g.n; ++i) {
      const Way w = cheapest_to(at(c), cnt_[c], g.rend[i]);
      add(c + 1,
          Node{w.cost + g.glyph_len[i], w.from, w.pen, g.rep_glyph[i], WRITE, 0, g.rend[i].ch});
    }
  }

  // The steps taken from each state on its own: a flat cell written as a space, which
  // keeps the foreground; the last glyph repeated over the run ahead; a move over an
  // unchanged cell to the next change.
  void state_steps(int c, int best, bool flat, int colour, const CellGlyphs& g, bool in_run) {
    const int base = at(c), n = cnt_[c];
    const bool flat_writes = flat && !in_run, in_equal_run = f_.run[c] >= 2;
    // A changed cell of two colours outside a run, the most of a busy frame, has none.
    if (!flat_writes && !in_equal_run && f_.changed[c]) return;
    // Moving over an unchanged cell to the next change costs the same from every state.
    const int skip_to = f_.next_changed[c];
    const int skip_move = f_.changed[c] ? 0 : move_right(skip_to - c);
    for (int k = 0; k < n; ++k) {
      const Node x = N[base + k];
      if (x.cost > best + PRUNE) continue;
      const int32_t from = base + k;
      if (flat_writes) {
        const uint16_t p = space_pen(x.pen, colour);
        add(c + 1, Node{x.cost + cc_.price(x.pen, p) + 1, from, p, rep_space_, WRITE, 0, 32});
      }
      if (x.glyph && in_equal_run && repeat_shows(x, flat, colour, g)) {
        const int stop = std::min(c + f_.run[c] - 1, rep_limit_);
        const int len = stop >= c ? f_.last_changed[stop] - c + 1 : 0;
        if (len >= 2)
          add(c + len, Node{x.cost + csi_n(len, 'b', nullptr), from, x.pen, x.glyph, REPEAT,
                            static_cast<uint8_t>(len)});
      }
      if (!f_.changed[c])
        add(skip_to,
            Node{x.cost + skip_move, from, x.pen, 0, SKIP, static_cast<uint8_t>(skip_to - c)});
    }
  }

  // Whether REP after state x, its glyph in its colours, shows this cell's look.
  static bool repeat_shows(const Node& x, bool flat, int colour, const CellGlyphs& g) {
    const int ink = PEN_PARTS.ink[x.pen], paper = PEN_PARTS.paper[x.pen];
    if (flat) return x.glyph == 32 && paper == colour;
    for (int i = 0; i < g.n; ++i)
      if (x.glyph == g.rend[i].ch && ink == g.rend[i].fg && paper == g.rend[i].bg) return true;
    return false;
  }

  const ColourCodes& cc_;
  const Layout& lay_;
  Repeat repeat_;
  Node* const N;
  uint8_t* const cnt_;
  const int row0_;
  const RowFacts& f_;
  uint8_t rep_space_;  // what REP would repeat after a space
  int rep_limit_;
};

// ---------------------------------------------------------------- the frame

// The terminal as the written steps leave it.
struct Cursor {
  int row, col, fg, bg;
  bool reverse;
};

// The terminal's cells around the grid, painted black after a clear, so that a larger
// terminal shows the grid on black rather than on its own default background. Spaces,
// row by row; the size message paints its own row. The foreground stays
// unknown.
void paint_margin(const Layout& lay, const ColourCodes& cc, std::string& out, Cursor& cur) {
  const int usable_rows = lay.too_small ? std::max(0, lay.term_rows - 1) : lay.term_rows;
  auto paint = [&](int r, int c0, int c1) {
    if (c1 <= c0) return;
    if (cur.bg != 0) {
      out += "\x1b[";
      out.append(cc.bg[0], static_cast<size_t>(cc.bg_len[0]));
      out += 'm';
      cur.bg = 0;
    }
    char move[32];
    Text t{move};
    move_cursor(cur.row, cur.col, r, c0, &t);
    out.append(move, static_cast<size_t>(t.p - move));
    out.append(static_cast<size_t>(c1 - c0), ' ');
    cur.row = r;
    cur.col = c1 < lay.term_cols ? c1 : -1;
  };
  for (int r = 0; r < usable_rows; ++r) {
    if (r >= lay.top && r < lay.top + lay.rows) {
      paint(r, 0, lay.left);
      paint(r, lay.left + lay.cols * lay.scale, lay.term_cols);
    } else {
      paint(r, 0, lay.term_cols);
    }
  }
}

// What a frame writes before its cells: after forget(), the clear, the black margin and
// (on a terminal too small) the size message on the last row. Moves the cursor to where
// it leaves it.
std::string frame_prefix(const Layout& lay, const ColourCodes& cc, const EncoderState& st,
                         Cursor& cur) {
  std::string prefix;
  if (!st.clear_first) return prefix;
  prefix = "\x1b[0m\x1b[2J";
  cur = Cursor{-1, -1, -1, -1, false};
  paint_margin(lay, cc, prefix, cur);
  if (lay.too_small && lay.term_rows > 0) {
    // Light grey on black, set both, as the margin is: in the terminal's own colours the
    // line was its default text colour on the margin's black, black on black in a
    // terminal of dark text on white. The rest of its row is margin too.
    const std::string msg =
        size_message(lay.term_cols, lay.term_rows, lay.term_cols - 1, lay.scale);
    char text[64];
    Text t{text};
    move_cursor(cur.row, cur.col, lay.term_rows - 1, 0, &t);
    put_sgr(cc, cur.fg, cur.bg, cur.reverse, 7, 0, false, t);
    prefix.append(text, static_cast<size_t>(t.p - text));
    prefix += msg;
    prefix.append(static_cast<size_t>(lay.term_cols) - msg.size(), ' ');
    cur = Cursor{lay.term_rows - 1, -1, 7, 0, false};
  }
  return prefix;
}

// The cheapest end state, and the path to it from the start, first step last.
int32_t walk_back(const Frontier& fr, EncoderState& st) {
  const auto& nodes = st.nodes;
  int32_t best = fr.ends[0];
  for (int k = 1; k < fr.n; ++k)
    if (nodes[fr.ends[k]].cost < nodes[best].cost) best = fr.ends[k];
  // At most a step a cell and a start a row: the path's room, grown once.
  if (st.path.size() < nodes.size()) st.path.resize(nodes.size());
  int32_t* const path = st.path.data();
  int n = 0;
  for (int32_t i = best; i > 0; i = nodes[i].prev) path[n++] = i;
  st.path_len = n;
  return best;
}

// Sets the pen's colours and video where they differ from those of the cursor.
inline void set_pen(const ColourCodes& cc, int pen, Cursor& cur, Text* t) {
  const int f = pen_fg(pen), b = pen_bg(pen);
  const bool r = pen_reverse(pen);
  const bool nf = f >= 0 && f != cur.fg, nb = b >= 0 && b != cur.bg, nr = r != cur.reverse;
  // Most steps keep the colours.
  if (!nf && !nb && !nr) return;
  put_sgr_parts(cc, nf ? f : -1, nb ? b : -1, nr, r, *t);
  cur.fg = f >= 0 ? f : cur.fg;
  cur.bg = b >= 0 ? b : cur.bg;
  cur.reverse = r;
}

// Writes one step of the path, node i, and follows the cursor and the colours. A node's
// row is the search row it lies in. Inline in the writer's loop: a frame has thousands.
__attribute__((always_inline)) inline void emit_step(const ColourCodes& cc, const Layout& lay,
                                                     const Node& n, int32_t i, Cursor& cur,
                                                     Text* t) {
  switch (n.act) {
    case START: {
      const int row = (i - 1) / EncoderState::SLOTS / (UNITS + 1);
      move_cursor(cur.row, cur.col, lay.top + row, lay.left + n.arg, t);
      cur.row = lay.top + row;
      cur.col = lay.left + n.arg;
      break;
    }
    case WRITE:
      set_pen(cc, n.pen, cur, t);
      t->put_padded<4>(cc.glyph[n.ch], cc.glyph_len[n.ch]);
      cur.col = cur.col + 1 < lay.term_cols ? cur.col + 1 : -1;
      break;
    case REPEAT:
      csi_n(n.arg, 'b', t);
      cur.col += n.arg;
      break;
    case RUN:
    case RUN_REP:
      set_pen(cc, n.pen, cur, t);
      for (int k = 0; k < (n.act == RUN_REP ? 1 : n.arg); ++k)
        t->put_padded<4>(cc.glyph[n.ch], cc.glyph_len[n.ch]);
      if (n.act == RUN_REP) csi_n(n.arg - 1, 'b', t);
      cur.col = cur.col + n.arg < lay.term_cols ? cur.col + n.arg : -1;
      break;
    case SKIP:  // within the row, from a known column: move_cursor's choice is its column's
      move_column(cur.col, cur.col + n.arg, t);
      cur.col += n.arg;
      break;
    default:
      break;
  }
}

// Appends the steps of st.path to out, which already holds cost bytes' worth of room
// past its end as priced; the room is checked before each step all the same, so that the
// buffer can never be overrun.
void emit_path(const ColourCodes& cc, const Layout& lay, const EncoderState& st, int cost,
               Cursor& cur, std::string& out) {
  size_t used = out.size();
  out.resize(used + static_cast<size_t>(cost) + 2 * Text::ROOM);
  Text text{out.data() + used};
  for (int k = st.path_len - 1; k >= 0; --k) {
    used = static_cast<size_t>(text.p - out.data());
    if (out.size() - used < static_cast<size_t>(Text::ROOM)) {
      out.resize(2 * out.size());
      text.p = out.data() + used;
    }
    const int32_t i = st.path[static_cast<size_t>(k)];
    emit_step(cc, lay, st.nodes[static_cast<size_t>(i)], i, cur, &text);
  }
  out.resize(static_cast<size_t>(text.p - out.data()));
}

}  // namespace

bool encode_frame(const Cell* cells, const Layout& lay, ColourMode mode, EncoderState& st,
                  std::string& out, Repeat repeat, Glyphs glyphs, Video video) {
  constexpr int SLOTS = EncoderState::SLOTS, W = UNITS + 1;
  const ColourCodes& cc = codes(mode);
  if (st.nodes.empty()) {
    st.nodes.resize(1 + static_cast<size_t>(ROWS) * W * SLOTS);
    st.counts.resize(static_cast<size_t>(ROWS) * W);
  }
  Cursor cur{st.row, st.col, st.fg, st.bg, st.reverse};
  const std::string prefix = frame_prefix(lay, cc, st, cur);

  st.nodes[0] = Node{0, -1, static_cast<uint16_t>(pen_of(cur.fg, cur.bg, cur.reverse)), 0, ROOT, 0};
  Frontier fr;
  fr.row = cur.row;
  fr.col = cur.col;
  bool any = false;
  RowFacts facts;
  const int units = lay.cols * lay.scale;
  for (int r = 0; r < lay.rows; ++r) {
    const int gy = lay.grid_y + r;
    uint32_t* row_shown = st.shown + gy * UNITS + lay.grid_x * lay.scale;
    const Cell* const row_cells = cells + gy * COLS + lay.grid_x;
    bool changed;
    if (lay.scale == 1 && glyphs == Glyphs::utf8) {  // every cell of every frame, as it is
      changed =
          read_row(row_shown, units, facts, [&](int c) { return look_by_table(row_cells[c]); });
    } else {
      unit_looks(row_cells, lay.cols, lay.scale, glyphs, facts.looks);
      changed = read_row(row_shown, units, facts, [&](int c) { return facts.looks[c]; });
    }
    if (!changed) continue;
    any = true;
    std::copy(facts.looks, facts.looks + units, row_shown);
    Node* const nodes = st.nodes.data();
    uint8_t* const counts = &st.counts[static_cast<size_t>(r) * W];
    const int row0 = 1 + r * W * SLOTS;
    if (video == Video::reverse)
      RowSearch<2>(cc, lay, repeat, nodes, counts, row0, facts).run(lay.top + r, fr);
    else
      RowSearch<1>(cc, lay, repeat, nodes, counts, row0, facts).run(lay.top + r, fr);
  }
  if (!any && !st.clear_first) return false;

  const int32_t best = walk_back(fr, st);
  out += "\x1b[?2026h";
  out += prefix;
  emit_path(cc, lay, st, st.nodes[best].cost, cur, out);
  out += "\x1b[?2026l";

  st.row = cur.row;
  st.col = cur.col;
  st.fg = cur.fg;
  st.bg = cur.bg;
  st.reverse = cur.reverse;
  st.clear_first = false;
  return true;
}

}  // namespace platform
