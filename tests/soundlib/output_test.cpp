// The real-time side: the latency bookkeeping (which snapshot is heard now), the snapshot
// ring under a concurrent reader, and the output on SDL's silent driver: it keeps time,
// it is taken when no device opens, and nothing reaches stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "soundlib/snapshots.h"
#include "soundlib/soundsys.h"
#include "testmodules.h"

namespace {

using soundsys::heard_frame;
using soundsys::Snapshot;
using soundsys::SnapshotRing;

TEST(Latency, HeardFrameLiesTheLatencyBehindAndMovesOnInRealTime) {
  constexpr int64_t MS = 1000000;
  struct Case {
    const char* what;
    int64_t call_end, now_ns, latency, buffer, want;
  };
  // A render call that ended at frame 10240 at time 1 s, 2048 frames queued behind it.
  const Case cases[] = {
      {"at the call", 10240, 1000 * MS, 2048, 1024, 8192},
      {"10 ms later", 10240, 1010 * MS, 2048, 1024, 8192 + 441},
      {"a buffer later", 10240, 1000 * MS + 1024LL * 1000000000 / 44100, 2048, 1024, 9215},
      {"the next call is late", 10240, 1500 * MS, 2048, 1024, 8192 + 1024},
      {"clock read before the call", 10240, 999 * MS, 2048, 1024, 8192},
      {"nothing heard yet", 1024, 1000 * MS, 2048, 1024, 0},
      {"no latency", 10240, 1000 * MS, 0, 1024, 10240},
  };
  for (const Case& c : cases)
    EXPECT_EQ(heard_frame(c.call_end, 1000 * MS, c.now_ns, c.latency, c.buffer, 44100), c.want)
        << c.what;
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
  for (int n = 20; n < 1000; ++n) ring.publish(numbered(n));
  ASSERT_TRUE(ring.at_or_before(0, s));
  EXPECT_EQ(s.order, 1000 - SnapshotRing::SLOTS / 2);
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
  plan.patterns = {{.rows = 4}, {.rows = 4}};
  plan.orders = {0, 1};
  plan.tempo = 255;  // short rows: 59 ms
  plan.speed = 6;
  plan.voices = {{.channel = 2}};
  const std::string path = testmodules::save(plan, "realtime.xm");

  StderrCapture err;
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  EXPECT_STREQ(soundsys_silent_reason(), "");  // asked for, not for want of a device
  EXPECT_GT(soundsys_latency_frames(), 0);
  soundsys_song* song = FMUSIC_LoadSong(path.c_str());
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(FMUSIC_PlaySong(song), 1);

  // Wait (for at most 20 s) until the song has looped back to order 0 once; positions
  // never step back in between, and levels stay within 0..1.
  int last = 0;
  bool looped = false;
  float loudest = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!looped && std::chrono::steady_clock::now() < give_up) {
    const int at = FMUSIC_GetOrder(song) * 4 + FMUSIC_GetRow(song);
    if (at < last) {
      EXPECT_EQ(last, 7);  // only the loop goes back, from the song's last row
      EXPECT_EQ(at, 0);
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
  EXPECT_EQ(soundsys_latency_frames(), 4410);
}

}  // namespace
