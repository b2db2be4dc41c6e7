// The progress bar of a long export, on stderr: frames done, per cent of the music, speed
// against real time and the time left, redrawn at most ten times a second on one line.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace exporter {

// One line of the bar for a terminal of `columns` columns, never wider than columns - 1
// (so that it never wraps and a carriage return always finds its start): the bar shrinks
// first, then the parts at the end are left out.
std::string progress_line(long done, long total, double speed, double left_s, int columns);

class progress_bar {
 public:
  // total: the frames to come (0 when unknown); frame_ms: the video time of one frame.
  progress_bar(long total, double frame_ms);
  ~progress_bar() { clear(); }
  void update(long done);
  // Clears the bar's line (also on the way out, so that an error line starts clean).
  void clear();

 private:
  long total_;
  double frame_ms_;
  std::chrono::steady_clock::time_point start_, last_;
  bool shown_ = false;
};

}  // namespace exporter
