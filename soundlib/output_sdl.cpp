// The SDL2 output: SDL's default driver (or the one SDL_AUDIODRIVER names), 16-bit
// stereo, 1024-frame buffers. SDL tells no latency: right after a callback its buffer is
// queued in full, and a real driver holds about as much again, so the end of a block is
// taken to be heard two buffers after the callback.
#include <SDL2/SDL.h>

#include "soundlib/device.h"
#include "soundlib/snapshots.h"

namespace soundsys {

namespace {

constexpr int BUFFER_FRAMES = 1024;  // 23 ms at 44.1 kHz

RenderFn sdl_renderer = nullptr;
int sdl_rate = 0;
int sdl_latency = 0;

void sdl_log_nothing(void*, int, SDL_LogPriority, const char*) {}

// SDL keeps hints and the state of its subsystems until SDL_Quit: once no subsystem is
// left, everything goes, so that nothing is lost when this library is unloaded.
void sdl_let_go() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  const size_t frames = static_cast<size_t>(len) / 4;
  sdl_renderer(reinterpret_cast<int16_t*>(stream), frames,
               block_heard_ns(steady_ns(), sdl_latency, static_cast<int64_t>(frames), sdl_rate));
}

class SdlDevice : public Device {
 public:
  explicit SdlDevice(std::string& driver) : driver_(driver) {}

  bool open(int rate, RenderFn render, std::string& why) override {
    sdl_renderer = render;
    sdl_rate = rate;
    sdl_latency = 2 * BUFFER_FRAMES;
    SDL_LogSetOutputFunction(sdl_log_nothing, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Morvelandrix");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
      sdl_let_go();
      return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = BUFFER_FRAMES;
    want.callback = audio_callback;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      const char* e = SDL_GetError();
      why = (e != nullptr && e[0] != '\0') ? e : "no audio device";
      sdl_let_go();
      return false;
    }
    const char* name = SDL_GetCurrentAudioDriver();
    driver_ = name != nullptr ? name : "";
    sdl_latency = 2 * have.samples;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  void lock() override { SDL_LockAudioDevice(device_); }
  void unlock() override { SDL_UnlockAudioDevice(device_); }
  void close() override {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);  // waits for SDL's thread, which may be asleep
    device_ = 0;
    sdl_let_go();
  }

 private:
  std::string& driver_;
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_sdl_device(std::string& driver) {
  return std::make_unique<SdlDevice>(driver);
}

}  // namespace soundsys
