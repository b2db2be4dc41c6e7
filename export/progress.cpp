// The progress bar (see progress.h).
#include "export/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace exporter {

std::string progress_line(long done, long total, double speed, double left_s, int columns) {
  const double frac = total > 0 ? double(done) / double(total) : 0;
  char text[128];
  std::snprintf(text, sizeof text, " %ld/%ld frames %5.1f%%  %5.1fx real time  %d:%02d left", done,
                total, 100.0 * frac, speed, int(left_s) / 60, int(left_s) % 60);
  const int room = columns - 1;
  std::string line;
  // The 2 is for the brackets. With 80 columns and 50 characters of figures the bar is 79 - 50 - 2
  // = 27 wide; half way, int(13.5 + 0.5) = 14 of it are filled.
  const int bar_width = std::min(30, room - int(std::strlen(text)) - 2);
  if (bar_width >= 5) {
    std::string bar(size_t(bar_width), '.');
    for (int i = 0; i < int(frac * bar_width + 0.5) && i < bar_width; ++i) bar[size_t(i)] = '#';
    line = "[" + bar + "]";
  }
  line += text;
  if (bar_width < 5) line.erase(0, 1);  // no bar: no space before the figures
  // With 0 columns room is -1, which must not reach size_t as a huge length.
  if (int(line.size()) > room) line.resize(size_t(std::max(room, 0)));
  return line;
}

progress_bar::progress_bar(long total, double frame_ms)
    : total_(total), frame_ms_(frame_ms), start_(std::chrono::steady_clock::now()), last_(start_) {}

void progress_bar::update(long done) {
  const auto now = std::chrono::steady_clock::now();
  // The first call and the final frame are drawn whatever the time since the last drawing.
  if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
  last_ = now;
  shown_ = true;
  const double real = std::chrono::duration<double>(now - start_).count();
  const double video = done * frame_ms_ / 1000.0;
  const double speed = real > 0 ? video / real : 0;
  // The video time still to come divided by the speed: 24 s at 3x leaves 8 s. An unknown total
  // gives 0.
  const double left = speed > 0 && total_ > done ? (total_ - done) * frame_ms_ / 1000.0 / speed : 0;
  winsize ws{};
  // Asked at each drawing, so a resized window is followed; 80 where stderr is no terminal.
  const int columns =
      ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  const std::string line = progress_line(done, total_, speed, left, columns);
  // Erasing to the line's end removes what a longer previous line left.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

void progress_bar::clear() {
  if (!shown_) return;
  shown_ = false;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

}  // namespace exporter
