// The library on a real sound server: a private PulseAudio with a null sink. It is the
// output chosen when a server answers, the latency it reports follows the client latency
// the stream gets (PULSE_LATENCY_MSEC, read by libpulse), and a server that dies while
// playing leaves the song moving on the silent clock, with a prompt close. The same for
// the ALSA default device, when libpulse finds no server.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "private_pulse.h"
#include "soundlib/soundsys.h"
#include "testmodules.h"

namespace {

using steady = std::chrono::steady_clock;

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server.start(why)) {
      if (testpulse::may_skip()) GTEST_SKIP() << "no private PulseAudio: " << why;
      FAIL() << "no private PulseAudio: " << why;
    }
    // Something records the sink's monitor, as in the program's tests: without a client
    // that asks for a short latency, the null sink consumes its input in 2-s blocks.
    ASSERT_TRUE(recorder.start(server, why)) << why;
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    if (const char* h = std::getenv("HOME")) home = h;
    testmodules::Plan plan;
    plan.patterns = {{.rows = 64}};
    plan.orders = {0};
    plan.voices = {{.channel = 0}};
    module = testmodules::save(plan, "pulse-" + std::to_string(::getpid()) + ".xm");
  }
  void TearDown() override {
    FSOUND_Close();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_LATENCY_MSEC");
    setenv("HOME", home.c_str(), 1);
    recorder.stop();
    server.stop();
  }

  // Plays the module; true once the position has moved on.
  bool plays(soundsys_song*& song) {
    if (FSOUND_Init(44100, 32, 0) != 1) return false;
    song = FMUSIC_LoadSong(module.c_str());
    if (song == nullptr || FMUSIC_PlaySong(song) != 1) return false;
    return moves_on(song);
  }
  // The server dies while the song plays: it goes on moving, and the close is prompt.
  void dies_and_moves_on(soundsys_song* song) {
    server.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the queued sound runs out
    EXPECT_TRUE(moves_on(song));
    EXPECT_TRUE(moves_on(song));
    const std::string name = soundsys_output_name();
    const auto t = steady::now();
    FSOUND_Close();
    std::printf("%s: closed in %.1f ms after the server died\n", name.c_str(),
                std::chrono::duration<double, std::milli>(steady::now() - t).count());
    // Said after the end, as a device that never opened is.
    EXPECT_NE(std::string(soundsys_silent_reason()).find("went away"), std::string::npos)
        << soundsys_silent_reason();
  }
  static bool moves_on(soundsys_song* song) {
    const int from = FMUSIC_GetRow(song);
    const auto give_up = steady::now() + std::chrono::seconds(5);
    while (steady::now() < give_up) {
      if (FMUSIC_GetRow(song) != from) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  testpulse::Server server;
  testpulse::Recorder recorder;
  std::string module, home;
};

TEST_F(Pulse, ReportsTheLatencyTheServerGivesTheStream) {
  struct Case {
    const char* latency_env;  // PULSE_LATENCY_MSEC; null: the library's own 100 ms target
    int low_ms, high_ms;
  };
  // The server splits a raised latency between the stream's buffer and the sink, which the
  // monitor's recorder keeps short, and the figure is taken just after a block: it lies
  // below the latency asked for. Whether it is the right one the program's tests hear.
  for (const Case& c : {Case{nullptr, 30, 150}, Case{"200", 100, 260}, Case{"400", 200, 480}}) {
    if (c.latency_env != nullptr) setenv("PULSE_LATENCY_MSEC", c.latency_env, 1);
    soundsys_song* song = nullptr;
    ASSERT_TRUE(plays(song)) << (c.latency_env ? c.latency_env : "default");
    EXPECT_STREQ(soundsys_output_name(), "pulse");
    EXPECT_STREQ(soundsys_silent_reason(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first updates
    const int ms = soundsys_latency_frames() * 1000 / 44100;
    EXPECT_GE(ms, c.low_ms) << (c.latency_env ? c.latency_env : "default");
    EXPECT_LE(ms, c.high_ms) << (c.latency_env ? c.latency_env : "default");
    const auto t = steady::now();
    FSOUND_Close();
    std::printf("latency %d ms; closed in %.1f ms\n", ms,
                std::chrono::duration<double, std::milli>(steady::now() - t).count());
    EXPECT_STREQ(soundsys_silent_reason(), "") << "a close is no loss";
    unsetenv("PULSE_LATENCY_MSEC");
  }
}

// The stream moved to another device while it plays (a tunnel to the same server, which
// buffers more) and back: the latency figure follows each move within a second, and the
// song moves on throughout.
TEST_F(Pulse, FollowsTheLatencyOfTheDeviceItIsMovedTo) {
  const std::string pactl = "pactl -s " + server.server() + " ";
  ASSERT_EQ(std::system((pactl + "load-module module-tunnel-sink sink_name=far sink=out server=" +
                         server.server() + " >/dev/null")
                            .c_str()),
            0);
  soundsys_song* song = nullptr;
  ASSERT_TRUE(plays(song));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = soundsys_latency_frames();
  // Ours is the newest stream: the tunnel's own came first.
  const std::string move =
      pactl + "move-sink-input $(" + pactl + "list short sink-inputs | tail -n 1 | cut -f 1) ";
  auto follows = [&](const char* sink, auto reached) {
    if (std::system((move + sink).c_str()) != 0) return false;
    const auto give_up = steady::now() + std::chrono::seconds(1);
    while (!reached(soundsys_latency_frames()) && steady::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reached(soundsys_latency_frames());
  };
  const int step = 50 * 44100 / 1000;  // 50 ms
  EXPECT_TRUE(follows("far", [&](int l) { return l > before + step; })) << before;
  std::printf("latency %d ms on the null sink, %d ms through the tunnel\n", before * 1000 / 44100,
              soundsys_latency_frames() * 1000 / 44100);
  EXPECT_TRUE(moves_on(song));
  EXPECT_TRUE(follows("out", [&](int l) { return l < before + step / 2; }));
  EXPECT_TRUE(moves_on(song));
}

// Without a server that libpulse reaches, the ALSA default device is next; here it is
// the same server through ALSA's PulseAudio plugin. Its own 100 ms buffer, and the plugin's.
TEST_F(Pulse, TheAlsaDefaultDeviceIsNextAndReportsItsDelay) {
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  setenv("HOME", server.alsa_home().c_str(), 1);
  snd_config_update_free_global();  // read the configuration again, with this HOME
  soundsys_song* song = nullptr;
  ASSERT_TRUE(plays(song));
  EXPECT_STREQ(soundsys_output_name(), "alsa");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int ms = soundsys_latency_frames() * 1000 / 44100;
  EXPECT_GE(ms, 30);
  EXPECT_LE(ms, 200);
  dies_and_moves_on(song);
}

TEST_F(Pulse, ASeverThatDiesLeavesTheSongMovingSilently) {
  soundsys_song* song = nullptr;
  ASSERT_TRUE(plays(song));
  EXPECT_STREQ(soundsys_output_name(), "pulse");
  dies_and_moves_on(song);
}

}  // namespace
