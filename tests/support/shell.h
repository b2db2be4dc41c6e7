// What the tests of the real program share for running it: a folder of the test's own, a
// shell command's output, a file read whole, a word quoted for the shell, a command run in the
// folder and its outcome, and polling until a condition holds (with a limit, never as a timing
// assertion).
#pragma once

#include <gtest/gtest.h>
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

namespace testshell {

// An empty folder of the running test's own, demotext-WHAT-PID-TEST under the temporary
// folder (emptied if an earlier run left it).
inline std::filesystem::path fresh_folder(const std::string& what) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("demotext-" + what + "-" + std::to_string(::getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// What a command gave: its exit status (-1 when it did not end normally) and its streams.
struct outcome {
  int status = -1;
  std::string out, err;
};

// Runs cmd with /bin/sh and returns what it wrote on stdout.
inline std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// s as one word for the shell, whatever it holds.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// Runs the words (a program and its arguments, each quoted) in dir, after prefix (shell
// text: variables, limits, traps), stdin from /dev/null, stdout and stderr to dir/out and
// dir/err: what it gave.
inline outcome run_in(const std::filesystem::path& dir, const std::string& prefix,
                      const std::vector<std::string>& words) {
  std::string cmd = "cd " + quote(dir.string()) + " && " + prefix;
  for (size_t i = 0; i < words.size(); ++i) cmd.append(i > 0 ? " " : "").append(quote(words[i]));
  cmd.append(" >").append(quote((dir / "out").string()));
  cmd.append(" 2>").append(quote((dir / "err").string())).append(" </dev/null");
  outcome o;
  const int w = std::system(cmd.c_str());
  o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  o.out = slurp(dir / "out");
  o.err = slurp(dir / "err");
  return o;
}

// Polls pred every 50 ms until it holds; false when it still does not after the limit.
template <class P>
bool wait_for(P pred, double seconds) {
  using clock_type = std::chrono::steady_clock;
  const auto until = clock_type::now() + std::chrono::duration<double>(seconds);
  while (clock_type::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace testshell
