// The Debian package's tests: a fixture that makes the package with CPack from the build's
// install rules into a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shell.h"

namespace packagetest {

using installtest::on_ci;
using installtest::outcome;
using installtest::quote;
using installtest::shell;
namespace fs = std::filesystem;

// CPack must write a file of exactly this name, or SetUp fails, so a changed package name, version
// format or architecture has to be changed here too.
inline const std::string PACKAGE = std::string("varnolith_") + MORV_VERSION + "_amd64.deb";

class package : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    // FAIL and GTEST_SKIP both return from SetUp, so a missing tool ends the test before anything
    // is packaged: as a failure on CI, as a skip elsewhere.
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "lintian"}) {
      if (shell(std::string("command -v ") + tool).status == 0) continue;
      if (on_ci()) FAIL() << tool << " is missing (tools/debian-packages*.txt)";
      GTEST_SKIP() << tool << " is not installed";
    }
    const outcome made = shell(quote(MORV_CPACK) + " -G DEB --config " +
                               quote(std::string(MORV_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                               quote(tmp.path.string()));
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    deb = tmp.path / PACKAGE;
    ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;
  }

  // Strips the newlines that end dpkg-deb's output: "amd64\n" gives "amd64". With no output, npos
  // + 1 wraps to 0 and the result is empty.
  std::string field(const char* name) {
    const outcome f = shell("dpkg-deb -f " + quote(deb.string()) + " " + name);
    return f.out.substr(0, f.out.find_last_not_of('\n') + 1);
  }

  installtest::temp_folder tmp;
  fs::path deb;
};

}  // namespace packagetest
