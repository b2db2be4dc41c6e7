// The window's picture drawn by the program itself (see window_screen_draw.h): each
// changed band of cells is scaled by nearest neighbour straight into the window's surface
// in its own pixel format, and only those rectangles are sent to the display. Under X11
// SDL keeps that surface in shared memory with the server, so a frame costs the program
// the pixels it changes and nothing else; no OpenGL driver is loaded. A new surface (SDL
// makes one after every resize) is laid out again and drawn whole (window_screen_scale.h).
//
// Under X11 window_screen_xshm.cpp is preferred: SDL ends every update of this surface
// with a round trip to the server. This one serves SDL's other drivers with a surface
// (its dummy driver in the tests) and an X server without shared memory.
#include <SDL.h>

#include <array>

#include "platform/window_screen_draw.h"
#include "platform/window_screen_scale.h"

namespace platform {

namespace {

class SurfacePainter final : public Painter {
 public:
  explicit SurfacePainter(SDL_Window* w) : window_(w) {}

  void update(const uint8_t* rgba, const Damage& damage) override {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (s == nullptr) return;
    if (s != surface_ || !scaler_.laid_out_for(s->w, s->h)) {
      redraw(rgba);
      return;
    }
    std::array<SDL_Rect, std::tuple_size_v<decltype(damage.bands)>> rects;
    int n = 0;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    for (int i = 0; i < damage.count; ++i) {
      const PictureRect r =
          scaler_.draw(static_cast<uint8_t*>(s->pixels), s->pitch, rgba, damage.bands[size_t(i)]);
      if (r.w > 0 && r.h > 0) rects[size_t(n++)] = SDL_Rect{r.x, r.y, r.w, r.h};
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (n > 0) SDL_UpdateWindowSurfaceRects(window_, rects.data(), n);
  }

  void redraw(const uint8_t* rgba) override {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (s == nullptr) return;
    if (s != surface_ || !scaler_.laid_out_for(s->w, s->h)) {
      surface_ = s;
      const SDL_PixelFormat* f = s->format;
      scaler_.lay_out(s->w, s->h, Pixel32{f->Rshift, f->Gshift, f->Bshift, f->Amask});
    }
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    scaler_.draw_whole(static_cast<uint8_t*>(s->pixels), s->pitch, rgba);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window_);
  }

 private:
  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;  // the surface the scaler was laid out for
  Scaler scaler_;
};

// 32 bits a pixel, 8 bits each for red, green and blue: the formats X11, Wayland's
// shared memory and SDL's dummy driver give.
bool drawable(const SDL_PixelFormat* f) {
  return f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0;
}

}  // namespace

std::unique_ptr<Painter> make_surface_painter(SDL_Window* window) {
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (s == nullptr) return nullptr;
  if (!drawable(s->format)) {
    SDL_SetError("the window's pixel format %s is not 32-bit RGB",
                 SDL_GetPixelFormatName(s->format->format));
    return nullptr;
  }
  return std::make_unique<SurfacePainter>(window);
}

}  // namespace platform
