// The terminal screen in a real terminal (tmux): what the pane shows, and that every way
// out gives the terminal back as it was.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fatal_signal.h"
#include "platform/frame_encoder.h"
#include "tmux_harness.h"

namespace {

std::vector<platform::Cell> probe_frame(int n) {
  std::vector<platform::Cell> cells;
  const std::string cmd = std::string(TERM_PROBE) + " frame " + std::to_string(n);
  FILE* p = popen(cmd.c_str(), "r");
  int ch, attr;
  while (p && std::fscanf(p, "%d %d", &ch, &attr) == 2)
    cells.push_back({static_cast<uint16_t>(ch), static_cast<uint16_t>(attr)});
  if (p) pclose(p);
  return cells;
}

// The shell survives the interrupt character (its trap), so that it can write the probe's
// status.
std::string script(const std::string& dir, const std::string& colours, const std::string& mode) {
  return "trap : INT QUIT; printf '\\033]2;shell title\\007'; stty -g > " + dir +
         "/before; MORV_COLORS=" + colours + " " + TERM_PROBE + " " + mode + " " + dir +
         "; echo $? > " + dir + "/rc; stty -g > " + dir + "/after";
}

// tmux shows what a program wrote a moment later: asks again for up to 4 s until the answer
// is the one wanted, and returns the last answer.
template <class F>
std::string eventually(F ask, const std::string& want) {
  std::string got;
  for (int i = 0; i < 200; ++i) {
    got = ask();
    if (got == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return got;
}

// Compares the pane with cols x rows cells of frame 2 from grid cell (gx, gy), shown at
// (left, top); returns the first difference.
std::string compare_frame(const TmuxPane& pane, int left, int top, int cols, int rows, int gx = 0,
                          int gy = 0) {
  static const auto want = probe_frame(2);
  const auto lines = parse_capture(pane.capture());
  for (int r = 0; r < rows; ++r) {
    if (top + r >= static_cast<int>(lines.size())) return "missing line " + std::to_string(r);
    const auto& seen = lines[top + r];
    for (int c = 0; c < cols; ++c) {
      if (left + c >= static_cast<int>(seen.size())) return "short line " + std::to_string(r);
      const Seen& s = seen[left + c];
      const platform::Cell w = want[(gy + r) * 80 + gx + c];
      const platform::Cell got{static_cast<uint16_t>(s.ch < 0 ? 63 : s.ch),
                               static_cast<uint16_t>((s.bg & 15) << 4 | (s.fg < 0 ? 0 : s.fg))};
      if (s.bg < 0 || platform::cell_look(got) != platform::cell_look(w))
        return "cell " + std::to_string(c) + "," + std::to_string(r) + ": want " +
               std::to_string(w.ch) + "/" + std::to_string(w.attr) + " got " +
               std::to_string(s.ch) + " fg " + std::to_string(s.fg) + " bg " + std::to_string(s.bg);
    }
  }
  return "";
}

// The first cell of a pane of cols x rows around an 80x50 grid at (left, top) that is
// not a black space.
std::string margin_diff(const TmuxPane& pane, int cols, int rows, int left, int top) {
  const auto lines = parse_capture(pane.capture());
  if (static_cast<int>(lines.size()) != rows) return "lines: " + std::to_string(lines.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (c >= static_cast<int>(lines[r].size())) return "short line " + std::to_string(r);
      if (r >= top && r < top + 50 && c >= left && c < left + 80) continue;
      const Seen& s = lines[r][c];
      if (s.ch != 32 || s.bg != 0)
        return "cell " + std::to_string(c) + "," + std::to_string(r) + ": " + std::to_string(s.ch) +
               " bg " + std::to_string(s.bg);
    }
  return "";
}

struct Ending {
  const char* colours;
  const char* how;  // a key for send-keys, or a signal
  int signal;
  std::string rc;
};
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.colours << " colours, ended by " << (e.signal ? strsignal(e.signal) : e.how);
}

class TerminalEnds : public ::testing::TestWithParam<Ending> {};

// The probe shows its two frames in every colour mode; whatever ends it, the pane is
// back on the main screen with the cursor on and the terminal modes as they were.
TEST_P(TerminalEnds, ShowsFramesAndRestoresTheTerminal) {
  const Ending& e = GetParam();
  TmuxPane pane;
  pane.start(80, 50, script(pane.dir(), e.colours, "show"));
  const std::string pid = pane.wait_file("shown");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(eventually([&] { return pane.format("#{alternate_on} #{cursor_flag}"); }, "1 0"),
            "1 0");
  EXPECT_EQ(eventually([&] { return pane.format("#{pane_title}"); }, "Morvelandrix Textmodesystem"),
            "Morvelandrix Textmodesystem");
  EXPECT_EQ(eventually([&] { return compare_frame(pane, 0, 0, 80, 50); }, ""), "");

  if (e.signal)
    kill(std::stoi(pid), e.signal);
  else
    pane.run(std::string("send-keys -t t ") + e.how);
  EXPECT_EQ(pane.wait_file("rc"), e.rc);
  const std::string after = pane.wait_file("after");
  EXPECT_EQ(pane.wait_file("before"), after);
  EXPECT_EQ(eventually([&] { return pane.format("#{alternate_on} #{cursor_flag}"); }, "0 1"),
            "0 1");
  EXPECT_EQ(eventually([&] { return pane.format("#{pane_title}"); }, "shell title"), "shell title");
}

// The keys, then every signal of the program's one fatal-signal list and the real-time
// ones at both ends and between.
std::vector<Ending> endings() {
  std::vector<Ending> v = {{"16", "q", 0, "0"},
                           {"256", "C-z", 0, "0"},
                           {"truecolor", "Enter", 0, "0"},
                           {"256", "C-c", 0, "130"},
                           {"16", "-H 1c", 0, "131"}};
  std::vector<int> signals(platform::FATAL_SIGNALS,
                           platform::FATAL_SIGNALS + platform::FATAL_SIGNAL_COUNT);
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 6, SIGRTMAX});
  for (const int sig : signals)
    v.push_back({sig == SIGINT ? "256" : "16", "", sig, std::to_string(128 + sig)});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalEnds, ::testing::ValuesIn(endings()), [](const auto& p) {
  const std::string c = p.param.colours;
  return (c == "truecolor" ? std::string("rgb") : c) + "_" +
         (p.param.signal ? "signal" + std::to_string(p.param.signal) : "key") + "_" +
         std::to_string(p.index);
});

// Stopped with SIGTSTP the terminal is given back; continued, the screen comes back whole.
// The probe runs as a job of its own, as from an interactive shell, so the stop is real.
TEST(Terminal, StopGivesTheTerminalBackAndContinueRepaints) {
  TmuxPane pane;
  pane.start(80, 50, script(pane.dir(), "16", "job"));
  const std::string pid = pane.wait_file("shown");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(eventually([&] { return compare_frame(pane, 0, 0, 80, 50); }, ""), "");
  kill(std::stoi(pid), SIGTSTP);
  EXPECT_EQ(pane.wait_file("stopped"), "1");
  EXPECT_EQ(eventually([&] { return pane.format("#{alternate_on} #{cursor_flag}"); }, "0 1"),
            "0 1");
  kill(std::stoi(pid), SIGCONT);
  EXPECT_EQ(eventually([&] { return pane.format("#{alternate_on} #{cursor_flag}"); }, "1 0"),
            "1 0");
  EXPECT_EQ(eventually([&] { return compare_frame(pane, 0, 0, 80, 50); }, ""), "");
  pane.run("send-keys -t t q");
  EXPECT_EQ(pane.wait_file("rc"), "0");
  EXPECT_EQ(pane.wait_file("before"), pane.wait_file("after"));
}

// Run as a tmux pane's command the probe's process group is orphaned and the kernel drops
// the stop: the terminal stays the probe's (alternate screen, hidden cursor, raw keys,
// its title, pushed again for each time it was given back), stop after stop; at the end
// the shell's title comes back.
TEST(Terminal, StopThatCannotTakeEffectKeepsTheTerminal) {
  TmuxPane pane;
  pane.start(80, 50, script(pane.dir(), "16", "show"));
  const std::string pid = pane.wait_file("shown");
  ASSERT_FALSE(pid.empty());
  for (int stop = 0; stop < 2; ++stop) {
    kill(std::stoi(pid), SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(eventually([&] { return pane.format("#{alternate_on} #{cursor_flag}"); }, "1 0"),
              "1 0");
    EXPECT_EQ(
        eventually([&] { return pane.format("#{pane_title}"); }, "Morvelandrix Textmodesystem"),
        "Morvelandrix Textmodesystem");
    EXPECT_EQ(eventually([&] { return compare_frame(pane, 0, 0, 80, 50); }, ""), "");
  }
  pane.run("send-keys -t t q");  // one key, no Enter: the keyboard is still raw
  EXPECT_EQ(pane.wait_file("rc"), "0");
  EXPECT_EQ(pane.wait_file("before"), pane.wait_file("after"));
  EXPECT_EQ(eventually([&] { return pane.format("#{pane_title}"); }, "shell title"), "shell title");
}

// The keyboard is raw and the cursor hidden from the moment the screen exists: a key typed
// while the start-up text shows is not echoed, and is waiting when the screen opens.
TEST(Terminal, KeyBeforeTheScreenOpensIsKept) {
  TmuxPane pane;
  pane.start(80, 50, script(pane.dir(), "16", "early"));
  ASSERT_EQ(pane.wait_file("ready"), "1");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "0") << "the cursor shows during the start-up text";
  pane.run("send-keys -t t z");
  EXPECT_EQ(pane.wait_file("early"), "key");
  EXPECT_EQ(pane.wait_file("rc"), "0");
  EXPECT_EQ(pane.wait_file("before"), pane.wait_file("after"));
}

// Too small: the middle of the frame that fits and, on the last row, the size needed.
// Larger: the whole frame in the middle, on black. A resize repaints while the probe waits.
TEST(Terminal, FitsTheFrameToThePane) {
  TmuxPane pane;
  pane.start(60, 30, script(pane.dir(), "256", "show"));
  ASSERT_FALSE(pane.wait_file("shown").empty());
  eventually(
      [&] {
        const auto l = pane.capture();
        return l.size() == 30 && l[29].find("Needs") != std::string::npos ? "Needs" : "";
      },
      "Needs");
  auto lines = pane.capture();
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_NE(lines[29].find("Needs a terminal of at least 80x50; this one is 60x30."),
            std::string::npos)
      << lines[29];
  // 29 rows of the 50 fit, from grid row 10; 60 columns of the 80, from grid column 10.
  EXPECT_EQ(eventually([&] { return compare_frame(pane, 0, 0, 60, 29, 10, 10); }, ""), "");

  // Centred on black, the terminal's own background nowhere, also after a further resize.
  for (const auto& [cols, rows] : {std::pair{100, 60}, std::pair{104, 62}}) {
    pane.run("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    const int left = (cols - 80) / 2, top = (rows - 50) / 2;
    EXPECT_EQ(eventually([&] { return compare_frame(pane, left, top, 80, 50); }, ""), "");
    EXPECT_EQ(eventually([&] { return margin_diff(pane, cols, rows, left, top); }, ""), "");
    lines = pane.capture();
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
    EXPECT_EQ(lines.back().find("Needs"), std::string::npos);
  }
  pane.run("send-keys -t t x");
  EXPECT_EQ(pane.wait_file("rc"), "0");
}

// Whether any cell of the pane, its history included, still shows a frame: a colour or a
// block glyph. Returns the first such cell.
std::string frame_left(const TmuxPane& pane) {
  std::istringstream in(pane.run("capture-pane -p -e -N -S - -t t"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const auto rows = parse_capture(lines);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const Seen& s = rows[r][c];
      if (s.fg >= 0 || s.bg >= 0 || (s.ch > 127 && s.ch != 255))
        return "line " + std::to_string(r) + " cell " + std::to_string(c) + ": " + lines[r];
    }
  return "";
}

// Where the terminal keeps the frames where the shell can see them afterwards, the end
// clears them: GNU screen without its alternate screen (its default), and tmux, which on
// leaving the alternate screen after the pane grew moves some of it into the shell's lines.
TEST(Terminal, NoFrameIsLeftAfterTheEnd) {
  struct Case {
    const char* what;
    bool in_screen;
    int grow_to;  // rows to grow the pane to while the frames show (0: none)
  } cases[] = {{"GNU screen, altscreen off", true, 0}, {"tmux, grown while playing", false, 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxPane pane;
    const std::string run = "seq 1 60; " + script(pane.dir(), "256", "show");
    if (c.in_screen) {
      const std::string d = pane.dir();
      std::ofstream(d + "/screenrc") << "altscreen off\nstartup_message off\n";
      std::ofstream(d + "/inner.sh") << run << "\nsleep 120\n";
      pane.start(80, 50,
                 "mkdir -m 700 " + d + "/sd; SCREENDIR=" + d + "/sd screen -c " + d +
                     "/screenrc sh " + d + "/inner.sh");
    } else {
      pane.start(80, 50, run);
    }
    ASSERT_FALSE(pane.wait_file("shown").empty());
    EXPECT_NE(eventually([&] { return frame_left(pane).empty() ? "" : "frame"; }, "frame"), "");
    if (c.grow_to) {
      for (int rows = 52; rows <= c.grow_to; rows += 7) {
        pane.run("resize-window -t t -x 110 -y " + std::to_string(rows));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_EQ(eventually([&] { return margin_diff(pane, 110, c.grow_to, 15, 8); }, ""), "");
    }
    pane.run("send-keys -t t q");
    EXPECT_EQ(pane.wait_file("rc"), "0");
    EXPECT_EQ(eventually([&] { return frame_left(pane); }, ""), "");
    // With an alternate screen, the shell's lines are all there, in order, with no gap
    // where the frames were (without one, the frames were drawn over them).
    if (c.in_screen) continue;
    std::istringstream in(pane.run("capture-pane -p -S - -t t"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("58\n59\n60\n"), std::string::npos) << text;
  }
}

// TERM decides what is sent, as far as the terminal's entry goes: the Linux console has no
// alternate screen, no title, no synchronized output and 8 colours; a VT100 not even
// colours (its frames come in black and light grey). Both have reverse video (SGR 7 and
// 27). What the program wrote is recorded by script(1) in the pane.
TEST(Terminal, SendsWhatTheEntryOfTermAllows) {
  struct Case {
    const char* term;
    std::vector<int> colour_codes;  // the SGR parameters it may send, 0 and these
  } cases[] = {{"linux", {7, 27, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47}},
               {"vt100", {7, 27, 30, 37, 40, 47}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxPane pane;
    const std::string d = pane.dir();
    pane.start(80, 50,
               "stty -g > " + d + "/before; env -u TMUX TERM=" + c.term + " script -q -e -c '" +
                   TERM_PROBE + " show " + d + "' " + d + "/bytes; echo $? > " + d +
                   "/rc; stty -g > " + d + "/after");
    ASSERT_FALSE(pane.wait_file("shown").empty());
    pane.run("send-keys -t t q");
    EXPECT_EQ(pane.wait_file("rc"), "0");
    EXPECT_EQ(pane.wait_file("before"), pane.wait_file("after"));
    std::ifstream f(d + "/bytes", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find("\x1b[?25l"), std::string::npos) << "no frame recorded";
    for (const char* absent : {"\x1b[?1049", "\x1b]", "\x1b[?2026", "\x1b[22;0t", "\x1b[23;0t"})
      EXPECT_EQ(bytes.find(absent), std::string::npos) << "sent " << absent + 1;
    // Every SGR: 0 or one of the colour codes allowed.
    std::vector<int> seen;
    for (size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
      size_t e = at + 2;
      while (e < bytes.size() &&
             (std::isdigit(static_cast<unsigned char>(bytes[e])) || bytes[e] == ';'))
        ++e;
      if (e >= bytes.size() || bytes[e] != 'm') continue;
      std::stringstream ps(bytes.substr(at + 2, e - at - 2));
      for (std::string t; std::getline(ps, t, ';');) {
        const int v = t.empty() ? 0 : std::stoi(t);
        if (v != 0 &&
            std::find(c.colour_codes.begin(), c.colour_codes.end(), v) == c.colour_codes.end())
          ADD_FAILURE() << "SGR " << v << " in " << bytes.substr(at + 1, e - at);
        if (v != 0) seen.push_back(v);
      }
    }
    EXPECT_FALSE(seen.empty()) << "no colours at all";
    // The frame, then the end: the screen cleared, the cursor on, nothing else to undo.
    EXPECT_NE(bytes.find("\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[?25h"), std::string::npos);
  }
}

}  // namespace
