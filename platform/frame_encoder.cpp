// The frame encoder (see frame_encoder.h for what it writes and why).
//
// The search: along the frame, row by row, a set of states "cursor here, colours (fg, bg),
// what REP would repeat, cost so far" is carried forward. A changed cell must be written,
// with any of the glyphs that show its look; an unchanged cell may be written too or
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

// The SGR parameter text of each colour as a foreground and as a background.
struct ColourCodes {
  char fg[16][20], bg[16][20];
  int8_t fg_len[16], bg_len[16];
  int full;  // the price of a sequence that sets both colours, at most
  // price[a][b]: bytes of the change from colours a to b, each (fg + 1) * 17 + (bg + 1)
  // with -1 for unknown; b's unknown colour needs no change.
  uint8_t price[17 * 17][17 * 17];
  explicit ColourCodes(ColourMode mode) {
    full = 0;
    for (int c = 0; c < 16; ++c) {
      char f[24], b[24];
      if (mode == ColourMode::ansi16) {
        // VGA order is blue, green, red in bits 0..2; ANSI order is red, green, blue.
        const int ansi = (c & 1) << 2 | (c & 2) | (c & 4) >> 2;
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
    for (int a = 0; a < 17 * 17; ++a)
      for (int b = 0; b < 17 * 17; ++b) {
        const int af = a / 17 - 1, ab = a % 17 - 1, bf = b / 17 - 1, bb = b % 17 - 1;
        const bool f = bf >= 0 && af != bf, g = bb >= 0 && ab != bb;
        price[a][b] = static_cast<uint8_t>(
            !f && !g ? 0 : 3 + (f ? fg_len[bf] : 0) + (g ? bg_len[bb] : 0) + (f && g));
      }
  }
};

const ColourCodes& codes(ColourMode mode) {
  static const ColourCodes c16(ColourMode::ansi16), c256(ColourMode::cube256),
      c24(ColourMode::direct24);
  return mode == ColourMode::ansi16 ? c16 : mode == ColourMode::cube256 ? c256 : c24;
}

// Where the text of a frame goes: straight into the output string's buffer, which the
// writer keeps large enough for the next step (Text::ROOM bytes) before each one.
struct Text {
  static constexpr int ROOM = 512;  // more than any one step writes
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

// Price (and, with out, text) of going from colours (fg, bg) to (nf, nb); -1 is unknown.
int sgr(const ColourCodes& cc, int fg, int bg, int nf, int nb, Text* out) {
  const bool f = nf != fg, b = nb != bg;
  if (!f && !b) return 0;
  int n = 3;
  if (f) n += cc.fg_len[nf];
  if (b) n += cc.bg_len[nb];
  if (f && b) n += 1;
  if (out) {
    out->put("\x1b[", 2);
    if (f) out->put_padded<16>(cc.fg[nf], cc.fg_len[nf]);
    if (f && b) out->put(';');
    if (b) out->put_padded<16>(cc.bg[nb], cc.bg_len[nb]);
    out->put('m');
  }
  return n;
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

int renderings(uint32_t look, Rend r[2]) {
  const int a = look >> 4 & 15, b = look & 15;
  switch (look & 0xFF000000u) {
    case FLAT:
      r[0] = {32, -1, static_cast<int8_t>(b)};
      r[1] = {219, static_cast<int8_t>(b), -1};
      return 2;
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

// ---------------------------------------------------------------- layout

Layout layout_for(int term_cols, int term_rows) {
  Layout l;
  l.term_cols = term_cols;
  l.term_rows = term_rows;
  l.too_small = term_cols < COLS || term_rows < ROWS;
  const int usable_rows = l.too_small ? std::max(0, term_rows - 1) : term_rows;
  l.cols = std::min(COLS, std::max(0, term_cols));
  l.rows = std::min(ROWS, usable_rows);
  l.left = (term_cols - l.cols) / 2;
  l.top = (usable_rows - l.rows) / 2;
  l.grid_x = (COLS - l.cols) / 2;
  l.grid_y = (ROWS - l.rows) / 2;
  return l;
}

std::string size_message(int term_cols, int term_rows) {
  return "Needs a terminal of at least 80x50; this one is " + std::to_string(term_cols) + "x" +
         std::to_string(term_rows) + ".";
}

void EncoderState::forget() {
  std::fill(std::begin(shown), std::end(shown), UNKNOWN);
  row = col = -1;
  fg = bg = -1;
  clear_first = true;
}

// ---------------------------------------------------------------- the search

namespace {

enum : uint8_t { ROOT, START, WRITE, SKIP, REPEAT, RUN, RUN_REP };

using Node = EncoderState::Node;

constexpr int pen_of(int fg, int bg) {
  return (fg + 1) * 17 + (bg + 1);
}
// The two colours of a state's pen, by table (a division by 17 on every step costs).
struct PenParts {
  int8_t fg[17 * 17], bg[17 * 17];
  constexpr PenParts() : fg(), bg() {
    for (int p = 0; p < 17 * 17; ++p) {
      fg[p] = static_cast<int8_t>(p / 17 - 1);
      bg[p] = static_cast<int8_t>(p % 17 - 1);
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
  for (int k = 0; k < m; ++k) {
    const Node& o = s[k];
    if ((x.glyph == 0 || o.glyph == x.glyph) && o.cost + cc.price[o.pen][x.pen] <= x.cost) return;
  }
  int j = 0;
  for (int k = 0; k < m; ++k) {
    const Node& o = s[k];
    const bool beaten =
        (o.glyph == 0 || x.glyph == o.glyph) && x.cost + cc.price[x.pen][o.pen] <= o.cost;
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

}  // namespace

bool encode_frame(const Cell* cells, const Layout& lay, ColourMode mode, EncoderState& st,
                  std::string& out, Repeat repeat) {
  constexpr int SLOTS = EncoderState::SLOTS, W = COLS + 1;
  const ColourCodes& cc = codes(mode);
  auto& nodes = st.nodes;
  auto& counts = st.counts;
  if (nodes.empty()) {
    nodes.resize(1 + static_cast<size_t>(ROWS) * W * SLOTS);
    counts.resize(static_cast<size_t>(ROWS) * W);
  }
  auto slot = [&](int r, int p) { return 1 + (r * W + p) * SLOTS; };
  auto repeatable = [&](uint8_t ch) {
    return repeat == Repeat::any || (repeat == Repeat::ascii && ch >= 32 && ch < 127);
  };
  // What REP would repeat after a space and after a full block (0: nothing).
  const uint8_t rep_space = repeatable(32) ? 32 : 0, rep_block = repeatable(219) ? 219 : 0;

  std::string prefix;
  int cur_row = st.row, cur_col = st.col, cur_fg = st.fg, cur_bg = st.bg;
  if (st.clear_first) {
    prefix = "\x1b[0m\x1b[2J";
    cur_fg = cur_bg = -1;
    cur_row = cur_col = -1;
    if (lay.too_small && lay.term_rows > 0) {
      std::string msg = size_message(lay.term_cols, lay.term_rows);
      if (static_cast<int>(msg.size()) > lay.term_cols - 1)
        msg.resize(static_cast<size_t>(std::max(0, lay.term_cols - 1)));
      char move[32];
      Text t{move};
      move_cursor(-1, -1, lay.term_rows - 1, 0, &t);
      prefix.append(move, static_cast<size_t>(t.p - move));
      prefix += msg;
      cur_row = lay.term_rows - 1;
      cur_col = static_cast<int>(msg.size());
    }
  }

  nodes[0] = Node{0, -1, static_cast<uint16_t>(pen_of(cur_fg, cur_bg)), 0, ROOT, 0};
  // The states at the end of the last row written, all with the cursor at (end_row, end_col).
  int32_t ends[SLOTS] = {0};
  int n_ends = 1;
  int end_row = cur_row, end_col = cur_col;
  bool any = false;

  auto add = [&](int base, uint8_t& n, const Node& x) __attribute__((always_inline)) {
    add_state(cc, &nodes[base], n, x);
  };
  Node* const N = nodes.data();

  uint32_t looks[COLS];
  bool changed[COLS];
  int next_changed[COLS + 1], last_changed[COLS], run[COLS + 1];
  const int rep_limit = lay.term_cols - 3 - lay.left;  // REP ends before the last two columns
  // Past this many unchanged cells a move (at most 5 bytes here) is always cheaper than
  // rewriting them, each at least one byte.
  constexpr int LONG_GAP = 6;
  // States dearer than the best by more than this are not followed further: a full colour
  // change can cost more, but the search keeps nearly all its gain for far less work.
  constexpr int PRUNE = 3;

  for (int r = 0; r < lay.rows; ++r) {
    const int gy = lay.grid_y + r, trow = lay.top + r;
    const Cell* row_cells = cells + gy * COLS + lay.grid_x;
    const uint32_t* row_shown = st.shown + gy * COLS + lay.grid_x;  // updated once read
    int last = -1;
    for (int c = 0; c < lay.cols; ++c) {
      const uint32_t look = look_by_table(row_cells[c]);
      looks[c] = look;
      changed[c] = look != row_shown[c];
      last = changed[c] ? c : last;
      last_changed[c] = last;
    }
    if (last < 0) continue;
    int p0 = 0;  // the row's first and last changed cells
    while (!changed[p0]) ++p0;
    const int p1 = last;
    any = true;
    std::copy(looks, looks + lay.cols, st.shown + gy * COLS + lay.grid_x);
    next_changed[p1] = next_changed[p1 + 1] = p1 + 1;
    run[p1] = 1;
    run[p1 + 1] = 0;
    for (int c = p1 - 1, nc = p1 + 1, rn = 1; c >= 0; --c) {
      nc = changed[c + 1] ? c + 1 : nc;
      rn = looks[c + 1] == looks[c] ? rn + 1 : 1;
      next_changed[c] = nc;
      run[c] = rn;
    }
    uint8_t* cnt = &counts[static_cast<size_t>(r) * W];
    const int row0 = slot(r, 0);
    auto at = [row0](int p) { return row0 + p * SLOTS; };  // slot(r, p)
    std::fill(cnt, cnt + p1 + 2, 0);

    // Enter the row at the first changed cell, or a little before it to rewrite the
    // unchanged cells in between, or at its first column.
    const int first_start = std::max(0, p0 - 3);
    for (int s = 0; s <= p0; ++s) {
      if (s != 0 && s < first_start) continue;
      const int move = move_cursor(end_row, end_col, trow, lay.left + s, nullptr);
      for (int k = 0; k < n_ends; ++k) {
        const Node& e = nodes[ends[k]];
        add(at(s), cnt[s], Node{e.cost + move, ends[k], e.pen, 0, START, static_cast<uint8_t>(s)});
      }
    }

    for (int c = 0; c <= p1; ++c) {
      const int base = at(c);
      const int n = cnt[c];
      if (n == 0) continue;
      if (!changed[c] && next_changed[c] - c > LONG_GAP) {
        // Rewriting a long stretch of unchanged cells never beats moving over it.
        const int j = next_changed[c];
        const int move = move_column(lay.left + c, lay.left + j, nullptr);
        for (int k = 0; k < n; ++k) {
          const Node& x = nodes[base + k];
          add(at(j), cnt[j],
              Node{x.cost + move, base + k, x.pen, 0, SKIP, static_cast<uint8_t>(j - c)});
        }
        continue;
      }
      int best = N[base].cost;
      for (int k = 1; k < n; ++k) best = std::min(best, N[base + k].cost);
      const uint32_t look = looks[c];
      const bool flat = (look & 0xFF000000u) == FLAT;
      const int colour = look & 15;  // of a flat cell
      // The glyphs of a cell of two colours; a flat cell's two (a space, a full block) are
      // dealt with on their own below.
      Rend rend[2] = {};
      uint8_t rep_glyph[2] = {}, glyph_len[2] = {};
      int nr = 0;
      if (!flat) {
        nr = renderings(look, rend);
        for (int i = 0; i < nr; ++i) {
          rep_glyph[i] = repeatable(rend[i].ch) ? rend[i].ch : 0;
          glyph_len[i] = cp437_utf8_len(rend[i].ch);
        }
      }
      const int next_base = at(c + 1);
      // Runs and repeats need a run of at least two equal cells.
      const bool in_equal_run = run[c] >= 2;
      bool in_run = false;
      if (in_equal_run) {
        // A run of flat cells of one colour is written in one step, as spaces on that
        // background or as full blocks in that foreground (each maybe repeated): changing
        // colours inside the run never pays.
        const int run_end = std::min(c + run[c] - 1, p1);
        // The run up to its last change (worth it only as a repeat when it spans long
        // stretches of unchanged cells), and the dense part of it: up to the last change
        // before three unchanged cells in a row, which are cheaper to move over.
        const int full_len = last_changed[run_end] - c + 1;
        int dense_len = 0;
        for (int q = c, gap = 0; q <= run_end && gap < 3; ++q) {
          gap = changed[q] ? 0 : gap + 1;
          if (changed[q]) dense_len = q - c + 1;
        }
        const bool rep_ok = c + full_len - 1 <= rep_limit;
        auto run_step = [&](int len, bool plain_allowed) {
          if (len < 2) return;
          if (flat) {
            const int space_rep = 1 + csi_n(len - 1, 'b', nullptr);
            const int block_rep = 3 + csi_n(len - 1, 'b', nullptr);
            const bool sp_rep = rep_ok && rep_space && space_rep < len;
            const bool bl_rep = rep_ok && rep_block && block_rep < 3 * len;
            for (int k = 0; k < n; ++k) {
              const Node& x = N[base + k];
              if (x.cost > best + PRUNE) continue;
              const int ps = pen_of(pen_fg(x.pen), colour), pb = pen_of(colour, pen_bg(x.pen));
              if (sp_rep || plain_allowed)
                add(at(c + len), cnt[c + len],
                    Node{x.cost + cc.price[x.pen][ps] + (sp_rep ? space_rep : len), base + k,
                         static_cast<uint16_t>(ps), rep_space, sp_rep ? RUN_REP : RUN,
                         static_cast<uint8_t>(len), 32});
              if (bl_rep || plain_allowed)
                add(at(c + len), cnt[c + len],
                    Node{x.cost + cc.price[x.pen][pb] + (bl_rep ? block_rep : 3 * len), base + k,
                         static_cast<uint16_t>(pb), rep_block, bl_rep ? RUN_REP : RUN,
                         static_cast<uint8_t>(len), 219});
            }
            return;
          }
          // Two colours (or another glyph): each glyph that shows the cells sets both
          // colours, so one state each, reached the cheapest way.
          for (int i = 0; i < nr; ++i) {
            const int rep = glyph_len[i] + csi_n(len - 1, 'b', nullptr);
            const bool use_rep = rep_glyph[i] && rep_ok && rep < glyph_len[i] * len;
            if (!use_rep && !plain_allowed) continue;
            const int p = pen_of(rend[i].fg, rend[i].bg);
            int from = -1, cost = 0;
            for (int k = 0; k < n; ++k) {
              const Node& x = N[base + k];
              const int v = x.cost + cc.price[x.pen][p];
              if (from < 0 || v < cost) from = base + k, cost = v;
            }
            add(at(c + len), cnt[c + len],
                Node{cost + (use_rep ? rep : glyph_len[i] * len), from, static_cast<uint16_t>(p),
                     rep_glyph[i], use_rep ? RUN_REP : RUN, static_cast<uint8_t>(len), rend[i].ch});
          }
        };
        run_step(dense_len, true);
        if (full_len > dense_len) run_step(full_len, false);
        in_run = dense_len >= 2;
      }
      // A glyph that sets both colours (any but a flat cell's) leads to one state: take the
      // best way there.
      for (int i = 0; i < nr && !in_run; ++i) {
        const int p = pen_of(rend[i].fg, rend[i].bg);
        int from = -1, cost = 0;
        for (int k = 0; k < n; ++k) {
          const Node& x = N[base + k];
          const int v = x.cost + cc.price[x.pen][p];
          if (from < 0 || v < cost) from = base + k, cost = v;
        }
        add(next_base, cnt[c + 1],
            Node{cost + glyph_len[i], from, static_cast<uint16_t>(p), rep_glyph[i], WRITE, 0,
                 rend[i].ch});
      }
      // A flat cell is a space, which keeps the foreground, or a full block, which keeps
      // the background: one state for each state here.
      const int space_sgr = 3 + cc.bg_len[colour], block_sgr = 3 + cc.fg_len[colour];
      const bool flat_writes = flat && !in_run;
      // Moving over an unchanged cell to the next change costs the same from every state.
      const int skip_to = next_changed[c];
      const int skip_move = changed[c] ? 0 : move_column(lay.left + c, lay.left + skip_to, nullptr);
      for (int k = 0; k < n; ++k) {
        const Node x = N[base + k];
        if (x.cost > best + PRUNE) continue;
        const int32_t from = base + k;
        const int xf = pen_fg(x.pen), xb = pen_bg(x.pen);
        if (flat_writes) {
          const int ps = pen_of(xf, colour), pb = pen_of(colour, xb);
          add(next_base, cnt[c + 1],
              Node{x.cost + (xb == colour ? 0 : space_sgr) + 1, from, static_cast<uint16_t>(ps),
                   rep_space, WRITE, 0, 32});
          add(next_base, cnt[c + 1],
              Node{x.cost + (xf == colour ? 0 : block_sgr) + 3, from, static_cast<uint16_t>(pb),
                   rep_block, WRITE, 0, 219});
        }
        if (x.glyph && in_equal_run) {
          // REP can go on if the glyph in these colours shows this cell's look.
          const bool same =
              flat ? (x.glyph == 32 && xb == colour) || (x.glyph == 219 && xf == colour)
                   : (x.glyph == rend[0].ch && x.pen == pen_of(rend[0].fg, rend[0].bg)) ||
                         (nr > 1 && x.glyph == rend[1].ch &&
                          x.pen == pen_of(rend[1].fg, rend[1].bg));
          if (same) {
            const int stop = std::min(c + run[c] - 1, rep_limit);
            const int len = stop >= c ? last_changed[stop] - c + 1 : 0;
            if (len >= 2)
              add(at(c + len), cnt[c + len],
                  Node{x.cost + csi_n(len, 'b', nullptr), from, x.pen, x.glyph, REPEAT,
                       static_cast<uint8_t>(len)});
          }
        }
        if (!changed[c])
          add(at(skip_to), cnt[skip_to],
              Node{x.cost + skip_move, from, x.pen, 0, SKIP, static_cast<uint8_t>(skip_to - c)});
      }
    }
    n_ends = cnt[p1 + 1];
    for (int k = 0; k < n_ends; ++k) ends[k] = at(p1 + 1) + k;
    end_row = trow;
    end_col = lay.left + p1 + 1 < lay.term_cols ? lay.left + p1 + 1 : -1;
  }

  if (!any && !st.clear_first) return false;

  int32_t best = ends[0];
  for (int k = 1; k < n_ends; ++k)
    if (nodes[ends[k]].cost < nodes[best].cost) best = ends[k];
  st.path.clear();
  for (int32_t i = best; i > 0; i = nodes[i].prev) st.path.push_back(i);

  out += "\x1b[?2026h";
  out += prefix;
  // The path costs nodes[best].cost bytes as priced; the room is checked before each step
  // all the same, so that the buffer can never be overrun.
  size_t used = out.size();
  out.resize(used + static_cast<size_t>(nodes[best].cost) + 2 * Text::ROOM);
  Text text{out.data() + used};
  for (auto it = st.path.rbegin(); it != st.path.rend(); ++it) {
    used = static_cast<size_t>(text.p - out.data());
    if (out.size() - used < static_cast<size_t>(Text::ROOM)) {
      out.resize(2 * out.size());
      text.p = out.data() + used;
    }
    Text* const t = &text;
    const Node& n = nodes[*it];
    const int r = (*it - 1) / SLOTS / W;
    switch (n.act) {
      case START:
        move_cursor(cur_row, cur_col, lay.top + r, lay.left + n.arg, t);
        cur_row = lay.top + r;
        cur_col = lay.left + n.arg;
        break;
      case WRITE: {
        const uint8_t ch = n.ch;
        sgr(cc, cur_fg, cur_bg, pen_fg(n.pen), pen_bg(n.pen), t);
        cur_fg = pen_fg(n.pen);
        cur_bg = pen_bg(n.pen);
        t->put_padded<4>(cp437_utf8(ch), cp437_utf8_len(ch));
        cur_col = cur_col + 1 < lay.term_cols ? cur_col + 1 : -1;
        break;
      }
      case REPEAT:
        csi_n(n.arg, 'b', t);
        cur_col += n.arg;
        break;
      case RUN:
      case RUN_REP: {
        sgr(cc, cur_fg, cur_bg, pen_fg(n.pen), pen_bg(n.pen), t);
        cur_fg = pen_fg(n.pen);
        cur_bg = pen_bg(n.pen);
        for (int k = 0; k < (n.act == RUN_REP ? 1 : n.arg); ++k)
          t->put_padded<4>(cp437_utf8(n.ch), cp437_utf8_len(n.ch));
        if (n.act == RUN_REP) csi_n(n.arg - 1, 'b', t);
        cur_col = cur_col + n.arg < lay.term_cols ? cur_col + n.arg : -1;
        break;
      }
      case SKIP:
        move_cursor(cur_row, cur_col, cur_row, cur_col + n.arg, t);
        cur_col += n.arg;
        break;
      default:
        break;
    }
  }
  out.resize(static_cast<size_t>(text.p - out.data()));
  out += "\x1b[?2026l";

  st.row = cur_row;
  st.col = cur_col;
  st.fg = cur_fg;
  st.bg = cur_bg;
  st.clear_first = false;
  return true;
}

}  // namespace platform
