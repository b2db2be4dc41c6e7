// The glyphs follow the locale, in a real terminal (tmux): where the character set is not
// UTF-8 the probe's frames are spaces and colours only, every byte it writes is ASCII, and
// one line after the end says so; MORV_GLYPHS overrides either way.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/frame_encoder.h"
#include "tmux_harness.h"

namespace {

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
  const std::string d = pane.dir();
  // The pane waits until its output is piped to a file, so that every byte is seen.
  pane.start(80, 50,
             "while [ ! -f " + d + "/go ]; do sleep 0.02; done; env -u LC_ALL -u LC_CTYPE " +
                 l.env + " " + TERM_PROBE + " show " + d + " 2> " + d + "/stderr; echo $? > " + d +
                 "/rc");
  pane.run("pipe-pane -o -t t 'cat > " + d + "/bytes'");
  std::ofstream(d + "/go") << "1";
  ASSERT_FALSE(pane.wait_file("shown").empty());

  // Frame 2 of the probe, cell by cell: a space in the cell's one colour, or its glyph.
  std::vector<platform::Cell> want;
  {
    FILE* p = popen((std::string(TERM_PROBE) + " frame 2").c_str(), "r");
    int ch, attr;
    while (p && std::fscanf(p, "%d %d", &ch, &attr) == 2)
      want.push_back({static_cast<uint16_t>(ch), static_cast<uint16_t>(attr)});
    if (p) pclose(p);
  }
  ASSERT_EQ(want.size(), 4000u);
  std::string diff;
  for (int tries = 0; tries < 200; ++tries) {
    diff.clear();
    const auto lines = parse_capture(pane.capture());
    for (int r = 0; r < 50 && diff.empty(); ++r) {
      const auto seen = r < static_cast<int>(lines.size()) ? lines[r] : std::vector<Seen>{};
      for (int c = 0; c < 80 && diff.empty(); ++c) {
        const platform::Cell w = want[r * 80 + c];
        const Seen s = c < static_cast<int>(seen.size()) ? seen[c] : Seen{-1, -1, -1};
        const uint32_t look = platform::cell_look(w);
        bool ok;
        if (l.spaces) {
          ok = s.ch == 32 && s.bg == static_cast<int>(platform::one_colour_look(look) & 15);
        } else {
          const platform::Cell got{static_cast<uint16_t>(s.ch < 0 ? 63 : s.ch),
                                   static_cast<uint16_t>((s.bg & 15) << 4 | (s.fg < 0 ? 0 : s.fg))};
          ok = s.bg >= 0 && platform::cell_look(got) == look;
        }
        if (!ok)
          diff = "cell " + std::to_string(c) + "," + std::to_string(r) + " ch " +
                 std::to_string(s.ch) + " bg " + std::to_string(s.bg);
      }
    }
    if (diff.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(diff, "");

  pane.run("send-keys -t t q");
  EXPECT_EQ(pane.wait_file("rc"), "0");
  std::ifstream in(d + "/bytes", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), 4000u);
  const auto high = std::count_if(bytes.begin(), bytes.end(), [](char b) { return b & 0x80; });
  if (l.spaces)
    EXPECT_EQ(high, 0);
  else
    EXPECT_GT(high, 0);
  // The probe has ended: what it said on stderr is all there.
  std::ifstream err(d + "/stderr");
  const std::string note((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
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

}  // namespace
