// The real program played into a real sound server (a private PulseAudio with a null
// sink), its sound recorded from the sink's monitor, its screen read from a terminal of
// the test's own (a pty, 80 x 50). A capture of the same module on the virtual clock says
// what should be heard when, and when each scene starts.
//
// What a viewer hears and sees:
//   - the music as the capture has it: every 2-s window of the recording matches the
//     capture's music.wav at one fixed offset (correlation above 0.98), so nothing drops
//     out and nothing drifts;
//   - the scene starts (the first write after a held picture) within one frame (24 ms)
//     of the moment their music is heard, at the server's default latency and with the
//     client's latency raised to 200 and 400 ms;
//   - a server that dies while playing: the program goes on in step, silently, and a key
//     ends it with status 0.
// Each case starts its own server and runs in 15 to 45 s; they run in parallel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_pulse.h"
#include "timed_plan.h"

namespace {

namespace fs = std::filesystem;
constexpr int RATE = 44100;
constexpr int64_t MS = 1000000;
constexpr int64_t FRAME_MS = 24;

std::vector<char> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What the capture says: the music, and the music times of the first writes after a held
// picture, and whether each begins a scene (a sync point) or only a stretch of the
// animation after a picture that did not change.
struct Expected {
  std::vector<float> music;  // mono
  struct Start {
    double ms;  // music ms
    bool scene;
  };
  std::vector<Start> starts;
};

// Only frames that change the screen are written; a write after a held picture is one
// that comes more than 100 ms after the one before it (frame 0, after the start-up pause,
// left out).
Expected capture(const fs::path& dir, const std::string& module, long stop_ms) {
  Expected e;
  const std::string cmd = std::string("'") + MORV_DEMOTEXT + "' --capture '" +
                          (dir / "cap").string() + "' --module '" + module + "' --stop-ms " +
                          std::to_string(stop_ms) + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) return e;
  const std::vector<char> wav = slurp(dir / "cap" / "music.wav");
  for (size_t i = 44; i + 4 <= wav.size(); i += 4) {
    int16_t lr[2];
    std::memcpy(lr, &wav[i], 4);
    e.music.push_back((float(lr[0]) + float(lr[1])) / 2);
  }
  const std::vector<char> tbf = slurp(dir / "cap" / "frames.tbf");
  std::ifstream tl(dir / "cap" / "timeline.tsv");
  std::string line;
  std::getline(tl, line);
  long shown_ms = -1;
  int shown_scene = 0;
  for (size_t f = 0; std::getline(tl, line); ++f) {
    std::istringstream in(line);
    long frame = 0, ms = 0;
    int counters[4], order = 0, row = 0, scene = 0;
    in >> frame >> ms >> counters[0] >> counters[1] >> counters[2] >> counters[3] >> order >> row >>
        scene;
    const bool same = f > 0 && (f + 1) * 8000 <= tbf.size() &&
                      std::memcmp(&tbf[f * 8000], &tbf[(f - 1) * 8000], 8000) == 0;
    if (same) continue;
    if (f > 0 && ms - shown_ms > 100) e.starts.push_back({double(ms), scene != shown_scene});
    shown_ms = ms;
    shown_scene = scene;
  }
  return e;
}

// The real program in a pty, every write timestamped.
class Program {
 public:
  bool start(const fs::path& dir, const std::vector<std::string>& env) {
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::unsetenv("MORV_NO_SOUND");
      ::unsetenv("SDL_AUDIODRIVER");
      ::unsetenv("MORV_SOUND_LATENCY_MS");
      ::unsetenv("PULSE_LATENCY_MSEC");
      ::setenv("TERM", "xterm-256color", 1);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execl(MORV_DEMOTEXT, MORV_DEMOTEXT, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        const std::lock_guard<std::mutex> hold(mutex_);
        writes_.push_back(testpulse::now_ns());
      }
    });
    return true;
  }
  // A key; then the exit status (-1 when it did not end within 10 s, and it is killed).
  // Prints how long it took to end.
  int key_and_wait() {
    const int64_t key = testpulse::now_ns();
    if (::write(master_, "x", 1) != 1) return -2;
    int status = 0;
    for (int i = 0; i < 10000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::printf("ended %.1f ms after the key\n", double(testpulse::now_ns() - key) / MS);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(1000);
    }
    return -1;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (reader_.joinable()) reader_.join();
  }
  // Times of the first write after each pause of more than 100 ms, from frame 0 on (the
  // first write after the 3-s start-up pause), frame 0 itself left out.
  std::vector<int64_t> starts() {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<int64_t> out;
    bool opened = false;
    for (size_t i = 1; i < writes_.size(); ++i) {
      const int64_t gap = writes_[i] - writes_[i - 1];
      if (!opened) {
        opened = gap > 2500 * MS;
        continue;
      }
      if (gap > 100 * MS) out.push_back(writes_[i]);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<int64_t> writes_;
};

// Normalised correlation of rec[at + i] with music[from + i], i < n.
double correlation(const std::vector<float>& rec, int64_t at, const std::vector<float>& music,
                   int64_t from, int64_t n) {
  double xy = 0, xx = 0, yy = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = rec[at + i], y = music[from + i];
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

int64_t first_sound(const std::vector<float>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (std::fabs(v[i]) > 2000) return int64_t(i);
  return -1;
}

// Where the music starts in the recording: the first sound of each, then the best match
// within 25 ms of that over one second.
int64_t music_offset(const std::vector<float>& rec, const std::vector<float>& music) {
  const int64_t r = first_sound(rec), m = first_sound(music);
  if (r < 0 || m < 0) return -1;
  const int64_t n = std::min<int64_t>(RATE, int64_t(music.size()) - m);
  int64_t best = -1;
  double best_c = -2;
  for (int64_t lag = r - m - 1100; lag <= r - m + 1100; ++lag) {
    if (lag + m < 0 || lag + m + n > int64_t(rec.size())) continue;
    const double c = correlation(rec, lag + m, music, m, n);
    if (c > best_c) best_c = c, best = lag;
  }
  return best;
}

std::vector<float> mono(const std::vector<int16_t>& stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = (float(stereo[2 * i]) + stereo[2 * i + 1]) / 2;
  return out;
}

class heard : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv-heard-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string why;
    if (!server.start(why)) {
      if (testpulse::may_skip()) GTEST_SKIP() << "no private PulseAudio: " << why;
      FAIL() << "no private PulseAudio: " << why;
    }
  }
  void TearDown() override {
    server.stop();
    fs::remove_all(dir);
  }

  // Plays `module` for play_s seconds after the start-up pause with the client latency
  // `latency_ms` (0: the server's default), records it, and checks the music and the
  // scene starts against a capture.
  void plays_in_step(const std::string& module, int play_s, int latency_ms,
                     std::vector<std::string> env = {}) {
    fs::copy_file(module, dir / "varnolith.xm");
    const Expected want = capture(dir, module, play_s * 1000 + 1000);
    ASSERT_FALSE(want.music.empty());
    testpulse::Recorder rec;
    std::string why;
    ASSERT_TRUE(rec.start(server, why)) << why;
    if (env.empty()) env.push_back("PULSE_SERVER=" + server.server());
    if (latency_ms > 0) env.push_back("PULSE_LATENCY_MSEC=" + std::to_string(latency_ms));
    Program program;
    ASSERT_TRUE(program.start(dir, env));
    std::this_thread::sleep_for(std::chrono::milliseconds(3072 + play_s * 1000));
    EXPECT_EQ(program.key_and_wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rec.stop();

    const std::vector<float> got = mono(rec.samples());
    const int64_t at = music_offset(got, want.music);
    ASSERT_GE(at, 0) << "no music in the recording";
    // Every 2-s window of music, up to a second before the key, at the same offset.
    const int64_t from = first_sound(want.music), window = 2 * RATE;
    const int64_t last =
        std::min<int64_t>(int64_t(want.music.size()), int64_t(got.size()) - at - RATE);
    int windows = 0;
    for (int64_t m = from; m + window <= last; m += window, ++windows)
      EXPECT_GT(correlation(got, at + m, want.music, m, window), 0.98)
          << "music at " << m * 1000 / RATE << " ms";
    EXPECT_GE(windows, (play_s - 3) / 2);

    // Scene starts against the music heard at that moment.
    const std::vector<int64_t> seen = program.starts();
    ASSERT_EQ(seen.size(), want.starts.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      const auto frame = int64_t(want.starts[i].ms * RATE / 1000);
      const double off_ms = double(seen[i] - rec.played_ns(at + frame)) / MS;
      std::printf("%s at music %.0f ms: shown %+.1f ms from its sound\n",
                  want.starts[i].scene ? "scene start" : "animation", want.starts[i].ms, off_ms);
      if (want.starts[i].scene) {
        EXPECT_LE(std::fabs(off_ms), FRAME_MS) << "scene start at music " << want.starts[i].ms;
      }
    }
  }

  fs::path dir;
  testpulse::Server server;
};

std::string timed_module(const fs::path& dir) {
  return testmodules::save(demotest::standard_plan(), (dir.filename().string() + ".xm"));
}

// The server dies 2.5 s into the music, after the first scene start: the program goes on
// silently, its later scene starts keep their distance in music time from the first, and
// a key ends it.
TEST_F(heard, a_server_that_dies_leaves_it_in_step_and_silent) {
  const std::string module = timed_module(dir);
  fs::copy_file(module, dir / "varnolith.xm");
  const Expected want = capture(dir, module, 8000);
  ASSERT_GE(want.starts.size(), 3u);
  Program program;
  ASSERT_TRUE(program.start(dir, {"PULSE_SERVER=" + server.server()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(3072 + 2500));
  server.kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(program.key_and_wait(), 0);
  const std::vector<int64_t> seen = program.starts();
  ASSERT_EQ(seen.size(), want.starts.size());
  for (size_t i = 1; i < seen.size(); ++i) {
    const double off_ms = double(seen[i] - seen[0]) / MS - (want.starts[i].ms - want.starts[0].ms);
    std::printf("scene start at music %.0f ms: %+.1f ms off\n", want.starts[i].ms, off_ms);
    if (want.starts[i].scene) {
      EXPECT_LE(std::fabs(off_ms), FRAME_MS) << "scene start at music " << want.starts[i].ms;
    }
  }
}

TEST_F(heard, the_soundtrack_at_the_default_latency_for_40_s) {
  plays_in_step(MORV_MUSIC, 40, 0);
}

TEST_F(heard, scene_starts_with_the_client_latency_at_200_ms) {
  plays_in_step(timed_module(dir), 14, 200);
}

TEST_F(heard, scene_starts_with_the_client_latency_at_400_ms) {
  plays_in_step(timed_module(dir), 14, 400);
}

// No server for libpulse, so the ALSA default device: the same server, through ALSA's
// PulseAudio plugin.
TEST_F(heard, scene_starts_on_the_alsa_default_device) {
  plays_in_step(timed_module(dir), 14, 0,
                {"PULSE_SERVER=unix:/nonexistent/native", "HOME=" + server.alsa_home()});
}

}  // namespace
