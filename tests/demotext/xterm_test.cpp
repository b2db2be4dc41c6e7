// The real program in a real xterm (under Xvfb, DejaVu Sans Mono 9 pt, 256 colours), looked
// at pixel by pixel: a cell of one colour is that colour in every pixel (no seam of another
// colour at its edges), and a half-block cell shows its upper colour at the top and its
// lower colour at the bottom. The frames on the screen are known from a capture of the
// same presentation: the title picture the program holds (the last frame of the
// closing-in, frame 17), and frames of the stars and of the plasma, which move, written
// by the same terminal screen (the test's probe) and held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_encoder.h"
#include "platform/tbf.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;
using testshell::sh;
using testshell::slurp;

bool have(const char* tool) {
  return !sh(std::string("command -v ") + tool).empty();
}

// Starts cmd in the background (its own process group); returns its pid.
pid_t spawn(const std::string& cmd) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The colour xterm paints for the 256-colour index the screen uses for a text colour.
Rgb painted(int colour) {
  const int i = platform::cube_index(colour);
  if (i >= 232) return {8 + 10 * (i - 232), 8 + 10 * (i - 232), 8 + 10 * (i - 232)};
  static const int LEVEL[6] = {0, 95, 135, 175, 215, 255};
  const int k = i - 16;
  return {LEVEL[k / 36], LEVEL[k / 6 % 6], LEVEL[k % 6]};
}

// The colours of a cell's upper and lower half, where the cell shows just that: a space or
// a full block, the two half blocks, or any glyph in one colour. False for other glyphs.
bool halves(platform::Cell c, int& top, int& bottom) {
  const int fg = c.attr & 15, bg = c.attr >> 4 & 15, ch = c.ch & 0xFF;
  if (fg == bg || ch == 32 || ch == 0 || ch == 255) return top = bottom = ch == 219 ? fg : bg, true;
  if (ch == 219) return top = bottom = fg, true;
  if (ch == 220) return top = bg, bottom = fg, true;
  if (ch == 223) return top = fg, bottom = bg, true;
  return false;
}

// A display of its own (Xvfb -displayfd), stopped at the end. -noreset: a case starts a
// terminal after the last one has gone, and a server that resets when its last client
// leaves can refuse a client that comes during the reset ("Can't open display").
class xterm : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xterm", "urxvt", "import", "xwininfo"})
      if (!have(tool)) {
        if (std::getenv("CI")) FAIL() << tool << " is not installed";
        GTEST_SKIP() << tool << " is not installed";
      }
    dir = fs::temp_directory_path() / ("demotext-xterm-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    xvfb = spawn("exec Xvfb -displayfd 3 -noreset -screen 0 1024x800x24 -nolisten tcp 3>'" +
                 dir.string() + "/display' 2>/dev/null");
    std::string display;
    for (int i = 0; i < 500 && display.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      display = trimmed(dir / "display");
    }
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    env = "DISPLAY=:" + display + " ";
  }
  void TearDown() override {
    stop(xvfb);
    if (!HasFailure()) fs::remove_all(dir);
  }

  static std::string trimmed(const fs::path& p) {
    std::string s = slurp(p);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

  // The frames of the presentation up to frame last, captured.
  std::vector<std::vector<platform::Cell>> capture(int last) {
    sh("cd '" + run.string() + "' && '" + MORV_DEMOTEXT + "' --capture '" + dir.string() +
       "/cap' --stop-frame " + std::to_string(last + 1) + " > /dev/null 2>&1");
    return platform::read_tbf((dir / "cap" / "frames.tbf").string());
  }

  // The terminals, 80x50 in DejaVu Sans Mono 9 pt, each with an inner border of 2 pixels.
  static constexpr const char* XTERM = "xterm -fa 'DejaVu Sans Mono' -fs 9";
  static constexpr const char* URXVT = "urxvt +sb -fn 'xft:DejaVu Sans Mono:size=9'";

  // Runs command in an 80x50 terminal, waits until ready() holds (at most 30 s), takes a
  // picture of the window and closes it.
  template <class Ready>
  void shoot(const char* terminal, const std::string& command, Ready ready,
             const std::string& name) {
    const pid_t term =
        spawn(env + "exec " + terminal + " -geometry 80x50+0+0 -e sh -c 'echo " + "$WINDOWID > " +
              dir.string() + "/window; cd " + run.string() + "; " + command + "'");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for xterm to draw it
    const std::string window = trimmed(dir / "window");
    const std::string info = window.empty() ? "" : sh(env + "xwininfo -id " + window);
    width = height = 0;
    if (const size_t w = info.find("Width: "); w != std::string::npos)
      width = std::stoi(info.substr(w + 7));
    if (const size_t h = info.find("Height: "); h != std::string::npos)
      height = std::stoi(info.substr(h + 8));
    png = dir / (name + ".png");
    sh(env + "import -window " + window + " -depth 8 rgb:'" + dir.string() + "/shot.rgb'");
    px = slurp(dir / "shot.rgb");
    sh(env + "import -window " + window + " '" + png.string() + "'");
    stop(term);
    fs::remove(dir / "window");
  }

  // The cells of the frame against the picture: the first that shows other colours than
  // its own, and how many of each kind were looked at.
  std::string seams(const std::vector<platform::Cell>& frame) {
    if (px.size() != static_cast<size_t>(width) * height * 3 || width == 0)
      return "no picture of the window";
    // The inner border is 2 pixels; the cells fill the rest.
    const int border = 2, cw = (width - 2 * border) / 80, ch = (height - 2 * border) / 50;
    auto at = [&](int x, int y) {
      const size_t i = (static_cast<size_t>(y) * width + x) * 3;
      return Rgb{static_cast<unsigned char>(px[i]), static_cast<unsigned char>(px[i + 1]),
                 static_cast<unsigned char>(px[i + 2])};
    };
    int flat = 0, split = 0, bad = 0;
    std::string first;
    for (int r = 0; r < 50; ++r)
      for (int c = 0; c < 80; ++c) {
        int top, bottom;
        if (!halves(frame[r * 80 + c], top, bottom)) continue;
        const int x0 = border + c * cw, y0 = border + r * ch;
        // One colour: that colour in every pixel. Two: each shows, the upper in the top
        // rows, the lower in the bottom rows (where the glyph's edge falls and how the
        // font blends it is the font's).
        bool ok = true;
        if (top == bottom) {
          for (int y = 0; y < ch && ok; ++y)
            for (int x = 0; x < cw && ok; ++x) ok = at(x0 + x, y0 + y) == painted(top);
        } else {
          int up = 0, down = 0;
          for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
              const Rgb p = at(x0 + x, y0 + y);
              up += y < ch / 2 && p == painted(top);
              down += y >= ch / 2 && p == painted(bottom);
            }
          ok = up >= cw * (ch / 2) / 2 && down >= cw * (ch - ch / 2) / 2;
        }
        (top == bottom ? flat : split) += 1;
        if (!ok && bad++ == 0)
          first = "cell " + std::to_string(c) + "," + std::to_string(r) + " (" +
                  std::to_string(frame[r * 80 + c].ch) + "/" +
                  std::to_string(frame[r * 80 + c].attr) + ")";
      }
    if (flat < 200 || split < 100)
      return "too few cells to judge: " + std::to_string(flat) + " one-colour, " +
             std::to_string(split) + " half-block";
    if (bad == 0) return "";
    return std::to_string(bad) + " cells of " + std::to_string(flat) + " one-colour and " +
           std::to_string(split) + " half-block show other colours; first " + first + "; see " +
           png.string();
  }

  fs::path dir, png;
  const fs::path run = fs::path(MORV_DEMOTEXT).parent_path();
  std::string env, px;
  int width = 0, height = 0;
  pid_t xvfb = -1;
};

// The program holds the title picture from about 7.6 s to 17.6 s after its start (3.1 s
// of start-up text, then scene 3 from 4.6 s to 14.6 s): the picture is taken at 11 s.
TEST_F(xterm, the_title_picture_held_by_the_program_shows_each_cell_in_its_own_colours) {
  const auto frames = capture(17);
  ASSERT_GT(frames.size(), 17u) << "no capture";
  const auto started = std::chrono::steady_clock::now();
  shoot(
      XTERM, "MORV_NO_SOUND=1 MORV_COLORS=256 TERM=xterm-256color ./demotext",
      [&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(11); },
      "title");
  EXPECT_EQ(seams(frames[17]), "");
}

// Frames of the stars (scene 8) and of the plasma (scene 12), written as the program
// writes them, each after the eight before it; in xterm and in urxvt.
TEST_F(xterm, the_stars_and_the_plasma_show_each_cell_in_its_own_colours) {
  const auto frames = capture(2500);
  ASSERT_GT(frames.size(), 2500u) << "no capture";
  struct Case {
    const char *what, *terminal, *term;
    int frame;
  } cases[] = {{"stars-xterm", XTERM, "xterm-256color", 1400},
               {"plasma-xterm", XTERM, "xterm-256color", 2500},
               {"stars-urxvt", URXVT, "rxvt-unicode-256color", 1400},
               {"plasma-urxvt", URXVT, "rxvt-unicode-256color", 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.frame;
    fs::remove(dir / "shown");
    shoot(
        c.terminal,
        std::string("MORV_COLORS=256 TERM=") + c.term + " " + TERM_PROBE + " tbf " + dir.string() +
            " " + (dir / "cap" / "frames.tbf").string() + " " + std::to_string(n),
        [&] { return fs::exists(dir / "shown"); }, c.what);
    EXPECT_TRUE(fs::exists(dir / "shown"));
    EXPECT_EQ(seams(frames[n]), "");
  }
}

}  // namespace

// 24-bit colour in xterm, which takes palette changes: the program redefines the palette's
// 16 entries to the VGA hues (the title picture shows them exactly: xterm's own magenta is
// 205,0,205 and 255,0,255) and gives the palette back on each way out, a key, a signal
// that ends it (a background job of sh ignores SIGINT), a crash: the entries after (as xterm
// answers OSC 4 queries) are those before.
TEST_F(xterm, exact_hues_by_the_palette_and_the_palette_given_back_on_every_way_out) {
  const fs::path window_file = dir / "window", pid_file = dir / "pid", done = dir / "done";
  for (const char* way : {"key", "TERM", "HUP", "SEGV"}) {
    SCOPED_TRACE(way);
    for (const fs::path& p : {window_file, pid_file, done, dir / "before", dir / "after"})
      fs::remove(p);
    const std::string probe = std::string(TERM_PROBE) + " palette '" + dir.string();
    const pid_t term = spawn(env + "exec " + XTERM + " -geometry 80x50+0+0 -e sh -c 'echo " +
                             "$WINDOWID > " + window_file.string() + "; cd " + run.string() + "; " +
                             probe + "/before'; MORV_NO_SOUND=1 COLORTERM=truecolor " +
                             "TERM=xterm-256color ./demotext & echo $! > " + pid_file.string() +
                             "; wait; " + probe + "/after'; touch " + done.string() + "'");
    // Until the picture shows the VGA magenta (at most 40 s: the title from 4.6 s on).
    bool vga = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!vga && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string window = trimmed(window_file);
      if (window.empty() || trimmed(pid_file).empty()) continue;
      sh(env + "import -window " + window + " -depth 8 rgb:'" + dir.string() + "/shot.rgb'");
      const std::string shot = slurp(dir / "shot.rgb");
      for (size_t i = 0; i + 2 < shot.size() && !vga; i += 3)
        vga = static_cast<unsigned char>(shot[i]) == 170 && shot[i + 1] == 0 &&
              static_cast<unsigned char>(shot[i + 2]) == 170;
    }
    EXPECT_TRUE(vga) << "no VGA magenta (170,0,170) on the screen";
    if (std::string(way) == "key")
      sh(env + "xdotool windowfocus --sync " + trimmed(window_file) + " key q");
    else
      sh("kill -" + std::string(way) + " " + trimmed(pid_file));
    for (int i = 0; i < 1000 && !fs::exists(done); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(done));
    const std::string before = slurp(dir / "before"), after = slurp(dir / "after");
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 16) << before;
    EXPECT_EQ(before.find("none"), std::string::npos) << before;
    EXPECT_EQ(after, before);
    stop(term);
  }
}
