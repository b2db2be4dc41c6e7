// The window's picture drawn by the program itself (see window_screen_draw.h): each
// changed band of cells is scaled by nearest neighbour straight into the window's surface
// in its own pixel format, and only those rectangles are sent to the display. Under X11
// SDL keeps that surface in shared memory with the server, so a frame costs the program
// the pixels it changes and nothing else; no OpenGL driver is loaded.
//
// Scaling: every window pixel inside the picture takes the picture pixel that its column
// and row fall on (x * RASTER_W / w, floor), which for a whole factor k repeats each pixel
// k x k times; the window's size in pixels changes the maps, and a new surface (SDL makes
// one after every resize) is drawn whole.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/raster.h"
#include "platform/window_screen_draw.h"

namespace platform {

namespace {

class SurfacePainter final : public Painter {
 public:
  explicit SurfacePainter(SDL_Window* w) : window_(w) {}

  void update(const uint8_t* rgba, const Damage& damage) override {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (s == nullptr) return;
    if (s != surface_ || s->w != laid_w_ || s->h != laid_h_) {
      redraw(rgba);
      return;
    }
    std::array<SDL_Rect, std::tuple_size_v<decltype(damage.bands)>> rects;
    int n = 0;
    for (int i = 0; i < damage.count; ++i) {
      const SDL_Rect r = draw(s, rgba, damage.bands[size_t(i)]);
      if (r.w > 0 && r.h > 0) rects[size_t(n++)] = r;
    }
    if (n > 0) SDL_UpdateWindowSurfaceRects(window_, rects.data(), n);
  }

  void redraw(const uint8_t* rgba) override {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (s == nullptr) return;
    if (s != surface_ || s->w != laid_w_ || s->h != laid_h_) lay_out(s);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    draw(s, rgba, CellRect{0, 0, COLS, ROWS});
    SDL_UpdateWindowSurface(window_);
  }

 private:
  // The maps from window columns and rows of the picture to the picture's.
  void lay_out(SDL_Surface* s) {
    surface_ = s;
    laid_w_ = s->w;
    laid_h_ = s->h;
    place_ = picture_rect(s->w, s->h);
    whole_ = place_.w >= RASTER_W && place_.w % RASTER_W == 0 ? place_.w / RASTER_W : 0;
    xmap_.resize(size_t(std::max(place_.w, 0)));
    ymap_.resize(size_t(std::max(place_.h, 0)));
    for (int x = 0; x < place_.w; ++x) xmap_[size_t(x)] = int(int64_t(x) * RASTER_W / place_.w);
    for (int y = 0; y < place_.h; ++y) ymap_[size_t(y)] = int(int64_t(y) * PICTURE_H / place_.h);
    const SDL_PixelFormat* f = s->format;
    rshift_ = f->Rshift;
    gshift_ = f->Gshift;
    bshift_ = f->Bshift;
    amask_ = f->Amask;
  }

  // The first window column (or row) of the picture that shows picture column (or row)
  // p of a picture n wide scaled to size: the smallest d with d * n / size >= p.
  static int first_shown(int p, int n, int size) { return int((int64_t(p) * size + n - 1) / n); }

  // Scales the picture's pixels under the cells of band into the surface; gives the
  // window rectangle they cover.
  SDL_Rect draw(SDL_Surface* s, const uint8_t* rgba, const CellRect& band) {
    const int x0 = first_shown(band.col * GLYPH_W, RASTER_W, place_.w);
    const int x1 = first_shown((band.col + band.cols) * GLYPH_W, RASTER_W, place_.w);
    const int y0 = first_shown(band.row * 8, PICTURE_H, place_.h);
    const int y1 = first_shown((band.row + band.rows) * 8, PICTURE_H, place_.h);
    if (x1 <= x0 || y1 <= y0) return SDL_Rect{0, 0, 0, 0};
    const int sx0 = xmap_[size_t(x0)], sx1 = xmap_[size_t(x1 - 1)] + 1;
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    auto* base = static_cast<uint8_t*>(s->pixels);
    const uint32_t* last = nullptr;
    int last_row = -1;
    for (int y = y0; y < y1; ++y) {
      auto* out =
          reinterpret_cast<uint32_t*>(base + size_t(place_.y + y) * size_t(s->pitch)) + place_.x;
      const int sy = ymap_[size_t(y)];
      const uint8_t* row = rgba + (size_t(sy) * RASTER_W) * 4;
      if (sy == last_row) {  // the same picture row again: copy the window row above
        std::memcpy(out + x0, last + x0, size_t(x1 - x0) * 4);
      } else if (whole_ > 0) {  // each picture pixel whole_ times: no map to look up
        uint32_t* o = out + x0;
        for (const uint8_t* p = row + size_t(sx0) * 4; p < row + size_t(sx1) * 4; p += 4) {
          const uint32_t px = uint32_t(p[0]) << rshift_ | uint32_t(p[1]) << gshift_ |
                              uint32_t(p[2]) << bshift_ | amask_;
          for (int i = 0; i < whole_; ++i) *o++ = px;
        }
        last_row = sy;
      } else {
        convert(row, sx0, sx1);
        const int* xmap = xmap_.data();
        const uint32_t* line = line_.data();
        for (int x = x0; x < x1; ++x) out[x] = line[xmap[x]];
        last_row = sy;
      }
      last = out;
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    return SDL_Rect{place_.x + x0, place_.y + y0, x1 - x0, y1 - y0};
  }

  // Picture pixels [from, to) of one row in the surface's format, into line_.
  void convert(const uint8_t* row, int from, int to) {
    for (int x = from; x < to; ++x) {
      const uint8_t* p = row + size_t(x) * 4;
      line_[size_t(x)] = uint32_t(p[0]) << rshift_ | uint32_t(p[1]) << gshift_ |
                         uint32_t(p[2]) << bshift_ | amask_;
    }
  }

  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;  // the surface the maps were made for
  int laid_w_ = -1, laid_h_ = -1;
  PictureRect place_{0, 0, 0, 0};
  int whole_ = 0;  // the whole factor the picture is scaled by; 0 when it is shrunk
  std::vector<int> xmap_, ymap_;
  std::array<uint32_t, RASTER_W> line_{};
  int rshift_ = 0, gshift_ = 0, bshift_ = 0;
  uint32_t amask_ = 0;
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
