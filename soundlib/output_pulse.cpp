// The PulseAudio output (also PipeWire's PulseAudio server): libpulse's threaded mainloop
// and one playback stream, 16-bit stereo at the song's rate (the server resamples).
//
// The stream asks for a 100 ms target latency (PULSE_LATENCY_MSEC, read by libpulse
// itself, changes it): generous, so that a loaded machine does not underrun it, since
// the position heard is told from the stream's timing whatever the latency and has the server send
// timing updates, which libpulse interpolates in between. In the write callback, before each block
// is written, pa_stream_get_latency tells how long the sound already queued takes to reach the ear:
// the stream's buffer plus the server's and the device's own. That is when the block's
// first frame is heard. A server reconfigured or a stream moved to another device shows
// in the next timing update (every 100 ms).
//
// The server asks for sound in requests of at least 40 ms (minreq): left to choose, it
// asked every 25 ms or so, and the mainloop thread, waking about 90 times a second for
// those requests and their replies, took 1.20 to 1.27 % of a core for the soundtrack on
// the loaded build machine; at 40 ms, 47 times a second and 0.83 to 0.85 %. Not more: the
// server keeps (target - 2 x minreq) / 2 in the sink, and at 50 ms, with nothing left
// there, the latency reported no longer matched the sound (a real server's pictures came
// 31 to 69 ms after their sound, against 9 to 13 ms).
//
// Threads: libpulse's mainloop thread runs every callback with the mainloop lock held;
// lock() takes the same lock. When the server goes away or the stream fails while
// playing, the silent clock takes over from the end of what was queued, under the same
// lock. close() disconnects and stops the mainloop thread, which wakes at once.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <vector>

#include "soundlib/device.h"

namespace soundsys {

namespace {

constexpr pa_usec_t TARGET_LATENCY_USEC = 100000;
constexpr pa_usec_t MIN_REQUEST_USEC = 40000;

class PulseDevice : public Device {
 public:
  ~PulseDevice() override { close(); }

  bool open(int rate, RenderFn render, std::string& why) override {
    render_ = render;
    rate_ = rate;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return give_up("no mainloop", why);
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Morvelandrix");
    if (ctx_ == nullptr) return give_up("no context", why);
    pa_context_set_state_callback(ctx_, on_context, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return give_up(pa_strerror(pa_context_errno(ctx_)), why);
    pa_threaded_mainloop_lock(loop_);
    const bool ok = pa_threaded_mainloop_start(loop_) >= 0 && connect_stream(why);
    ready_ = ok;
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) {
      close();
      return false;
    }
    return true;
  }

  void lock() override { pa_threaded_mainloop_lock(loop_); }
  void unlock() override { pa_threaded_mainloop_unlock(loop_); }

  void close() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    ready_ = false;
    if (stream_ != nullptr) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (ctx_ != nullptr) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    fallback_.stop();
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  bool give_up(const char* what, std::string& why) {
    why = std::string("PulseAudio: ") + what;
    close();
    return false;
  }

  // Mainloop lock held. Waits until the context is up, then until the stream is.
  bool connect_stream(std::string& why) {
    for (;;) {
      const pa_context_state_t s = pa_context_get_state(ctx_);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) {
        why = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(ctx_));
        return false;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate_), 2};
    stream_ = pa_stream_new(ctx_, "Varnolith", &spec, nullptr);
    if (stream_ == nullptr) {
      why = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(ctx_));
      return false;
    }
    pa_stream_set_state_callback(stream_, on_stream, this);
    pa_stream_set_write_callback(stream_, on_write, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TARGET_LATENCY_USEC, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(MIN_REQUEST_USEC, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      why = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(ctx_));
      return false;
    }
    for (;;) {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(s)) {
        why = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(ctx_));
        return false;
      }
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // How long the sound already queued takes to be heard; before the first timing update
  // (only while the stream starts, with silence) what is known to be queued.
  int64_t queued_ns(int64_t now) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) == 0)
      return negative ? 0 : static_cast<int64_t>(usec) * 1000;
    return std::max<int64_t>(0, end_ns_ - now);
  }

  static void on_write(pa_stream* s, size_t bytes, void* self) {
    auto* d = static_cast<PulseDevice*>(self);
    while (bytes >= 4) {
      void* data = nullptr;
      size_t n = bytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || data == nullptr) return;
      n = std::min(n, bytes) / 4 * 4;
      const int64_t now = steady_ns();
      const int64_t heard = now + d->queued_ns(now);
      d->render_(static_cast<int16_t*>(data), n / 4, heard);
      pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE);
      d->end_ns_ = heard + static_cast<int64_t>(n / 4) * 1000000000 / d->rate_;
      bytes -= n;
    }
  }

  static void on_context(pa_context* c, void* self) {
    auto* d = static_cast<PulseDevice*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) d->lost();
    pa_threaded_mainloop_signal(d->loop_, 0);
  }

  static void on_stream(pa_stream* s, void* self) {
    auto* d = static_cast<PulseDevice*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) d->lost();
    pa_threaded_mainloop_signal(d->loop_, 0);
  }

  // The server or the stream is gone: keep the song moving, silently, from where the
  // queued sound would have ended. Only once the stream has played.
  void lost() {
    if (!ready_ || fallback_.running()) return;
    output_went_silent("the sound server went away");
    pa_threaded_mainloop* loop = loop_;
    fallback_.start(render_, rate_, std::max(end_ns_, steady_ns()), [loop](bool on) {
      if (on)
        pa_threaded_mainloop_lock(loop);
      else
        pa_threaded_mainloop_unlock(loop);
    });
  }

  RenderFn render_ = nullptr;
  int rate_ = 0;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  int64_t end_ns_ = 0;  // when the end of the last block written is heard
  bool ready_ = false;  // the stream was up: a loss from now on falls back to silence
  SilentClock fallback_;
};

}  // namespace

std::unique_ptr<Device> make_pulse_device() {
  return std::make_unique<PulseDevice>();
}

}  // namespace soundsys
