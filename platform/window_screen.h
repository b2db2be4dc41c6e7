// The window screen: the console seam in a window of its own (SDL2 video), showing the
// 80x50 cells as the console's 640x400 picture of 8x8 glyphs (platform/raster.h).
//
// What the main program needs: make_window_screen() either gives the screen, with its
// window already open and black, or says in one line for stderr why there is none (no
// display, or SDL's video cannot start). SDL_VIDEODRIVER, when set, picks SDL's video
// driver (the tests use "dummy"); otherwise a driver that shows nothing is refused. Only SDL's
// video subsystem is started and stopped here; the sound library's audio subsystem is left alone.
//
// What a viewer sees and can do:
//   - The console lines (start-up text, sound failure lines) light grey on black in the
//     same font, a line wider than 80 characters going on in the rows below as a terminal
//     wraps it, a character beyond ASCII (the font has no other) shown as one '?'; then
//     the screen, titled as open_screen says, without a mouse cursor.
//   - The picture is scaled by the largest whole factor that fits the window (nearest
//     neighbour, black borders), or shrunk to fit a window smaller than 640x400; the
//     window opens at twice the size (1280x800) where the desktop has room, is resizable
//     and uses all pixels of a HiDPI display.
//   - F11 and Alt+Enter switch desktop fullscreen on and off; any other key but the
//     modifier and lock keys is a key press; closing the window counts as a key at every
//     later key test and ends a key wait, and hides the window at once.
//
// Timing: presenting never waits for vertical sync. Window events are read from every
// key test, from ticks() (at most once per millisecond) and from write_frame, so the
// window stays responsive in any wait. spin() sleeps until the next millisecond of the
// monotonic clock, so a frame-clock wait costs no processor time and ends on the same
// millisecond as a busy one.
#pragma once

#include <memory>
#include <string>

#include "platform/screen.h"

namespace platform {

struct WindowScreenResult {
  std::unique_ptr<Screen> screen;  // null when no window can be opened
  std::string error;               // then: one line saying why
};
WindowScreenResult make_window_screen();

// Where the picture goes in a drawable area of out_w x out_h pixels: the largest whole
// factor of 640x400 that fits, centred; below 640x400 the largest 16:10 area that fits.
struct PictureRect {
  int x, y, w, h;
  friend bool operator==(const PictureRect&, const PictureRect&) = default;
};
PictureRect picture_rect(int out_w, int out_h);

}  // namespace platform
