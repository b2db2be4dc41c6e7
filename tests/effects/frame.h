// Shared fixture of the effect tests: the sine tables built once, the frame counters set
// by hand, and frame comparison with a readable first difference.
//
// Frames are the 16000 bytes of textlib::SCRBUFF. Expected pictures are text files of
// 100 lines of 160 hex digits (one per pixel), in tests/effects/expected/.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "textlib/textlib.h"

namespace fx {

using Frame = std::array<uint8_t, textlib::BUFW * textlib::BUFH>;

inline void tables() {
  static const bool built = (demotext::MAKETABLES(), true);
  (void)built;
}

inline void counters(uint16_t c1, uint16_t c2, uint16_t c3, uint16_t c4) {
  textlib::COUNTER = c1;
  textlib::COUNTER2 = c2;
  textlib::COUNTER3 = c3;
  textlib::COUNTER4 = c4;
}

inline Frame grab() {
  Frame f;
  std::memcpy(f.data(), textlib::SCRBUFF, f.size());
  return f;
}

inline void fill(uint8_t colour) {
  std::memset(textlib::SCRBUFF, colour, sizeof textlib::SCRBUFF);
}

// Empty when equal, else the first differing pixel and the number of differences.
inline std::string diff(const Frame& got, const Frame& want) {
  int n = 0, first = -1;
  for (int i = 0; i < static_cast<int>(got.size()); ++i)
    if (got[i] != want[i]) {
      if (first < 0) first = i;
      ++n;
    }
  if (n == 0) return {};
  std::ostringstream s;
  s << n << " pixels differ; first at (" << first % 160 << ", " << first / 160 << "): got "
    << int(got[first]) << ", want " << int(want[first]);
  return s.str();
}

inline Frame load_expected(const std::string& name) {
  Frame f{};
  std::ifstream in(std::string(EFFECTS_EXPECTED_DIR) + "/" + name + ".txt");
  EXPECT_TRUE(in.good()) << "missing expected picture " << name;
  std::string line;
  for (int y = 0; y < 100 && std::getline(in, line); ++y)
    for (int x = 0; x < 160 && x < static_cast<int>(line.size()); ++x)
      f[y * 160 + x] = static_cast<uint8_t>(std::stoi(line.substr(x, 1), nullptr, 16));
  return f;
}

class Effects : public ::testing::Test {
 protected:
  void SetUp() override {
    tables();
    counters(0, 0, 0, 0);
    fill(0);
  }
};

}  // namespace fx
