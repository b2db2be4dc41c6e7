// The in-memory screen: a console that keeps everything written to it, for tests and for
// captures. Always built.
//
// Owns: the lines written to the ordinary console, the frames written to the screen, a
// settable millisecond clock and a script of keys.
//
// Invariants:
//   - now is the clock; ticks() returns it and never moves it. spin() moves it on by
//     spin_step milliseconds (0 = a frozen clock, as in tests of a single wait) and then
//     calls on_advance with the new time, if set.
//   - write_frame keeps a copy of the frame in last_frame, counts it, and calls on_frame.
//   - A key is waiting when keys > 0, or when key_when says so (checked on every test);
//     wait_key consumes one of keys, or returns at once when none is scripted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace platform {

class MemoryScreen : public Screen {
 public:
  void clear_console() override {
    ++console_clears;
    lines.clear();
  }
  void write_line(const char* text) override { lines.emplace_back(text); }

  void open_screen(const char* title_) override {
    opened = true;
    title = title_;
  }
  void write_frame(const Cell* cells) override {
    for (int i = 0; i < CELLS; ++i) last_frame[i] = cells[i];
    ++frames;
    if (on_frame) on_frame(cells);
  }

  bool key_waiting() override {
    ++key_tests;
    if (keys > 0) return true;
    return key_when && key_when();
  }
  void wait_key() override {
    ++key_waits;
    if (keys > 0) --keys;
  }

  uint32_t ticks() override { return now; }
  void spin() override {
    now += spin_step;
    if (on_advance) on_advance(now);
  }

  // Console side.
  std::vector<std::string> lines;
  int console_clears = 0;

  // Screen side.
  bool opened = false;
  std::string title;
  std::array<Cell, CELLS> last_frame{};
  long frames = 0;
  std::function<void(const Cell*)> on_frame;

  // Keyboard.
  int keys = 0;
  std::function<bool()> key_when;
  long key_tests = 0;
  long key_waits = 0;

  // Clock.
  uint32_t now = 0;
  uint32_t spin_step = 1;
  std::function<void(uint32_t)> on_advance;
};

}  // namespace platform
