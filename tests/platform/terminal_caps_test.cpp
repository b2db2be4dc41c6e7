// What the terminal screen sends follows the terminal's terminfo entry (read from this
// machine's database): colours, alternate screen, title, synchronized output, reverse
// video; and the
// bytes that give the terminal back.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal_screen.h"
#include "platform/terminfo.h"

namespace {

using platform::ColourMode;

TEST(TerminalCaps, FollowTheEntryAndTheEnvironment) {
  struct Case {
    const char *override_value, *colorterm, *term, *tmux;
    ColourMode mode;
    int colours;
    bool alt_screen, title, title_stack, sync;
    bool reverse = true;
  } cases[] = {
      // xterm: everything, in the colours its entry has (or COLORTERM says).
      {nullptr, nullptr, "xterm-256color", nullptr, ColourMode::cube256, 16, true, true, true,
       true},
      {nullptr, "truecolor", "xterm-256color", nullptr, ColourMode::direct24, 16, true, true, true,
       true},
      {nullptr, "24bit", "xterm", nullptr, ColourMode::direct24, 16, true, true, true, true},
      {nullptr, nullptr, "xterm", nullptr, ColourMode::ansi16, 16, true, true, true, true},
      {nullptr, nullptr, "xterm-16color", nullptr, ColourMode::ansi16, 16, true, true, true, true},
      // The Linux console: 8 colours, no alternate screen, no title, no synchronized output.
      {nullptr, nullptr, "linux", nullptr, ColourMode::ansi16, 8, false, false, false, false},
      {nullptr, nullptr, "linux-16color", nullptr, ColourMode::ansi16, 16, false, false, false,
       false},
      // A VT100 has none of them, not even colours.
      {nullptr, nullptr, "vt100", nullptr, ColourMode::ansi16, 2, false, false, false, false},
      // A VT52 has no reverse video either.
      {nullptr, nullptr, "vt52", nullptr, ColourMode::ansi16, 2, false, false, false, false, false},
      // GNU screen: an alternate screen (when screen is told to use one), no title.
      {nullptr, nullptr, "screen", nullptr, ColourMode::ansi16, 8, true, false, false, true},
      {nullptr, nullptr, "screen-256color", nullptr, ColourMode::cube256, 16, true, false, false,
       true},
      // A status line to write the title to, but no title stack to give the old one back.
      {nullptr, nullptr, "rxvt-unicode-256color", nullptr, ColourMode::cube256, 16, true, true,
       false, true},
      // Inside tmux, what tmux does, whatever TERM says.
      {nullptr, nullptr, "screen", "/tmp/tmux-0/default,1,0", ColourMode::cube256, 16, true, true,
       true, true},
      // No entry: what xterm has, colours by the name.
      {nullptr, nullptr, "no-such-terminal-256color", nullptr, ColourMode::cube256, 16, true, true,
       true, true},
      {nullptr, nullptr, "no-such-terminal", nullptr, ColourMode::ansi16, 16, true, true, true,
       true},
      // MORV_COLORS sets the mode and lets all 16 colours through.
      {"16", "truecolor", "xterm-256color", nullptr, ColourMode::ansi16, 16, true, true, true,
       true},
      {"256", nullptr, "linux", nullptr, ColourMode::cube256, 16, false, false, false, false},
      {"truecolor", nullptr, "vt100", nullptr, ColourMode::direct24, 16, false, false, false,
       false},
      {"bogus", nullptr, "xterm-256color", nullptr, ColourMode::cube256, 16, true, true, true,
       true},
  };
  for (const Case& c : cases) {
    const auto caps = platform::choose_caps(c.override_value, c.colorterm, c.term, c.tmux,
                                            platform::read_terminfo(c.term));
    SCOPED_TRACE(std::string(c.term) + " " + (c.override_value ? c.override_value : "-") + " " +
                 (c.colorterm ? c.colorterm : "-") + " " + (c.tmux ? "tmux" : "-"));
    EXPECT_EQ(caps.mode, c.mode);
    EXPECT_EQ(caps.colours, c.colours);
    EXPECT_EQ(caps.alt_screen, c.alt_screen);
    EXPECT_EQ(caps.title, c.title);
    EXPECT_EQ(caps.title_stack, c.title_stack);
    EXPECT_EQ(caps.sync, c.sync);
    EXPECT_EQ(caps.reverse, c.reverse);
  }
}

TEST(TerminalCaps, RestoreSequenceLeavesOutWhatTheTerminalLacks) {
  platform::TermCaps all, none;
  none.alt_screen = none.title = none.title_stack = none.sync = false;
  const std::string clear = "\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[?25h";
  EXPECT_EQ(platform::restore_sequence(all, false), "\x18\x1b[?2026l" + clear + "\x1b[?1049l");
  EXPECT_EQ(platform::restore_sequence(all, true),
            "\x18\x1b[?2026l" + clear + "\x1b[?1049l\x1b[23;0t");
  EXPECT_EQ(platform::restore_sequence(none, false), "\x18" + clear);
}

}  // namespace

// 24-bit colour by the palette: where the terminal is known to take OSC 4 and OSC 104,
// never inside tmux or GNU screen; MORV_PALETTE overrides.
TEST(TerminalCaps, PaletteWhereTheTerminalTakesIt) {
  using E = platform::TermEnv;
  struct Case {
    E env;
    bool want;
  } cases[] = {
      {E{nullptr, "xterm-256color", nullptr, nullptr, "379", nullptr, nullptr, nullptr, nullptr},
       true},
      {E{nullptr, "xterm-256color", nullptr, nullptr, nullptr, "7200", nullptr, nullptr, nullptr},
       true},
      {E{nullptr, "xterm-kitty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       true},
      {E{nullptr, "alacritty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       true},
      {E{nullptr, "xterm-256color", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       false},
      {E{nullptr, "screen", "/tmp/tmux", nullptr, "379", nullptr, nullptr, nullptr, nullptr},
       false},
      {E{nullptr, "screen", nullptr, "1.pts", "379", nullptr, nullptr, nullptr, nullptr}, false},
      {E{"keep", "xterm-256color", nullptr, nullptr, "379", nullptr, nullptr, nullptr, nullptr},
       false},
      {E{"set", "linux", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::choose_palette(c.env.override_value, c.env), c.want)
        << c.env.term << " " << (c.env.override_value ? c.env.override_value : "-");
  // ANSI index 6 (cyan) is VGA colour 3, 14 (light cyan) VGA 11, 3 (yellow) VGA's brown.
  const std::string set = platform::palette_sequence();
  EXPECT_EQ(set.rfind("\x1b]4;0;rgb:00/00/00;1;rgb:aa/00/00;2;rgb:00/aa/00;3;rgb:aa/55/00;", 0), 0u)
      << set;
  EXPECT_NE(set.find(";6;rgb:00/aa/aa;7;rgb:aa/aa/aa;8;rgb:55/55/55;"), std::string::npos);
  EXPECT_EQ(set.substr(set.size() - 17), ";15;rgb:ff/ff/ff\x07");
  platform::TermCaps caps;
  caps.palette = true;
  EXPECT_NE(platform::open_sequence(caps, "t", false).find(set), std::string::npos);
  EXPECT_EQ(platform::restore_sequence(caps, false),
            "\x18\x1b[?2026l\x1b[0m\x1b[H\x1b[2J\x1b]104\x07\x1b[?7h\x1b[?25h\x1b[?1049l");
}
