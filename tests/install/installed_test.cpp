// The installed tree: `cmake --install` into a temporary prefix, the tree then moved
// elsewhere (it must work wherever it is unpacked), and its program run from `/`, where
// there is no module: it finds its module and sound library from its own folder and
// captures the same presentation as the build's program. With the module missing,
// unreadable or the sound library missing, the capture gives the failure lines and ours.
//
// The XDG data folders point into the test's own folder, so a system-wide installation
// on the machine is never seen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell.h"

namespace {

using installtest::outcome;
using installtest::quote;
using installtest::shell;
using installtest::slurp;
namespace fs = std::filesystem;

class installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    const fs::path staged = tmp.path / "staged";
    const outcome in = shell(quote(MORV_CMAKE) + " --install " + quote(MORV_BUILD_DIR) +
                             " --prefix " + quote(staged.string()));
    ASSERT_EQ(in.status, 0) << in.out << in.err;
    prefix = tmp.path / "elsewhere";
    fs::rename(staged, prefix);
    fs::create_directories(tmp.path / "xdg");
  }

  // Runs a program from `/` with an empty XDG data folder and no library path of its own.
  outcome run_from_root(const fs::path& program, const std::string& args) {
    const std::string xdg = quote((tmp.path / "xdg").string());
    return shell("cd / && env -u LD_LIBRARY_PATH XDG_DATA_HOME=" + xdg + " XDG_DATA_DIRS=" + xdg +
                 " ASAN_OPTIONS=detect_leaks=0 " + quote(program.string()) + " " + args);
  }

  installtest::temp_folder tmp;
  fs::path prefix;
};

TEST_F(installed, holds_every_file_and_a_runpath_relative_to_the_program) {
  for (const char* file :
       {"bin/demotext", "lib/varnolith/libsoundsys.so", "share/varnolith/varnolith.xm",
        "share/man/man6/demotext.6.gz", "share/applications/varnolith.desktop",
        "share/icons/hicolor/16x16/apps/varnolith.png",
        "share/icons/hicolor/22x22/apps/varnolith.png",
        "share/icons/hicolor/24x24/apps/varnolith.png",
        "share/icons/hicolor/32x32/apps/varnolith.png",
        "share/icons/hicolor/48x48/apps/varnolith.png",
        "share/icons/hicolor/64x64/apps/varnolith.png",
        "share/icons/hicolor/128x128/apps/varnolith.png",
        "share/icons/hicolor/256x256/apps/varnolith.png", "share/doc/varnolith/README.md",
        "share/doc/varnolith/LICENSE", "share/doc/varnolith/copyright",
        "share/doc/varnolith/changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  // The package's name as a command: the same program, the same manual page.
  for (const auto& [link, to] : {std::pair{"bin/varnolith", "demotext"},
                                 std::pair{"share/man/man6/varnolith.6.gz", "demotext.6.gz"}}) {
    EXPECT_TRUE(fs::is_symlink(prefix / link)) << link;
    EXPECT_EQ(fs::read_symlink(prefix / link), to) << link;
  }
  EXPECT_EQ(run_from_root(prefix / "bin/varnolith", "--version").out,
            run_from_root(prefix / "bin/demotext", "--version").out);
  const outcome d = shell("readelf -d " + quote((prefix / "bin/demotext").string()));
  EXPECT_NE(d.out.find("Library runpath: [$ORIGIN/../lib/varnolith]"), std::string::npos)
      << d.out << d.err;
  // The desktop entry is valid and starts the installed program.
  const fs::path entry = prefix / "share/applications/varnolith.desktop";
  const outcome valid = shell("desktop-file-validate " + quote(entry.string()));
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string text = slurp(entry);
  const size_t exec = text.find("\nExec=");
  ASSERT_NE(exec, std::string::npos) << text;
  const std::string command = text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6);
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / command.substr(0, command.find(' '))))
      << command;
  const std::string help = run_from_root(prefix / "bin/demotext", "--help").out;
  for (size_t at = command.find(" --"); at != std::string::npos; at = command.find(" --", at + 1)) {
    const std::string option = command.substr(at + 1, command.find(' ', at + 1) - at - 1);
    EXPECT_NE(help.find("  " + option + " "), std::string::npos) << option << " unknown";
  }
  const outcome v = run_from_root(prefix / "bin/demotext", "--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("demotext ") + MORV_VERSION + "\n");
}

// The first 20 virtual seconds (the title and the tunnel; a whole capture takes 10 s
// under the sanitizers): the same frames, timeline and music, and music that is heard.
TEST_F(installed, captures_from_root_what_the_build_program_captures) {
  const fs::path ours = tmp.path / "installed", build = tmp.path / "build";
  const std::string stop = " --stop-ms 20000";
  const outcome a =
      run_from_root(prefix / "bin/demotext", "--capture " + quote(ours.string()) + stop);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("ended by a key"), std::string::npos) << a.out;
  EXPECT_EQ(a.err, "");
  const outcome b = run_from_root(MORV_DEMOTEXT, "--capture " + quote(build.string()) + stop);
  ASSERT_EQ(b.status, 0) << b.err;
  for (const char* file : {"frames.tbf", "timeline.tsv", "music.wav"})
    EXPECT_TRUE(slurp(ours / file) == slurp(build / file)) << file << " differs";
  const std::string wav = slurp(ours / "music.wav");
  ASSERT_GT(wav.size(), 44u + 44100 * 4 * 19);
  EXPECT_NE(wav.find_first_not_of('\0', 44 + 44100 * 4 * 5), std::string::npos) << "silence";
}

struct failure_case {
  const char* name;
  const char* change;              // what is done to the installed tree, in sh, in its folder
  std::vector<std::string> lines;  // stderr's lines; @ stands for the tree, % for the test's folder
};

void PrintTo(const failure_case& c, std::ostream* os) {
  *os << c.name;
}

class installed_failure : public installed, public ::testing::WithParamInterface<failure_case> {};

std::string filled(std::string line, const std::string& tree, const std::string& test) {
  for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, tree);
  for (size_t at; (at = line.find('%')) != std::string::npos;) line.replace(at, 1, test);
  return line;
}

// The capture repeats on stderr what the start-up wrote after "Please Wait...".
TEST_P(installed_failure, gives_the_failure_lines_then_where_it_looked) {
  const failure_case& c = GetParam();
  const outcome change = shell("cd " + quote(prefix.string()) + " && " + c.change);
  ASSERT_EQ(change.status, 0) << change.err;
  const outcome o =
      run_from_root(prefix / "bin/demotext", "--capture " + quote((tmp.path / "cap").string()));
  std::string expected;
  for (const std::string& line : c.lines)
    expected += "demotext: " + filled(line, prefix.string(), tmp.path.string()) + "\n";
  // No key is asked for in a capture: the report goes straight on to why it stopped.
  expected += "demotext: no music, so the capture stopped at scene 1\n";
  EXPECT_EQ(o.err.substr(0, expected.size()), expected) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    paths, installed_failure,
    ::testing::Values(
        failure_case{"no_module_anywhere",
                     "rm share/varnolith/varnolith.xm",
                     {"Error: Failed Song Loading...", "File not found",
                      "Looked for varnolith.xm in:", "  / (the working directory)",
                      "  @/bin (beside the program)", "  @/share/varnolith", "  %/xdg/varnolith"}},
        failure_case{"unreadable_module",
                     "echo 'no module' > share/varnolith/varnolith.xm",
                     {"Error: Failed Song Loading...", "Not an XM module",
                      "The module tried was @/share/varnolith/varnolith.xm."}},
        failure_case{"no_sound_library",
                     "rm lib/varnolith/libsoundsys.so",
                     {"Error: Failed Initializing...",
                      "Cannot load the sound library libsoundsys.so: libsoundsys.so: cannot open "
                      "shared object file: No such file or directory",
                      "Looked for libsoundsys.so in:", "  @/bin (beside the program)",
                      "  @/lib/varnolith", "  the system's library folders"}}),
    [](const ::testing::TestParamInfo<failure_case>& p) { return std::string(p.param.name); });

}  // namespace
