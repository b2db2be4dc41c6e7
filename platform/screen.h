// The console seam: everything the display module and the start-up need of a text console.
//
// Owns: the notion of "the current screen" through which textlib, musalib and the main
// program reach the console, and the cell record that a frame is made of.
//
// Implementations: the terminal (terminal_screen.h), the window (window_screen.h), the
// in-memory screen for tests and captures (memory_screen.h) and the web page's
// (web_screen.h). No terminal or system header is included here, so that their macros
// never meet the upper-case names of the modules.
//
// Invariants:
//   - A frame is always COLS x ROWS cells, row-major, handed over in one write_frame call.
//   - ticks() is a 32-bit millisecond count that wraps after 2^32 ms.
//   - spin() is one step of a busy wait: a real console sleeps until the next millisecond
//     of ticks() begins, a virtual clock moves on. Busy waits call it between two ticks().
//   - spin_until(deadline) is one step of a wait for a tick: a real console sleeps until
//     that millisecond begins (so a wait wakes once, not once a millisecond); by default it
//     is spin(), so a screen without it waits as before.
//   - music_unchanged_until(tick) is a promise from the music module: what the script
//     polls stays as it is before that tick. A screen may then let a key test that comes
//     again in the same millisecond (a scene that draws nothing and waits for the music)
//     sleep until that tick or a key, instead of until the next millisecond. Ignored by
//     default.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int COLS = 80;
inline constexpr int ROWS = 50;
inline constexpr int CELLS = COLS * ROWS;

// One console cell: a code page 437 character in the low byte of ch, and an attribute
// word (background x 16 + foreground in the low byte; the high byte is zero).
struct Cell {
  uint16_t ch;
  uint16_t attr;
  friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 4);

class Screen {
 public:
  virtual ~Screen() = default;

  // The ordinary console, before the 80x50 screen is open.
  virtual void clear_console() = 0;
  virtual void write_line(const char* text) = 0;

  // Opens and shows the 80x50 screen with the given window title and no visible cursor.
  virtual void open_screen(const char* title) = 0;
  // Puts all CELLS cells on the screen in one operation.
  virtual void write_frame(const Cell* cells) = 0;

  // Whether a key is waiting; never waits and does not consume it.
  virtual bool key_waiting() = 0;
  // Waits for one key and consumes it.
  virtual void wait_key() = 0;

  virtual uint32_t ticks() = 0;
  virtual void spin() {}
  virtual void spin_until(uint32_t deadline) {
    (void)deadline;
    spin();
  }
  virtual void music_unchanged_until(uint32_t tick) { (void)tick; }

  // Gives the console back as it was found. Safe to call more than once.
  virtual void close() {}
};

// The screen the modules talk to. Set once by the program (or a test) before use.
Screen& screen();
void set_screen(Screen* s);

}  // namespace platform
