// What the terminal's terminfo entry says about it: a thin reader over the terminfo
// database (ncurses' tinfo library), whose header, with its many lower-case macros, stays
// in terminfo.cpp.
//
// Only what the terminal screen needs beyond cursor motion: the number of colours, whether
// there is an alternate screen, a way to set the window title (and xterm's title stack),
// synchronized output and reverse video. An entry that cannot be found reads as found = false.
#pragma once

namespace platform {

struct TermEntry {
  bool found = false;
  int colours = -1;          // max_colors; -1 when the entry has none
  bool alt_screen = false;   // enter_ca_mode switches to xterm's alternate screen (?1049 or ?47)
  bool title = false;        // xterm's title sequences (XT) or a status line to write to (tsl)
  bool title_stack = false;  // XT: xterm's title stack (CSI 22 t / CSI 23 t)
  bool sync = false;         // the Sync extension: synchronized output
  bool reverse = false;      // enter_reverse_mode (rev): SGR 7 swaps the colours
};

TermEntry read_terminfo(const char* term);

}  // namespace platform
