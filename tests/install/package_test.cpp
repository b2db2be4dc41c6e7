// The Debian package, made by CPack from the build's install rules: its name, its control
// fields (Depends from the libraries linked), every file of the installed tree under
// /usr (the program in /usr/games, as Debian keeps games), and lintian's verdict.
#include <set>
#include <sstream>
#include <string>

#include "package_fixture.h"

namespace {

using namespace packagetest;

// The lintian warnings that are known and explained (README, "Installing").
const std::set<std::string> EXPLAINED = {"maintscript-calls-ldconfig"};

TEST_F(package, holds_the_tree_under_usr_with_its_control_fields) {
  EXPECT_EQ(field("Package"), "varnolith");
  EXPECT_EQ(field("Version"), MORV_VERSION);
  EXPECT_EQ(field("Architecture"), "amd64");
  EXPECT_EQ(field("Section"), "games");
  // The field is one comma-separated list whose entries may carry version bounds, so each library
  // is looked for as a substring rather than compared whole.
  const std::string depends = field("Depends");
  for (const char* lib : {"libc6", "libstdc++6", "libopenmpt0", "libsdl2-2.0-0"})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " not in " << depends;

  const outcome c = shell("dpkg-deb -c " + quote(deb.string()));
  ASSERT_EQ(c.status, 0) << c.err;
  std::set<std::string> files, links;
  std::istringstream in(c.out);
  // Each line is in the style of `tar -tv`: the first character is the type and the path starts at
  // "./". Searching for "./" and adding 1 drops the dot but keeps the slash, so
  // "./usr/games/demotext" is stored as "/usr/games/demotext". A link keeps its " -> target" as
  // well, and folders, which start with 'd', go into neither set.
  for (std::string line; std::getline(in, line);) {
    if (line[0] == '-') files.insert(line.substr(line.find("./") + 1));
    if (line[0] == 'l') links.insert(line.substr(line.find("./") + 1));
  }
  // The package's name as a command, and its manual page.
  EXPECT_EQ(links, (std::set<std::string>{"/usr/games/varnolith -> demotext",
                                          "/usr/share/man/man6/varnolith.6.gz -> demotext.6.gz"}));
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
  // Whole sets are compared, so an extra file fails as a missing one does: a file added to the
  // install rules must be added to the list above too.
  EXPECT_EQ(files, expected);
}

TEST_F(package, lintian_finds_no_error_and_no_warning_left_unexplained) {
  const outcome l = shell("lintian " + quote(deb.string()));
  std::istringstream in(l.out);
  // The verdict is read line by line from stdout: an "E: " line fails whatever its tag, a "W: "
  // line fails unless its tag is in EXPLAINED, and other lines pass.
  for (std::string line; std::getline(in, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    if (line.rfind("W: ", 0) == 0) {
      // The search starts at 3 to get past the colon of "W: " itself. In "W: varnolith:
      // maintscript-calls-ldconfig ..." the next ": " is at 12, so the tag starts at 14 and runs
      // to the following space, or to the end of the line if there is none.
      const size_t tag = line.find(": ", 3) + 2;
      EXPECT_TRUE(EXPLAINED.count(line.substr(tag, line.find(' ', tag) - tag))) << line;
    }
  }
}

}  // namespace
