// The real-time side: the latency bookkeeping (which snapshot is heard now), the snapshot
// ring under a concurrent reader, and the silent output: it keeps time, it is taken when
// no device opens, and nothing reaches stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "song_position.h"
#include "soundlib/snapshots.h"
#include "soundlib/soundsys.h"
#include "testmodules.h"

namespace {

using soundsys::block_heard_ns;
using soundsys::HeardPosition;
using soundsys::Snapshot;
using soundsys::SnapshotRing;

constexpr int64_t MS = 1000000;

TEST(Latency, BlockIsHeardTheLatencyAfterItsEnd) {
  struct Case {
    const char* what;
    int64_t latency, frames, want_ns;
  };
  // A block handed over at 1 s; `latency` frames between its end and the ear.
  const Case cases[] = {
      {"two buffers of 1024", 2048, 1024, 1000 * MS + 1024LL * 1000000000 / 44100},
      {"one buffer: heard as it is consumed", 1024, 1024, 1000 * MS},
      {"no latency: its end is heard now", 0, 441, 990 * MS},
      {"200 ms", 8820, 441, 1190 * MS},
  };
  for (const Case& c : cases)
    EXPECT_EQ(block_heard_ns(1000 * MS, c.latency, c.frames, 44100), c.want_ns) << c.what;
}

// The renderer runs ahead of the ear by the output's latency, which changes twice: it
// grows from 46 ms to 400 ms (a Bluetooth headset) and shrinks to 60 ms. Queried every
// millisecond, the position heard never moves back, is exact (the newest slice whose end
// is heard) while the latency holds, and holds while the sound catches up after it grew.
TEST(Latency, HeardPositionFollowsTheEarThroughLatencyChanges) {
  constexpr int RATE = 44100;
  constexpr int64_t SLICE = 256, BLOCK = 1024;
  struct Phase {
    int64_t until_frame, latency_ms;
  };
  const Phase phases[] = {{5 * RATE, 46}, {10 * RATE, 400}, {15 * RATE, 60}};
  auto latency_at = [&](int64_t frame) {
    for (const Phase& p : phases)
      if (frame < p.until_frame) return p.latency_ms;
    return phases[2].latency_ms;
  };
  // A frame's heard time: its place in the song, plus the latency of the block it is in.
  auto heard_ns = [&](int64_t block_start, int64_t frame) {
    return frame * 1000000000 / RATE + latency_at(block_start) * MS;
  };
  SnapshotRing ring;
  HeardPosition position;
  ring.publish(Snapshot{});  // the start: heard at once
  int64_t rendered = 0, last = 0;
  for (int64_t t = 0; t < 15000 * MS; t += MS) {
    // Blocks are handed over when the ear is their latency away from them.
    while (heard_ns(rendered, rendered) - latency_at(rendered) * MS <= t) {
      for (int64_t f = rendered + SLICE; f <= rendered + BLOCK; f += SLICE) {
        Snapshot s;
        s.frames = f;
        s.heard_ns = heard_ns(rendered, f);
        ring.publish(s);
      }
      rendered += BLOCK;
    }
    Snapshot s;
    ASSERT_TRUE(position.at(ring, t, s));
    ASSERT_GE(s.frames, last) << "moved back at " << t / MS << " ms";
    last = s.frames;
    const int64_t ms = t / MS;
    const bool steady = (ms > 200 && ms < 5000) || (ms > 5000 + 400 && ms < 10000) || ms > 10500;
    if (!steady) continue;
    // The newest slice end heard by now (before the frame the latency last changed at).
    int64_t want = 0;
    for (int64_t f = SLICE; heard_ns(f - 1 - (f - 1) % BLOCK, f) <= t; f += SLICE) want = f;
    ASSERT_EQ(s.frames, want) << "at " << ms << " ms";
  }
}

Snapshot numbered(int64_t n) {
  Snapshot s;
  s.frames = n * 256;
  s.order = static_cast<int32_t>(n);
  s.row = static_cast<int32_t>(3 * n);
  for (int c = 0; c < SOUNDSYS_MAX_CHANNELS; ++c) s.level[c] = static_cast<float>(n + c);
  return s;
}

TEST(Snapshots, PicksTheNewestAtOrBeforeAFrame) {
  SnapshotRing ring;
  Snapshot s;
  EXPECT_FALSE(ring.newest(s));
  EXPECT_FALSE(ring.at_or_before(0, s));
  for (int n = 0; n < 20; ++n) ring.publish(numbered(n));
  struct Case {
    int64_t at;
    int order;
  };
  for (const Case& c : {Case{0, 0}, Case{255, 0}, Case{256, 1}, Case{1000, 3}, Case{19 * 256, 19},
                        Case{1 << 30, 19}, Case{-5, 0}}) {
    ASSERT_TRUE(ring.at_or_before(c.at, s));
    EXPECT_EQ(s.order, c.order) << c.at;
  }
  ASSERT_TRUE(ring.newest(s));
  EXPECT_EQ(s.order, 19);
  // Far past the ring's size, the oldest kept one answers for anything older.
  constexpr int PUBLISHED = SnapshotRing::SLOTS + 1000;
  for (int n = 20; n < PUBLISHED; ++n) ring.publish(numbered(n));
  ASSERT_TRUE(ring.at_or_before(0, s));
  EXPECT_EQ(s.order, PUBLISHED - SnapshotRing::SLOTS / 2);
  // By time: the newest heard by then, the oldest kept when none is.
  ring.reset();
  for (int n = 0; n < 20; ++n) {
    Snapshot t = numbered(n);
    t.heard_ns = 1000 + 10 * n;
    ring.publish(t);
  }
  for (const Case& c : {Case{1000, 0}, Case{1009, 0}, Case{1010, 1}, Case{5000, 19}, Case{0, 0}}) {
    ASSERT_TRUE(ring.heard_by(c.at, s));
    EXPECT_EQ(s.order, c.order) << c.at;
  }
  ring.reset();
  EXPECT_FALSE(ring.newest(s));
}

TEST(Snapshots, ReaderNeverSeesAHalfWrittenSnapshot) {
  SnapshotRing ring;
  ring.publish(numbered(0));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 1; n < 100000; ++n) ring.publish(numbered(n));
    done = true;
  });
  int64_t reads = 0, torn = 0, last = 0;
  while (!done || reads < 1000) {
    Snapshot s;
    const bool got = (reads & 1) ? ring.newest(s) : ring.at_or_before(last * 256 + 300, s);
    ASSERT_TRUE(got);
    bool ok = s.row == 3 * s.order && s.frames == int64_t{s.order} * 256;
    for (int c = 0; c < SOUNDSYS_MAX_CHANNELS; ++c) ok = ok && s.level[c] == float(s.order + c);
    torn += !ok;
    if (reads & 1) last = s.order;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(testmodules::temp_path("stderr.txt")) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    std::string text;
    for (int ch; f != nullptr && (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
    if (f != nullptr) std::fclose(f);
    return text;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

class RealTime : public ::testing::Test {
 protected:
  // Lockstep: the position (order * rows + row) after every song millisecond up to
  // last_ms, from 0; empty where the song does not play.
  static std::vector<int> lockstep_positions(const std::string& path, int64_t last_ms, int rows) {
    soundsys_set_lockstep(1);
    std::vector<int> at_ms;
    soundsys_song* song = nullptr;
    if (FSOUND_Init(44100, 32, 0) == 1 && (song = FMUSIC_LoadSong(path.c_str())) != nullptr &&
        FMUSIC_PlaySong(song) == 1) {
      at_ms.push_back(0);
      for (int64_t ms = 1, done = 0; ms <= last_ms; ++ms) {
        const int64_t to = ms * 44100 / 1000;
        soundsys_render(nullptr, size_t(to - done));
        done = to;
        at_ms.push_back(FMUSIC_GetOrder(song) * rows + FMUSIC_GetRow(song));
      }
    }
    FSOUND_Close();
    soundsys_set_lockstep(0);
    return at_ms;
  }

  void TearDown() override {
    FSOUND_Close();
    unsetenv("MORV_NO_SOUND");
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("MORV_SOUND_LATENCY_MS");
  }
};

TEST_F(RealTime, SilentOutputKeepsTheSongMovingWithoutAWord) {
  setenv("MORV_NO_SOUND", "1", 1);
  testmodules::Plan plan;
  constexpr int ROWS = 8;
  plan.patterns = {{.rows = ROWS}, {.rows = ROWS}};
  plan.orders = {0, 1};
  plan.tempo = 255;  // short rows: 59 ms
  plan.speed = 6;
  plan.voices = {{.channel = 2}};
  const std::string path = testmodules::save(plan, "realtime.xm");

  StderrCapture err;
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  EXPECT_STREQ(soundsys_silent_reason(), "");  // asked for, not for want of a device
  EXPECT_STREQ(soundsys_output_name(), "silent");
  soundsys_song* song = FMUSIC_LoadSong(path.c_str());
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(FMUSIC_PlaySong(song), 1);

  // Wait (for at most 20 s) until the song has looped back to order 0 once; positions
  // never step back in between, and levels stay within 0..1. Only the loop goes back,
  // from the song's last pattern to the start of its first; a loaded machine may hold
  // this thread off for a row or more, so the loop need not be seen row for row.
  int last = 0;
  bool looped = false;
  float loudest = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!looped && std::chrono::steady_clock::now() < give_up) {
    const int at = testmodules::song_position(song, ROWS);
    if (at < last) {
      EXPECT_GE(last, ROWS) << "from row " << last;
      EXPECT_LT(at, ROWS / 2) << "to row " << at;
      looped = true;
    }
    last = at;
    const float vu = FSOUND_GetCurrentVU(2);
    ASSERT_GE(vu, 0.0f);
    ASSERT_LE(vu, 1.0f);
    loudest = std::max(loudest, vu);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(looped);
  EXPECT_GT(loudest, 0.9f);
  EXPECT_EQ(FMUSIC_FreeSong(song), 1);  // while the audio thread runs
  EXPECT_EQ(FSOUND_GetCurrentVU(2), 0.0f);
  FSOUND_Close();
  EXPECT_EQ(err.restore(), "");
}

// While a device plays, the answers step on the song's whole milliseconds counted from the
// heard origin: at steady millisecond t they are lockstep's after song millisecond
// t - origin, and the change they announce comes on the millisecond the position changes.
// The origin follows the output: on a busy machine its thread wakes late and the origin
// moves a few milliseconds to and fro. A sample is taken at one origin and in one
// millisecond, or not at all; and after the origin moved later the answers hold at the
// latest millisecond already answered (they never move back) until the song catches up.
TEST_F(RealTime, AnswersStepOnTheSongsMillisecondsFromTheHeardOrigin) {
  testmodules::Plan plan;
  plan.patterns = {{.rows = 8}, {.rows = 8}};
  plan.orders = {0, 1};
  plan.tempo = 255;  // rows of 2594.1 frames, 58.8 ms: their edges fall inside milliseconds
  plan.speed = 6;
  const std::string path = testmodules::save(plan, "milliseconds.xm");
  setenv("MORV_NO_SOUND", "1", 1);
  // The silent output renders each 100-ms block a block before it is heard, and a fixed
  // latency of 250 ms has the last frame of each heard 250 ms after it is handed over:
  // either way the next row (59 ms) is rendered before it is heard, so each change is
  // announced on its millisecond.
  for (const char* latency : {"", "250"}) {
    SCOPED_TRACE(latency[0] != '\0' ? "a fixed latency" : "the silent output's own");
    setenv("MORV_SOUND_LATENCY_MS", latency, 1);
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
    soundsys_song* song = FMUSIC_LoadSong(path.c_str());
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(soundsys_heard_origin_ms(), -1);
    ASSERT_EQ(FMUSIC_PlaySong(song), 1);
    struct Seen {
      int64_t ms, change_ms;
      int at;
      int64_t answered;  // no earlier query answered for a later song millisecond
      bool exact;        // and one answered for that one
    };
    std::vector<Seen> seen;
    int64_t answered = 0;
    bool exact = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < until) {
      const int64_t origin = soundsys_heard_origin_ms(), t = soundsys_now_ms();
      const int at = FMUSIC_GetOrder(song) * 8 + FMUSIC_GetRow(song);
      const int64_t change = soundsys_position_change_ms();
      const int64_t origin_after = soundsys_heard_origin_ms(), t_after = soundsys_now_ms();
      if (origin < 0) continue;
      if (origin_after == origin && t_after == t) {
        if (t - origin > 0) seen.push_back({t - origin, change - origin, at, answered, exact});
        if (t - origin >= answered) exact = true;
        answered = std::max(answered, t - origin);
      } else if (const int64_t latest = t_after - std::min(origin, origin_after);
                 latest > answered) {
        // These queries answered for a song millisecond up to `latest`, which one is unknown.
        answered = latest;
        exact = false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    FSOUND_Close();
    ASSERT_GT(seen.size(), 200u);

    // Lockstep: the position after every song millisecond, up to the last seen.
    const std::vector<int> at_ms = lockstep_positions(path, seen.back().change_ms + 1, 8);
    ASSERT_FALSE(at_ms.empty());
    int changes = 0;
    for (const Seen& s : seen) {
      if (s.ms >= s.answered) {
        ASSERT_EQ(s.at, at_ms[size_t(s.ms)]) << "song ms " << s.ms;
      } else if (s.exact) {
        ASSERT_EQ(s.at, at_ms[size_t(s.answered)])
            << "song ms " << s.ms << ", held at " << s.answered;
      }
      ASSERT_GT(s.change_ms, s.ms);
      EXPECT_EQ(at_ms[size_t(s.change_ms) - 1], s.at) << "song ms " << s.ms;
      EXPECT_NE(at_ms[size_t(s.change_ms)], s.at) << "song ms " << s.ms;
      changes += s.change_ms == s.ms + 1;
    }
    EXPECT_GT(changes, 5);  // the polls caught the last millisecond before a change
  }
}

// Rows of 620 ms, far longer than the silent output renders ahead (a block of 100 ms a
// block before it is heard): while the next row is not rendered, the change announced is
// the earliest the playing row can end by its speed and tempo, so a scene waiting for the
// music sleeps to the row's end instead of to the end of what is rendered. It is never
// after the position changes, and only a few milliseconds before.
TEST_F(RealTime, AnnouncesTheEarliestEndOfARowNotYetRendered) {
  testmodules::Plan plan;
  plan.patterns = {{.rows = 2}, {.rows = 2}};
  plan.orders = {0, 1};
  plan.speed = 31;  // 31 ticks of 882 frames
  const std::string path = testmodules::save(plan, "long_rows.xm");
  setenv("MORV_NO_SOUND", "1", 1);
  setenv("MORV_SOUND_LATENCY_MS", "", 1);
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  soundsys_song* song = FMUSIC_LoadSong(path.c_str());
  ASSERT_EQ(FMUSIC_PlaySong(song), 1);
  struct Seen {
    int64_t ms, change_ms;
    int at;
  };
  std::vector<Seen> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    const int64_t origin = soundsys_heard_origin_ms(), t = soundsys_now_ms();
    const int at = FMUSIC_GetOrder(song) * 2 + FMUSIC_GetRow(song);
    const int64_t change = soundsys_position_change_ms();
    // One origin and one millisecond around the three queries, or the sample is not kept.
    if (origin >= 0 && soundsys_heard_origin_ms() == origin && soundsys_now_ms() == t &&
        t - origin > 0)
      seen.push_back({t - origin, change - origin, at});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FSOUND_Close();
  ASSERT_GT(seen.size(), 200u);

  const std::vector<int> at_ms = lockstep_positions(path, 4000, 2);
  ASSERT_FALSE(at_ms.empty());
  int far = 0;
  for (const Seen& s : seen) {
    if (s.ms >= int64_t(at_ms.size()) || at_ms[size_t(s.ms)] != s.at) continue;  // held back
    int64_t changes = s.ms + 1;
    while (changes < int64_t(at_ms.size()) && at_ms[size_t(changes)] == s.at) ++changes;
    ASSERT_LT(changes, int64_t(at_ms.size()));
    EXPECT_LE(s.change_ms, changes) << "song ms " << s.ms;
    EXPECT_GE(s.change_ms, changes - 4) << "song ms " << s.ms;
    far += changes - s.ms > 300;  // beyond what the output had rendered
  }
  EXPECT_GT(far, 50);
}

TEST_F(RealTime, NoDeviceFallsBackToSilenceAndSaysWhy) {
  setenv("SDL_AUDIODRIVER", "morv-no-such-driver", 1);
  StderrCapture err;
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  EXPECT_STRNE(soundsys_silent_reason(), "");
  FSOUND_Close();
  EXPECT_STRNE(soundsys_silent_reason(), "");  // kept for the note after the screen closes
  EXPECT_EQ(err.restore(), "");
}

TEST_F(RealTime, LatencyEstimateCanBeSet) {
  setenv("MORV_NO_SOUND", "1", 1);
  setenv("MORV_SOUND_LATENCY_MS", "100", 1);
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (soundsys_latency_frames() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(soundsys_latency_frames(), 4410);
}

}  // namespace
