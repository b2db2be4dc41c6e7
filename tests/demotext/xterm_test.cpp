// The real program in a real xterm (under Xvfb, DejaVu Sans Mono 9 pt, 256 colours), looked
// at pixel by pixel while it holds the title picture: a cell of one colour is that colour
// in every pixel (no seam of another colour at its edges), and a half-block cell shows its
// upper colour at the top and its lower colour at the bottom. The frame on the screen is
// known from a capture of the same presentation (the title holds the last frame of the
// closing-in, frame 17).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

namespace fs = std::filesystem;

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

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

TEST(xterm, cells_of_one_colour_show_no_seam_and_half_blocks_their_two_colours) {
  for (const char* tool : {"Xvfb", "xterm", "import", "xwininfo"})
    if (!have(tool)) {
      if (std::getenv("CI")) FAIL() << tool << " is not installed";
      GTEST_SKIP() << tool << " is not installed";
    }
  const fs::path dir = fs::temp_directory_path() / ("demotext-xterm-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path run = fs::path(MORV_DEMOTEXT).parent_path();

  // The frames of the presentation, up to the title held.
  sh("cd '" + run.string() + "' && '" + MORV_DEMOTEXT + "' --capture '" + dir.string() +
     "/cap' --stop-frame 18 > /dev/null 2>&1");
  const auto frames = platform::read_tbf((dir / "cap" / "frames.tbf").string());
  ASSERT_GT(frames.size(), 17u) << "no capture";
  const auto& title = frames[17];

  const pid_t xvfb = spawn("exec Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>'" +
                           dir.string() + "/display' 2>/dev/null");
  std::string display;
  for (int i = 0; i < 500 && display.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = slurp(dir / "display");
    while (!display.empty() && display.back() == '\n') display.pop_back();
  }
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  const std::string env = "DISPLAY=:" + display + " ";
  const auto started = std::chrono::steady_clock::now();
  const pid_t xterm =
      spawn(env + "exec xterm -fa 'DejaVu Sans Mono' -fs 9 -geometry 80x50+0+0 -e sh -c 'echo " +
            "$WINDOWID > " + dir.string() + "/window; cd " + run.string() +
            "; MORV_NO_SOUND=1 MORV_COLORS=256 TERM=xterm-256color ./demotext; echo $? > " +
            dir.string() + "/status'");

  // The title holds from about 7.6 s to 17.6 s after the start (3.1 s of start-up text,
  // then scene 3 from 4.6 s to 14.6 s); look at 11 s.
  std::this_thread::sleep_until(started + std::chrono::seconds(11));
  std::string window = slurp(dir / "window");
  while (!window.empty() && window.back() == '\n') window.pop_back();
  ASSERT_FALSE(window.empty()) << "xterm did not start";
  const std::string info = sh(env + "xwininfo -id " + window);
  int width = 0, height = 0;
  if (const size_t w = info.find("Width: "); w != std::string::npos)
    width = std::stoi(info.substr(w + 7));
  if (const size_t h = info.find("Height: "); h != std::string::npos)
    height = std::stoi(info.substr(h + 8));
  sh(env + "import -window " + window + " -depth 8 rgb:'" + dir.string() + "/shot.rgb'");
  const std::string px = slurp(dir / "shot.rgb");
  sh(env + "import -window " + window + " '" + dir.string() + "/shot.png'");
  stop(xterm);
  stop(xvfb);
  ASSERT_EQ(px.size(), static_cast<size_t>(width) * height * 3) << info;

  // xterm's inner border is 2 pixels; the cells fill the rest.
  const int border = 2, cw = (width - 2 * border) / 80, ch = (height - 2 * border) / 50;
  ASSERT_GT(cw, 3);
  ASSERT_GT(ch, 5);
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
      if (!halves(title[r * 80 + c], top, bottom)) continue;
      const int x0 = border + c * cw, y0 = border + r * ch;
      // One colour: that colour in every pixel. Two: each shows, the upper in the top
      // rows, the lower in the bottom rows (where the glyph's edge falls and how the font
      // blends it with its neighbours is the font's).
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
                std::to_string(title[r * 80 + c].ch) + "/" +
                std::to_string(title[r * 80 + c].attr) + ")";
    }
  EXPECT_EQ(bad, 0) << "of " << flat << " one-colour and " << split << " half-block cells; first "
                    << first << "; see " << dir / "shot.png";
  EXPECT_GT(flat, 1000);
  EXPECT_GT(split, 100);
  if (bad == 0) fs::remove_all(dir);
}

}  // namespace
