// The exporters' tests: a folder of their own with the test module, the program run in it,
// a capture of the same clip to compare with, and the external readers.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tbf.h"
#include "tests/demotext/timed_plan.h"
#include "tests/support/shell.h"

namespace exporttest {

namespace fs = std::filesystem;

using testshell::outcome;
using testshell::quote;
using testshell::slurp;

// One frame of a capture's timeline: its virtual ms and its scene.
struct timeline_row {
  uint32_t ms;
  int scene;
};

struct capture {
  std::vector<std::vector<platform::Cell>> frames;
  std::vector<timeline_row> rows;
  std::string pcm;  // music.wav's samples
  uint32_t end_ms = 0;

  // The frame on the screen at virtual ms t: the last one written at or before it.
  size_t shown_at(uint64_t t) const {
    size_t i = 0;
    while (i + 1 < rows.size() && rows[i + 1].ms <= t) ++i;
    return i;
  }
};

class fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testshell::fresh_folder("export");
    module = (dir / "timed.xm").string();
    ASSERT_TRUE(xm::save(testmodules::build(demotest::standard_plan()), module));
  }
  void TearDown() override { fs::remove_all(dir); }

  // The program with the test module (unless args name another); prefix is shell text
  // before it (limits, traps).
  outcome run(std::vector<std::string> args, const std::string& prefix = "") {
    args.insert(args.begin(), {MORV_DEMOTEXT, "--module", module});
    return testshell::run_in(dir, prefix + " ", args);
  }

  // A capture of the clip that the stop arguments give.
  capture capture_of(const std::vector<std::string>& stop) {
    std::vector<std::string> args = {"--capture", (dir / "cap").string()};
    args.insert(args.end(), stop.begin(), stop.end());
    const outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    capture c;
    c.frames = platform::read_tbf((dir / "cap" / "frames.tbf").string());
    std::istringstream tsv(slurp(dir / "cap" / "timeline.tsv"));
    std::string line;
    std::getline(tsv, line);
    while (std::getline(tsv, line)) {
      long frame = 0;
      unsigned ms = 0;
      int scene = 0;
      std::sscanf(line.c_str(), "%ld\t%u\t%*u\t%*u\t%*u\t%*u\t%*d\t%*d\t%d", &frame, &ms, &scene);
      c.rows.push_back({ms, scene});
    }
    c.pcm = slurp(dir / "cap" / "music.wav").substr(44);
    const size_t at = o.out.find(" frames, ");
    if (at != std::string::npos) c.end_ms = uint32_t(std::stoul(o.out.substr(at + 9)));
    EXPECT_GT(c.end_ms, 0u) << o.out;
    return c;
  }

  fs::path dir;
  std::string module;
};

// What a command writes on stdout (stderr discarded).
inline std::string tool_output(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Whether a program is on the PATH; in CI its absence is a failure, elsewhere a skip.
inline bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_TOOL(name)                                                                      \
  do {                                                                                          \
    if (!exporttest::have_tool(name)) {                                                         \
      if (std::getenv("CI")) FAIL() << name << " is missing (tools/debian-packages-tests.txt)"; \
      GTEST_SKIP() << name << " is not installed";                                              \
    }                                                                                           \
  } while (0)

}  // namespace exporttest
