// The web page's screen: the console seam (platform/screen.h) over a canvas.
//
// The page's script (web/page.js) owns the document; this side calls it through a small
// set of functions on Module.page. Frames are painted by the rasteriser
// (platform/raster.h) at 640 x 400, 4 bytes a pixel as a canvas's ImageData holds them;
// only the cells that changed since the last frame are painted again, and the page puts
// only the band of rows that changed on the canvas, straight from the program's memory
// (a held picture costs the browser nothing, the tunnel half the painting). The canvas
// stays 640 x 400: the browser's compositor scales it.
// Keys come from the page: any key but the modifiers and locks (and F11, which the page
// keeps for fullscreen) marks a key as waiting.
//
// spin() gives the page the thread until the wait can end: the program's busy waits stay
// the loops they are, but each step sleeps in the browser's event loop (through
// Asyncify) until the tick the frame clock names as its deadline (spin_until), or a key,
// so the page paints, takes keys and feeds the audio worklet while the script waits, and
// no core spins. The script itself runs unchanged, one linear procedure. wait_key sleeps
// until a key.
//
// Invariants: the web build only; one WebScreen at a time; a key stays waiting until the
// page starts the program again.
#pragma once

#include <cstdint>

#include "platform/raster.h"
#include "platform/screen.h"

namespace platform {

class WebScreen : public Screen {
 public:
  void clear_console() override;
  void write_line(const char* text) override;
  void open_screen(const char* title) override;
  void write_frame(const Cell* cells) override;
  bool key_waiting() override;
  void wait_key() override;
  uint32_t ticks() override;
  void spin() override;
  void spin_until(uint32_t deadline) override;
  void close() override;

  // Frames put on the canvas so far.
  uint64_t frames_shown() const { return frames_; }

 private:
  uint64_t frames_ = 0;
  bool painted_ = false;                   // rgba_ holds shown_'s picture, as the canvas does
  Cell shown_[CELLS] = {};                 // the cells of the last frame
  uint8_t rgba_[RASTER_W * ROWS * 8 * 4];  // the ImageData's own layout
};

}  // namespace platform
