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
//   sdl     SDL2's default driver, fed from a queue of ours by its callback: what is queued
//           is counted from SDL's last take of a buffer; what its driver holds beyond
//           that SDL does not tell (one buffer is assumed).
//   silent  our own real-time clock that drops the sound, a block ahead.
// The ALSA and SDL outputs hand their blocks through a RealTimePace, so that a device that
// takes samples faster than it plays them (ALSA's null device, a file plugin, a broken
// driver) still gets them at the wall clock's pace.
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

// Keeps what a device has taken within what real time allows. Real time runs from an
// origin that moves on when the device falls behind (the start, an underrun), so that
// nothing is made up afterwards. A device that plays what it takes holds at most what it
// says it has queued beyond real time; one that has taken more than that, the device's
// buffer and a period of slack together is ahead of the clock, and the caller sleeps for
// what after() returns. slot_ns() is the real-time moment of the next frame: the earliest
// it can be heard, whatever such a device reports.
class RealTimePace {
 public:
  void start(int rate, int64_t floor_frames, int64_t slack_frames, int64_t now_ns) {
    rate_ = rate;
    floor_ = floor_frames;
    slack_ = slack_frames;
    origin_ = now_ns;
    written_ = 0;
  }
  int64_t slot_ns() const { return origin_ + written_ * 1000000000 / rate_; }
  // n frames taken, with `queued` before the ear as the device says: the nanoseconds to
  // sleep before the next block.
  int64_t after(int64_t n, int64_t queued, int64_t now_ns) {
    written_ += n;
    int64_t ahead = written_ - (now_ns - origin_) * rate_ / 1000000000;
    if (ahead < 0) {
      origin_ = now_ns - written_ * 1000000000 / rate_;
      ahead = 0;
    }
    const int64_t allowed = (queued > floor_ ? queued : floor_) + slack_;
    return ahead > allowed ? (ahead - allowed) * 1000000000 / rate_ : 0;
  }

 private:
  int rate_ = 44100;
  int64_t floor_ = 0, slack_ = 0, origin_ = 0, written_ = 0;
};

// Said by a device that hands over to the silent clock while playing (a static text: why
// the rest of the music is silent), for the note after the end. Cleared by output_open.
void output_went_silent(const char* why);

std::unique_ptr<Device> make_pulse_device();
std::unique_ptr<Device> make_alsa_device();
std::unique_ptr<Device> make_sdl_device(std::string& driver);  // driver: set by open
std::unique_ptr<Device> make_silent_device();

// A thread that renders blocks in real time and drops them: block k (a tenth of a second)
// is heard from first_heard_ns + k blocks on, and is rendered a block before that. Falls
// back to now after a stall of more than a few blocks (a suspended machine). stop() wakes
// it at once.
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

// A device whose render calls a mutex of its own holds back (every output but
// PulseAudio's, whose mainloop lock serves).
class LockedDevice : public Device {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 protected:
  // The silent clock's guard, for a device that hands over to it: the same mutex, so that
  // lock() holds back its render calls too. The mutex itself, not a virtual call of
  // lock(), so that the clock's thread never reads the vtable while a destructor runs.
  SilentClock::Guard guard() {
    return [this](bool on) {
      if (on)
        mutex_.lock();
      else
        mutex_.unlock();
    };
  }

  std::mutex mutex_;  // around each render call
};

}  // namespace soundsys
