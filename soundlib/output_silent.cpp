// The silent output: a real-time clock that renders the song and drops the sound, for
// machines without any sound output (a server, a CI runner), when silence is asked for,
// and for a sound server that goes away while playing. Blocks of a tenth of a second, each
// rendered a block before it starts to be "heard", as a device's buffer would take it; the
// thread sleeps on a condition variable in between, so that stop() ends it at once.
//
// Why so large: the thread's cost is mostly its wake-ups (each finds the mixer's code and
// samples out of the cache), not the mixing: the soundtrack in real time took 0.68 % of a
// core in 23-ms blocks and 0.38 % in 100-ms ones, against 0.19 % rendered in one go. The
// lead keeps the next row rendered before it is heard, however late the thread wakes.
#include <chrono>
#include <vector>

#include "soundlib/device.h"

namespace soundsys {

namespace {

constexpr int BLOCKS_PER_SECOND = 10;
constexpr int64_t STALL_BLOCKS = 4;  // behind by more: start again from now

class SilentDevice : public LockedDevice {
 public:
  bool open(int rate, RenderFn render, std::string&) override {
    clock_.start(render, rate, steady_ns(), guard());
    return true;
  }
  void close() override { clock_.stop(); }

 private:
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
  const int64_t frames = (rate + BLOCKS_PER_SECOND - 1) / BLOCKS_PER_SECOND;
  std::vector<int16_t> block(2 * static_cast<size_t>(frames));
  const int64_t block_ns = frames * 1000000000 / rate;
  // Block k is heard from origin + k blocks on and rendered a block before that.
  int64_t origin_ns = next_ns, done = 0;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    const int64_t due = origin_ns + done * 1000000000 / rate - block_ns;
    const auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due));
    if (wake_.wait_until(hold, when, [this] { return stopping_; })) return;
    hold.unlock();
    const int64_t now = steady_ns();
    if (now - due > STALL_BLOCKS * block_ns) {
      origin_ns = now + block_ns;
      done = 0;
    }
    guard(true);
    render(block.data(), static_cast<size_t>(frames), origin_ns + done * 1000000000 / rate);
    guard(false);
    done += frames;
    hold.lock();
  }
}

std::unique_ptr<Device> make_silent_device() {
  return std::make_unique<SilentDevice>();
}

}  // namespace soundsys
