// The terminal screen in a real terminal (tmux): what the pane shows, and that every way
// out gives the terminal back as it was.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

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
  const auto lines = pane.capture();
  for (int r = 0; r < rows; ++r) {
    if (top + r >= static_cast<int>(lines.size())) return "missing line " + std::to_string(r);
    const auto seen = parse_line(lines[top + r]);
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

struct Ending {
  const char* colours;
  const char* how;  // a key for send-keys, or a signal
  int signal;
  const char* rc;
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

INSTANTIATE_TEST_SUITE_P(
    Ways, TerminalEnds,
    ::testing::Values(Ending{"16", "q", 0, "0"}, Ending{"256", "C-z", 0, "0"},
                      Ending{"truecolor", "Enter", 0, "0"}, Ending{"256", "C-c", 0, "130"},
                      Ending{"16", "-H 1c", 0, "131"}, Ending{"16", "", SIGTERM, "143"},
                      Ending{"16", "", SIGHUP, "129"}, Ending{"256", "", SIGINT, "130"},
                      Ending{"16", "", SIGSEGV, "139"}, Ending{"16", "", SIGUSR1, "138"},
                      Ending{"16", "", SIGUSR2, "140"}, Ending{"16", "", SIGALRM, "142"},
                      Ending{"16", "", SIGXCPU, "152"}, Ending{"16", "", SIGXFSZ, "153"},
                      Ending{"16", "", SIGTRAP, "133"}, Ending{"16", "", SIGSYS, "159"},
                      Ending{"16", "", SIGVTALRM, "154"}, Ending{"16", "", SIGPROF, "155"},
                      Ending{"16", "", SIGPWR, "158"}, Ending{"16", "", 40, "168"}),
    [](const auto& p) {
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
// the stop: the terminal stays the probe's (alternate screen, hidden cursor, raw keys).
TEST(Terminal, StopThatCannotTakeEffectKeepsTheTerminal) {
  TmuxPane pane;
  pane.start(80, 50, script(pane.dir(), "16", "show"));
  const std::string pid = pane.wait_file("shown");
  ASSERT_FALSE(pid.empty());
  kill(std::stoi(pid), SIGTSTP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(eventually([&] { return pane.format("#{alternate_on} #{cursor_flag}"); }, "1 0"),
            "1 0");
  EXPECT_EQ(eventually([&] { return compare_frame(pane, 0, 0, 80, 50); }, ""), "");
  pane.run("send-keys -t t q");  // one key, no Enter: the keyboard is still raw
  EXPECT_EQ(pane.wait_file("rc"), "0");
  EXPECT_EQ(pane.wait_file("before"), pane.wait_file("after"));
}

// The keyboard is raw from the moment the screen exists: a key typed while the start-up
// text shows is not echoed, and is waiting when the screen opens.
TEST(Terminal, KeyBeforeTheScreenOpensIsKept) {
  TmuxPane pane;
  pane.start(80, 50, script(pane.dir(), "16", "early"));
  ASSERT_EQ(pane.wait_file("ready"), "1");
  pane.run("send-keys -t t z");
  EXPECT_EQ(pane.wait_file("early"), "key");
  EXPECT_EQ(pane.wait_file("rc"), "0");
  EXPECT_EQ(pane.wait_file("before"), pane.wait_file("after"));
}

// Too small: the middle of the frame that fits and, on the last row, the size needed.
// Larger: the whole frame in the middle. A resize repaints while the probe waits.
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

  pane.run("resize-window -t t -x 100 -y 60");
  std::string diff;
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    diff = compare_frame(pane, 10, 5, 80, 50);
    if (diff.empty()) break;
  }
  EXPECT_EQ(diff, "");
  lines = pane.capture();
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines[59].find("Needs"), std::string::npos);
  pane.run("send-keys -t t x");
  EXPECT_EQ(pane.wait_file("rc"), "0");
}

}  // namespace
