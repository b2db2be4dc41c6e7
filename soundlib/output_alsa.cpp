// The ALSA output: the "default" device, 16-bit stereo interleaved, 100 ms of buffer in
// 25 ms periods, resampled by ALSA when the device needs it. The buffer is generous, as
// the position is told from the device's delay: a loaded machine does not underrun it.
//
// A thread of ours waits on the device's poll descriptors and on an eventfd (which close()
// signals, so that it ends at once). Each time the device has room, snd_pcm_delay tells
// how many frames are queued before the ear; the next block is heard that long after now.
// An underrun is recovered; a device that goes away while playing (unplugged, its server
// gone) hands over to the silent clock from the end of what was queued. A device that
// takes the sound faster than it could play it (the null device, a file plugin) is held
// to the wall clock (RealTimePace): the thread sleeps instead of rendering the song ahead,
// and a block is heard no earlier than its moment in real time.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "soundlib/device.h"

namespace soundsys {

namespace {

constexpr unsigned LATENCY_USEC = 100000;
constexpr snd_pcm_uframes_t MAX_BLOCK = 1024;

class AlsaDevice : public LockedDevice {
 public:
  ~AlsaDevice() override { close(); }

  bool open(int rate, RenderFn render, std::string& why) override {
    render_ = render;
    rate_ = rate;
    int e = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (e >= 0)
      e = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                             static_cast<unsigned>(rate), 1, LATENCY_USEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (e < 0 || wake_ < 0) {
      why = std::string("ALSA: ") + (e < 0 ? snd_strerror(e) : "no eventfd");
      close();
      return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm_, &buffer, &period) < 0 || buffer == 0) {
      buffer = snd_pcm_uframes_t(uint64_t(rate) * LATENCY_USEC / 1000000);
      period = buffer / 4;
    }
    pace_.start(rate, int64_t(buffer), int64_t(period), steady_ns());
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void close() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (::write(wake_, &one, sizeof one) < 0) {
      }
      thread_.join();
    }
    fallback_.stop();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  // Waits until the device has room (or has something to report, which fill() then
  // meets) or close() asks to stop; false for stop.
  bool wait(std::vector<pollfd>& fds) {
    const int n = snd_pcm_poll_descriptors(pcm_, fds.data() + 1, fds.size() - 1);
    ::poll(fds.data(), static_cast<nfds_t>(n + 1), 1000);
    return fds[0].revents == 0;
  }

  // Sleeps for ns, or until close() asks to stop; false for stop.
  bool nap(int64_t ns) {
    pollfd wake{wake_, POLLIN, 0};
    return ::poll(&wake, 1, static_cast<int>((ns + 999999) / 1000000)) == 0;
  }

  // Fills what the device has room for; false when the device is gone.
  bool fill(std::vector<int16_t>& block) {
    snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room < 0) return snd_pcm_recover(pcm_, static_cast<int>(room), 1) >= 0;
    while (room > 0) {
      const auto n = std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(room), MAX_BLOCK);
      snd_pcm_sframes_t queued = 0;
      if (snd_pcm_delay(pcm_, &queued) < 0 || queued < 0) queued = 0;
      const int64_t heard = std::max(
          steady_ns() + static_cast<int64_t>(queued) * 1000000000 / rate_, pace_.slot_ns());
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        render_(block.data(), n, heard);
      }
      const snd_pcm_sframes_t put = snd_pcm_writei(pcm_, block.data(), n);
      if (put < 0) return snd_pcm_recover(pcm_, static_cast<int>(put), 1) >= 0;
      end_ns_ = heard + static_cast<int64_t>(n) * 1000000000 / rate_;
      room -= put;
      const int64_t ahead_ns = pace_.after(put, queued, steady_ns());
      if (ahead_ns > 0 && !nap(ahead_ns)) return true;  // close() asked: run() sees it
    }
    return true;
  }

  void run() {
    std::vector<int16_t> block(2 * MAX_BLOCK);
    std::vector<pollfd> fds(1 + std::max(1, snd_pcm_poll_descriptors_count(pcm_)));
    fds[0] = {wake_, POLLIN, 0};
    for (;;) {
      if (!wait(fds)) break;
      if (!fill(block)) {
        output_went_silent("the ALSA device went away");
        fallback_.start(render_, rate_, std::max(end_ns_, steady_ns()), guard());
        return;
      }
    }
  }

  RenderFn render_ = nullptr;
  int rate_ = 0;
  snd_pcm_t* pcm_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
  int64_t end_ns_ = 0;
  RealTimePace pace_;
  SilentClock fallback_;
};

}  // namespace

std::unique_ptr<Device> make_alsa_device() {
  return std::make_unique<AlsaDevice>();
}

}  // namespace soundsys
