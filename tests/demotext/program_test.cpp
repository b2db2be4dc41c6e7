// The demotext program from the outside: its command line, and the capture files it
// writes (their layout, their agreement with each other, and their sameness run to run).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "timed_plan.h"

namespace {

namespace fs = std::filesystem;
using testshell::outcome;
using testshell::quote;
using testshell::slurp;

class program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testshell::fresh_folder("program");
    module = (dir / "timed.xm").string();
    ASSERT_TRUE(xm::save(testmodules::build(demotest::standard_plan()), module));
  }
  void TearDown() override { fs::remove_all(dir); }

  outcome run(const std::vector<std::string>& args, const std::string& before = "") {
    std::vector<std::string> words = {MORV_DEMOTEXT};
    words.insert(words.end(), args.begin(), args.end());
    // Without a display, so that a play without a terminal cannot open a window.
    return testshell::run_in(dir, before + "env -u DISPLAY -u WAYLAND_DISPLAY ", words);
  }

  fs::path dir;
  std::string module;
};

TEST_F(program, help_and_version_go_to_stdout_and_succeed) {
  const outcome h = run({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: demotext", 0), 0u) << h.out;
  EXPECT_NE(h.out.find("--capture DIR"), std::string::npos);
  EXPECT_TRUE(h.err.empty());
  const outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("demotext ") + MORV_VERSION + "\n");
}

// What standard output cannot take is no success: the help, the version and a capture's
// or an export's summary on a full device fail with one line (the files are written).
TEST_F(program, a_full_standard_output_fails_the_run) {
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"--version"},
      {"--capture", "cap", "--module", module, "--stop-frame", "3"},
      {"--asciicast", "clip.cast", "--module", module, "--stop-frame", "3"}};
  for (const auto& args : runs) {
    std::string cmd = "cd " + quote(dir.string()) + " && " + quote(MORV_DEMOTEXT);
    for (const auto& a : args) cmd.append(" ").append(quote(a));
    cmd.append(" >/dev/full 2>err </dev/null; echo $?");
    EXPECT_EQ(testshell::sh(cmd), "1\n") << args[0];
    EXPECT_EQ(slurp(dir / "err"),
              "demotext: cannot write to standard output: No space left on device\n");
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "clip.cast"));
}

// Played with its output going to a file and no display, it writes no escape codes there:
// it says why on stderr and fails; asked for a window without a display, the same.
TEST_F(program, without_a_terminal_or_a_display_it_says_so_instead_of_playing) {
  for (const auto& args : {std::vector<std::string>{}, {"--terminal"}, {"--window"}}) {
    const outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.empty());
    EXPECT_EQ(o.err.rfind("demotext: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find("window") != std::string::npos, args.size() == 1 && args[0] == "--window")
        << o.err;
  }
  // A Wayland display named that is not there: libwayland's own complaint stays out, the
  // program's line is the only one.
  const std::string status =
      testshell::sh("cd " + quote(dir.string()) +
                    " && env -u DISPLAY -u XDG_RUNTIME_DIR WAYLAND_DISPLAY=wayland-absent " +
                    quote(MORV_DEMOTEXT) + " --window >out 2>err </dev/null; echo $?");
  EXPECT_EQ(status, "1\n");
  EXPECT_EQ(slurp(dir / "err"), "demotext: cannot open a window: no display could be reached\n");
}

TEST_F(program, refuses_arguments_it_does_not_know) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--bogus"}, "unrecognised argument '--bogus'"},
      {{"--bogus=1"}, "unrecognised argument '--bogus=1'"},
      {{"extra"}, "unrecognised argument 'extra'"},
      {{"--capture"}, "'--capture' needs a value"},
      {{"--capture="}, "--capture needs a folder"},
      {{"--help=yes"}, "'--help' takes no value"},
      {{"--stop-frame", "3"}, "needs --capture"},
      {{"--capture", "d", "--stop-frame", "x"}, "'--stop-frame' needs a count"},
      {{"--capture", "d", "--stop-frame", "-1"}, "'--stop-frame' needs a count"},
      {{"--capture", "d", "--stop-scene", "28"}, "a scene, 1 to 27"},
      {{"--capture=d", "--stop-scene=0"}, "a scene, 1 to 27"},
      {{"--capture", "d", "--stop-frame", "1", "--stop-ms", "5"}, "at most one"},
      {{"--capture", "d", "--stop-frame", " 5"}, "'--stop-frame' needs a count"},
      {{"--capture", "d", "--stop-ms", "+5"}, "'--stop-ms' needs a count"},
      {{"--capture", "d", "--stop-scene= 3"}, "'--stop-scene' needs a count"},
      {{"--help", "--bogus"}, "'--help' goes alone"},
      {{"--version", "extra"}, "'--version' goes alone"},
      {{"--capture", "d", "-h"}, "'-h' goes alone"},
      {{"--scale", "2"}, "needs --video"},
      {{"--from-scene", "3", "--asciicast", "x.cast"}, "needs --video"},
      {{"--video", "v.mp4", "--scale", "0"}, "--scale takes 1 to 6"},
      {{"--video", "v.mp4", "--from-scene", "28"}, "a scene, 1 to 27"},
      {{"--video", "v.mp4", "--look", "square"}, "--look takes console or terminal"},
      {{"--video", "v.mp4", "--capture", "d"}, "give one of"},
      {{"--asciicast="}, "--asciicast needs a file name"},
      {{"--cast-layout", "wide"}, "needs --asciicast"},
      {{"--video", "v.mp4", "--cast-layout=narrow"}, "needs --asciicast"},
      {{"--asciicast", "x.cast", "--cast-layout", "square"}, "--cast-layout takes narrow or wide"},
      {{"--window", "--terminal"}, "not both"},
      {{"--window=yes"}, "'--window' takes no value"},
      {{"--capture", "d", "--window"}, "leave out --window"},
  };
  for (const auto& b : bad) {
    const outcome o = run(b.args);
    EXPECT_EQ(o.status, 2) << b.says;
    EXPECT_NE(o.err.find(b.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Try 'demotext --help'"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "d"));
  }
}

uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

std::vector<std::vector<std::string>> rows_of(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cols;
    std::istringstream l(line);
    for (std::string c; std::getline(l, c, '\t');) cols.push_back(c);
    rows.push_back(cols);
  }
  return rows;
}

TEST_F(program, a_stopped_capture_ends_normally_with_files_that_agree) {
  const fs::path cap = dir / "cap";
  const outcome o = run({"--capture", cap.string(), "--module", module, "--stop-frame", "40"});
  ASSERT_EQ(o.status, 0) << o.err;

  const std::string tbf = slurp(cap / "frames.tbf");
  ASSERT_EQ(tbf.size(), 41u * 8000);
  for (size_t i = 0; i < 8000; i += 2) {  // the start-up frame: colour 5 throughout
    ASSERT_EQ(uint8_t(tbf[i]), 220);
    ASSERT_EQ(uint8_t(tbf[i + 1]), 0x55);
  }

  const auto rows = rows_of(slurp(cap / "timeline.tsv"));
  ASSERT_EQ(rows.size(), 42u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "ms", "counter", "counter2", "counter3",
                                               "counter4", "order", "row", "scene", "levels"}));
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 10u);
    EXPECT_EQ(rows[i][0], std::to_string(i - 1));
    EXPECT_EQ(rows[i][9], "-");  // no scene before the stars reads a level
  }
  EXPECT_EQ(rows[1][1], "0");
  EXPECT_EQ(rows[1][8], "0");
  EXPECT_EQ(rows.back()[8], "6");  // 17 frames of scene 2, 18 of scene 4, then scene 6

  // The key test right after frame 40 ends it: the music ran until that frame.
  const std::string wav = slurp(cap / "music.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(wav, 20, 2), 1u);      // PCM
  EXPECT_EQ(le(wav, 22, 2), 2u);      // stereo
  EXPECT_EQ(le(wav, 24, 4), 44100u);  // rate
  EXPECT_EQ(le(wav, 34, 2), 16u);     // bits
  EXPECT_EQ(wav.substr(36, 4), "data");
  const uint64_t end_ms = std::stoul(rows.back()[1]);
  EXPECT_EQ(le(wav, 40, 4), end_ms * 44100 / 1000 * 4);
  EXPECT_EQ(wav.size(), 44 + end_ms * 44100 / 1000 * 4);
  EXPECT_EQ(le(wav, 4, 4), wav.size() - 8);
}

// What a folder holds: every name in it, with each regular file's bytes ("<dir>" for a
// folder, "-> target" for a link).
std::map<std::string, std::string> contents(const fs::path& d) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(d)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink())
      m[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      m[name] = "<dir>";
    else
      m[name] = slurp(e.path());
  }
  return m;
}

// A capture that fails, for whatever reason, leaves the folder as it was: an earlier
// capture byte for byte, no file of its own, not even a temporary one. It exits with
// status 1 and says what failed and why.
TEST_F(program, a_failed_capture_leaves_the_folder_as_it_was) {
  const fs::path cap = dir / "cap";
  ASSERT_EQ(run({"--capture", cap.string(), "--module", module, "--stop-frame", "20"}).status, 0);
  ASSERT_EQ(contents(cap).size(), 3u);
  std::ofstream(dir / "empty.xm").close();
  const std::string sixteen =
      testmodules::save(demotest::timed_plan(std::vector<int>(21, 16)), "sixteen.xm");
  const std::string eight =
      testmodules::save(demotest::timed_plan(std::vector<int>(8, 64)), "eight.xm");
  const struct {
    const char* name;
    std::string limit;  // a shell command run before the program
    std::vector<std::string> args;
    std::vector<std::string> says;
  } cases[] = {
      {"missing module",
       "",
       {"--module", "absent.xm"},
       {"Error: Failed Song Loading...", "File not found", "no music"}},
      {"empty module",
       "",
       {"--module", "empty.xm", "--stop-frame", "200"},
       {"Error: Failed Song Loading...", "The file is empty"}},
      {"16-row patterns",
       "",
       {"--module", sixteen, "--stop-scene", "1"},
       {"waited at scene 1 for row 32", "came round its order list twice"}},
      {"8 orders",
       "",
       {"--module", eight, "--stop-ms", "60000"},
       {"waited at scene 10 for order 8"}},
      {"file size limit", "ulimit -f 200; ", {"--module", module}, {"File too large"}},
  };
  for (const auto& c : cases) {
    const auto before = contents(cap);
    std::vector<std::string> args = {"--capture", cap.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = run(args, c.limit);
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.err;
    for (const std::string& line : c.says)
      EXPECT_NE(o.err.find(line), std::string::npos) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find("no capture was written"), std::string::npos) << c.name << ": " << o.err;
    EXPECT_TRUE(contents(cap) == before) << c.name << ": the folder changed";
  }
}

// Ended by a signal halfway (this module keeps scene 1 waiting for 30 virtual minutes,
// about two seconds), the capture takes its temporary files with it.
TEST_F(program, a_capture_ended_by_a_signal_leaves_the_folder_as_it_was) {
  const fs::path cap = dir / "cap";
  ASSERT_EQ(run({"--capture", cap.string(), "--module", module, "--stop-frame", "5"}).status, 0);
  const auto before = contents(cap);
  const std::string one = testmodules::save(demotest::timed_plan({16}), "one.xm");
  for (const char* sig : {"INT", "TERM"}) {
    const outcome o = run({"--capture", cap.string(), "--module", one},
                          std::string("timeout -s ") + sig + " 0.5 ");
    EXPECT_EQ(o.status, 124) << sig << ": the capture was not running when the signal came";
    EXPECT_TRUE(contents(cap) == before) << sig << ": the folder changed";
  }
}

// Where a file should go there is a folder: nothing is replaced, not even the two files
// that could be.
TEST_F(program, a_folder_in_place_of_a_file_fails_the_capture_before_anything_moves) {
  const fs::path cap = dir / "cap";
  ASSERT_EQ(run({"--capture", cap.string(), "--module", module, "--stop-frame", "5"}).status, 0);
  fs::remove(cap / "music.wav");
  fs::create_directory(cap / "music.wav");
  const auto before = contents(cap);
  const outcome o = run({"--capture", cap.string(), "--module", module, "--stop-frame", "9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cap/music.wav: it is a folder"), std::string::npos) << o.err;
  EXPECT_TRUE(contents(cap) == before);
}

// A symbolic link under a capture file's name is refused, as for every output of the
// program: never written through, nor replaced.
TEST_F(program, a_link_in_the_folder_is_refused_and_not_followed) {
  const fs::path cap = dir / "cap";
  fs::create_directories(cap);
  std::ofstream(dir / "victim") << "keep me";
  fs::create_symlink(dir / "victim", cap / "music.wav");
  fs::create_symlink(dir / "nowhere", cap / "frames.tbf");
  const outcome o = run({"--capture", cap.string(), "--module", module, "--stop-frame", "3"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("frames.tbf: it is a symbolic link"), std::string::npos) << o.err;
  EXPECT_EQ(slurp(dir / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(cap / "music.wav"));
  EXPECT_TRUE(fs::is_symlink(cap / "frames.tbf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(cap), fs::directory_iterator()), 2);
}

TEST_F(program, the_whole_capture_is_the_same_on_every_run) {
  const fs::path a = dir / "a", b = dir / "b";
  ASSERT_EQ(run({"--capture", a.string(), "--module", module}).status, 0);
  const outcome ob = run({"--capture", b.string(), "--module", module});
  ASSERT_EQ(ob.status, 0);
  EXPECT_NE(ob.out.find("after scene 27"), std::string::npos) << ob.out;
  for (const char* f : {"frames.tbf", "timeline.tsv", "music.wav"}) {
    const std::string x = slurp(a / f), y = slurp(b / f);
    EXPECT_GT(x.size(), 1000u) << f;
    EXPECT_TRUE(x == y) << f << " differs between two runs";
  }
  // Each frame of the stars lists the three levels it read: the star's two, the logo's.
  int star_frames = 0;
  for (const auto& r : rows_of(slurp(a / "timeline.tsv"))) {
    if (r.size() < 10 || (r[8] != "8" && r[8] != "9")) continue;
    int c[3], l[3], used = 0;
    ASSERT_EQ(std::sscanf(r[9].c_str(), "%d:%d,%d:%d,%d:%d%n", &c[0], &l[0], &c[1], &l[1], &c[2],
                          &l[2], &used),
              6)
        << r[9];
    EXPECT_EQ(size_t(used), r[9].size()) << r[9];
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(c[2], r[8] == "8" ? 2 : 3);
    for (int v : l) EXPECT_TRUE(v >= 0 && v <= 16) << r[9];
    ++star_frames;
  }
  EXPECT_GT(star_frames, 100);
}

}  // namespace
