// window_intervals: the frame intervals of the window screen, as a viewer gets them.
//
//   window_intervals [--frames N] [--here]
//
// Plays N frames (default 1000, 24 s) of the plasma through the real frame path (the
// effect, the half-block blitter, the frame clock's wait, the window's write_frame and a
// key test) in a window on a private Xvfb display that it starts and stops itself, or on
// $DISPLAY with --here. Reports the intervals between frames reaching the window (median,
// 95th percentile, extremes) and the processor time the process used, which shows
// whether the frame clock's wait sleeps or spins.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "platform/window_screen.h"
#include "tests/support/xvfb.h"
#include "textlib/textlib.h"

namespace {

double now_ms(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The window screen, with the time at which each frame was handed over.
class Timed final : public platform::Screen {
 public:
  explicit Timed(platform::Screen& s) : s_(s) {}
  void clear_console() override { s_.clear_console(); }
  void write_line(const char* t) override { s_.write_line(t); }
  void open_screen(const char* t) override { s_.open_screen(t); }
  void write_frame(const platform::Cell* c) override {
    s_.write_frame(c);
    at.push_back(now_ms(CLOCK_MONOTONIC));
  }
  bool key_waiting() override { return s_.key_waiting(); }
  void wait_key() override { s_.wait_key(); }
  uint32_t ticks() override { return s_.ticks(); }
  void spin() override { s_.spin(); }
  void close() override { s_.close(); }
  std::vector<double> at;

 private:
  platform::Screen& s_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 1000;
  bool here = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::max(10L, std::atol(argv[++i]));
    } else if (std::strcmp(argv[i], "--here") == 0) {
      here = true;
    } else {
      std::fprintf(stderr, "usage: window_intervals [--frames N] [--here]\n");
      return 2;
    }
  }
  pid_t xvfb = -1;
  if (!here) {
    const std::string dpy = testx::start_xvfb(xvfb, "1600x1000x24");
    if (dpy.empty()) {
      std::fprintf(stderr, "window_intervals: Xvfb did not start\n");
      return 1;
    }
    ::setenv("DISPLAY", dpy.c_str(), 1);
  }
  platform::WindowScreenResult made = platform::make_window_screen();
  if (!made.screen) {
    std::fprintf(stderr, "window_intervals: %s\n", made.error.c_str());
    return 1;
  }
  Timed timed(*made.screen);
  platform::set_screen(&timed);
  demotext::MAKETABLES();
  textlib::INITSCREEN();
  timed.open_screen("window_intervals");
  const double cpu0 = now_ms(CLOCK_PROCESS_CPUTIME_ID), wall0 = now_ms(CLOCK_MONOTONIC);
  for (long f = 0; f < frames; ++f) {
    demotext::MAKEPLASMA();
    textlib::BLITSCREENHIRES();
    if (timed.key_waiting()) break;
  }
  const double cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double wall = now_ms(CLOCK_MONOTONIC) - wall0;
  timed.close();
  platform::set_screen(nullptr);
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }

  std::vector<double> iv;
  for (size_t i = 1; i < timed.at.size(); ++i) iv.push_back(timed.at[i] - timed.at[i - 1]);
  if (iv.empty()) return 1;
  std::printf("%zu intervals: median %.2f ms, p95 %.2f ms, min %.2f ms, max %.2f ms\n", iv.size(),
              percentile(iv, 0.5), percentile(iv, 0.95), *std::min_element(iv.begin(), iv.end()),
              *std::max_element(iv.begin(), iv.end()));
  std::printf("processor time: %.0f ms in %.0f ms (%.1f %% of one core)\n", cpu, wall,
              100.0 * cpu / wall);
  return 0;
}
