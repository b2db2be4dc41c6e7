// output: picks the output and keeps the libraries quiet; see output.h and device.h.
//
// Which output, in this order:
//   1. MORV_NO_SOUND set: the silent one, nothing else is tried.
//   2. SDL_AUDIODRIVER set: SDL with that driver (the user's explicit choice).
//   3. A PulseAudio or PipeWire server (libpulse, never autospawned): measured latency.
//   4. The ALSA default device: measured latency.
//   5. SDL's default driver (whatever else SDL knows): estimated latency.
//   6. The silent output, with the reason of the last failure.
#include "soundlib/output.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/env.h"
#include "soundlib/device.h"

namespace soundsys {

namespace {

std::unique_ptr<Device> device;
RenderFn renderer = nullptr;
int output_rate = 0;
int64_t fixed_latency = -1;  // frames, from MORV_SOUND_LATENCY_MS; -1: measured
std::atomic<int> latency_frames{0};
std::atomic<const char*> lost_reason{""};

// Points stderr at /dev/null for the lifetime of the object.
class MutedStderr {
 public:
  MutedStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~MutedStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  MutedStderr(const MutedStderr&) = delete;
  MutedStderr& operator=(const MutedStderr&) = delete;

 private:
  int saved_ = -1;
};

// Holds every signal but the faults while it lives, so that the threads started meanwhile
// (SDL's audio thread, a sound server's client threads) inherit a mask that keeps the
// process's signals for the program's own thread: a handler there (the terminal's, which
// gives the terminal back) then never runs beside the thread that writes the frames.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
      sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// ALSA reports to stderr through a global handler, also while playing (underruns); SDL's
// ALSA driver uses the same library.
void alsa_say_nothing(const char*, int, const char*, int, const char*, ...) {}

bool set_in_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

int latency_override_ms() {
  return static_cast<int>(
      platform::env_count(std::getenv("MORV_SOUND_LATENCY_MS"), MAX_FIXED_LATENCY_MS));
}

// Between the device and the renderer: applies the fixed latency when one is set, and
// keeps the latency figure of the last block. A fixed latency shorter than the block
// still has the block heard from when it is handed over, not before: what was never
// handed over cannot have been heard, and the positions would stall at each block's end.
void render_block(int16_t* out, size_t frames, int64_t heard_ns) {
  const int64_t now = steady_ns();
  const auto n = static_cast<int64_t>(frames);
  if (fixed_latency >= 0)
    heard_ns = now + std::max<int64_t>(0, fixed_latency - n) * 1000000000 / output_rate;
  const int64_t end_ns = heard_ns + n * 1000000000 / output_rate;
  const int64_t ahead = std::max<int64_t>(0, end_ns - now);
  latency_frames.store(static_cast<int>((ahead * output_rate + 500000000) / 1000000000),
                       std::memory_order_relaxed);
  renderer(out, frames, heard_ns);
}

bool try_device(std::unique_ptr<Device> d, std::string& why) {
  if (!d->open(output_rate, render_block, why)) return false;
  device = std::move(d);
  return true;
}

}  // namespace

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error) {
  info = OutputInfo{};
  renderer = render;
  output_rate = rate;
  latency_frames.store(0, std::memory_order_relaxed);
  lost_reason.store("");
  const int ms = latency_override_ms();
  fixed_latency = ms >= 0 ? static_cast<int64_t>(ms) * rate / 1000 : -1;
  snd_lib_error_set_handler(alsa_say_nothing);
  const MutedStderr muted;
  const SignalsHeld held;

  // Why each output that was tried did not open, in the order tried: the note after the
  // end names them all, not just the last.
  std::string tried, sdl_driver;
  auto attempt = [&](std::unique_ptr<Device> d, const char* label) {
    std::string why;
    if (try_device(std::move(d), why)) return true;
    if (!tried.empty()) tried += "; ";
    tried += label + (why.empty() ? std::string("not available") : why);
    return false;
  };
  bool open = false;
  if (!set_in_env("MORV_NO_SOUND")) {
    if (set_in_env("SDL_AUDIODRIVER")) {
      open = attempt(make_sdl_device(sdl_driver), "SDL: ");
      info.name = "sdl:" + sdl_driver;
    } else if (attempt(make_pulse_device(), "")) {
      open = true;
      info.name = "pulse";
    } else if (attempt(make_alsa_device(), "")) {
      open = true;
      info.name = "alsa";
    } else {
      open = attempt(make_sdl_device(sdl_driver), "SDL: ");
      info.name = "sdl:" + sdl_driver;
    }
    if (!open) info.reason = tried.empty() ? "no audio output" : tried;
  }
  if (!open) {
    info.silent = true;
    info.name = "silent";
    if (!try_device(make_silent_device(), error)) {
      info.reason.clear();
      return false;
    }
  }
  info.rate = output_rate;
  return true;
}

void output_lock() {
  if (device) device->lock();
}

void output_unlock() {
  if (device) device->unlock();
}

void output_close() {
  if (!device) return;
  {
    const MutedStderr muted;
    device->close();
    device.reset();
  }
  snd_lib_error_set_handler(nullptr);
  // ALSA keeps the configuration it read (its global tree) until told to let it go.
  snd_config_update_free_global();
}

int output_latency_frames() {
  return latency_frames.load(std::memory_order_relaxed);
}

void output_went_silent(const char* why) {
  lost_reason.store(why);
}

const char* output_lost_reason() {
  return lost_reason.load();
}

}  // namespace soundsys
