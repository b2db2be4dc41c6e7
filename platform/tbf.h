// Reading .tbf frame files: a plain sequence of 8000-byte frames, each the 4000 cells of
// an 80x50 screen, row-major, as a character byte and an attribute byte. Used by the
// terminal bench and the encoder's tests; a trailing partial frame is ignored, and a file
// that cannot be read gives no frames.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace platform {

inline std::vector<std::vector<Cell>> read_tbf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)),
                                         std::istreambuf_iterator<char>());
  std::vector<std::vector<Cell>> frames;
  for (size_t off = 0; off + 2 * CELLS <= bytes.size(); off += 2 * CELLS) {
    std::vector<Cell> cells(CELLS);
    for (int i = 0; i < CELLS; ++i) cells[i] = Cell{bytes[off + 2 * i], bytes[off + 2 * i + 1]};
    frames.push_back(std::move(cells));
  }
  return frames;
}

}  // namespace platform
