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
// The colours and the terminal's features follow its terminfo entry (see choose_caps);
// MORV_REP (see choose_repeat) says whether the terminal may repeat characters.
// MORV_GLYPHS (see choose_glyphs) says whether the block glyphs may be drawn, MORV_LAYOUT
// (see choose_width) whether each cell is one terminal cell or two.
//
// No terminal or system header is included here.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/frame_encoder.h"
#include "platform/screen.h"
#include "platform/terminfo.h"

namespace platform {

struct TerminalScreenResult {
  std::unique_ptr<Screen> screen;  // null when there is no usable terminal
  std::string error;               // then: one line saying why
  std::string notice;              // with a screen: a line for stderr once it is closed, or empty
};
TerminalScreenResult make_terminal_screen();

// The words of the variables that override the choices below, in any case.
inline constexpr EnvWord COLOUR_WORDS[] = {{"16", int(ColourMode::ansi16)},
                                           {"256", int(ColourMode::cube256)},
                                           {"truecolor", int(ColourMode::direct24)},
                                           {"24bit", int(ColourMode::direct24)},
                                           {"24", int(ColourMode::direct24)}};
inline constexpr EnvWord REPEAT_WORDS[] = {
    {"none", int(Repeat::none)}, {"ascii", int(Repeat::ascii)}, {"any", int(Repeat::any)}};
inline constexpr EnvWord PALETTE_WORDS[] = {{"set", 1}, {"keep", 0}};
inline constexpr EnvWord GLYPH_WORDS[] = {
    {"utf8", int(Glyphs::utf8)}, {"utf-8", int(Glyphs::utf8)}, {"ascii", int(Glyphs::ascii)}};
inline constexpr EnvWord LAYOUT_WORDS[] = {{"narrow", int(Width::narrow)},
                                           {"wide", int(Width::wide)}};

// What the terminal gets beyond cursor motion, from its terminfo entry: the colour mode,
// and how many of the 16 text colours it can show (16; 8, where the entry has 8 colours
// and is not of xterm's family: each bright colour shows as its dark one; 2, where it has
// none: black and light grey by brightness); the alternate screen; the title (and the title stack
// to give the old one back); synchronized output; xterm's window operations. Inside tmux (TMUX set)
// all of them, whatever TERM says. Where TERM has no entry, what xterm has.
struct TermCaps {
  ColourMode mode = ColourMode::ansi16;
  int colours = 16;
  bool alt_screen = true, title = true, title_stack = true, sync = true, window_ops = true;
  bool reverse = true;  // frames may use reverse video (SGR 7) to swap the colours
  // 24-bit colour by the palette (see choose_palette): the 16 entries redefined to the
  // VGA hues while the screen is open, reset when it is given back, the frames in the
  // 16 colours' codes.
  bool palette = false;
};

// The choice from MORV_COLORS (override_value), COLORTERM, TERM, TMUX (null: unset) and
// the entry read for TERM. MORV_COLORS=16, 256 or truecolor (24bit) sets the mode and
// lets all 16 colours through; otherwise 24-bit colour when COLORTERM says truecolor or
// 24bit, else 256 colours where the entry has 256 or more (or inside tmux), else 16.
TermCaps choose_caps(const char* override_value, const char* colorterm, const char* term,
                     const char* tmux, const TermEntry& entry);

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

// Whether the exact VGA hues of the 24-bit colour mode come from the terminal's palette:
// its 16 entries redefined (OSC 4) when the screen opens and reset to the terminal's own
// (OSC 104) on every way the terminal is given back, so that frames cost the 16 colours'
// short codes instead of 38;2;r;g;b. MORV_PALETTE=set or keep (the 24-bit codes)
// overrides; otherwise set in emulators known to take both sequences (xterm, VTE 0.36 and
// later, kitty, foot, alacritty, WezTerm), never inside tmux or GNU screen. A kill that
// nothing can catch (SIGKILL) leaves the VGA hues in the palette: `printf '\e]104'`,
// or the terminal's reset, gives the theme back.
bool choose_palette(const char* override_value, const TermEnv& env);

// What frames are drawn with, from MORV_GLYPHS (utf8 or ascii overrides) and the
// character set of the locale (nl_langinfo(CODESET) under LC_CTYPE from the environment;
// null: unknown): the block glyphs where it is UTF-8, spaces alone otherwise.
Glyphs choose_glyphs(const char* override_value, const char* codeset);

// The width of a cell on a terminal of cols x rows: MORV_LAYOUT=narrow or wide overrides;
// otherwise wide where the terminal has room for it, at least 160 columns and 50 rows.
// Chosen again at every resize.
Width choose_width(const char* override_value, int term_cols, int term_rows);

// The line said after the end when frames were drawn with spaces alone (empty otherwise).
std::string glyphs_notice(Glyphs glyphs, const char* override_value, const char* codeset);

// The bytes of each step that takes the terminal, also for recordings of what it shows:
// the alternate screen (where there is one) with the cursor hidden; clearing the console;
// one line of the console; opening the 80x50 screen: its title where the terminal has
// titles (the old one pushed on xterm's title stack first when push_title), the cursor
// hidden, autowrap off and, with caps.palette, the palette's 16 entries set to the VGA
// hues (palette_sequence).
std::string enter_sequence(const TermCaps& caps);
std::string clear_sequence();
std::string line_sequence(const char* text);
std::string open_sequence(const TermCaps& caps, const char* title, bool push_title);
std::string palette_sequence();

// The bytes that give the terminal back: end a half-written sequence and a synchronized
// update, default colours, a cleared screen with the cursor at the top (a terminal without
// an alternate screen keeps no frame, and tmux, shrinking the alternate screen back to an
// earlier size on the way out, moves none of it into the shell's screen), the palette
// reset (with caps.palette), autowrap on, cursor visible, main screen, and (when the
// title was pushed) the title popped from xterm's title stack. What the terminal lacks is
// left out.
std::string restore_sequence(const TermCaps& caps, bool title_pushed);

}  // namespace platform
