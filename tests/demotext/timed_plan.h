// The modules of the presentation's tests: one pattern per order, every row 40 ms
// (speed 2 at 125 BPM: 2 x 882 frames), channels 2 and 3 struck every few rows so that
// the star and the logo have levels to follow.
#pragma once

#include <numeric>
#include <vector>

#include "testmodules.h"

namespace demotest {

inline testmodules::Plan timed_plan(const std::vector<int>& rows, int restart = 0) {
  testmodules::Plan p;
  p.speed = 2;
  p.tempo = 125;
  p.restart = restart;
  p.patterns.clear();
  p.orders.clear();
  for (size_t k = 0; k < rows.size(); ++k) {
    p.patterns.push_back(testmodules::PatternPlan{rows[k]});
    p.orders.push_back(uint8_t(k));
  }
  p.voices = {{2, 64, 4, "C-4"}, {3, 40, 8, "G-4"}};
  return p;
}

// The presentation's sync points all lie within 20 orders of 64 rows; its last wait ends
// at a row 16 after them.
inline testmodules::Plan standard_plan() {
  return timed_plan(std::vector<int>(21, 64));
}

// Milliseconds from the start of the song to the first time (order, row) begins.
inline double ms_at(const testmodules::Plan& p, int order, int row, int occurrence = 0) {
  return double(testmodules::start_of(p, order, row, occurrence)) * 1000.0 / testmodules::RATE;
}

}  // namespace demotest
