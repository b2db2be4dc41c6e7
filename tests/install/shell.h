// Running commands for the tests of the documented and installed program: a shell command
// with its stdout and stderr kept apart, files read whole, a private temporary folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/shell.h"

namespace installtest {

namespace fs = std::filesystem;

using testshell::outcome;
using testshell::quote;
using testshell::slurp;

// A fresh folder of its own under the temporary folder, removed with the object.
struct temp_folder {
  temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "demotext-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~temp_folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  fs::path path;
};

// Runs a command with sh, stdin from /dev/null; stdout and stderr come back separately.
inline outcome shell(const std::string& cmd) {
  temp_folder t;
  const fs::path err = t.path / "stderr";
  outcome o;
  const std::string full = "(" + cmd + ") 2>" + quote(err.string()) + " </dev/null";
  if (std::FILE* p = ::popen(full.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.out.append(buf, n);
    const int w = ::pclose(p);
    o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  }
  o.err = slurp(err);
  return o;
}

inline bool on_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace installtest
