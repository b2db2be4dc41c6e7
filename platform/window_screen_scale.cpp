// The window picture's scaler (see window_screen_scale.h).
#include "platform/window_screen_scale.h"

#include <algorithm>
#include <cstring>

#include "platform/window_screen_draw.h"

namespace platform {

namespace {

// The first window column (or row) of the picture that shows picture column (or row) p
// of a picture n wide scaled to size: the smallest d with d * n / size >= p.
int first_shown(int p, int n, int size) {
  return int((int64_t(p) * size + n - 1) / n);
}

}  // namespace

void Scaler::lay_out(int w, int h, Pixel32 f) {
  w_ = w;
  h_ = h;
  f_ = f;
  place_ = picture_rect(w, h);
  whole_ = place_.w >= RASTER_W && place_.w % RASTER_W == 0 ? place_.w / RASTER_W : 0;
  xmap_.resize(size_t(std::max(place_.w, 0)));
  ymap_.resize(size_t(std::max(place_.h, 0)));
  for (int x = 0; x < place_.w; ++x) xmap_[size_t(x)] = int(int64_t(x) * RASTER_W / place_.w);
  for (int y = 0; y < place_.h; ++y) ymap_[size_t(y)] = int(int64_t(y) * PICTURE_H / place_.h);
}

PictureRect Scaler::draw(uint8_t* pixels, int pitch, const uint8_t* rgba, const CellRect& band) {
  const int x0 = first_shown(band.col * GLYPH_W, RASTER_W, place_.w);
  const int x1 = first_shown((band.col + band.cols) * GLYPH_W, RASTER_W, place_.w);
  const int y0 = first_shown(band.row * GLYPH_H, PICTURE_H, place_.h);
  const int y1 = first_shown((band.row + band.rows) * GLYPH_H, PICTURE_H, place_.h);
  if (x1 <= x0 || y1 <= y0) return PictureRect{0, 0, 0, 0};
  const int sx0 = xmap_[size_t(x0)], sx1 = xmap_[size_t(x1 - 1)] + 1;
  const uint32_t* last = nullptr;
  int last_row = -1;
  for (int y = y0; y < y1; ++y) {
    auto* out =
        reinterpret_cast<uint32_t*>(pixels + size_t(place_.y + y) * size_t(pitch)) + place_.x;
    const int sy = ymap_[size_t(y)];
    const uint8_t* row = rgba + (size_t(sy) * RASTER_W) * 4;
    if (sy == last_row) {  // the same picture row again: copy the window row above
      std::memcpy(out + x0, last + x0, size_t(x1 - x0) * 4);
    } else if (whole_ > 0) {  // each picture pixel whole_ times: no map to look up
      const uint8_t* from = row + size_t(sx0) * 4;
      const uint8_t* to = row + size_t(sx1) * 4;
      switch (whole_) {
        case 1:
          repeat<1>(from, to, out + x0);
          break;
        case 2:
          repeat<2>(from, to, out + x0);
          break;
        case 3:
          repeat<3>(from, to, out + x0);
          break;
        case 4:
          repeat<4>(from, to, out + x0);
          break;
        default:
          for (uint32_t* o = out + x0; from < to; from += 4)
            for (int i = 0; i < whole_; ++i) *o++ = pixel(from);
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
  return PictureRect{place_.x + x0, place_.y + y0, x1 - x0, y1 - y0};
}

void Scaler::draw_whole(uint8_t* pixels, int pitch, const uint8_t* rgba) {
  const uint32_t black = f_.amask;
  for (int y = 0; y < h_; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(pitch));
    std::fill(out, out + w_, black);
  }
  draw(pixels, pitch, rgba, CellRect{0, 0, COLS, ROWS});
}

// Picture pixels [from, to) of one row in the target's format, into line_.
void Scaler::convert(const uint8_t* row, int from, int to) {
  for (int x = from; x < to; ++x) line_[size_t(x)] = pixel(row + size_t(x) * 4);
}

}  // namespace platform
