// The sound library in lockstep mode: the order and row progression through breaks,
// jumps and the loop to the restart position, levels of loud and silent channels, and
// that the result depends only on the number of frames rendered.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "soundlib/soundsys.h"
#include "testmodules.h"

namespace {

using testmodules::Plan;

class Lockstep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(soundsys_set_lockstep(1), 1);
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  }
  void TearDown() override {
    FSOUND_Close();
    soundsys_set_lockstep(0);
  }
  soundsys_song* load(const Plan& plan, const char* name) {
    soundsys_song* s = FMUSIC_LoadSong(testmodules::save(plan, name).c_str());
    EXPECT_NE(s, nullptr) << FMOD_ErrorString[FSOUND_GetError()];
    return s;
  }
};

// Three patterns: a plain one, one broken off early into row 5 of the next order, one
// that jumps back; the song restarts at order 1.
Plan winding_plan() {
  Plan p;
  p.channels = 4;
  p.speed = 3;
  p.tempo = 150;
  p.restart = 1;
  p.patterns = {{.rows = 8},
                {.rows = 16, .break_row = 9, .break_to = 5},
                {.rows = 12, .jump_row = 7, .jump_to = 4}};
  p.orders = {0, 1, 0, 2, 1};
  p.voices = {{.channel = 2}};
  return p;
}

TEST_F(Lockstep, PositionFollowsTheTimelineThroughBreaksJumpsAndTheLoop) {
  const Plan plan = winding_plan();
  soundsys_song* song = load(plan, "winding.xm");
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(FMUSIC_GetOrder(song), 0);  // loaded, not yet playing
  ASSERT_EQ(FMUSIC_PlaySong(song), 1);
  EXPECT_EQ(FMUSIC_GetOrder(song), 0);
  EXPECT_EQ(FMUSIC_GetRow(song), 0);

  // Three times round the song, in steps that fall on and off row boundaries.
  const int64_t row = testmodules::row_frames(plan);
  const auto steps = testmodules::timeline(plan, 400 * row);
  int laps = 0;  // arrivals at the restart order from the end of the song
  for (size_t i = 1; i < steps.size(); ++i)
    laps += steps[i].order == plan.restart && steps[i - 1].order == 4;
  ASSERT_GE(laps, 3);

  const size_t r = static_cast<size_t>(row);
  const size_t chunks[] = {1, r - 1, 2, r, 7 * r + 13, 256, 1000};
  int64_t total = 0;
  for (int i = 0; total < 400 * row; ++i) {
    const size_t n = chunks[i % std::size(chunks)];
    ASSERT_EQ(soundsys_render(nullptr, n), n);
    total += n;
    const testmodules::Step want = testmodules::position_at(plan, total - 1);
    ASSERT_EQ(FMUSIC_GetOrder(song), want.order) << "after " << total << " frames";
    ASSERT_EQ(FMUSIC_GetRow(song), want.row) << "after " << total << " frames";
  }
}

TEST_F(Lockstep, PositionAndLevelsArePureFunctionsOfTheFramesRendered) {
  Plan plan = winding_plan();
  plan.voices = {{.channel = 0, .volume = 40, .every = 3},
                 {.channel = 3, .every = 5, .note = "A-5"}};
  const std::string path = testmodules::save(plan, "pure.xm");
  const size_t total = 3 * 44100 + 17;

  auto run = [&](const std::vector<size_t>& sizes, std::vector<int>& at_end) {
    soundsys_song* song = FMUSIC_LoadSong(path.c_str());
    EXPECT_NE(song, nullptr);
    FMUSIC_PlaySong(song);
    std::vector<int16_t> pcm(2 * total);
    size_t done = 0;
    for (size_t i = 0; done < total; ++i) {
      const size_t n = std::min(sizes[i % sizes.size()], total - done);
      soundsys_render(pcm.data() + 2 * done, n);
      done += n;
    }
    at_end = {FMUSIC_GetOrder(song), FMUSIC_GetRow(song)};
    for (int c = 0; c < 4; ++c) at_end.push_back(static_cast<int>(FSOUND_GetCurrentVU(c) * 128));
    FMUSIC_FreeSong(song);
    return pcm;
  };
  std::mt19937 rng(7);
  std::vector<size_t> random_sizes;
  for (int i = 0; i < 64; ++i) random_sizes.push_back(1 + rng() % 3000);

  std::vector<int> end_a, end_b;
  const auto a = run({total}, end_a);
  const auto b = run(random_sizes, end_b);
  // The same calls give the same bytes. Other call sizes move libopenmpt's volume ramps
  // by a rounding step: a few samples differ by one unit.
  EXPECT_EQ(run(random_sizes, end_b), b);
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  EXPECT_LE(worst, 1);
  EXPECT_EQ(end_a, end_b);
  EXPECT_NE(a, std::vector<int16_t>(a.size(), 0));  // something was heard
}

TEST_F(Lockstep, LoudChannelReachesFullScaleAndSilentOnesStayAtZero) {
  Plan plan;
  plan.channels = 6;
  plan.voices = {{.channel = 2, .volume = 64}, {.channel = 3, .volume = 32}};
  soundsys_song* song = load(plan, "levels.xm");
  ASSERT_NE(song, nullptr);
  FMUSIC_PlaySong(song);

  const int64_t tick = testmodules::tick_frames(plan.tempo);
  float loud_max = 0, half_max = 0;
  for (int t = 0; t < 3 * plan.speed * 8; ++t) {
    soundsys_render(nullptr, tick);
    loud_max = std::max(loud_max, FSOUND_GetCurrentVU(2));
    half_max = std::max(half_max, FSOUND_GetCurrentVU(3));
    for (int c : {-1, 0, 1, 4, 5, 6, 64, 1000}) ASSERT_EQ(FSOUND_GetCurrentVU(c), 0.0f) << c;
    for (int c : {2, 3}) {
      ASSERT_GE(FSOUND_GetCurrentVU(c), 0.0f);
      ASSERT_LE(FSOUND_GetCurrentVU(c), 1.0f);
    }
  }
  EXPECT_GE(loud_max, 0.98f);
  EXPECT_NEAR(half_max, 0.5f, 0.02f);
}

TEST_F(Lockstep, LevelFollowsTheLouderSideOfAPannedNote) {
  Plan plan;
  plan.channels = 2;
  plan.voices = {{.channel = 0}, {.channel = 1}};
  xm::Module m = testmodules::build(plan);
  // Channel 0 hard left, channel 1 hard right (panning effect on row 0 of each).
  m.patterns[0].at(0, 0, 2).effect = 8;
  m.patterns[0].at(0, 0, 2).param = 0x00;
  m.patterns[0].at(0, 1, 2).effect = 8;
  m.patterns[0].at(0, 1, 2).param = 0xFF;
  soundsys_song* song = FMUSIC_LoadSong(testmodules::save(m, "panned.xm").c_str());
  ASSERT_NE(song, nullptr);
  FMUSIC_PlaySong(song);
  soundsys_render(nullptr, testmodules::tick_frames(plan.tempo));
  EXPECT_GE(FSOUND_GetCurrentVU(0), 0.98f);
  EXPECT_GE(FSOUND_GetCurrentVU(1), 0.98f);
}

TEST_F(Lockstep, SilenceWhileNothingPlaysAndAfterTheSongIsFreed) {
  std::vector<int16_t> pcm(2 * 1000, 123);
  EXPECT_EQ(soundsys_render(pcm.data(), 1000), 1000u);
  EXPECT_EQ(pcm, std::vector<int16_t>(2000, 0));

  Plan plan;
  plan.voices = {{.channel = 0}};
  soundsys_song* song = load(plan, "free.xm");
  FMUSIC_PlaySong(song);
  soundsys_render(pcm.data(), 1000);
  EXPECT_NE(pcm, std::vector<int16_t>(2000, 0));
  EXPECT_EQ(FMUSIC_FreeSong(song), 1);
  EXPECT_EQ(FMUSIC_GetOrder(song), -1);
  EXPECT_EQ(FSOUND_GetCurrentVU(0), 0.0f);
  soundsys_render(pcm.data(), 1000);
  EXPECT_EQ(pcm, std::vector<int16_t>(2000, 0));
}

TEST_F(Lockstep, PlayingAgainStartsFromTheTop) {
  Plan plan;
  plan.patterns = {{.rows = 4}, {.rows = 4}};
  plan.orders = {0, 1};
  soundsys_song* song = load(plan, "again.xm");
  FMUSIC_PlaySong(song);
  soundsys_render(nullptr, 6 * testmodules::row_frames(plan));
  ASSERT_EQ(FMUSIC_GetOrder(song), 1);
  FMUSIC_PlaySong(song);
  EXPECT_EQ(FMUSIC_GetOrder(song), 0);
  EXPECT_EQ(FMUSIC_GetRow(song), 0);
  soundsys_render(nullptr, testmodules::row_frames(plan) + 1);
  EXPECT_EQ(FMUSIC_GetOrder(song), 0);
  EXPECT_EQ(FMUSIC_GetRow(song), 1);
}

}  // namespace
