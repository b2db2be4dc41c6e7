// Loading modules: every way a file can be wrong gives null and its own error code, with
// no crash and no hang; the layout check catches every cut of a module.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "soundlib/soundsys.h"
#include "soundlib/xmcheck.h"
#include "testmodules.h"

namespace {

// A module with every part the check walks: patterns, an empty instrument, an instrument
// with an 8-bit and a 16-bit sample.
std::vector<uint8_t> full_module() {
  testmodules::Plan plan;
  // Two patterns of different length, so the check has to read each pattern's own row count and
  // size to find the next one.
  plan.patterns = {{.rows = 8}, {.rows = 4, .break_row = 2}};
  plan.orders = {0, 1};
  plan.voices = {{.channel = 1}};
  xm::Module m = testmodules::build(plan);
  // The module built from the plan already has one instrument, so this one and the next make
  // three: the case "one instrument more" below writes 4.
  m.instruments.push_back(xm::Instrument{.name = "empty"});
  xm::Instrument two = testmodules::instrument(testmodules::noise(300, 5, false), "two");
  two.samples.push_back(testmodules::sine(64, 9000));
  m.instruments.push_back(two);
  return xm::write(m);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of the statement, so the whole file is written
  // before a test loads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(XmCheck, AcceptsTheWholeModuleAndRejectsEveryCutOfIt) {
  const std::vector<uint8_t> m = full_module();
  ASSERT_EQ(soundsys::check_xm(m.data(), m.size()), SOUNDSYS_OK);
  for (size_t cut = 0; cut < m.size(); ++cut) {
    // The magic text "Extended Module: " is 17 bytes. A cut at 0 to 16 leaves it incomplete, which
    // is a wrong format; from 17 on the file is known as a module and merely ends too soon.
    const int want = cut < 17 ? SOUNDSYS_ERR_FORMAT : SOUNDSYS_ERR_TRUNCATED;
    ASSERT_EQ(soundsys::check_xm(m.data(), cut), want) << "cut at " << cut << " of " << m.size();
  }
  std::vector<uint8_t> longer = m;
  longer.resize(m.size() + 100, 0xEE);  // trailing bytes are allowed
  EXPECT_EQ(soundsys::check_xm(longer.data(), longer.size()), SOUNDSYS_OK);
}

TEST(XmCheck, HeadersThatPromiseTooMuchOrOutOfRangeCounts) {
  struct Case {
    const char* what;
    size_t offset;
    // Written over the header as they stand, low byte first: {0x2C, 1} is 0x012C, 300, and {0xE8,
    // 3} is 1000.
    std::vector<uint8_t> bytes;
    int want;
  };
  // Stands for a case where only failure is asked for: with instrument bytes taken for a pattern,
  // which error comes first depends on what those bytes hold.
  constexpr int ANY_ERROR = -1;
  const Case cases[] = {
      {"one pattern more", 70, {3, 0}, ANY_ERROR},  // reads the first instrument as one
      {"one instrument more", 72, {4, 0}, SOUNDSYS_ERR_TRUNCATED},
      {"header size past the end", 60, {0xFF, 0xFF, 0xFF, 0xFF}, SOUNDSYS_ERR_TRUNCATED},
      {"header size too small", 60, {10, 0, 0, 0}, SOUNDSYS_ERR_FORMAT},
      {"version 1.03", 58, {3, 1}, SOUNDSYS_ERR_FORMAT},
      {"no magic", 0, {'e', 'X', 't'}, SOUNDSYS_ERR_FORMAT},
      {"song length 0", 64, {0, 0}, SOUNDSYS_ERR_FORMAT},
      {"song length 257", 64, {1, 1}, SOUNDSYS_ERR_FORMAT},
      {"no channels", 68, {0, 0}, SOUNDSYS_ERR_FORMAT},
      {"1000 channels", 68, {0xE8, 3}, SOUNDSYS_ERR_FORMAT},
      {"300 patterns", 70, {0x2C, 1}, SOUNDSYS_ERR_FORMAT},
      {"200 instruments", 72, {200, 0}, SOUNDSYS_ERR_FORMAT},
      {"first pattern longer", 336 + 7, {0xFF, 0xFF}, SOUNDSYS_ERR_TRUNCATED},
      {"pattern header 4 GiB", 336, {0xFF, 0xFF, 0xFF, 0xFF}, SOUNDSYS_ERR_TRUNCATED},
      {"pattern of 300 rows", 336 + 5, {0x2C, 1}, SOUNDSYS_ERR_FORMAT},
  };
  const std::vector<uint8_t> m = full_module();
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = m;
    // Overwrites in place, so the size stays that of the good module and the changed field alone
    // causes the error.
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<long>(c.offset));
    const int got = soundsys::check_xm(bad.data(), bad.size());
    if (c.want == ANY_ERROR)
      EXPECT_NE(got, SOUNDSYS_OK) << c.what;
    else
      EXPECT_EQ(got, c.want) << c.what;
  }
}

class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before FSOUND_Init: once the library is started, the call returns 0.
    soundsys_set_lockstep(1);
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  }
  void TearDown() override {
    // Closes first, for the same reason: lockstep can be switched off only when the library is
    // stopped. This also frees songs a test has left loaded.
    FSOUND_Close();
    soundsys_set_lockstep(0);
  }
};

TEST_F(Loading, BadFilesGiveNullAndTheirOwnError) {
  const std::vector<uint8_t> good = full_module();
  std::vector<uint8_t> garbage(5000);
  // A fixed seed gives the same garbage on every run.
  std::mt19937 rng(1);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());

  const std::string dir = testmodules::temp_path("a-folder");
  std::filesystem::create_directory(dir);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here: a loader
  // that simply opened it would hang the test.
  const std::string fifo = testmodules::temp_path("a-pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = testmodules::temp_path("loop.xm");
  std::filesystem::create_symlink(loop, loop);
  const std::string huge = testmodules::temp_path("huge.xm");
  write_bytes(huge, good);
  // One byte over the limit. The file still begins with a whole module, and trailing bytes are
  // allowed, so only its size can be the reason to refuse it.
  std::filesystem::resize_file(huge, SOUNDSYS_MAX_FILE_BYTES + 1ull);  // sparse

  struct Case {
    const char* what;
    std::string path;
    int want;
  };
  // Writes the file and returns its path, so that the table below can create its files in place.
  auto file = [](const char* name, const std::vector<uint8_t>& bytes) {
    const std::string p = testmodules::temp_path(name);
    write_bytes(p, bytes);
    return p;
  };
  const Case cases[] = {
      {"missing", testmodules::temp_path("no-such.xm"), SOUNDSYS_ERR_FILE_NOT_FOUND},
      {"below a file", file("plain", good) + "/x.xm", SOUNDSYS_ERR_NOT_A_FOLDER},
      {"link loop", loop, SOUNDSYS_ERR_LINK_LOOP},
      {"name too long", testmodules::temp_path(std::string(300, 'x')), SOUNDSYS_ERR_NAME_TOO_LONG},
      {"empty name", "", SOUNDSYS_ERR_FILE_NOT_FOUND},
      {"directory", dir, SOUNDSYS_ERR_NOT_A_FILE},
      {"pipe", fifo, SOUNDSYS_ERR_NOT_A_FILE},
      {"device", "/dev/zero", SOUNDSYS_ERR_NOT_A_FILE},
      {"empty", file("empty.xm", {}), SOUNDSYS_ERR_FILE_EMPTY},
      {"garbage", file("garbage.xm", garbage), SOUNDSYS_ERR_FORMAT},
      {"truncated", file("cut.xm", {good.begin(), good.end() - 1}), SOUNDSYS_ERR_TRUNCATED},
      {"huge", huge, SOUNDSYS_ERR_FILE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FMUSIC_LoadSong(c.path.c_str()), nullptr) << c.what;
    EXPECT_EQ(FSOUND_GetError(), c.want) << c.what << ": " << FMOD_ErrorString[FSOUND_GetError()];
  }
  // Outside the table, since c_str() never gives null.
  EXPECT_EQ(FMUSIC_LoadSong(nullptr), nullptr);
  EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_ERR_ARGUMENT);
  // After all those failures a good file must still load.
  soundsys_song* ok = FMUSIC_LoadSong(file("good.xm", good).c_str());
  EXPECT_NE(ok, nullptr) << FMOD_ErrorString[FSOUND_GetError()];
}

TEST_F(Loading, UnreadableFileIsAPermissionError) {
  const std::string path = testmodules::temp_path("locked.xm");
  write_bytes(path, full_module());
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(FMUSIC_LoadSong(path.c_str()), nullptr);
    EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_ERR_FILE_ACCESS);
    return;
  }
  // Root reads everything: load as an unprivileged user in a child process.
  ASSERT_EQ(chmod(testmodules::temp_path("").c_str(), 0755), 0);
  // The child gives up root for itself alone; the parent keeps it for the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    // The exit status carries the error code to the parent, with 100 and 101 for a failed switch
    // of user and for a load that succeeded. _exit skips the exit handlers inherited from the test
    // program.
    _exit(FMUSIC_LoadSong(path.c_str()) == nullptr ? FSOUND_GetError() : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SOUNDSYS_ERR_FILE_ACCESS);
}

TEST(Api, EveryCallIsSafeInEveryState) {
  // Before start-up.
  EXPECT_EQ(FMUSIC_LoadSong("x.xm"), nullptr);
  EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_ERR_NOT_STARTED);
  EXPECT_EQ(FMUSIC_PlaySong(nullptr), 0);
  EXPECT_EQ(FMUSIC_GetOrder(nullptr), -1);
  EXPECT_EQ(FMUSIC_GetRow(nullptr), -1);
  EXPECT_EQ(FSOUND_GetCurrentVU(0), 0.0f);
  EXPECT_EQ(soundsys_render(nullptr, 10), 0u);
  FSOUND_Close();

  EXPECT_EQ(FSOUND_Init(1000, 32, 0), 0);
  EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_ERR_ARGUMENT);
  EXPECT_EQ(FSOUND_Init(44100, 32, 1), 0);

  soundsys_set_lockstep(1);
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_OK);
  EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);
  EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_ERR_ALREADY_STARTED);
  EXPECT_EQ(soundsys_set_lockstep(0), 0);

  testmodules::Plan plan;
  soundsys_song* song = FMUSIC_LoadSong(testmodules::save(plan, "api.xm").c_str());
  ASSERT_NE(song, nullptr);
  // The address of a plain int: the library has to recognise its songs by pointer, since reading a
  // song's fields through this one would run past the int.
  int not_a_song = 0;
  auto* foreign = reinterpret_cast<soundsys_song*>(&not_a_song);
  EXPECT_EQ(FMUSIC_PlaySong(foreign), 0);
  EXPECT_EQ(FMUSIC_GetOrder(foreign), -1);
  EXPECT_EQ(FMUSIC_FreeSong(foreign), 0);
  EXPECT_EQ(FMUSIC_FreeSong(song), 1);
  EXPECT_EQ(FMUSIC_FreeSong(song), 0);  // twice: refused, not followed
  EXPECT_EQ(FSOUND_GetError(), SOUNDSYS_ERR_ARGUMENT);

  soundsys_song* left = FMUSIC_LoadSong(testmodules::save(plan, "api2.xm").c_str());
  ASSERT_NE(left, nullptr);
  FMUSIC_PlaySong(left);
  FSOUND_Close();  // frees what is left
  FSOUND_Close();
  // The pointer dangles after the close, so it too must be refused without being followed.
  EXPECT_EQ(FMUSIC_GetRow(left), -1);
  soundsys_set_lockstep(0);

  // Each code indexes the table of messages, so a code added without its text fails here.
  for (int code = 0; code < soundsys_error_count; ++code) {
    ASSERT_NE(FMOD_ErrorString[code], nullptr);
    EXPECT_GT(std::string(FMOD_ErrorString[code]).size(), 5u) << code;
  }
}

}  // namespace
