// private_pulse: a PulseAudio server of the test's own, and a recording of what it plays.
//
// start() runs Debian's pulseaudio with no configuration of its own (-n): a null sink
// "out" at 44.1 kHz and a native socket in a fresh folder, which nothing else on the
// machine uses; several tests may run one each at the same time. The server is stopped
// (or killed, for the tests of a server that goes away) by its process id, never by name;
// a test process that is itself killed takes its server and recorder with it.
// A client reaches it through PULSE_SERVER=server().
//
// Recorder runs parec on the sink's monitor and timestamps what arrives: the null sink
// plays on the steady clock, so the frame r of the recording was played at
// played_ns(r) = origin + r / rate, where origin is the earliest any chunk could have
// been played (its arrival less the frames up to its end).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testpulse {

// True when the test may skip for want of a tool: outside CI only.
bool may_skip();

class Server {
 public:
  ~Server() { stop(); }
  // False with `why` when pulseaudio cannot be run or does not answer within 10 s.
  bool start(std::string& why);
  void stop();  // SIGTERM, then waits for it
  void kill();  // SIGKILL, then waits for it: the server dies in the middle of things
  std::string server() const { return "unix:" + dir_ + "/native"; }
  // A folder to use as HOME in which ~/.asoundrc makes ALSA's default device this
  // server, through ALSA's PulseAudio plugin: an ALSA device that a test can record.
  std::string alsa_home() const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

class Recorder {
 public:
  ~Recorder() { stop(); }
  bool start(const Server& server, std::string& why);
  void stop();
  // Interleaved stereo 16-bit frames recorded, once stopped.
  const std::vector<int16_t>& samples() const { return samples_; }
  int64_t played_ns(int64_t frame) const { return origin_ns_ + frame * 1000000000 / 44100; }

 private:
  void run(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  std::vector<int16_t> samples_;
  int64_t origin_ns_ = INT64_MAX;
};

int64_t now_ns();

}  // namespace testpulse
