// The SDL2 output: SDL's default driver (or the one SDL_AUDIODRIVER names), 16-bit
// stereo. A thread of ours renders into a queue of our own; SDL's callback takes its
// buffers from it and notes when it took each. A block is heard after what is queued
// before it, counted from SDL's next take on the driver's pace, and the buffer its driver
// holds beyond that (one of the size SDL chose: SDL's PulseAudio driver asks its server
// for that much). SDL tells no delay of the driver's own, so the PulseAudio and ALSA
// outputs, which measure it, come first; SDL is what plays where neither opens.
//
// Why the takes, not the moment our thread sees the queue shrink: the thread looks every
// half buffer, so a block's figure would be late by up to that much (11.6 ms, more on a
// busy machine), a different amount for each block, and the heard origin would jump with
// it. The driver's pace is the earliest moment from which all it has taken would have
// been taken in real time: a take that comes late (SDL's thread woken late on a busy
// machine) or in a burst moves it hardly at all, because the driver's buffer kept playing
// meanwhile.
//
// The queue is kept three buffers deep, or two more than the most the driver has taken at
// once (SDL's PulseAudio driver with a raised latency takes three or four buffers in a
// burst; a shorter queue ran dry in each and the music broke up): the buffer beyond the
// driver's next take is for our thread, which on a busy machine wakes a buffer late (with
// two, the music broke up after a few seconds under load). A driver that takes
// samples faster than real time (SDL's ALSA driver on ALSA's null device) empties it at
// once, and SDL's own thread then spins on it whatever we queue: once such a driver has
// taken more than real time allows (RealTimePace), it is closed and the silent clock goes
// on from the moment real time had reached, as after a server that dies.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "soundlib/device.h"

namespace soundsys {

namespace {

constexpr int BUFFER_FRAMES = 1024;  // 23 ms at 44.1 kHz
// How far one take may move the driver's pace later: 20 us a take, about 1 ms a second,
// five times the drift of a sound server's null sink from the steady clock.
constexpr int64_t PACE_CREEP_NS = 20000;

void sdl_log_nothing(void*, int, SDL_LogPriority, const char*) {}

// SDL keeps hints and the state of its subsystems until SDL_Quit: once no subsystem is
// left, everything goes, so that nothing is lost when this library is unloaded.
void sdl_let_go() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

class SdlDevice : public LockedDevice {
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
    want.callback = [](void* self, Uint8* out, int len) {
      static_cast<SdlDevice*>(self)->take(out, len);
    };
    want.userdata = this;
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
    queue_.assign(2 * static_cast<size_t>(rate / 2 + 2 * device_frames_), 0);
    queue_at_ = queue_frames_ = 0;
    taken_ = false;
    taken_frames_ = 0;
    burst_frames_ = most_burst_ = 0;
    // SDL says nothing of what its driver holds: half a second is more than any driver
    // asks for ahead, and far less than a device that plays nothing takes.
    pace_.start(rate, rate / 2, device_frames_, steady_ns());
    stopping_ = false;
    SDL_PauseAudioDevice(device_, 0);
    thread_ = std::thread([this] { run(); });
    return true;
  }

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

  // SDL's callback, on SDL's thread: the next buffer from the queue (silence for what the
  // queue lacks), and the driver's pace: the moment from which everything it has taken
  // would have been taken in real time, the earliest any take says (a late take, or the
  // first of a burst, says a later one), moved a 64th of the way to each later figure (at
  // most PACE_CREEP_NS) so that a device clock slower than ours is still followed, and at
  // once to a take later than any burst explains (the driver stalled).
  void take(Uint8* out, int len) {
    const int64_t now = steady_ns();
    const auto want = static_cast<size_t>(len) / 4;
    const std::lock_guard<std::mutex> hold(queue_mutex_);
    const size_t capacity = queue_.size() / 2;
    size_t done = 0;
    while (done < want && queue_frames_ > 0) {
      const size_t n = std::min({want - done, queue_frames_, capacity - queue_at_});
      std::memcpy(out + 4 * done, &queue_[2 * queue_at_], n * 4);
      queue_at_ = (queue_at_ + n) % capacity;
      queue_frames_ -= n;
      done += n;
    }
    std::memset(out + 4 * done, 0, (want - done) * 4);
    // Takes that follow at once are one burst, which the queue must hold whole.
    const bool at_once = taken_ && now - taken_raw_ns_ < taken_len_ns_ / 4;
    burst_frames_ = (at_once ? burst_frames_ : 0) + static_cast<int64_t>(want);
    most_burst_ = std::max(most_burst_, std::min<int64_t>(burst_frames_, rate_ / 2));
    taken_raw_ns_ = now;
    const int64_t pace = now - taken_frames_ * 1000000000 / rate_;
    const int64_t stalled = (most_burst_ + device_frames_) * 1000000000 / rate_;
    if (!taken_ || pace < pace_ns_ || pace - pace_ns_ > stalled)
      pace_ns_ = pace;
    else
      pace_ns_ += std::min<int64_t>((pace - pace_ns_) / 64, PACE_CREEP_NS);
    taken_frames_ += static_cast<int64_t>(want);
    taken_len_ns_ = static_cast<int64_t>(want) * 1000000000 / rate_;
    taken_ = true;
  }

  // The frames in our queue, and when SDL takes its next buffer: on the driver's pace, or
  // now before the first take and once it is later than any burst explains. Also
  // the frames to keep queued: three buffers, or two more than the most the driver has
  // taken at once.
  int64_t queued(int64_t& next_take_ns, int64_t& target) {
    const std::lock_guard<std::mutex> hold(queue_mutex_);
    target = std::max<int64_t>(3 * device_frames_, most_burst_ + 2 * device_frames_);
    const int64_t now = steady_ns(), due = pace_ns_ + taken_frames_ * 1000000000 / rate_;
    const int64_t stalled = (most_burst_ + device_frames_) * 1000000000 / rate_;
    next_take_ns = taken_ && now - due < stalled ? due : now;
    return static_cast<int64_t>(queue_frames_);
  }

  void enqueue(const std::vector<int16_t>& block) {
    const std::lock_guard<std::mutex> hold(queue_mutex_);
    const size_t capacity = queue_.size() / 2;
    for (size_t i = 0; i < block.size() / 2 && queue_frames_ < capacity; ++i) {
      const size_t at = (queue_at_ + queue_frames_) % capacity;
      queue_[2 * at] = block[2 * i];
      queue_[2 * at + 1] = block[2 * i + 1];
      ++queue_frames_;
    }
  }

  void run() {
    std::vector<int16_t> block(2 * static_cast<size_t>(device_frames_));
    const int64_t block_ns = int64_t(device_frames_) * 1000000000 / rate_;
    for (;;) {
      int64_t next_take = 0, target = 0;
      const int64_t queued_frames = queued(next_take, target);
      if (queued_frames >= target) {
        // Back when about a block has been played.
        if (!nap(block_ns / 2)) return;
        continue;
      }
      // Taken after what is queued, played after the buffer the driver holds.
      const int64_t heard = std::max(
          next_take + (queued_frames + device_frames_) * 1000000000 / rate_, pace_.slot_ns());
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        render_(block.data(), static_cast<size_t>(device_frames_), heard);
      }
      enqueue(block);
      if (pace_.after(device_frames_, queued_frames + device_frames_, steady_ns()) > 0) {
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
    fallback_.start(render_, rate_, pace_.slot_ns(), guard());
  }

  std::string& driver_;
  RenderFn render_ = nullptr;
  int rate_ = 0;
  int device_frames_ = BUFFER_FRAMES;
  SDL_AudioDeviceID device_ = 0;
  RealTimePace pace_;
  std::thread thread_;
  // Our queue, a ring of half a second and two buffers, and SDL's last take from it: when
  // (steady clock, on the driver's pace) and how long the buffer it took plays.
  std::mutex queue_mutex_;
  std::vector<int16_t> queue_;
  size_t queue_at_ = 0, queue_frames_ = 0;
  bool taken_ = false;
  int64_t pace_ns_ = 0, taken_frames_ = 0, taken_len_ns_ = 0, taken_raw_ns_ = 0;
  int64_t burst_frames_ = 0, most_burst_ = 0;  // frames taken at once: now, the most yet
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
