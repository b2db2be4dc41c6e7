// The real program in a real terminal: tmux, 80 x 50, with a module of known timing as
// varnolith.xm in the working directory and no sound device (it plays silently in step).
//
// What a viewer sees: the four start-up lines, kept through the pause; then frames of
// half-block cells; a key ends it with status 0 and the terminal as it was before.
// Waiting here is polling with generous limits, never a timing assertion.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "timed_plan.h"

namespace {

namespace fs = std::filesystem;
using testshell::sh;
using testshell::slurp;
using testshell::wait_for;

class terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sh("command -v tmux").empty()) {
      // In CI a missing terminal is a failure; elsewhere the test says why it did not run.
      const char* ci = std::getenv("CI");
      if (ci && *ci) FAIL() << "tmux is not installed (tools/debian-packages-tests.txt has it)";
      GTEST_SKIP() << "tmux is not installed";
    }
    dir = fs::temp_directory_path() / ("demotext-terminal-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    session = "demotext-test-" + std::to_string(::getpid());
    socket = (dir / "tmux.sock").string();
  }
  void TearDown() override {
    if (!session.empty()) tmux("kill-server");
    fs::remove_all(dir);
  }

  std::string tmux(const std::string& args) {
    return sh("tmux -S '" + socket + "' " + args + " 2>/dev/null");
  }
  std::string pane() { return tmux("capture-pane -p -t " + session); }
  std::string pane_format(const std::string& f) {
    return tmux("display-message -p -t " + session + " '" + f + "'");
  }
  // Runs `program` in the working directory `dir`, with `env` before it.
  void start(const std::string& program = MORV_DEMOTEXT, const std::string& env = "") {
    std::ofstream script(dir / "run.sh");
    script << "cd '" << dir.string() << "'\n"
           << "trap : INT\n"  // the shell outlives Ctrl+C, to write the program's status
           << "stty -g > stty.before\n"
           // The boot clock just before the program starts, which no later look can precede.
           << "read up _ < /proc/uptime; echo $up > started.tmp && mv started.tmp started\n"
           // In a sanitizer build the leak check runs at exit: a leak fails the status.
           << env << " MORV_COLORS=256 '" << program << "' 2> stderr.txt\n"
           << "echo $? > status.tmp && mv status.tmp status\n"
           << "stty -g > stty.tmp && mv stty.tmp stty.after\n"
           << "exec sleep 600\n";
    script.close();
    tmux("new-session -d -s " + session + " -x 80 -y 50 'bash " + (dir / "run.sh").string() + "'");
  }
  // A key ends it: the status, the terminal's modes as before, the main screen, a cursor.
  void key_ends_it(const char* status = "0\n", const char* key = "x") {
    tmux(std::string("send-keys -t ") + session + " " + key);
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "status"); }, 20)) << pane();
    EXPECT_EQ(slurp(dir / "status"), status);
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "stty.after"); }, 5));
    EXPECT_EQ(slurp(dir / "stty.before"), slurp(dir / "stty.after"));
    EXPECT_EQ(pane_format("#{alternate_on} #{cursor_flag}"), "0 1\n");
  }

  // The program's pid: the child of the pane's shell.
  int program_pid() {
    const std::string shell = pane_format("#{pane_pid}");
    const std::string kids = slurp("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                                   std::to_string(std::atoi(shell.c_str())) + "/children");
    return std::atoi(kids.c_str());
  }

  // Whether the pane shows colour 5 all over: no glyph but spaces, each on the 256-colour
  // cube's magenta (run.sh sets the colour mode), as its background or, in reverse video
  // (SGR 7), its foreground.
  bool all_colour_5() {
    const std::string p = pane();
    if (p.find_first_not_of(" \n") != std::string::npos) return false;
    const std::string e = tmux("capture-pane -p -e -t " + session);
    int fg = -1, bg = -1, spaces = 0;
    bool reverse = false;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == ' ') {
        if ((reverse ? fg : bg) != 127) return false;
        ++spaces;
      }
      if (e[i] != '\x1b' || e.compare(i, 2, "\x1b[") != 0) continue;
      const size_t m = e.find_first_not_of("0123456789;", i + 2);
      if (m == std::string::npos || e[m] != 'm') continue;
      std::vector<int> v;
      std::stringstream ps(e.substr(i + 2, m - i - 2));
      for (std::string t; std::getline(ps, t, ';');) v.push_back(t.empty() ? 0 : std::stoi(t));
      if (v.empty()) v.push_back(0);
      for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] == 0) fg = bg = -1, reverse = false;
        if (v[k] == 7 || v[k] == 27) reverse = v[k] == 7;
        if (v[k] == 39) fg = -1;
        if (v[k] == 49) bg = -1;
        if ((v[k] == 38 || v[k] == 48) && k + 2 < v.size() && v[k + 1] == 5) {
          (v[k] == 38 ? fg : bg) = v[k + 2];
          k += 2;
        }
      }
      i = m;
    }
    return spaces > 0;
  }

  // Waits for frames of half-block cells: the renderer may send a one-colour cell as a
  // space or a full block and a cell as the upper half with the colours swapped, so any
  // of the three block glyphs counts.
  bool shows_frames(double seconds) {
    return wait_for(
        [&] {
          const std::string p = pane();
          if (p.find("Please Wait") != std::string::npos) return false;
          size_t blocks = 0;
          for (const char* g : {"\u2584", "\u2580", "\u2588"})
            for (size_t at = p.find(g); at != std::string::npos; at = p.find(g, at + 1)) ++blocks;
          return blocks > 200;
        },
        seconds);
  }

  fs::path dir;
  std::string session, socket;
};

// Seconds on the boot clock, the one /proc/uptime reads.
double boot_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool shows_startup_lines(const std::string& p) {
  return p.rfind("Morvelandrix\nVarnolith\n\nPlease Wait...\n", 0) == 0;
}

TEST_F(terminal, start_up_lines_then_half_block_frames_then_a_key_ends_it) {
  ASSERT_TRUE(
      xm::save(testmodules::build(demotest::standard_plan()), (dir / "varnolith.xm").string()));
  start();
  // The pause lasts 3.072 s on the program's millisecond clock (at least 3.071 s on any
  // other) from after its start, and the lines show throughout: the first look after
  // them that no longer finds them must have ended no sooner. The looks are timed on the
  // boot clock that run.sh read just before the program started, each when it has
  // returned: a busy machine makes them fewer or later, never wrong.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "started"); }, 20)) << pane();
  const double started = std::stod(slurp(dir / "started"));
  bool lines = false;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string look = pane();
        const double returned = boot_seconds();
        if (shows_startup_lines(look)) {
          EXPECT_EQ(look.find("\u2584"), std::string::npos) << look;
          lines = true;
          return false;
        }
        if (lines) {
          EXPECT_GE(returned - started, 3.071)
              << "the start-up lines went before the pause ended:\n"
              << look;
        }
        return lines;
      },
      30))
      << pane();

  ASSERT_TRUE(shows_frames(30)) << pane();
  EXPECT_EQ(pane_format("#{window_width}x#{window_height}"), "80x50\n");
  key_ends_it();
}

// With no varnolith.xm anywhere (a copy of the program with its sound library but no
// module beside it, data folders empty): the two error lines under the start-up text,
// where it looked, a key to go on (taken by the error, not ending the program), then the
// colour-5 screen waiting at scene 1 until the next key, and after the end a note that
// there was no music, and status 1.
TEST_F(terminal, without_the_module_it_reports_waits_and_goes_on_to_scene_1) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::copy_file(MORV_DEMOTEXT, bin / "demotext");
  fs::create_symlink(fs::path(MORV_DEMOTEXT).parent_path() / "libsoundsys.so",
                     bin / "libsoundsys.so");
  const std::string data = (dir / "data").string();
  start((bin / "demotext").string(), "XDG_DATA_HOME='" + data + "' XDG_DATA_DIRS='" + data + "'");
  const std::string failure =
      "Morvelandrix\nVarnolith\n\nPlease Wait...\n"
      "Error: Failed Song Loading...\n"
      "File not found\n"
      "Looked for varnolith.xm in:\n"
      "  " +
      dir.string() +
      " (the working directory)\n"
      "  " +
      bin.string() +
      " (beside the program)\n"
      "  " +
      (dir / "share/varnolith").string() +
      "\n"
      "  " +
      data +
      "/varnolith\n"
      "Press a key to go on without music.\n";
  ASSERT_TRUE(wait_for([&] { return pane().rfind(failure, 0) == 0; }, 20)) << pane();
  tmux("send-keys -t " + session + " x");
  ASSERT_TRUE(wait_for([&] { return pane_format("#{alternate_on}") == "1\n"; }, 20)) << pane();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(dir / "status")) << "the error's key ended the program";
  key_ends_it("1\n");
  EXPECT_NE(slurp(dir / "stderr.txt")
                .find("No music: the module varnolith.xm could not be loaded (File not found)."),
            std::string::npos)
      << slurp(dir / "stderr.txt");
}
// Scene 10 tests no key, and this module never reaches its order 8: Ctrl+C still ends the
// program there, as SIGINT does, with the terminal given back. The module runs through
// scenes 1 to 9 in about 10 s (rows of 40 ms).
TEST_F(terminal, ctrl_c_ends_the_wait_that_tests_no_key) {
  ASSERT_TRUE(xm::save(testmodules::build(demotest::timed_plan({33, 64, 8, 49, 1, 1, 1, 53})),
                       (dir / "varnolith.xm").string()));
  start();
  ASSERT_TRUE(shows_frames(30)) << pane();
  // Scene 9 ends with the wave over the whole screen and scene 10 keeps it; after the
  // title picture, only scene 5 shows colour 5 all over, for a fifth of a second.
  ASSERT_TRUE(wait_for(
      [&] {
        if (!all_colour_5()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return all_colour_5();
      },
      30))
      << pane();
  key_ends_it("130\n", "C-c");
}

// Run as a tmux pane's command its process group is orphaned and a stop cannot take
// effect: the program keeps the terminal (raw keys, alternate screen), and the shell's
// screen is never drawn on.
TEST_F(terminal, a_stop_that_cannot_take_effect_leaves_the_main_screen_alone) {
  ASSERT_TRUE(
      xm::save(testmodules::build(demotest::standard_plan()), (dir / "varnolith.xm").string()));
  start();
  ASSERT_TRUE(shows_frames(30)) << pane();
  const int pid = program_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTSTP);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(pane_format("#{alternate_on} #{cursor_flag}"), "1 0\n");
  key_ends_it();
  const std::string main_screen = pane();
  EXPECT_EQ(main_screen.find_first_not_of(" \n"), std::string::npos) << main_screen;
}
}  // namespace
