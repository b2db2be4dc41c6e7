#include "soundlib/output.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace soundsys {

namespace {

constexpr int BUFFER_FRAMES = 1024;  // 23 ms at 44.1 kHz

SDL_AudioDeviceID device = 0;
RenderFn renderer = nullptr;

// --- Keeping the libraries quiet ---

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

void sdl_log_nothing(void*, int, SDL_LogPriority, const char*) {}

// ALSA reports to stderr through a global handler (also while playing: underruns). SDL
// loads libasound itself; the library is loaded here first so that its handler can be
// replaced, and the default put back before the handle is let go.
using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetHandler = int (*)(AlsaHandler);
void alsa_say_nothing(const char*, int, const char*, int, const char*, ...) {}
void* alsa = nullptr;

// Letting go of the handle also frees the configuration ALSA read (its global tree), which
// would otherwise be lost once the library is unmapped.
using AlsaFreeGlobal = int (*)();
void alsa_quiet(bool on) {
  if (on && alsa == nullptr) alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  auto set = reinterpret_cast<AlsaSetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(on ? alsa_say_nothing : nullptr);
  if (!on) {
    auto free_global =
        reinterpret_cast<AlsaFreeGlobal>(::dlsym(alsa, "snd_config_update_free_global"));
    if (free_global != nullptr) free_global();
    ::dlclose(alsa);
    alsa = nullptr;
  }
}

// SDL keeps hints and the state of its subsystems until SDL_Quit: once no subsystem is
// left, everything goes, so that nothing is lost when this library is unloaded.
void sdl_let_go() {
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  renderer(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 4, steady_ns());
}

bool silence_forced() {
  const char* v = std::getenv("MORV_NO_SOUND");
  return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

// Opens the first device of the driver SDL is set to; 0 when it cannot.
SDL_AudioDeviceID open_device(int rate, SDL_AudioSpec& have) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = BUFFER_FRAMES;
  want.callback = audio_callback;
  const SDL_AudioDeviceID dev =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (dev == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return dev;
}

int latency_override_ms() {
  const char* v = std::getenv("MORV_SOUND_LATENCY_MS");
  if (v == nullptr || v[0] == '\0') return -1;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  return (*end == '\0' && ms >= 0 && ms <= 2000) ? static_cast<int>(ms) : -1;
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
  SDL_LogSetOutputFunction(sdl_log_nothing, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Morvelandrix");
  alsa_quiet(true);
  const MutedStderr muted;

  SDL_AudioSpec have{};
  const bool forced = silence_forced();
  if (!forced) {
    device = open_device(rate, have);
    if (device == 0) {
      const char* why = SDL_GetError();
      info.reason = (why != nullptr && why[0] != '\0') ? why : "no audio device";
    }
  }
  if (device == 0) {
    // The dummy driver is never picked by SDL itself: ask for it over any setting.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    device = open_device(rate, have);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (device == 0) {
      error = SDL_GetError();
      info.reason.clear();
      sdl_let_go();
      alsa_quiet(false);
      return false;
    }
    info.silent = true;
  }

  info.rate = have.freq;
  info.buffer = have.samples;
  // SDL tells no latency. Right after a render call its buffer is queued in full, and a
  // real driver holds about as much again; the dummy driver consumes each buffer in one
  // period after the call.
  info.latency = info.silent ? info.buffer : 2 * info.buffer;
  const int ms = latency_override_ms();
  if (ms >= 0) info.latency = static_cast<int>(static_cast<int64_t>(ms) * info.rate / 1000);
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void output_lock() {
  if (device != 0) SDL_LockAudioDevice(device);
}

void output_unlock() {
  if (device != 0) SDL_UnlockAudioDevice(device);
}

void output_close() {
  if (device == 0) return;
  {
    const MutedStderr muted;
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_let_go();
  }
  alsa_quiet(false);
}

}  // namespace soundsys
