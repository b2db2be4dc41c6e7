// The window screen's two ways of putting its picture on the window (window_screen.cpp
// chooses one and keeps it; only the window screen's files include this).
//
//   window_screen_xshm.cpp     the program scales the picture into X11 shared-memory
//                              images of its own and puts only the rectangles that
//                              changed, without waiting for the server: no OpenGL in the
//                              process, for where the renderer would be software
//   window_screen_surface.cpp  the same into SDL's window surface, for where that is not
//                              to be had (another video driver, no shared memory)
//   window_screen_gpu.cpp      SDL's accelerated renderer: the picture a texture that the
//                              graphics card scales, for where there is one
//
// The picture is RASTER_W x 400 pixels of rasterise_rgba (R, G, B, 255); it stays the
// caller's, unchanged between calls. A painter draws the picture where picture_rect puts
// it in the window's size in pixels, black around it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/textmode.h"
#include "platform/window_screen.h"

struct SDL_Window;

namespace platform {

inline constexpr int PICTURE_H = ROWS * GLYPH_H;  // 400

class Painter {
 public:
  virtual ~Painter() = default;
  // The picture changed in damage's cells: puts them on the window.
  virtual void update(const uint8_t* rgba, const Damage& damage) = 0;
  // The whole window again (exposed, resized, switched to fullscreen).
  virtual void redraw(const uint8_t* rgba) = 0;
};

// Each gives null, with SDL's error set, where the window cannot be drawn that way: the
// shared-memory images where the window is not X11's or the server shares no memory
// with us; the surface where SDL's video driver has no surface for a window (Wayland);
// both where the pixels are not 8 bits a colour in 32 bits; the renderer where no
// renderer or texture can be made. The painter is destroyed before the window.
std::unique_ptr<Painter> make_xshm_painter(SDL_Window* window);
std::unique_ptr<Painter> make_surface_painter(SDL_Window* window);
std::unique_ptr<Painter> make_gpu_painter(SDL_Window* window);

// The file descriptor of the window's X11 connection, or -1 (another video driver).
// Once SDL has read every event (SDL_PumpEvents leaves none in Xlib's queue), the next
// one comes through it: a wait can sleep in poll() on it until a set moment.
int display_connection(SDL_Window* window);

// Asks, in a child process started before this process starts SDL's video, what renderer
// SDL would make for a window here (a child: loading an OpenGL driver only to ask, such
// as Mesa's llvmpipe with LLVM, would keep some 60 MB in this process for good, also
// where the answer is not to use it). start_renderer_probe gives the child's id, or -1;
// finish_renderer_probe waits for its answer (at most timeout_ms) and reaps it.
struct RendererProbe {
  int pid = -1;
  int fd = -1;
};
RendererProbe start_renderer_probe();
std::optional<RendererFacts> finish_renderer_probe(RendererProbe probe, int timeout_ms);

}  // namespace platform
