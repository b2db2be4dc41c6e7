// The silent output: a real-time clock that renders the song and drops the sound, for
// machines without any sound output (a server, a CI runner), when silence is asked for,
// and for a sound server that goes away while playing. 1024-frame blocks, each rendered
// when it starts to be "heard"; the thread sleeps on a condition variable in between, so
// that stop() ends it at once.
#include <chrono>
#include <vector>

#include "soundlib/device.h"

namespace soundsys {

namespace {

constexpr int64_t BLOCK_FRAMES = 1024;
constexpr int64_t STALL_BLOCKS = 4;  // behind by more: start again from now

class SilentDevice : public Device {
 public:
  bool open(int rate, RenderFn render, std::string&) override {
    clock_.start(render, rate, steady_ns(), [this](bool on) {
      if (on)
        mutex_.lock();
      else
        mutex_.unlock();
    });
    return true;
  }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  void close() override { clock_.stop(); }

 private:
  std::mutex mutex_;
  SilentClock clock_;
};

}  // namespace

void SilentClock::start(RenderFn render, int rate, int64_t first_heard_ns, Guard guard) {
  stop();
  stopping_ = false;
  thread_ = std::thread([=, this] { run(render, rate, first_heard_ns, guard); });
}

void SilentClock::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SilentClock::run(RenderFn render, int rate, int64_t next_ns, Guard guard) {
  std::vector<int16_t> block(2 * BLOCK_FRAMES);
  const int64_t block_ns = BLOCK_FRAMES * 1000000000 / rate;
  int64_t origin_ns = next_ns, done = 0;  // blocks are due at origin + done frames
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    const int64_t due = origin_ns + done * 1000000000 / rate;
    const auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due));
    if (wake_.wait_until(hold, when, [this] { return stopping_; })) return;
    hold.unlock();
    int64_t now = steady_ns();
    if (now - due > STALL_BLOCKS * block_ns) {
      origin_ns = now;
      done = 0;
    }
    guard(true);
    render(block.data(), BLOCK_FRAMES, origin_ns + done * 1000000000 / rate);
    guard(false);
    done += BLOCK_FRAMES;
    hold.lock();
  }
}

std::unique_ptr<Device> make_silent_device() {
  return std::make_unique<SilentDevice>();
}

}  // namespace soundsys
