// The frame sequences (see frame_sequences.h). The moving kinds draw into a 160x100
// pixel buffer of colours and fold it into cells as the demo does, two stacked pixels to
// a lower half block (upper pixel the background, lower the foreground); only the left
// pixel of each horizontal pair is read.
#include "frame_sequences.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace frameseq {

const char* const KINDS[4] = {"plasma", "lines", "checker", "static"};

namespace {

using platform::Cell;
using platform::COLS;
using platform::ROWS;
constexpr int W = 2 * COLS, H = 2 * ROWS;
using Pixels = std::array<uint8_t, W * H>;

// 1024 steps of a sine, scaled to +-127, built by integer rotation (no libm): the same on
// every machine, and equal to the rounded sine at every step.
const std::array<int, 1024>& sine() {
  static const std::array<int, 1024> table = [] {
    std::array<int, 1024> t{};
    // x + i y turned by 2 pi / 1024 each step, in 2^30 fixed point.
    int64_t x = int64_t{1} << 30, y = 0;
    const int64_t c = 1073721611, s = 6588356;  // cos, sin of 2 pi / 1024, times 2^30
    for (int k = 0; k < 1024; ++k) {
      t[static_cast<size_t>(k)] = static_cast<int>((y * 127 + (int64_t{1} << 29)) >> 30);
      const int64_t nx = (x * c - y * s) >> 30, ny = (x * s + y * c) >> 30;
      x = nx;
      y = ny;
    }
    return t;
  }();
  return table;
}
int sn(int a) {
  return sine()[static_cast<size_t>(a & 1023)];
}

Frame fold(const Pixels& p) {
  Frame f(platform::CELLS);
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < COLS; ++c) {
      const int up = p[static_cast<size_t>(2 * r * W + 2 * c)] & 15;
      const int lo = p[static_cast<size_t>((2 * r + 1) * W + 2 * c)] & 15;
      f[static_cast<size_t>(r * COLS + c)] = Cell{220, static_cast<uint16_t>(up << 4 | lo)};
    }
  return f;
}

Frame plasma(int t) {
  static const uint8_t RAMP[16] = {0, 1, 9, 3, 11, 15, 11, 3, 9, 1, 5, 13, 12, 4, 6, 8};
  Pixels p;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = sn(x * 21 + t * 37) + sn(y * 27 - t * 29) + sn((x + y) * 13 + t * 41) +
                    sn(x * 7 - y * 17 + t * 23);
      p[static_cast<size_t>(y * W + x)] = RAMP[((v + 512) >> 4) & 15];
    }
  return fold(p);
}

// A line from (x0, y0) to (x1, y1), clipped to the buffer.
void line(Pixels& p, int x0, int y0, int x1, int y1, uint8_t colour) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  for (int e = dx + dy;;) {
    if (x0 >= 0 && x0 < W && y0 >= 0 && y0 < H) p[static_cast<size_t>(y0 * W + x0)] = colour;
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * e;
    if (e2 >= dy) e += dy, x0 += sx;
    if (e2 <= dx) e += dx, y0 += sy;
  }
}

Frame lines(int t) {
  Pixels p;
  p.fill(1);
  for (int k = 0; k < 6; ++k) {
    const int a = t * (4 + k) + k * 170;
    const int cx = W / 2 + sn(a + 256) * 60 / 127, cy = H / 2 + sn(a * 2) * 40 / 127;
    const int dx = sn(a * 3 + 256) * 70 / 127, dy = sn(a * 3) * 70 / 127;
    line(p, cx - dx, cy - dy, cx + dx, cy + dy, k == 5 ? 14 : 15);
  }
  return fold(p);
}

Frame checker(int t) {
  Pixels p;
  const int c = sn(t * 9 + 256), s = sn(t * 9);  // rotation, +-127
  const int zoom = 112 + sn(t * 5) / 3;          // square side in 1/16 pixel, about 7
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int u = ((x - W / 2) * c - (y - H / 2) * s) * 16 / 127 + (1 << 20);
      const int v = ((x - W / 2) * s + (y - H / 2) * c) * 16 / 127 + (1 << 20);
      p[static_cast<size_t>(y * W + x)] = ((u / zoom + v / zoom) & 1) ? 15 : 0;
    }
  return fold(p);
}

Frame picture() {
  static const uint8_t GLYPHS[] = {176, 177, 178, 219, 220, 221, 222, 223, 254, 32};
  Frame f(platform::CELLS);
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < COLS; ++c) {
      const int band = (c / 8 + r / 5) % 10;
      const int fg = (c + r / 2) & 15, bg = (r / 3 + c / 16) & 15;
      f[static_cast<size_t>(r * COLS + c)] =
          Cell{GLYPHS[band], static_cast<uint16_t>(bg << 4 | fg)};
    }
  return f;
}

}  // namespace

std::vector<Frame> make_sequence(const std::string& kind, int count) {
  std::vector<Frame> frames;
  for (int t = 0; t < count; ++t) {
    if (kind == "plasma")
      frames.push_back(plasma(t));
    else if (kind == "lines")
      frames.push_back(lines(t));
    else if (kind == "checker")
      frames.push_back(checker(t));
    else if (kind == "static")
      frames.push_back(picture());
    else
      break;
  }
  return frames;
}

}  // namespace frameseq
