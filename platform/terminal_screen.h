// The terminal screen: the console seam on a real terminal (VT/xterm escape codes, UTF-8).
//
// What the main program needs: make_terminal_screen() either gives the screen or says, in
// one line for stderr, why there is none (stdout is not a terminal, or TERM is dumb or
// unset); the program then exits non-zero instead of writing escape codes into a file.
// Creating the screen already puts the keyboard in raw mode (no echo, no line editing,
// Ctrl+Z a key byte like any other), so a key typed during the start-up text counts; the
// interrupt character (Ctrl+C) still raises SIGINT, which gives the terminal back and
// ends the program wherever it is.
//
// The colour mode: MORV_COLORS=16, 256 or truecolor (24bit) overrides the choice; without
// it, 24-bit colour when COLORTERM says truecolor or 24bit, else 256 colours where the
// terminal has them (TERM names 256 colours, or runs inside tmux), else the 16 ANSI colours.
// MORV_REP (see choose_repeat) says whether the terminal may repeat characters.
// MORV_GLYPHS (see choose_glyphs) says whether the block glyphs may be drawn.
//
// No terminal or system header is included here.
#pragma once

#include <memory>
#include <string>

#include "platform/frame_encoder.h"
#include "platform/screen.h"

namespace platform {

struct TerminalScreenResult {
  std::unique_ptr<Screen> screen;  // null when there is no usable terminal
  std::string error;               // then: one line saying why
  std::string notice;              // with a screen: a line for stderr once it is closed, or empty
};
TerminalScreenResult make_terminal_screen();

// The colour mode from the values of MORV_COLORS, COLORTERM, TERM and TMUX (null: unset).
ColourMode choose_colour_mode(const char* override_value, const char* colorterm, const char* term,
                              const char* tmux);

// Whether frames may use REP (CSI n b), from the environment: MORV_REP=none, ascii or any
// overrides; inside tmux only after ASCII characters (tmux 3.3 repeats nothing else);
// after any character in emulators known to do so (xterm, VTE 0.60 and later, kitty,
// foot, alacritty, WezTerm, mintty, iTerm2, Windows Terminal); otherwise not at all (the
// Linux console, GNU screen, unknown terminals).
struct TermEnv {
  const char *override_value, *term, *tmux, *sty, *xterm_version, *vte_version, *kitty,
      *term_program, *wt_session;
};
Repeat choose_repeat(const TermEnv& env);

// What frames are drawn with, from MORV_GLYPHS (utf8 or ascii overrides) and the
// character set of the locale (nl_langinfo(CODESET) under LC_CTYPE from the environment;
// null: unknown): the block glyphs where it is UTF-8, spaces alone otherwise.
Glyphs choose_glyphs(const char* override_value, const char* codeset);

// The line said after the end when frames were drawn with spaces alone (empty otherwise).
std::string glyphs_notice(Glyphs glyphs, const char* override_value, const char* codeset);

// The bytes that give the terminal back: end a half-written sequence and a synchronized
// update, default colours, autowrap on, cursor visible, main screen, and (when the title
// was pushed) the title popped from xterm's title stack.
std::string restore_sequence(bool title_pushed);

}  // namespace platform
