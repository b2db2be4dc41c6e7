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
//   - the logo, which swells with a channel's level, in step with the heard music: its
//     shape frame by frame agrees best with the capture's within a frame of no offset;
//   - every frame, as the terminal shows it, the capture's frame for the music heard when
//     it came (or one of its neighbours): the effects run on the time of the music heard,
//     not of the screen's opening, at a latency of 200 ms as at none;
//   - a server that dies while playing: the program goes on in step, silently, and a key
//     ends it with status 0.
// Each case starts its own server and runs in 10 to 45 s; they run in parallel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "private_pulse.h"
#include "timed_plan.h"
#include "vterm_judge.h"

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
  std::vector<std::pair<double, std::string>> logo;  // music ms, logo_shape: the star scene
  struct Frame {
    double ms;  // music ms at its write
    int scene;
    std::vector<uint32_t> looks;  // platform::cell_look of every cell
  };
  std::vector<Frame> frames;
};

std::vector<uint32_t> captured_looks(const char* cells) {
  std::vector<uint32_t> looks(platform::CELLS);
  for (int i = 0; i < platform::CELLS; ++i)
    looks[size_t(i)] =
        platform::cell_look(platform::Cell{uint8_t(cells[2 * i]), uint8_t(cells[2 * i + 1])});
  return looks;
}

// The logo's shape: which half cells of its rows (32 to 47) are grey (colours 7 and 8,
// which only the logo draws, over the stars). It is a function of the logo's zoom, the
// level of channel 2, alone.
template <typename HalfColours>
std::string logo_shape(HalfColours halves) {
  std::string shape(2 * 16 * 80, '0');
  for (int row = 32; row < 48; ++row) {
    for (int col = 0; col < 80; ++col) {
      const auto [top, bottom] = halves(row, col);
      shape[2 * ((row - 32) * 80 + col)] = (top == 7 || top == 8) ? '1' : '0';
      shape[2 * ((row - 32) * 80 + col) + 1] = (bottom == 7 || bottom == 8) ? '1' : '0';
    }
  }
  return shape;
}

std::string captured_logo(const char* cells) {
  return logo_shape([cells](int row, int col) {
    const auto ch = uint8_t(cells[2 * (row * 80 + col)]);
    const auto attr = uint8_t(cells[2 * (row * 80 + col) + 1]);
    const int fg = attr & 15, bg = attr >> 4;
    return std::pair<int, int>((ch == 223 || ch == 219) ? fg : bg,
                               (ch == 220 || ch == 219) ? fg : bg);
  });
}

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
    if (scene == 8 && (f + 1) * 8000 <= tbf.size())
      e.logo.emplace_back(double(ms), captured_logo(&tbf[f * 8000]));
    if ((f + 1) * 8000 <= tbf.size())
      e.frames.push_back({double(ms), scene, captured_looks(&tbf[f * 8000])});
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
      ::setenv("MORV_COLORS", "16", 1);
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
        bytes_.emplace_back(buf, size_t(n));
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
  // Everything the program wrote, once it has ended (the reader has met the end).
  std::string text() {
    if (reader_.joinable()) reader_.join();
    std::string s;
    for (const std::string& b : bytes_) s += b;
    return s;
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

  // Every frame as the terminal shows it (16 colours), with the time its first bytes
  // came: a frame ends with the end of its synchronized update.
  struct Shown {
    int64_t ns;
    std::vector<uint32_t> looks;
  };
  std::vector<Shown> screens() {
    const std::lock_guard<std::mutex> hold(mutex_);
    testvt::Emulator vt(80, 50, platform::ColourMode::ansi16);
    static const std::string END = "\x1b[?2026l";
    std::vector<Shown> out;
    std::string tail;
    int64_t begun = -1;
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (begun < 0) begun = writes_[i];
      vt.feed(bytes_[i]);
      const std::string seen = tail + bytes_[i];
      const size_t end = seen.rfind(END);
      const bool ended = end != std::string::npos && end + END.size() > tail.size();
      tail = seen.substr(seen.size() > END.size() ? seen.size() - END.size() : 0);
      if (!ended) continue;
      Shown s{begun, std::vector<uint32_t>(platform::CELLS)};
      for (int r = 0; r < 50; ++r)
        for (int c = 0; c < 80; ++c) s.looks[size_t(r * 80 + c)] = vt.look(c, r);
      out.push_back(std::move(s));
      begun = -1;
    }
    return out;
  }

  // The logo's shape after each frame, on the screen as a terminal shows it (16 colours,
  // so that the indices are the program's own). A frame is a burst of writes; it counts
  // from its first one.
  std::vector<std::pair<int64_t, std::string>> logo_shapes() {
    const std::lock_guard<std::mutex> hold(mutex_);
    VTerm* vt = vterm_new(50, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    auto index = [](const VTermColor& c) {
      return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
    };
    auto halves = [&](int row, int col) {
      VTermScreenCell c;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &c);
      if (c.attrs.reverse) std::swap(c.fg, c.bg);
      const uint32_t ch = c.chars[0];
      return std::pair<int, int>(index(ch == 0x2580 || ch == 0x2588 ? c.fg : c.bg),
                                 index(ch == 0x2584 || ch == 0x2588 ? c.fg : c.bg));
    };
    std::vector<std::pair<int64_t, std::string>> out;
    int64_t burst = 0;
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (i == 0 || writes_[i] - writes_[i - 1] > 3 * MS) burst = writes_[i];
      vterm_input_write(vt, bytes_[i].data(), bytes_[i].size());
      if (i + 1 < bytes_.size() && writes_[i + 1] - writes_[i] <= 3 * MS) continue;
      out.emplace_back(burst, logo_shape(halves));
    }
    vterm_free(vt);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<int64_t> writes_;
  std::vector<std::string> bytes_;  // what each write brought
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
    const Expected want = capture(dir, module, play_s * 1000 - 500);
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

    if (want.logo.size() > 40) logo_follows_the_sound(program, rec, at, want);
    if (frames_checked) frames_follow_the_sound(program, rec, at, want);

    // Scene starts against the music heard at that moment.
    const std::vector<int64_t> seen = program.starts();  // the capture stops a little earlier
    ASSERT_GE(seen.size(), want.starts.size());
    for (size_t i = 0; i < want.starts.size(); ++i) {
      const auto frame = int64_t(want.starts[i].ms * RATE / 1000);
      const double off_ms = double(seen[i] - rec.played_ns(at + frame)) / MS;
      std::printf("%s at music %.0f ms: shown %+.1f ms from its sound\n",
                  want.starts[i].scene ? "scene start" : "animation", want.starts[i].ms, off_ms);
      if (want.starts[i].scene) {
        EXPECT_LE(std::fabs(off_ms), FRAME_MS) << "scene start at music " << want.starts[i].ms;
      }
    }
  }

  // The logo swells with channel 2's level. Its shape, frame by frame as the terminal
  // shows it, is matched against the capture's frame nearest the music heard when the
  // frame came, over offsets of -300..300 ms: the offset where the shapes differ least
  // (in half cells; the stars' edges blend into grey too, so never exactly) must lie
  // within a frame of 0.
  static void logo_follows_the_sound(Program& program, const testpulse::Recorder& rec, int64_t at,
                                     const Expected& want) {
    const double lo = want.logo.front().first + 300, hi = want.logo.back().first - 300;
    std::vector<std::pair<double, std::string>> seen;  // music ms heard, shape
    for (auto& [t, shape] : program.logo_shapes()) {
      const double heard = double(t - rec.played_ns(at)) / MS;
      if (heard >= lo && heard <= hi) seen.emplace_back(heard, std::move(shape));
    }
    ASSERT_GT(seen.size(), 40u);
    auto captured = [&](double ms) -> const std::string& {  // the nearest captured frame's
      auto it = std::lower_bound(want.logo.begin(), want.logo.end(), ms,
                                 [](const auto& p, double m) { return p.first < m; });
      if (it == want.logo.end() ||
          (it != want.logo.begin() && ms - std::prev(it)->first < it->first - ms))
        --it;
      return it->second;
    };
    auto differ = [](const std::string& a, const std::string& b) {
      int n = 0;
      for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
      return n;
    };
    int best = 0;
    double best_diff = 1e9, at_zero = 0;
    for (int lag = -300; lag <= 300; ++lag) {
      double diff = 0;
      for (const auto& [ms, shape] : seen) diff += differ(captured(ms - lag), shape);
      diff /= double(seen.size());
      if (diff < best_diff) best_diff = diff, best = lag;
      if (lag == 0) at_zero = diff;
    }
    std::printf(
        "logo: the frames agree best with the capture %+d ms from the sound "
        "(%.0f half cells apart; %.0f at 0 ms)\n",
        best, best_diff, at_zero);
    EXPECT_LE(std::abs(best), FRAME_MS);
  }

  // Each frame shown, from the first after the start-up frame to a second before the key,
  // against the capture's frame on its screen at the music heard when the frame came
  // (the frame before or after it too: a frame's moment in the music is known to a
  // frame). At least 95 % must be one of them, cell for cell.
  static void frames_follow_the_sound(Program& program, const testpulse::Recorder& rec, int64_t at,
                                      const Expected& want) {
    ASSERT_GT(want.frames.size(), 100u);
    const double last = want.frames.back().ms - 1000;
    std::map<int, std::pair<int, int>> by_scene;  // scene: frames shown, frames unlike
    std::map<int, int> offsets;  // unlike ones: the nearest equal capture frame, in frames
    int shown = 0, alike = 0;
    const auto all = program.screens();
    for (const Program::Shown& s : all) {
      const double heard = double(s.ns - rec.played_ns(at)) / MS;
      if (heard < want.frames[1].ms - FRAME_MS || heard > last) continue;
      auto it = std::upper_bound(want.frames.begin(), want.frames.end(), heard,
                                 [](double ms, const Expected::Frame& f) { return ms < f.ms; });
      const auto k = static_cast<long>(std::distance(want.frames.begin(), it)) - 1;
      auto same = [&](long j) {
        return j >= 0 && j < long(want.frames.size()) && want.frames[size_t(j)].looks == s.looks;
      };
      ++shown;
      auto& scene = by_scene[want.frames[size_t(std::max(0L, k))].scene];
      ++scene.first;
      if (same(k) || same(k - 1) || same(k + 1)) {
        ++alike;
        continue;
      }
      ++scene.second;
      for (long d = 2; d <= 40; ++d) {
        if (same(k + d) || same(k - d)) {
          ++offsets[same(k + d) ? int(d) : -int(d)];
          break;
        }
      }
    }
    std::printf("frames shown like the capture's for the music heard: %d of %d (%.1f %%)\n", alike,
                shown, 100.0 * alike / std::max(1, shown));
    for (const auto& [scene, n] : by_scene)
      std::printf("  scene %d: %d of %d unlike\n", scene, n.second, n.first);
    for (const auto& [d, n] : offsets) std::printf("  unlike, but equal %+d frames on: %d\n", d, n);
    ASSERT_GT(shown, 200);
    EXPECT_GE(alike, shown * 95 / 100);
  }

  fs::path dir;
  testpulse::Server server;
  bool frames_checked = false;
};

// The presentation's module of 40-ms rows, channel 2 (the logo) struck at full volume every
// 4th and every 7th row and channel 3 (the stars) every 8th; with the short patterns of
// the star scene the logo's kicks keep no step there, so that no offset but the right one
// matches its pulses.
testmodules::Plan pulse_plan() {
  std::vector<int> rows(21, 64);
  rows[4] = 22, rows[5] = 19, rows[6] = 23;  // the star scene: kicks out of their 4-row step
  testmodules::Plan p = demotest::timed_plan(rows);
  p.voices = {{2, 64, 4, "C-4"}, {2, 64, 7, "C-4"}, {3, 64, 8, "G-4"}};
  return p;
}

std::string timed_module(const fs::path& dir) {
  return testmodules::save(pulse_plan(), (dir.filename().string() + ".xm"));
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
  // Said after the end, as for a device that never opened.
  EXPECT_NE(program.text().find("The sound stopped while playing (the sound server went away)"),
            std::string::npos);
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

TEST_F(heard, scene_starts_and_frames_with_the_client_latency_at_200_ms) {
  frames_checked = true;
  plays_in_step(timed_module(dir), 24, 200);
}

TEST_F(heard, scene_starts_with_the_client_latency_at_400_ms) {
  plays_in_step(timed_module(dir), 16, 400);
}

// SDL's PulseAudio driver (asked for by SDL_AUDIODRIVER), whose stream's latency SDL does
// not tell: the output counts what it has queued from SDL's last take of a buffer, and
// the one buffer the driver holds at the server's default. (At a client latency of
// 200 ms, which SDL does not tell either, the picture comes early: docs/sound.md.) SDL's
// PulseAudio driver leaves one allocation of libpulse's behind at the end (88 bytes, from
// pa_xmalloc under SDL's own frames), so a sanitizer build's leak check is off for this
// case, as it is for SDL's video in the window tests.
TEST_F(heard, scene_starts_through_sdl_at_the_default_latency) {
  plays_in_step(timed_module(dir), 16, 0,
                {"PULSE_SERVER=" + server.server(), "SDL_AUDIODRIVER=pulseaudio",
                 "ASAN_OPTIONS=detect_leaks=0"});
}

// No server for libpulse, so the ALSA default device: the same server, through ALSA's
// PulseAudio plugin.
TEST_F(heard, scene_starts_on_the_alsa_default_device) {
  plays_in_step(timed_module(dir), 16, 0,
                {"PULSE_SERVER=unix:/nonexistent/native", "HOME=" + server.alsa_home()});
}

}  // namespace
