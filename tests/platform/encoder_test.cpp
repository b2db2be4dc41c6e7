// The frame encoder: exact bytes for chosen frame pairs, and a terminal emulator (libvterm)
// as the judge of what random frame sequences leave on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/frame_encoder.h"
#include "platform/terminal_screen.h"
#include "tests/support/vterm_judge.h"

namespace {

using platform::Cell;
using platform::ColourMode;
using platform::Repeat;
using Frame = std::array<Cell, platform::CELLS>;

Frame flat(uint16_t attr) {
  Frame f;
  f.fill(Cell{32, attr});
  return f;
}

const std::string BEGIN = "\x1b[?2026h", END = "\x1b[?2026l";
const std::string LOWER = "\xe2\x96\x84", UPPER = "\xe2\x96\x80";

// A sequence of frames, each a change of a few cells from the one before, and the exact
// bytes each must produce. The first frame (all black) is the repaint after forget().
TEST(Encoder, WritesOnlyWhatChangedTheCheapestWay) {
  struct Step {
    const char* what;
    std::vector<std::pair<int, Cell>> cells;  // cell index, new cell
    std::string bytes;
  } steps[] = {
      {"nothing changed", {}, ""},
      {"one half block: one SGR with both colours, absolute move",
       {{5 * 80 + 10, {220, 0x1C}}},
       BEGIN + "\x1b[6;11H\x1b[91;44m" + LOWER + END},
      {"the same cell as the upper half block with the colours swapped",
       {{5 * 80 + 10, {223, 0xC1}}},
       ""},
      {"a flat cell, as space, full block or equal colours, is the same",
       {{0, {219, 0x00}}, {1, {220, 0x00}}, {2, {178, 0x00}}, {3, {0, 0x0F}}},
       ""},
      {"next cell needs the colours swapped: the upper half keeps them, no move",
       {{5 * 80 + 11, {220, 0xC1}}},
       BEGIN + UPPER + END},
      {"a flat cell is a space on its colour, never a full block over another background: "
       "here reverse video, which shows the foreground set as the background, shorter than "
       "the bright background's code",
       {{5 * 80 + 12, {32, 0xC0}}},
       BEGIN + "\x1b[7m " + END},
      {"a gap of unchanged cells is jumped over; in reverse video the upper half shows the "
       "lower half's colours",
       {{5 * 80 + 20, {220, 0x1C}}},
       BEGIN + "\x1b[7C" + UPPER + END},
      {"the next row: LF keeps the column, then an absolute column",
       {{6 * 80 + 3, {220, 0x1C}}},
       BEGIN + "\n\x1b[4G" + UPPER + END},
      {"only the colour that changes: the upper one, in reverse video set as the background",
       {{6 * 80 + 4, {220, 0x2C}}},
       BEGIN + "\x1b[42m" + UPPER + END},
      {"three cells in a row; after a one-colour cell, the form whose ink is its colour "
       "(in reverse video the background set)",
       {{6 * 80 + 5, {220, 0x2C}}, {6 * 80 + 6, {32, 0x20}}, {6 * 80 + 7, {220, 0x2C}}},
       BEGIN + UPPER + "\x1b[32m \x1b[91m" + UPPER + END},
      {"an unchanged cell between two changes, in other colours than the pen's, moved over",
       {{6 * 80 + 5, {220, 0xC2}}, {6 * 80 + 7, {220, 0xC2}}},
       BEGIN + "\b\b\b" + LOWER + "\x1b[C" + LOWER + END},
  };
  platform::EncoderState st;
  const platform::Layout lay = platform::layout_for(80, 50);
  Frame f = flat(0x00);
  std::string out;
  ASSERT_TRUE(platform::encode_frame(f.data(), lay, ColourMode::ansi16, st, out));
  EXPECT_EQ(out.substr(0, 8 + 8), BEGIN + "\x1b[0m\x1b[2J");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (auto [i, c] : s.cells) f[i] = c;
    out.clear();
    EXPECT_EQ(platform::encode_frame(f.data(), lay, ColourMode::ansi16, st, out), !s.bytes.empty());
    EXPECT_EQ(out, s.bytes);
  }
}

TEST(Encoder, ColourCodesOfEachMode) {
  struct Case {
    ColourMode mode;
    std::string sgr;  // foreground brown (6) on light blue (9)
  } cases[] = {
      {ColourMode::ansi16, "\x1b[33;104m"},
      {ColourMode::cube256, "\x1b[38;5;130;48;5;63m"},
      {ColourMode::direct24, "\x1b[38;2;170;85;0;48;2;85;85;255m"},
  };
  for (const Case& c : cases) {
    platform::EncoderState st;
    const platform::Layout lay = platform::layout_for(80, 50);
    Frame f = flat(0x00);
    std::string out;
    platform::encode_frame(f.data(), lay, c.mode, st, out);
    f[0] = Cell{254, 0x96};
    out.clear();
    platform::encode_frame(f.data(), lay, c.mode, st, out);
    EXPECT_EQ(out, BEGIN + "\x1b[H" + c.sgr + "\xe2\x96\xa0" + END);
  }
  // The 256-colour indices come from the cube and the grey ramp, never 0..15.
  const int want[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(platform::cube_index(c), want[c]) << c;
}

TEST(Encoder, LayoutCentresOrCropsAndSaysTheSizeNeeded) {
  using W = platform::Width;
  struct Case {
    int tc, tr;
    int left, top, gx, gy, cols, rows;
    bool small;
    W width = W::narrow;
  } cases[] = {
      {80, 50, 0, 0, 0, 0, 80, 50, false},
      {100, 60, 10, 5, 0, 0, 80, 50, false},
      {81, 51, 0, 0, 0, 0, 80, 50, false},
      {60, 30, 0, 0, 10, 10, 60, 29, true},
      {80, 49, 0, 0, 0, 1, 80, 48, true},
      {120, 40, 20, 0, 0, 5, 80, 39, true},
      {79, 80, 0, 14, 0, 0, 79, 50, true},
      {1, 1, 0, 0, 39, 25, 1, 0, true},
      {160, 50, 0, 0, 0, 0, 80, 50, false, W::wide},
      {201, 60, 20, 5, 0, 0, 80, 50, false, W::wide},
      {159, 50, 0, 0, 0, 0, 79, 49, true, W::wide},
      {121, 50, 0, 0, 10, 0, 60, 49, true, W::wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.tc << "x" << c.tr << " width " << static_cast<int>(c.width));
    const platform::Layout l = platform::layout_for(c.tc, c.tr, c.width);
    EXPECT_EQ(l.scale, c.width == W::wide ? 2 : 1);
    EXPECT_EQ(l.left, c.left);
    EXPECT_EQ(l.top, c.top);
    EXPECT_EQ(l.grid_x, c.gx);
    EXPECT_EQ(l.grid_y, c.gy);
    EXPECT_EQ(l.cols, c.cols);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_EQ(l.too_small, c.small);
  }
  platform::EncoderState st;
  Frame f = flat(0x10);
  std::string out;
  platform::encode_frame(f.data(), platform::layout_for(60, 30), ColourMode::ansi16, st, out);
  const std::string msg = "Needs a terminal of at least 80x50; this one is 60x30.";
  EXPECT_EQ(out.find(BEGIN + "\x1b[0m\x1b[2J\x1b[30H\x1b[37;40m" + msg.substr(0, 59)), 0u)
      << out.substr(0, 80);
  // Where the line has room it names the wide picture's size too; else the narrow one,
  // else it is cut.
  EXPECT_EQ(
      platform::size_message(120, 50, 119),
      "Needs a terminal of at least 80x50 (160x50 for the wide picture); this one is 120x50.");
  EXPECT_EQ(platform::size_message(80, 49, 79),
            "Needs a terminal of at least 80x50; this one is 80x49.");
  EXPECT_EQ(platform::size_message(20, 10, 19), "Needs a terminal of");
  // The wide layout forced on a terminal too narrow for it names only the size it needs.
  EXPECT_EQ(platform::size_message(80, 50, 79, 2),
            "Needs a terminal of at least 160x50 for the wide picture; this one is 80x50.");
  EXPECT_EQ(platform::size_message(40, 30, 39, 2), "Needs a terminal of at least 160x50 for");
  platform::EncoderState wide;
  out.clear();
  platform::encode_frame(f.data(), platform::layout_for(80, 50, platform::Width::wide),
                         ColourMode::ansi16, wide, out);
  EXPECT_NE(out.find("\x1b[50H\x1b[37;40m" + platform::size_message(80, 50, 79, 2)),
            std::string::npos)
      << out.substr(0, 120);
}

// The wide layout: every grid cell is two terminal cells, the same glyph twice but for the
// left and right half blocks, which are a space of each colour; repeated only over runs
// (for one cell REP costs as much as the glyph again), never into the last two columns.
TEST(Encoder, WideLayoutWritesEveryCellAsTwoTerminalCells) {
  struct Step {
    const char* what;
    std::vector<std::pair<int, Cell>> cells;
    std::string bytes;
  } steps[] = {
      {"one half block, twice, at terminal column 2 x 10",
       {{5 * 80 + 10, {220, 0x1C}}},
       BEGIN + "\x1b[6;21H\x1b[91;44m" + LOWER + LOWER + END},
      {"the next cell, colours swapped: the upper half twice, no move",
       {{5 * 80 + 11, {220, 0xC1}}},
       BEGIN + UPPER + UPPER + END},
      {"a run of six flat cells: one space and a repeat of 11",
       {{7 * 80 + 0, {32, 0x20}},
        {7 * 80 + 1, {32, 0x20}},
        {7 * 80 + 2, {32, 0x20}},
        {7 * 80 + 3, {32, 0x20}},
        {7 * 80 + 4, {32, 0x20}},
        {7 * 80 + 5, {32, 0x20}}},
       BEGIN + "\n\n\r\x1b[42m \x1b[11b" + END},
      {"the last two cells of a row: glyphs, no repeat into the last two columns",
       {{9 * 80 + 78, {220, 0x1C}}, {9 * 80 + 79, {220, 0x1C}}},
       BEGIN + "\n\n\x1b[157G\x1b[44m" + LOWER + LOWER + LOWER + LOWER + END},
      {"after the last column the column is unknown: an absolute one",
       {{10 * 80 + 79, {220, 0x1E}}},
       BEGIN + "\n\x1b[159G\x1b[93m" + LOWER + LOWER + END},
      {"a left half block: a space in its colour, then one in the background's (in reverse "
       "video, the foreground set)",
       {{11 * 80 + 1, {221, 0x1E}}},
       BEGIN + "\n\x1b[3G\x1b[7m \x1b[34m " + END},
      {"a right half block and a flat cell of its colour: one colour change for the two",
       {{11 * 80 + 2, {222, 0x1E}}, {11 * 80 + 3, {32, 0xE0}}},
       BEGIN + " \x1b[93m   " + END},
  };
  platform::EncoderState st;
  const platform::Layout lay = platform::layout_for(160, 50, platform::Width::wide);
  Frame f = flat(0x00);
  std::string out;
  platform::encode_frame(f.data(), lay, ColourMode::ansi16, st, out, Repeat::any);
  // The repaint: clear, then the whole black screen, as spaces repeated row by row.
  EXPECT_EQ(out.find(BEGIN + "\x1b[0m\x1b[2J\x1b[H\x1b[40m \x1b[157b"), 0u)
      << testing::PrintToString(out.substr(0, 40));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (auto [i, c] : s.cells) f[i] = c;
    out.clear();
    platform::encode_frame(f.data(), lay, ColourMode::ansi16, st, out, Repeat::any);
    EXPECT_EQ(out, s.bytes);
  }
}

TEST(Encoder, ChoosesRepeatFromTheEnvironment) {
  using E = platform::TermEnv;
  struct Case {
    E env;
    Repeat want;
  } cases[] = {
      {E{nullptr, "screen", "/tmp/tmux", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       Repeat::ascii},
      {E{nullptr, "xterm-256color", nullptr, nullptr, "379", nullptr, nullptr, nullptr, nullptr},
       Repeat::any},
      {E{nullptr, "xterm-256color", nullptr, nullptr, nullptr, "7200", nullptr, nullptr, nullptr},
       Repeat::any},
      {E{nullptr, "xterm-256color", nullptr, nullptr, nullptr, "5202", nullptr, nullptr, nullptr},
       Repeat::none},
      {E{nullptr, "xterm-kitty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       Repeat::any},
      {E{nullptr, "xterm-256color", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       Repeat::none},
      {E{nullptr, "linux", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       Repeat::none},
      {E{nullptr, "screen", nullptr, "1234.pts", "379", nullptr, nullptr, nullptr, nullptr},
       Repeat::none},
      {E{"any", "linux", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       Repeat::any},
      {E{"none", "xterm-kitty", "/tmp/tmux", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       Repeat::none},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::choose_repeat(c.env), c.want) << c.env.term;
}

TEST(Encoder, ChoosesTheGlyphsFromTheLocaleAndSaysSo) {
  using platform::Glyphs;
  struct Case {
    const char *override_value, *codeset;
    Glyphs want;
    const char* notice;  // a part of the line after the end; null: none
  } cases[] = {
      {nullptr, "UTF-8", Glyphs::utf8, nullptr},
      {nullptr, "utf8", Glyphs::utf8, nullptr},
      {nullptr, "ANSI_X3.4-1968", Glyphs::ascii, "character set (ANSI_X3.4-1968) is not UTF-8"},
      {nullptr, "ISO-8859-1", Glyphs::ascii, "(ISO-8859-1) is not UTF-8"},
      {nullptr, "", Glyphs::ascii, "(unknown) is not UTF-8"},
      {"utf8", "ANSI_X3.4-1968", Glyphs::utf8, nullptr},
      {"ascii", "UTF-8", Glyphs::ascii, "MORV_GLYPHS=ascii"},
      {"bogus", "UTF-8", Glyphs::utf8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.override_value ? c.override_value : "-") << " " << c.codeset);
    const Glyphs g = platform::choose_glyphs(c.override_value, c.codeset);
    EXPECT_EQ(g, c.want);
    const std::string notice = platform::glyphs_notice(g, c.override_value, c.codeset);
    if (c.notice)
      EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
    else
      EXPECT_EQ(notice, "");
  }
}

TEST(Encoder, ChoosesTheWidthFromTheTerminalSize) {
  using platform::Width;
  struct Case {
    const char* override_value;
    int cols, rows;
    Width want;
  } cases[] = {
      {nullptr, 160, 50, Width::wide},    {nullptr, 159, 50, Width::narrow},
      {nullptr, 160, 49, Width::narrow},  {nullptr, 250, 70, Width::wide},
      {"narrow", 200, 60, Width::narrow}, {"wide", 80, 50, Width::wide},
      {"bogus", 160, 50, Width::wide},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::choose_width(c.override_value, c.cols, c.rows), c.want)
        << (c.override_value ? c.override_value : "-") << " " << c.cols << "x" << c.rows;
}

// With spaces alone each cell is one colour: the lower half, the left side, the colour
// that covers more of a shade; the bytes are a space on that background.
TEST(Encoder, SpacesAloneShowEachCellInOneColour) {
  struct Case {
    Cell cell;
    std::string bytes;  // the background's SGR
  } cases[] = {
      {{220, 0x1C}, "\x1b[101m"},  // lower half block: the foreground, light red
      {{223, 0x1C}, "\x1b[44m"},   // upper half block: the lower half is the background
      {{221, 0x2E}, "\x1b[103m"},  // left half: the foreground
      {{222, 0x2E}, "\x1b[42m"},   // right half: the left side is the background
      {{176, 0x3A}, "\x1b[46m"},   // light shade: mostly background
      {{178, 0x3A}, "\x1b[102m"},  // dark shade: mostly foreground
      {{254, 0x3A}, "\x1b[46m"},   // small square: mostly background
      {{32, 0x3A}, "\x1b[46m"},    // a space stays itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cell.ch << "/" << c.cell.attr);
    platform::EncoderState st;
    const platform::Layout lay = platform::layout_for(80, 50);
    Frame f = flat(0x00);
    std::string out;
    platform::encode_frame(f.data(), lay, ColourMode::ansi16, st, out, Repeat::none,
                           platform::Glyphs::ascii);
    f[0] = c.cell;
    out.clear();
    platform::encode_frame(f.data(), lay, ColourMode::ansi16, st, out, Repeat::none,
                           platform::Glyphs::ascii);
    EXPECT_EQ(out, BEGIN + "\x1b[H" + c.bytes + " " + END);
  }
}

// ---------------------------------------------------------------- libvterm as the judge

using Emulator = testvt::Emulator;

// Every grid cell the layout shows reads back from the emulator as its narrow shape, and
// every terminal cell paints only colours its grid cell shows.
void expect_shown(const Emulator& emu, const platform::Layout& lay, const Frame& f,
                  platform::Glyphs glyphs, int frame) {
  const std::string bad = emu.first_difference(lay, f.data(), glyphs);
  ASSERT_TRUE(bad.empty()) << "frame " << frame << ": " << bad;
}

// Every glyph in many colour pairs, as one frame in the wide layout (centred on a larger
// terminal, and cropped on a smaller one), in both glyph modes and every colour mode: the
// emulator reads each pair of terminal cells back as the narrow cell's shape.
TEST(Encoder, WideLayoutKeepsTheShapeOfEveryGlyph) {
  Frame f;
  for (int i = 0; i < platform::CELLS; ++i)
    f[static_cast<size_t>(i)] =
        Cell{static_cast<uint16_t>(i % 256), static_cast<uint16_t>((i / 256 * 73 + i * 5) % 256)};
  struct Setup {
    ColourMode mode;
    Repeat repeat;
    platform::Glyphs glyphs;
    int cols, rows;
  } setups[] = {
      {ColourMode::ansi16, Repeat::any, platform::Glyphs::utf8, 160, 50},
      {ColourMode::cube256, Repeat::none, platform::Glyphs::utf8, 171, 53},
      {ColourMode::direct24, Repeat::ascii, platform::Glyphs::utf8, 120, 40},
      {ColourMode::ansi16, Repeat::any, platform::Glyphs::ascii, 160, 50},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << static_cast<int>(s.mode) << " glyphs " << static_cast<int>(s.glyphs)
                 << " " << s.cols << "x" << s.rows);
    Emulator emu(s.cols, s.rows, s.mode);
    platform::EncoderState st;
    const platform::Layout lay = platform::layout_for(s.cols, s.rows, platform::Width::wide);
    Frame before = flat(0x07);
    for (const Frame* g : {&before, &f}) {  // a repaint, then the change to every glyph
      std::string out;
      platform::encode_frame(g->data(), lay, s.mode, st, out, s.repeat, s.glyphs);
      emu.feed(out);
    }
    expect_shown(emu, lay, f, s.glyphs, 1);
  }
}

// The size line on a terminal too small, with or without a black margin beside the grid,
// in every colour mode: its own colours, light grey on black, never the terminal's default
// ones (black on black where the default text is dark), and the rest of its row black.
TEST(Encoder, TheSizeLineSetsItsColours) {
  struct Case {
    int cols, rows;
    platform::Width width;
    ColourMode mode;
  } cases[] = {
      {100, 49, platform::Width::narrow, ColourMode::ansi16},
      {160, 49, platform::Width::wide, ColourMode::cube256},
      {120, 50, platform::Width::wide, ColourMode::direct24},
      {60, 30, platform::Width::narrow, ColourMode::ansi16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
    Emulator emu(c.cols, c.rows, c.mode);
    platform::EncoderState st;
    const platform::Layout lay = platform::layout_for(c.cols, c.rows, c.width);
    ASSERT_TRUE(lay.too_small);
    const Frame f = flat(0x1E);
    std::string out;
    platform::encode_frame(f.data(), lay, c.mode, st, out);
    emu.feed(out);
    const std::string msg = platform::size_message(c.cols, c.rows, c.cols - 1, lay.scale);
    for (int col = 0; col < c.cols; ++col) {
      const uint16_t ch = col < static_cast<int>(msg.size()) ? msg[static_cast<size_t>(col)] : 32;
      ASSERT_EQ(emu.look(col, c.rows - 1), platform::cell_look(Cell{ch, 0x07})) << "column " << col;
    }
    expect_shown(emu, lay, f, platform::Glyphs::utf8, 0);
  }
}

// Random frame sequences: flat screens, noise, few-cell changes, runs of equal cells. After
// each frame the emulator must show every cell as the frame has it, painting no colour
// the cell does not show.
TEST(Encoder, EmulatorShowsEveryFrameExactly) {
  static const uint8_t GLYPHS[] = {32, 176, 177, 178, 219, 220, 221, 222, 223, 254, 0, 65};
  using platform::Glyphs;
  struct Setup {
    ColourMode mode;
    Repeat repeat;
    int cols, rows;
    Glyphs glyphs = Glyphs::utf8;
    platform::Width width = platform::Width::narrow;
    platform::Video video = platform::Video::reverse;
  } setups[] = {
      {ColourMode::ansi16, Repeat::none, 80, 50},
      {ColourMode::ansi16, Repeat::any, 80, 50},
      {ColourMode::cube256, Repeat::ascii, 80, 50},
      {ColourMode::direct24, Repeat::any, 80, 50},
      {ColourMode::ansi16, Repeat::any, 96, 56},
      {ColourMode::cube256, Repeat::any, 70, 40},
      {ColourMode::ansi16, Repeat::any, 80, 50, Glyphs::ascii},
      {ColourMode::direct24, Repeat::ascii, 70, 40, Glyphs::ascii},
      {ColourMode::ansi16, Repeat::any, 160, 50, Glyphs::utf8, platform::Width::wide},
      {ColourMode::cube256, Repeat::ascii, 171, 52, Glyphs::utf8, platform::Width::wide},
      {ColourMode::direct24, Repeat::none, 121, 40, Glyphs::utf8, platform::Width::wide},
      {ColourMode::ansi16, Repeat::any, 160, 50, Glyphs::ascii, platform::Width::wide},
      {ColourMode::ansi16, Repeat::any, 80, 50, Glyphs::utf8, platform::Width::narrow,
       platform::Video::plain},
      {ColourMode::direct24, Repeat::none, 160, 50, Glyphs::utf8, platform::Width::wide,
       platform::Video::plain},
  };
  std::mt19937 rng(7);
  for (const Setup& s : setups) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << static_cast<int>(s.mode) << " repeat " << static_cast<int>(s.repeat)
                 << " glyphs " << static_cast<int>(s.glyphs) << " width "
                 << static_cast<int>(s.width) << " video " << static_cast<int>(s.video) << " "
                 << s.cols << "x" << s.rows);
    Emulator emu(s.cols, s.rows, s.mode);
    platform::EncoderState st;
    const platform::Layout lay = platform::layout_for(s.cols, s.rows, s.width);
    Frame f = flat(0x07);
    for (int n = 0; n < 40; ++n) {
      const int kind = n % 4;
      const int changes = kind == 0 ? 4000 : kind == 1 ? 3 : kind == 2 ? 300 : 60;
      for (int k = 0; k < changes; ++k) {
        const int i = kind == 0 ? k : static_cast<int>(rng() % 4000);
        Cell c{GLYPHS[rng() % 12], static_cast<uint16_t>(rng() % 256)};
        if (kind == 3) c = Cell{220, static_cast<uint16_t>(0x12 + (k / 20) % 3)};  // runs
        const int len = kind == 3 ? 1 + static_cast<int>(rng() % 12) : 1;
        for (int q = 0; q < len && i + q < 4000; ++q) f[i + q] = c;
      }
      if (n == 20) st.forget();
      std::string out;
      platform::encode_frame(f.data(), lay, s.mode, st, out, s.repeat, s.glyphs, s.video);
      if (s.video == platform::Video::plain) {
        for (const char* r : {"[7m", ";7m", "[27m", ";27m"})
          ASSERT_EQ(out.find(r), std::string::npos) << "frame " << n << " reverse video " << r;
      }
      if (s.glyphs == Glyphs::ascii) {
        ASSERT_EQ(std::count_if(out.begin(), out.end(), [](char b) { return b & 0x80; }), 0)
            << "frame " << n;
      }
      emu.feed(out);
      expect_shown(emu, lay, f, s.glyphs, n);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
