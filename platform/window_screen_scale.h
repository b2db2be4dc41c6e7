// Scaling the window's picture by the program itself, into 32-bit pixels of the window's
// own format (window_screen_surface.cpp into SDL's window surface, window_screen_xshm.cpp
// into X11 shared-memory images): only the picture's pixels under a band of cells, so a
// frame costs the pixels it changes.
//
// Every window pixel inside the picture takes the picture pixel that its column and row
// fall on (x * RASTER_W / w, floor), which for a whole factor k repeats each pixel k x k
// times. lay_out makes the maps for a target's size; draw and draw_whole then write into
// any buffer of that size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/raster.h"
#include "platform/window_screen.h"

namespace platform {

// Where red, green and blue sit in a 32-bit pixel, and the bits set for alpha.
struct Pixel32 {
  int rshift = 16, gshift = 8, bshift = 0;
  uint32_t amask = 0;
};

class Scaler {
 public:
  // The maps for a target w x h pixels in format f.
  void lay_out(int w, int h, Pixel32 f);
  bool laid_out_for(int w, int h) const { return w == w_ && h == h_; }

  // Scales the picture's pixels under band's cells into pixels (pitch bytes a row); gives
  // the window rectangle they cover (w or h 0 where the band covers no window pixel).
  PictureRect draw(uint8_t* pixels, int pitch, const uint8_t* rgba, const CellRect& band);
  // Black around it, the whole picture.
  void draw_whole(uint8_t* pixels, int pitch, const uint8_t* rgba);

 private:
  uint32_t pixel(const uint8_t* p) const {
    return uint32_t(p[0]) << f_.rshift | uint32_t(p[1]) << f_.gshift | uint32_t(p[2]) << f_.bshift |
           f_.amask;
  }
  void convert(const uint8_t* row, int from, int to);
  // Each picture pixel of [from, to) K times into out: the factors a window takes up to
  // a 2560-pixel-wide screen, unrolled by the compiler (the scaling is most of a frame's
  // work where much of the picture changes).
  template <int K>
  void repeat(const uint8_t* from, const uint8_t* to, uint32_t* out) const {
    for (; from < to; from += 4, out += K) {
      const uint32_t px = pixel(from);
      for (int i = 0; i < K; ++i) out[i] = px;
    }
  }

  int w_ = -1, h_ = -1;
  Pixel32 f_;
  PictureRect place_{0, 0, 0, 0};
  int whole_ = 0;  // the whole factor the picture is scaled by; 0 when it is shrunk
  std::vector<int> xmap_, ymap_;
  std::array<uint32_t, RASTER_W> line_{};
};

}  // namespace platform
