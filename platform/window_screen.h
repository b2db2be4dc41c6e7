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
//     the screen, titled as open_screen says, without a mouse cursor. Until then the title
//     is "Varnolith", the desktop entry's name, which is also the window's class (X11's
//     WM_CLASS; on Wayland the application's id is "varnolith", the entry's file name);
//     its icon is the installed 64x64 one, built in (platform/window_screen_icon.h).
//   - The picture is scaled by the largest whole factor that fits the window (nearest
//     neighbour, black borders), or shrunk to fit a window smaller than 640x400; the
//     window opens at twice the size (1280x800) where the desktop has room, is resizable
//     and uses all pixels of a HiDPI display.
//   - F11 and Alt+Enter switch desktop fullscreen on and off; any other key but the
//     modifier and lock keys is a key press; closing the window counts as a key at every
//     later key test and ends a key wait, and hides the window at once.
//
// Drawing (window_screen_draw.h): only the cells that changed since the last frame are
// painted again, so a held picture costs nothing after its first frame. Where SDL's
// renderer runs on a graphics card the picture is a texture it scales; where that renderer
// would run on the processor (SDL's software renderer, Mesa's llvmpipe or softpipe, no
// OpenGL at all) the program scales the changed cells itself, under X11 into
// shared-memory images of its own that it puts without waiting for the server, elsewhere
// into SDL's window surface. MORV_WINDOW_DRAW=software|gpu overrides the choice.
//
// Timing: presenting never waits for vertical sync. Window events are read from every
// key test, from ticks() (at most once per millisecond) and from write_frame, so the
// window stays responsive in any wait. spin() sleeps until the next millisecond of the
// monotonic clock and spin_until(deadline) until the frame clock's deadline, so a
// frame-clock wait wakes once, costs no processor time and ends on the same millisecond
// as a busy one. A key test with no frame since the one before (a scene that waits for
// the music) sleeps until the music can next change, as music_unchanged_until last said,
// or until a window event comes (under X11 in poll() on the display's connection); with
// no such word, until 4 ms after the last test.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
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

// The cells that differ between two frames, as bands of whole rows: each run of changed
// rows is one band, as wide as the leftmost to the rightmost changed cell in it.
struct CellRect {
  int col, row, cols, rows;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};
struct Damage {
  int count = 0;
  std::array<CellRect, ROWS / 2 + 1> bands{};  // bands need a row between them
};
Damage changed_cells(const Cell* before, const Cell* after);

// How the window draws, and how that is chosen.
enum class WindowDraw { software, gpu };
// MORV_WINDOW_DRAW: "software" or "gpu", in any case, decide; anything else (or unset)
// leaves it open.
inline constexpr EnvWord WINDOW_DRAW_WORDS[] = {{"software", int(WindowDraw::software)},
                                                {"gpu", int(WindowDraw::gpu)}};
std::optional<WindowDraw> window_draw_override(const char* value);
// What SDL says of the renderer it would make for a window here: its name ("opengl",
// "opengles2", "software"), whether it calls itself accelerated, and for OpenGL the
// driver's GL_RENDERER string.
struct RendererFacts {
  std::string name;
  bool accelerated = false;
  std::string gl_renderer;
};
// gpu where the renderer draws on a graphics card; software where it would draw on the
// processor (SDL's software renderer, Mesa's llvmpipe, softpipe or swrast) or where no
// renderer could be made (no facts).
WindowDraw window_draw_for(const std::optional<RendererFacts>& facts);

}  // namespace platform
