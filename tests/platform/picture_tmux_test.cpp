// What the picture is made of, in a real terminal (tmux).
//   - The glyphs follow the locale: where the character set is not UTF-8 the probe's
//     frames are spaces and colours only, every byte it writes is ASCII, and one line
//     after the end says so; MORV_GLYPHS overrides either way.
//   - The width of a cell follows the terminal: from 160x50 on every cell is two
//     terminal cells that keep its shape (a left or right half block a cell of each
//     colour, the rest the same glyph twice); below, one; MORV_LAYOUT overrides either way.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/frame_encoder.h"
#include "tmux_harness.h"

namespace {

// Frame 2 of the probe, the one it shows last.
const std::vector<platform::Cell>& probe_frame2() {
  static const std::vector<platform::Cell> cells = [] {
    std::vector<platform::Cell> v;
    FILE* p = popen((std::string(TERM_PROBE) + " frame 2").c_str(), "r");
    int ch, attr;
    while (p && std::fscanf(p, "%d %d", &ch, &attr) == 2)
      v.push_back({static_cast<uint16_t>(ch), static_cast<uint16_t>(attr)});
    if (p) pclose(p);
    return v;
  }();
  return cells;
}

// Whether the pane shows frame 2, its columns gx to gx + cols - 1, from terminal cell
// (left, top), each cell scale terminal cells wide (each terminal cell showing its half of
// the cell), as glyphs or as spaces in each cell's one colour; asks again for up to 4 s (tmux shows
// what was written a moment later). Returns the first difference, or "".
std::string shows_frame2(const TmuxPane& pane, int left, int top, int scale, bool spaces,
                         int gx = 0, int cols = 80) {
  const auto& want = probe_frame2();
  if (want.size() != 4000u) return "no frame from the probe";
  std::string diff;
  for (int tries = 0; tries < 200; ++tries) {
    diff.clear();
    const auto lines = parse_capture(pane.capture());
    for (int r = 0; r < 50 && diff.empty(); ++r) {
      const size_t line = static_cast<size_t>(top + r);
      const auto seen = line < lines.size() ? lines[line] : std::vector<Seen>{};
      for (int i = 0; i < cols * scale && diff.empty(); ++i) {
        const size_t col = static_cast<size_t>(left + i);
        const Seen s = col < seen.size() ? seen[col] : Seen{-1, -1, -1};
        const uint32_t grid_look =
            platform::cell_look(want[static_cast<size_t>(r * 80 + gx + i / scale)]);
        const uint32_t look = scale == 2 ? platform::wide_half_look(grid_look, i % 2) : grid_look;
        bool ok;
        if (spaces) {
          ok = s.ch == 32 && s.bg == static_cast<int>(platform::one_colour_look(look) & 15);
        } else {
          const platform::Cell got{static_cast<uint16_t>(s.ch < 0 ? 63 : s.ch),
                                   static_cast<uint16_t>((s.bg & 15) << 4 | (s.fg < 0 ? 0 : s.fg))};
          ok = s.bg >= 0 && platform::cell_look(got) == look;
        }
        if (!ok)
          diff = "terminal cell " + std::to_string(col) + "," + std::to_string(line) + ": ch " +
                 std::to_string(s.ch) + " fg " + std::to_string(s.fg) + " bg " +
                 std::to_string(s.bg);
      }
    }
    if (diff.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return diff;
}

// Runs the probe in a pane of cols x rows with the environment env, every byte it writes
// piped to DIR/bytes and its stderr in DIR/stderr; returns once frame 2 is shown.
void start_probe(const TmuxPane& pane, int cols, int rows, const std::string& env) {
  const std::string d = pane.dir();
  // The pane waits until its output is piped to a file, so that every byte is seen.
  pane.start(cols, rows,
             "while [ ! -f " + d + "/go ]; do sleep 0.02; done; env -u LC_ALL -u LC_CTYPE " + env +
                 " " + TERM_PROBE + " show " + d + " 2> " + d + "/stderr; echo $? > " + d + "/rc");
  pane.run("pipe-pane -o -t t 'cat > " + d + "/bytes'");
  std::ofstream(d + "/go") << "1";
  ASSERT_FALSE(pane.wait_file("shown").empty());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Locale {
  const char* env;   // what the probe runs with
  bool spaces;       // drawn with spaces alone
  const char* note;  // a part of the line after the end; empty: no line
};
void PrintTo(const Locale& l, std::ostream* os) {
  *os << l.env;
}

class GlyphsFollowTheLocale : public ::testing::TestWithParam<Locale> {};

TEST_P(GlyphsFollowTheLocale, InTmux) {
  const Locale& l = GetParam();
  TmuxPane pane;
  start_probe(pane, 80, 50, l.env);
  EXPECT_EQ(shows_frame2(pane, 0, 0, 1, l.spaces), "");
  pane.run("send-keys -t t q");
  EXPECT_EQ(pane.wait_file("rc"), "0");
  const std::string bytes = slurp(pane.dir() + "/bytes");
  EXPECT_GT(bytes.size(), 4000u);
  const auto high = std::count_if(bytes.begin(), bytes.end(), [](char b) { return b & 0x80; });
  if (l.spaces)
    EXPECT_EQ(high, 0);
  else
    EXPECT_GT(high, 0);
  // The probe has ended: what it said on stderr is all there.
  const std::string note = slurp(pane.dir() + "/stderr");
  if (*l.note)
    EXPECT_NE(note.find(l.note), std::string::npos) << note;
  else
    EXPECT_EQ(note, "");
}

INSTANTIATE_TEST_SUITE_P(Locales, GlyphsFollowTheLocale,
                         ::testing::Values(Locale{"LANG=C", true, "(ANSI_X3.4-1968) is not UTF-8"},
                                           Locale{"LANG=C.UTF-8", false, ""},
                                           Locale{"LANG=C MORV_GLYPHS=utf8", false, ""},
                                           Locale{"LANG=C.UTF-8 MORV_GLYPHS=ascii", true,
                                                  "MORV_GLYPHS=ascii"}),
                         [](const auto& p) {
                           return std::string(p.param.spaces ? "spaces_" : "glyphs_") +
                                  std::to_string(p.index);
                         });

struct Pane {
  int cols, rows;
  const char* env;
  int left, top, scale;    // where frame 2 shows, and how wide a cell is
  int gx = 0, shown = 80;  // the grid columns shown: from gx, so many (fewer: too small)
};
void PrintTo(const Pane& p, std::ostream* os) {
  *os << p.cols << "x" << p.rows << " " << p.env;
}

class WidthFollowsTheTerminal : public ::testing::TestWithParam<Pane> {};

TEST_P(WidthFollowsTheTerminal, InTmux) {
  const Pane& p = GetParam();
  TmuxPane pane;
  start_probe(pane, p.cols, p.rows, std::string("LANG=C.UTF-8 ") + p.env);
  EXPECT_EQ(shows_frame2(pane, p.left, p.top, p.scale, false, p.gx, p.shown), "");
  if (p.shown < 80) {
    const auto lines = pane.capture();
    ASSERT_EQ(lines.size(), static_cast<size_t>(p.rows));
    // Forced wide on too few columns: the line names the size the wide picture needs.
    EXPECT_NE(lines.back().find("Needs a terminal of at least 160x50 for the wide picture; this "
                                "one is " +
                                std::to_string(p.cols) + "x" + std::to_string(p.rows) + "."),
              std::string::npos)
        << lines.back();
  }
  pane.run("send-keys -t t q");
  EXPECT_EQ(pane.wait_file("rc"), "0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, WidthFollowsTheTerminal,
                         ::testing::Values(Pane{160, 50, "", 0, 0, 2}, Pane{159, 50, "", 39, 0, 1},
                                           Pane{180, 56, "", 10, 3, 2},
                                           Pane{160, 50, "MORV_LAYOUT=narrow", 40, 0, 1},
                                           Pane{120, 60, "MORV_LAYOUT=wide", 0, 4, 2, 10, 60}),
                         [](const auto& p) {
                           return std::to_string(p.param.cols) + "x" +
                                  std::to_string(p.param.rows) + "_" + std::to_string(p.index);
                         });

}  // namespace
