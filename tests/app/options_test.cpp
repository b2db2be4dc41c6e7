// The command line as the tables describe it: what a command that is taken asks for, the
// help text's shape, and the variables' values that are said to be ignored.
#include "app/options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Takes its arguments by value because argv needs writable characters. The program name goes in
// before any pointer is taken, since inserting later could move the strings and leave argv
// dangling. A refused command line fails the calling test but does not stop it, so the checks
// after it still run on whatever cmd holds.
app::command parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "demotext");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  app::command cmd;
  std::string error;
  EXPECT_TRUE(app::parse(int(argv.size()), argv.data(), cmd, error)) << error;
  return cmd;
}

TEST(options, a_command_that_is_taken_asks_for_what_it_says) {
  const app::command none = parsed({});
  EXPECT_EQ(none.mode, app::mode::play);
  EXPECT_EQ(none.screen, platform::ScreenKind::automatic);
  EXPECT_FALSE(none.module_named);

  // Mixes values joined by an equals sign with values given as the next argument, so both
  // spellings are covered in one command line.
  const app::command video = parsed({"--video=v.mp4", "--scale", "3", "--look=terminal",
                                     "--from-scene", "27", "--module", "m.xm", "--stop-ms=0"});
  EXPECT_EQ(video.mode, app::mode::video);
  EXPECT_EQ(video.file, "v.mp4");
  EXPECT_EQ(video.video.scale, 3);
  EXPECT_EQ(video.video.picture_look, exporter::look::terminal);
  EXPECT_EQ(video.video.from_scene, 27);
  EXPECT_TRUE(video.module_named);
  EXPECT_EQ(video.capture.module, "m.xm");
  EXPECT_EQ(video.capture.stop_ms, 0);

  // The layout comes before the option that selects the mode, so the result must not depend on the
  // mode being known first.
  const app::command cast = parsed({"--cast-layout", "narrow", "--asciicast", "a.cast"});
  EXPECT_EQ(cast.mode, app::mode::asciicast);
  EXPECT_EQ(cast.cast.layout, platform::Width::narrow);

  const app::command capture = parsed({"--capture", "dir", "--stop-scene=1"});
  EXPECT_EQ(capture.mode, app::mode::capture);
  EXPECT_EQ(capture.capture.stop_scene, 1);

  // A repeated flag must be accepted, not refused as a duplicate.
  EXPECT_EQ(parsed({"--window", "--window"}).screen, platform::ScreenKind::window);
  EXPECT_EQ(parsed({"-V"}).mode, app::mode::version);
  EXPECT_EQ(parsed({"--help"}).mode, app::mode::help);
}

// Every option and variable of the tables is in the help, at the start of its entry, and
// no line is wider than a terminal of 80 columns.
TEST(options, the_help_has_every_entry_within_80_columns) {
  const std::string help = app::help_text();
  std::istringstream in(help);
  // The size is in bytes, so a character outside ASCII counts more than once towards the 80.
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
  for (const app::option_spec& o : app::OPTIONS)
    EXPECT_NE(help.find(std::string("\n  ") + o.names), std::string::npos) << o.names;
  // The closing space pins the end of the shape; a help entry whose shape merely begins with the
  // table's text would not match.
  for (const app::variable_spec& v : app::VARIABLES)
    EXPECT_NE(help.find(std::string("\n  ") + v.name + "=" + v.shape + " "), std::string::npos)
        << v.name;
}

TEST(options, a_value_a_variable_does_not_take_is_said_once) {
  // Each case pairs an environment with the complaints expected from it. The latency rows pin the
  // upper limit from both sides: 2000 passes without a word and 2001 is reported.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> said;  // the variables named, in the tables' order
  } cases[] = {
      {{}, {}},
      {{{"MORV_COLORS", "TrueColor"},
        {"MORV_REP", "NONE"},
        {"MORV_GLYPHS", "UTF-8"},
        {"MORV_LAYOUT", "Wide"},
        {"MORV_PALETTE", "keep"},
        {"MORV_WINDOW_DRAW", "GPU"},
        {"MORV_NO_SOUND", "yes"},
        {"MORV_SOUND_LATENCY_MS", "2000"}},
       {}},
      {{{"MORV_COLORS", ""}, {"MORV_SOUND_LATENCY_MS", ""}}, {}},  // empty is unset
      {{{"MORV_COLORS", "bogus"}, {"MORV_SOUND_LATENCY_MS", "+5"}},
       {"MORV_COLORS=bogus", "MORV_SOUND_LATENCY_MS=+5"}},
      {{{"MORV_SOUND_LATENCY_MS", "2001"}, {"MORV_WINDOW_DRAW", "opengl"}},
       {"MORV_SOUND_LATENCY_MS=2001", "MORV_WINDOW_DRAW=opengl"}},
  };
  for (const Case& c : cases) {
    // Being static, the pointer can be read by a lambda that captures nothing. Its initialiser
    // runs only once, so the separate assignment below is what moves it on to each case.
    static const std::map<std::string, std::string>* env = nullptr;
    env = &c.env;
    // Stands in for the real environment: a name that is absent gives null, while one set to
    // nothing gives an empty string, and the two stay distinct. The returned pointer stays valid
    // because the case's map is not changed during the call.
    const std::vector<std::string> lines = app::unknown_values([](const char* name) {
      const auto it = env->find(name);
      return it == env->end() ? static_cast<const char*>(nullptr) : it->second.c_str();
    });
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.said.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // A search from the back limited to position 0 tests for a prefix. The added space ends the
      // value, so a line about 20015 could not pass for 2001.
      EXPECT_EQ(lines[i].rfind(c.said[i] + " ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find("ignored"), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
