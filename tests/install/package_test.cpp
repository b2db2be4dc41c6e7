// The Debian package, made by CPack from the build's install rules: its name, its control
// fields (Depends from the libraries linked), every file of the installed tree under
// /usr (the program in /usr/games, as Debian keeps games), and lintian's verdict. On CI
// (CI=true), where the machine is disposable, it is also installed with apt-get, run by
// an ordinary user from another folder, and removed again; elsewhere that part skips, so
// that a developer's machine and the other work on it are left alone (tools/package-try.sh
// runs it there in a throw-away overlay chroot).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "shell.h"

namespace {

using installtest::on_ci;
using installtest::outcome;
using installtest::quote;
using installtest::shell;
namespace fs = std::filesystem;

const std::string PACKAGE = std::string("varnolith_") + MORV_VERSION + "_amd64.deb";

// The lintian warnings that are known and explained (README, "Installing").
const std::set<std::string> EXPLAINED = {"maintscript-calls-ldconfig"};

class package : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"}) {
      if (shell(std::string("command -v ") + tool).status == 0) continue;
      if (on_ci()) FAIL() << tool << " is missing (tools/debian-packages.txt)";
      GTEST_SKIP() << tool << " is not installed";
    }
    const outcome made = shell(quote(MORV_CPACK) + " -G DEB --config " +
                               quote(std::string(MORV_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                               quote(tmp.path.string()));
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    deb = tmp.path / PACKAGE;
    ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;
  }

  std::string field(const char* name) {
    const outcome f = shell("dpkg-deb -f " + quote(deb.string()) + " " + name);
    return f.out.substr(0, f.out.find_last_not_of('\n') + 1);
  }

  installtest::temp_folder tmp;
  fs::path deb;
};

TEST_F(package, holds_the_tree_under_usr_with_its_control_fields) {
  EXPECT_EQ(field("Package"), "varnolith");
  EXPECT_EQ(field("Version"), MORV_VERSION);
  EXPECT_EQ(field("Architecture"), "amd64");
  EXPECT_EQ(field("Section"), "games");
  const std::string depends = field("Depends");
  for (const char* lib : {"libc6", "libstdc++6", "libopenmpt0", "libsdl2-2.0-0"})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " not in " << depends;

  const outcome c = shell("dpkg-deb -c " + quote(deb.string()));
  ASSERT_EQ(c.status, 0) << c.err;
  std::set<std::string> files;
  std::istringstream in(c.out);
  for (std::string line; std::getline(in, line);)
    if (line[0] == '-') files.insert(line.substr(line.find("./") + 1));
  const std::set<std::string> expected = {"/usr/games/demotext",
                                          "/usr/lib/varnolith/libsoundsys.so",
                                          "/usr/share/varnolith/varnolith.xm",
                                          "/usr/share/man/man6/demotext.6.gz",
                                          "/usr/share/applications/varnolith.desktop",
                                          "/usr/share/icons/hicolor/16x16/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/22x22/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/24x24/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/32x32/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/48x48/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/64x64/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/128x128/apps/varnolith.png",
                                          "/usr/share/icons/hicolor/256x256/apps/varnolith.png",
                                          "/usr/share/doc/varnolith/README.md",
                                          "/usr/share/doc/varnolith/LICENSE",
                                          "/usr/share/doc/varnolith/copyright",
                                          "/usr/share/doc/varnolith/changelog.gz"};
  EXPECT_EQ(files, expected);
}

TEST_F(package, lintian_finds_no_error_and_no_warning_left_unexplained) {
  const outcome l = shell("lintian " + quote(deb.string()));
  std::istringstream in(l.out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    if (line.rfind("W: ", 0) == 0) {
      const size_t tag = line.find(": ", 3) + 2;
      EXPECT_TRUE(EXPLAINED.count(line.substr(tag, line.find(' ', tag) - tag))) << line;
    }
  }
}

TEST_F(package, installs_runs_from_any_folder_and_removes_cleanly) {
  if (!on_ci())
    GTEST_SKIP() << "installs into the system: only on CI (CI=true), or in the throw-away "
                    "chroot of tools/package-try.sh";
  ASSERT_NE(shell("dpkg-query -W -f='${Status}' varnolith").out, "install ok installed")
      << "varnolith is installed already: not touching it";
  const std::string apt = "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y ";
  const outcome in = shell(apt + "install --no-install-recommends " + quote(deb.string()));
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  // An ordinary user, with Debian's PATH for users, in a folder of its own.
  const outcome v = shell(
      "cd " + quote(tmp.path.string()) +
      " && runuser -u nobody -- env PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games "
      "demotext --version");
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, std::string("demotext ") + MORV_VERSION + "\n");
  const outcome man = shell("MANWIDTH=80 man --warnings 6 demotext");
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");

  const outcome out = shell(apt + "purge varnolith");
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_NE(shell("dpkg-query -W -f='${Status}' varnolith").out, "install ok installed");
  for (const char* gone : {"/usr/games/demotext", "/usr/lib/varnolith", "/usr/share/varnolith",
                           "/usr/share/doc/varnolith", "/usr/share/man/man6/demotext.6.gz"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
}

}  // namespace
