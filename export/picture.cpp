// The video's picture (see picture.h).
#include "export/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/raster.h"
#include "platform/textmode.h"

namespace exporter {

namespace {

// The palette colour of an RGB triple the rasteriser painted. The VGA levels 0, 85, 170
// and 255 differ in their top two bits, so two bits of each component name the colour.
struct rgb_to_index {
  uint8_t of[64]{};
  rgb_to_index() {
    for (int c = 0; c < 16; ++c) of[key(platform::VGA_PALETTE[c])] = uint8_t(c);
  }
  // Packs the top two bits of r, g and b into six: (170, 85, 0) gives 2, 1, 0, so 2 * 16 + 1 * 4 +
  // 0 = 36.
  static int key(platform::Rgb p) { return (p.r >> 6) << 4 | (p.g >> 6) << 2 | (p.b >> 6); }
  uint8_t operator()(const uint8_t* p) const { return of[key(platform::Rgb{p[0], p[1], p[2]})]; }
};
const rgb_to_index INDEX;

struct yuv_table {
  yuv of[16];
  yuv_table() {
    for (int c = 0; c < 16; ++c) {
      const platform::Rgb p = platform::VGA_PALETTE[c];
      const double r = p.r / 255.0, g = p.g / 255.0, b = p.b / 255.0;
      const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both differences into
      // -0.5..0.5, so that 224 times them around 128 stays within 16..240. White has y = 1 and no
      // difference: 235, 128, 128.
      const double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
      of[c] = yuv{uint8_t(std::lround(16 + 219 * y)), uint8_t(std::lround(128 + 224 * cb)),
                  uint8_t(std::lround(128 + 224 * cr))};
    }
  }
};
const yuv_table YUV;

}  // namespace

yuv palette_yuv(int colour) {
  // The mask keeps the lookup inside the table: 16 reads entry 0.
  return YUV.of[colour & 15];
}

// Only width_ and height_ grow with the scale; the buffers hold the base picture. The scale must
// be at least 1, since the conversions divide by it.
picture::picture(look l, int scale)
    : cell_h_(l == look::terminal ? 16 : 8),
      scale_(scale),
      width_(platform::RASTER_W * scale),
      height_(platform::ROWS * cell_h_ * scale),
      rgb_(size_t(platform::RASTER_W) * platform::ROWS * cell_h_ * 3),
      px_(size_t(platform::RASTER_W) * platform::ROWS * cell_h_),
      last_(platform::CELLS) {}

bool picture::keep(const platform::Cell* cells) {
  // Without painted_, a first screen equal to the initial contents of last_ would be taken for a
  // repeat and never painted.
  if (painted_ && std::equal(last_.begin(), last_.end(), cells)) return false;
  std::copy(cells, cells + platform::CELLS, last_.begin());
  painted_ = true;
  return true;
}

bool picture::paint(const platform::Cell* cells) {
  // Cells given to keep() count as painted here too: painting the same ones next returns false and
  // leaves px_ as it was.
  if (!keep(cells)) return false;
  platform::rasterise(cells, rgb_.data(), cell_h_);
  for (size_t i = 0; i < px_.size(); ++i) px_[i] = INDEX(rgb_.data() + 3 * i);
  return true;
}

// Each output row is made once per base row, from a row of one byte per output pixel, and
// copied to the scale - 1 rows below it.
template <typename Put>
void picture::rows(uint8_t* out, int stride, int bytes_per_pixel, Put put) const {
  const int base_w = platform::RASTER_W, base_h = height_ / scale_;
  for (int by = 0; by < base_h; ++by) {
    uint8_t* row = out + size_t(by) * scale_ * stride;
    const uint8_t* p = px_.data() + size_t(by) * base_w;
    uint8_t* o = row;
    for (int bx = 0; bx < base_w; ++bx)
      for (int k = 0; k < scale_; ++k, o += bytes_per_pixel) put(o, p[bx]);
    // Copies the pixels alone, so any padding between width_ and the stride is left untouched. At
    // scale 2, base row 3 is made in output row 6 and copied to row 7.
    for (int k = 1; k < scale_; ++k)
      std::memcpy(row + size_t(k) * stride, row, size_t(width_) * bytes_per_pixel);
  }
}

void picture::to_yuv420(uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v, int vs) const {
  rows(y, ys, 1, [](uint8_t* o, uint8_t c) { *o = YUV.of[c].y; });
  if (scale_ % 2 == 0) {  // a chroma sample covers pixels of one colour
    // Each base pixel gives half x half chroma samples: at scale 4, base column 3 covers output
    // columns 12 to 15 and chroma columns 6 and 7.
    const int half = scale_ / 2;
    const int base_w = platform::RASTER_W, base_h = height_ / scale_;
    for (int by = 0; by < base_h; ++by)
      for (int k = 0; k < half; ++k) {
        const uint8_t* p = px_.data() + size_t(by) * base_w;
        uint8_t* uo = u + size_t(by * half + k) * us;
        uint8_t* vo = v + size_t(by * half + k) * vs;
        for (int bx = 0; bx < base_w; ++bx)
          for (int j = 0; j < half; ++j) {
            uo[bx * half + j] = YUV.of[p[bx]].u;
            vo[bx * half + j] = YUV.of[p[bx]].v;
          }
      }
    return;
  }
  const int base_w = platform::RASTER_W;
  // At an odd scale a chroma sample can straddle base pixels: at scale 3, sample 1 covers output
  // columns 2 and 3, which are base columns 0 and 1.
  auto at = [&](int x, int r) { return YUV.of[px_[size_t(r / scale_) * base_w + x / scale_]]; };
  for (int r = 0; r < height_ / 2; ++r) {
    uint8_t* uo = u + size_t(r) * us;
    uint8_t* vo = v + size_t(r) * vs;
    for (int c = 0; c < width_ / 2; ++c) {
      const yuv a = at(2 * c, 2 * r), b = at(2 * c + 1, 2 * r), d = at(2 * c, 2 * r + 1),
                e = at(2 * c + 1, 2 * r + 1);
      // The sum is made in int, so it cannot overflow a byte, and the 2 rounds to nearest: 240,
      // 240, 240 and 128 give 850 / 4 = 212.
      uo[c] = uint8_t((a.u + b.u + d.u + e.u + 2) / 4);
      vo[c] = uint8_t((a.v + b.v + d.v + e.v + 2) / 4);
    }
  }
}

void picture::to_bgr0(uint8_t* out, int stride) const {
  rows(out, stride, 4, [](uint8_t* o, uint8_t c) {
    const platform::Rgb q = platform::VGA_PALETTE[c];
    o[0] = q.b;
    o[1] = q.g;
    o[2] = q.r;
    o[3] = 0;
  });
}

void picture::to_indices(uint8_t* out, int stride) const {
  rows(out, stride, 1, [](uint8_t* o, uint8_t c) { *o = c; });
}

}  // namespace exporter
