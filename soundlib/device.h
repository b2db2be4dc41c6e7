// device: one kind of audio output behind output.h, and the silent clock they share.
//
// Each Device opens itself or says why not, calls the render function from a thread of
// its own with the time at which the block's first frame will be heard, and stops that
// thread at once when closed (a close never waits for a buffer to drain or a timer to
// expire). lock() keeps the render function from running until unlock().
//
//   pulse   libpulse, threaded mainloop: renders in the stream's write callback and asks
//           the stream's timing (pa_stream_get_latency, interpolated, updated by the
//           server) how long the queued sound takes to play. Falls back to the silent
//           clock when the server goes away while playing.
//   alsa    libasound, the "default" device: renders when the device wants data and asks
//           snd_pcm_delay how much is queued before it. Falls back like pulse.
//   sdl     SDL2's default driver: no latency figure, estimated as two buffers.
//   silent  our own real-time clock that drops the sound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "soundlib/output.h"

namespace soundsys {

class Device {
 public:
  virtual ~Device() = default;
  // Plays at `rate` (resampled by the device's library where it must). False with `why`.
  virtual bool open(int rate, RenderFn render, std::string& why) = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void close() = 0;
};

std::unique_ptr<Device> make_pulse_device();
std::unique_ptr<Device> make_alsa_device();
std::unique_ptr<Device> make_sdl_device(std::string& driver);  // driver: set by open
std::unique_ptr<Device> make_silent_device();

// A thread that renders blocks in real time and drops them: block k is heard from
// first_heard_ns + k blocks on, and is rendered when it is due. Falls back to now after a
// stall of more than a few blocks (a suspended machine). stop() wakes it at once.
class SilentClock {
 public:
  using Guard = std::function<void(bool lock)>;  // taken around each render call
  ~SilentClock() { stop(); }
  void start(RenderFn render, int rate, int64_t first_heard_ns, Guard guard);
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void run(RenderFn render, int rate, int64_t next_ns, Guard guard);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace soundsys
