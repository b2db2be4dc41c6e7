// The video's picture: the cells rasterised, as palette indices at the video's size, and
// the conversions of that picture into the pixel layouts the encoders take.
//
// Owns the base picture that the rasteriser paints (640 x 400, or 640 x 800 in the
// terminal's look) as colour numbers 0..15 of the VGA palette; in the video every base
// pixel becomes a scale x scale block of width() x height(). The conversions are exact functions of
// the indices: packed RGB (lossless), 4:2:0 YUV in BT.709's limited range (a chroma sample
// is the rounded mean of the four it covers, so even scales keep every colour exact), and
// the indices themselves for a palette format.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen.h"

namespace exporter {

enum class look { console, terminal };

class picture {
 public:
  picture(look l, int scale);

  // Paints the cells; returns false when they are the cells painted last (nothing to do).
  bool paint(const platform::Cell* cells);
  // Keeps the cells as cells() without painting them, for a picture painted elsewhere;
  // returns false when they are the cells kept last.
  bool keep(const platform::Cell* cells);

  const platform::Cell* cells() const { return last_.data(); }  // the cells painted last
  int width() const { return width_; }
  int height() const { return height_; }

  // Planes with their strides (bytes from one row to the next).
  void to_yuv420(uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v, int vs) const;
  void to_bgr0(uint8_t* out, int stride) const;  // 4 bytes a pixel: B, G, R, 0
  void to_indices(uint8_t* out, int stride) const;

 private:
  template <typename Put>
  void rows(uint8_t* out, int stride, int bytes_per_pixel, Put put) const;

  int cell_h_, scale_, width_, height_;
  std::vector<uint8_t> rgb_;  // the rasteriser's base picture
  std::vector<uint8_t> px_;   // its palette indices
  std::vector<platform::Cell> last_;
  bool painted_ = false;
};

// The Y, Cb and Cr values (BT.709, limited range) of each palette colour.
struct yuv {
  uint8_t y, u, v;
};
yuv palette_yuv(int colour);

}  // namespace exporter
