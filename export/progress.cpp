// The progress bar (see progress.h).
#include "export/progress.h"

#include <string>

namespace exporter {

progress_bar::progress_bar(long total, double frame_ms)
    : total_(total), frame_ms_(frame_ms), start_(std::chrono::steady_clock::now()), last_(start_) {}

void progress_bar::update(long done) {
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
  last_ = now;
  shown_ = true;
  const double real = std::chrono::duration<double>(now - start_).count();
  const double video = done * frame_ms_ / 1000.0;
  const double speed = real > 0 ? video / real : 0;
  const double frac = total_ > 0 ? double(done) / double(total_) : 0;
  constexpr int WIDTH = 30;
  std::string bar(WIDTH, '.');
  for (int i = 0; i < int(frac * WIDTH + 0.5) && i < WIDTH; ++i) bar[size_t(i)] = '#';
  const double left = speed > 0 && total_ > done ? (total_ - done) * frame_ms_ / 1000.0 / speed : 0;
  std::fprintf(stderr, "\r[%s] %ld/%ld frames %5.1f%%  %5.1fx real time  %d:%02d left \x1b[K",
               bar.c_str(), done, total_, 100.0 * frac, speed, int(left) / 60, int(left) % 60);
  std::fflush(stderr);
}

void progress_bar::clear() {
  if (!shown_) return;
  shown_ = false;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

}  // namespace exporter
