// The SDL2 output: SDL's default driver (or the one SDL_AUDIODRIVER names), 16-bit
// stereo, fed through SDL's queue (SDL_QueueAudio) by a thread of ours, so that what is
// queued can be measured: a block is heard after what SDL still has queued, the device
// buffer SDL fills from its queue (one buffer of the size SDL chose) and, where SDL's
// driver tells nothing more, nothing else. SDL tells no delay of the driver's own beyond
// that (a sound server's latency, for one), so the PulseAudio and ALSA outputs, which do,
// come first; SDL is what plays where neither opens.
//
// The queue is kept about two buffers deep. A driver that takes samples faster than real
// time (SDL's ALSA driver on ALSA's null device) empties it at once, and SDL's own thread
// then spins on it whatever we queue: once such a driver has taken more than real time
// allows (RealTimePace), it is closed and the silent clock goes on from the moment real
// time had reached, as after a server that dies.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "soundlib/device.h"

namespace soundsys {

namespace {

constexpr int BUFFER_FRAMES = 1024;  // 23 ms at 44.1 kHz

void sdl_log_nothing(void*, int, SDL_LogPriority, const char*) {}

// SDL keeps hints and the state of its subsystems until SDL_Quit: once no subsystem is
// left, everything goes, so that nothing is lost when this library is unloaded.
void sdl_let_go() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

class SdlDevice : public Device {
 public:
  explicit SdlDevice(std::string& driver) : driver_(driver) {}
  ~SdlDevice() override { close(); }

  bool open(int rate, RenderFn render, std::string& why) override {
    render_ = render;
    rate_ = rate;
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
    want.callback = nullptr;  // the queue
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      const char* e = SDL_GetError();
      why = (e != nullptr && e[0] != '\0') ? e : "no audio device";
      sdl_let_go();
      return false;
    }
    const char* name = SDL_GetCurrentAudioDriver();
    driver_ = name != nullptr ? name : "";
    device_frames_ = have.samples > 0 ? have.samples : BUFFER_FRAMES;
    // SDL says nothing of what its driver holds: half a second is more than any driver
    // asks for ahead, and far less than a device that plays nothing takes.
    pace_.start(rate, rate / 2, device_frames_, steady_ns());
    stopping_ = false;
    SDL_PauseAudioDevice(device_, 0);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

  void close() override {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> hold(wake_mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      thread_.join();
    }
    fallback_.stop();
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    sdl_let_go();
  }

 private:
  // Waits for ns or until close() asks to stop; false for stop.
  bool nap(int64_t ns) {
    std::unique_lock<std::mutex> hold(wake_mutex_);
    return !wake_.wait_for(hold, std::chrono::nanoseconds(ns), [this] { return stopping_; });
  }

  void run() {
    std::vector<int16_t> block(2 * static_cast<size_t>(device_frames_));
    const int64_t target = 2 * device_frames_;  // frames kept queued
    const int64_t block_ns = int64_t(device_frames_) * 1000000000 / rate_;
    for (;;) {
      const int64_t queued = int64_t(SDL_GetQueuedAudioSize(device_) / 4);
      if (queued >= target) {
        // Back when about a block has been played.
        if (!nap(block_ns / 2)) return;
        continue;
      }
      const int64_t before_ear = queued + device_frames_;
      const int64_t heard =
          std::max(steady_ns() + before_ear * 1000000000 / rate_, pace_.slot_ns());
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        render_(block.data(), static_cast<size_t>(device_frames_), heard);
      }
      SDL_QueueAudio(device_, block.data(), Uint32(block.size() * sizeof(int16_t)));
      if (pace_.after(device_frames_, before_ear, steady_ns()) > 0) {
        hand_over();
        return;
      }
    }
  }

  // The driver plays nothing in real time: closed (the thread that close() joins is this
  // one, so device_ is seen only after), the silent clock from real time's moment on.
  void hand_over() {
    output_went_silent("SDL's driver took the sound faster than it could play it");
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    sdl_let_go();
    fallback_.start(render_, rate_, pace_.slot_ns(), [this](bool on) {
      if (on)
        mutex_.lock();
      else
        mutex_.unlock();
    });
  }

  std::string& driver_;
  RenderFn render_ = nullptr;
  int rate_ = 0;
  int device_frames_ = BUFFER_FRAMES;
  SDL_AudioDeviceID device_ = 0;
  RealTimePace pace_;
  std::thread thread_;
  std::mutex mutex_;  // around each render call
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  SilentClock fallback_;
};

}  // namespace

std::unique_ptr<Device> make_sdl_device(std::string& driver) {
  return std::make_unique<SdlDevice>(driver);
}

}  // namespace soundsys
