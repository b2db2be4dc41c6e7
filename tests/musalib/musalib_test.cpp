// musalib: the calls it makes and in what order, its failure paths and their lines, the
// missing-library path, BOPBAR's rounding, and the positions and levels it passes on from
// the real sound library in lockstep mode.
#include "musalib/musalib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_soundsys.h"
#include "platform/memory_screen.h"
#include "testmodules.h"

namespace {

using Lines = std::vector<std::string>;

class Musalib : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_screen(&screen);
    musalib::set_lockstep(false);
    musalib::poll_hook = nullptr;
  }
  void TearDown() override {
    musalib::ENDMUSIC();
    musalib::free_sound_library();
    musalib::set_lockstep(false);
    musalib::poll_hook = nullptr;
    platform::set_screen(nullptr);
  }
  // The stand-in plays a song, at the position given.
  static void play_fake(Fake& fake, int order, int row) {
    fake.set(1, 1, 0, 0.0f, order, row);
    ASSERT_TRUE(musalib::load_sound_library(FAKE_LIBRARY));
    musalib::INITMUSIC("song.xm");
    musalib::STARTMUSIC();
  }
  platform::MemoryScreen screen;
};

TEST_F(Musalib, SuccessfulStartMakesTheCallsInOrderAndWritesNothing) {
  Fake fake;
  fake.set(1, 1, 0, 0.0f, 3, 7);
  ASSERT_TRUE(musalib::load_sound_library(FAKE_LIBRARY));
  musalib::INITMUSIC("some dir/varnolith.xm");
  EXPECT_TRUE(screen.lines.empty());
  EXPECT_EQ(screen.key_waits, 0);
  EXPECT_NE(musalib::MDL, nullptr);
  musalib::STARTMUSIC();
  EXPECT_EQ(musalib::SYNCORDER(), 3);
  EXPECT_EQ(musalib::SYNCROW(), 7);
  musalib::ENDMUSIC();
  EXPECT_EQ(musalib::MDL, nullptr);
  EXPECT_STREQ(fake.calls(),
               "Lockstep 0;Init 44100 32 0;Load some dir/varnolith.xm;Play song;Free song;Close;");
}

// The library's steady milliseconds become the screen's ticks: the heard start for the
// frame clock, and after every position query the moment it can next change.
TEST_F(Musalib, HeardTimesComeInTheScreensTicks) {
  struct Told : platform::MemoryScreen {
    void music_unchanged_until(uint32_t tick) override { told.push_back(tick); }
    std::vector<uint32_t> told;
  } told;
  platform::set_screen(&told);
  told.now = 5000;
  Fake fake;
  play_fake(fake, 3, 7);
  uint32_t tick = 0;
  EXPECT_FALSE(musalib::heard_start_tick(tick));  // not heard yet
  musalib::SYNCORDER();
  EXPECT_TRUE(told.told.empty());
  fake.set_clock(1000000, 999800, 1000040);
  ASSERT_TRUE(musalib::heard_start_tick(tick));
  EXPECT_EQ(tick, 4800u);
  EXPECT_EQ(musalib::SYNCORDER(), 3);
  EXPECT_EQ(musalib::SYNCROW(), 7);
  EXPECT_EQ(told.told, (std::vector<uint32_t>{5040, 5040}));
  told.now = 10;  // across the wrap of the screen's ticks
  ASSERT_TRUE(musalib::heard_start_tick(tick));
  EXPECT_EQ(tick, uint32_t(10 - 200));
  musalib::ENDMUSIC();
  platform::set_screen(&screen);
}

// A change of position found once the moment the library said has come came at that
// moment, however late it was found: here 3 ms late, the order asked first and
// unchanged. Found again later, it is still that moment. A change found before the
// moment said, or when nothing was said, has none; nor has the music after its end. The
// moment is one of the song heard, from its heard start.
TEST_F(Musalib, PositionChangesComeAtTheMomentTheLibrarySaid) {
  screen.now = 5000;
  Fake fake;
  play_fake(fake, 1, 47);
  int64_t ms = 0;
  fake.set_clock(1000000, 990000, 1000040);
  musalib::SYNCORDER();
  musalib::SYNCROW();
  EXPECT_FALSE(musalib::heard_change_ms(ms));  // the first answers: no change yet

  const auto poll_at = [&](uint32_t now, int row, int64_t next_change, int64_t origin = 990000) {
    screen.now = now;
    fake.set(1, 1, 0, 0.0f, 1, row);
    fake.set_clock(1000000 + (now - 5000), origin, next_change);
    musalib::SYNCORDER();
    EXPECT_EQ(musalib::SYNCROW(), row);
  };
  poll_at(5043, 48, 1000165);
  ASSERT_TRUE(musalib::heard_change_ms(ms));
  EXPECT_EQ(ms, 10040);
  poll_at(5060, 48, 1000165);
  ASSERT_TRUE(musalib::heard_change_ms(ms));
  EXPECT_EQ(ms, 10040);
  poll_at(5100, 49, 1000165);  // before 1000165: the library's word was wrong
  EXPECT_FALSE(musalib::heard_change_ms(ms));
  poll_at(5300, 50, -1);
  poll_at(5400, 51, -1);  // nothing said before it
  EXPECT_FALSE(musalib::heard_change_ms(ms));
  poll_at(5410, 51, 1000530);
  poll_at(5531, 52, 1000655);
  ASSERT_TRUE(musalib::heard_change_ms(ms));
  EXPECT_EQ(ms, 10530);
  // The heard origin moved a millisecond earlier between the word and the wake: the
  // change keeps its place in the song heard.
  poll_at(5600, 52, 1000655);
  poll_at(5656, 53, 1000780, 989999);
  ASSERT_TRUE(musalib::heard_change_ms(ms));
  EXPECT_EQ(ms, 10655);
  musalib::ENDMUSIC();
  EXPECT_FALSE(musalib::heard_change_ms(ms));
}

struct FailureCase {
  const char* name;
  int init_ok, load_ok, error;
  Lines lines;
  const char* calls;
  const char* notice;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class MusalibFailure : public Musalib, public ::testing::WithParamInterface<FailureCase> {};

// The two failure lines, then ours: the program's lines about the module (only where the
// module failed), and the key that goes on.
TEST_P(MusalibFailure, WritesItsLinesClosesWaitsForOneKeyAndStaysHarmless) {
  const FailureCase& c = GetParam();
  Fake fake;
  fake.set(c.init_ok, c.load_ok, c.error, 0.5f, 1, 1);
  ASSERT_TRUE(musalib::load_sound_library(FAKE_LIBRARY));
  musalib::set_song_failure_lines({"Looked here", "and there"});
  screen.keys = 2;
  musalib::INITMUSIC("song.xm");
  musalib::set_song_failure_lines({});
  EXPECT_EQ(screen.lines, c.lines);
  EXPECT_STREQ(musalib::silent_output_notice(), c.notice);
  EXPECT_EQ(screen.key_waits, 1);
  EXPECT_EQ(screen.keys, 1);  // one key consumed, the next one left for the program
  EXPECT_EQ(musalib::MDL, nullptr);
  EXPECT_STREQ(fake.calls(), c.calls);

  // The program goes on as after a success.
  fake.clear();
  musalib::STARTMUSIC();
  EXPECT_EQ(musalib::SYNCORDER(), -1);
  EXPECT_EQ(musalib::SYNCROW(), -1);
  musalib::ENDMUSIC();
  EXPECT_STREQ(fake.calls(), "Play null;Free null;Close;");
  EXPECT_EQ(screen.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MusalibFailure,
    ::testing::Values(
        FailureCase{"init",
                    0,
                    1,
                    1,
                    {"Error: Failed Initializing...", "fake: init refused",
                     "Press a key to go on without music."},
                    "Lockstep 0;Init 44100 32 0;GetError;Close;",
                    "No music: the sound system could not be started (fake: init refused)."},
        FailureCase{"load",
                    1,
                    0,
                    2,
                    {"Error: Failed Song Loading...", "fake: no such song", "Looked here",
                     "and there", "Press a key to go on without music."},
                    "Lockstep 0;Init 44100 32 0;Load song.xm;GetError;Close;",
                    "No music: the module song.xm could not be loaded (fake: no such song)."},
        FailureCase{"unknown code",
                    1,
                    0,
                    99,
                    {"Error: Failed Song Loading...", "Unknown sound error 99", "Looked here",
                     "and there", "Press a key to go on without music."},
                    "Lockstep 0;Init 44100 32 0;Load song.xm;GetError;Close;",
                    "No music: the module song.xm could not be loaded (Unknown sound error 99)."}),
    [](const ::testing::TestParamInfo<FailureCase>& p) {
      std::string n = p.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST_F(Musalib, MissingLibraryTakesTheStartUpFailurePathWithoutCallingIt) {
  struct Case {
    const char* file;
    const char* says;
  };
  void* norow = dlopen(FAKE_LIBRARY_NOROW, RTLD_NOW | RTLD_LOCAL);
  auto norow_calls = reinterpret_cast<const char* (*)()>(dlsym(norow, "fake_calls"));
  for (const Case& c : {Case{"/nonexistent/libsoundsys.so", "/nonexistent/libsoundsys.so"},
                        Case{FAKE_LIBRARY_NOROW, "FMUSIC_GetRow"}}) {
    SCOPED_TRACE(c.file);
    screen.lines.clear();
    screen.keys = 1;
    screen.key_waits = 0;
    EXPECT_FALSE(musalib::load_sound_library(c.file));
    musalib::INITMUSIC("song.xm");
    ASSERT_EQ(screen.lines.size(), 3u);
    EXPECT_EQ(screen.lines[0], "Error: Failed Initializing...");
    EXPECT_NE(screen.lines[1].find(c.says), std::string::npos) << screen.lines[1];
    EXPECT_EQ(screen.lines[2], "Press a key to go on without music.");
    EXPECT_EQ(std::string(musalib::silent_output_notice()).rfind("No music: the sound library", 0),
              0u)
        << musalib::silent_output_notice();
    EXPECT_EQ(screen.key_waits, 1);
    EXPECT_EQ(screen.keys, 0);
    musalib::STARTMUSIC();
    EXPECT_EQ(musalib::SYNCORDER(), -1);
    EXPECT_EQ(musalib::SYNCROW(), -1);
    EXPECT_EQ(musalib::BOPBAR(2), 0);
    musalib::ENDMUSIC();
  }
  EXPECT_STREQ(norow_calls(), "");
  dlclose(norow);
}

TEST_F(Musalib, BopbarRoundsHalvesToEven) {
  struct Case {
    float level;
    int32_t bar;
  };
  const Case cases[] = {{0.0f, 0},       {0.03125f, 0}, {0.09375f, 2},   {0.15625f, 2},
                        {0.21875f, 4},   {0.5f, 8},     {0.90625f, 14},  {0.96875f, 16},
                        {0.992188f, 16}, {1.0f, 16},    {0.0390625f, 1}, {0.0234375f, 0}};
  Fake fake;
  ASSERT_TRUE(musalib::load_sound_library(FAKE_LIBRARY));
  for (const Case& c : cases) {
    fake.set(1, 1, 0, c.level, 0, 0);
    EXPECT_EQ(musalib::BOPBAR(3), c.bar) << c.level;
  }
  fake.clear();
  musalib::BOPBAR(-5);
  EXPECT_STREQ(fake.calls(), "VU -5;");  // the channel passes unchanged
}

TEST_F(Musalib, PollHookRunsAtEveryPositionQuery) {
  static int polls;
  polls = 0;
  musalib::poll_hook = [] { ++polls; };
  musalib::SYNCORDER();
  musalib::SYNCROW();
  musalib::BOPBAR(2);
  EXPECT_EQ(polls, 2);
}

TEST_F(Musalib, DefaultLookupFindsTheSoundLibrary) {
  ASSERT_TRUE(musalib::load_sound_library());
  musalib::set_lockstep(true);
  testmodules::Plan plan;
  musalib::INITMUSIC(testmodules::save(plan, "default.xm").c_str());
  EXPECT_TRUE(screen.lines.empty()) << screen.lines[0];
  EXPECT_NE(musalib::MDL, nullptr);
}

// The real library in lockstep: what the capture of the presentation does.
TEST_F(Musalib, LockstepPositionsAndLevelsFollowTheFramesRendered) {
  testmodules::Plan plan;
  plan.channels = 4;
  plan.patterns = {{.rows = 16}, {.rows = 32, .break_row = 20, .break_to = 4}};
  plan.orders = {0, 1, 1};
  plan.restart = 1;
  plan.voices = {{.channel = 2}, {.channel = 3, .volume = 32, .every = 2}};
  const std::string path = testmodules::save(plan, "capture.xm");

  ASSERT_TRUE(musalib::load_sound_library(SOUND_LIBRARY));
  musalib::set_lockstep(true);
  musalib::INITMUSIC(path.c_str());
  ASSERT_TRUE(screen.lines.empty()) << screen.lines[1];
  EXPECT_STREQ(musalib::silent_output_notice(), "");
  musalib::STARTMUSIC();

  // One virtual millisecond at a time, counted as floor(ms x 44100 / 1000) frames in all.
  int64_t rendered = 0;
  std::vector<int16_t> pcm(2 * 64);
  int loudest2 = 0, loudest3 = 0, loudest1 = 0;
  for (int64_t ms = 1; ms <= 20000; ++ms) {
    const int64_t want = ms * 44100 / 1000;
    ASSERT_EQ(musalib::advance_music(want - rendered, pcm.data()), size_t(want - rendered));
    rendered = want;
    const testmodules::Step at = testmodules::position_at(plan, rendered - 1);
    ASSERT_EQ(musalib::SYNCORDER(), at.order) << ms << " ms";
    ASSERT_EQ(musalib::SYNCROW(), at.row) << ms << " ms";
    loudest1 = std::max(loudest1, musalib::BOPBAR(1));
    loudest2 = std::max(loudest2, musalib::BOPBAR(2));
    loudest3 = std::max(loudest3, musalib::BOPBAR(3));
  }
  EXPECT_EQ(loudest1, 0);
  EXPECT_EQ(loudest2, 16);
  EXPECT_EQ(loudest3, 8);

  musalib::ENDMUSIC();
  EXPECT_EQ(musalib::SYNCORDER(), -1);
  std::vector<int16_t> after(2 * 100, 7);
  EXPECT_EQ(musalib::advance_music(100, after.data()), 100u);
  EXPECT_EQ(after, std::vector<int16_t>(200, 0));
}

TEST_F(Musalib, SongThatCannotBeLoadedGivesTheLibrarysText) {
  ASSERT_TRUE(musalib::load_sound_library(SOUND_LIBRARY));
  musalib::set_lockstep(true);
  musalib::INITMUSIC(testmodules::temp_path("not-there.xm").c_str());
  EXPECT_EQ(screen.lines, (Lines{"Error: Failed Song Loading...", "File not found",
                                 "Press a key to go on without music."}));
  EXPECT_EQ(screen.key_waits, 1);
}

}  // namespace
