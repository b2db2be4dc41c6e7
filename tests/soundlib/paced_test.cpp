// The outputs on devices that take samples faster than real time: ALSA's null device and
// a file plugin (an .asoundrc in a home of the test's own), directly and through SDL's
// ALSA driver. The song must move at the wall clock's pace (its position never ahead of
// the time played, never wrapping round), the output must not keep a core busy, and the
// file must hold no more than real time's worth of sound.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "song_position.h"
#include "soundlib/soundsys.h"
#include "testmodules.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr int ROW_MS = 40;  // speed 2 at 125 BPM
constexpr int ROWS = 64;

struct device_case {
  const char* name;
  const char* pcm;  // the default device's definition; FILE: the file it writes
  const char* sdl_driver;
  const char* output;  // the output the library should pick
};
void PrintTo(const device_case& c, std::ostream* os) {
  *os << c.name;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Paced : public ::testing::TestWithParam<device_case> {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("soundlib-paced-" + std::to_string(::getpid()));
    fs::create_directories(home);
    std::string pcm = GetParam().pcm;
    if (const size_t at = pcm.find("FILE"); at != std::string::npos)
      pcm.replace(at, 4, (home / "out.raw").string());
    std::ofstream(home / ".asoundrc") << "pcm.!default { " << pcm << " }\n";
    if (const char* h = std::getenv("HOME")) saved_home = h;
    setenv("HOME", home.c_str(), 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);  // no server: ALSA is next
    if (GetParam().sdl_driver) setenv("SDL_AUDIODRIVER", GetParam().sdl_driver, 1);
    snd_config_update_free_global();  // read the configuration again, with this HOME
    testmodules::Plan plan;
    plan.speed = 2;
    plan.tempo = 125;
    plan.patterns.assign(8, testmodules::PatternPlan{ROWS});
    plan.orders = {0, 1, 2, 3, 4, 5, 6, 7};
    plan.voices = {{.channel = 0}};
    module = testmodules::save(plan, "paced-" + std::to_string(::getpid()) + ".xm");
  }
  void TearDown() override {
    FSOUND_Close();
    unsetenv("PULSE_SERVER");
    unsetenv("SDL_AUDIODRIVER");
    setenv("HOME", saved_home.c_str(), 1);
    snd_config_update_free_global();
    fs::remove_all(home);
  }

  fs::path home;
  std::string saved_home, module;
};

TEST_P(Paced, TheSongMovesInRealTimeWithoutABusyCore) {
  ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
  soundsys_song* song = FMUSIC_LoadSong(module.c_str());
  ASSERT_NE(song, nullptr);
  const auto t0 = steady::now();
  const double cpu0 = cpu_seconds();
  ASSERT_EQ(FMUSIC_PlaySong(song), 1);
  EXPECT_STREQ(soundsys_output_name(), GetParam().output);

  // Two seconds, looked at every 50 ms: the song's time never goes back (20 s of song:
  // a runaway comes round it many times a second) nor passes the time played by more
  // than the output's buffers.
  int last_ms = 0;
  while (steady::now() - t0 < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int song_ms = testmodules::song_position(song, ROWS) * ROW_MS;
    const double wall_ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    EXPECT_GE(song_ms, last_ms) << "the song came round: it runs faster than real time";
    EXPECT_LE(song_ms, wall_ms + 600) << "the song runs ahead of the clock";
    last_ms = song_ms;
  }
  EXPECT_GE(last_ms, 400) << "the song hardly moved";
  const double wall = std::chrono::duration<double>(steady::now() - t0).count();
  // A runaway output renders without a pause: a whole core.
  EXPECT_LT(cpu_seconds() - cpu0, 0.3 * wall);
  FSOUND_Close();
  if (fs::exists(home / "out.raw")) {
    // What was written: the time played and the buffers ahead of it, no more.
    EXPECT_LE(double(fs::file_size(home / "out.raw")), (wall + 0.6) * 44100 * 4);
    EXPECT_GT(fs::file_size(home / "out.raw"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Paced,
    ::testing::Values(device_case{"alsa_null", "type null", nullptr, "alsa"},
                      device_case{"alsa_file", "type file slave.pcm null file \"FILE\" format raw",
                                  nullptr, "alsa"},
                      device_case{"sdl_alsa_null", "type null", "alsa", "sdl:alsa"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
