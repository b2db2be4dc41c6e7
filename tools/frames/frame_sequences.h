// Frame sequences for measuring and testing the terminal encoder: four kinds of 80x50
// cell frames, made by code, the same on every run and machine (integer arithmetic
// only). Each kind stands for a way the demo's frames change:
//   plasma   a full-screen moving plasma of lower-half-block cells: nearly every cell
//            changes every frame, mostly to two colours;
//   lines    white lines moving over a flat blue field: a few hundred cells change;
//   checker  a rotating black and white checkerboard: flat cells of two colours, some
//            60 % of them changing;
//   static   one picture of every glyph kind (shades, half blocks of all four sides, the
//            small square), the same in every frame.
// tools/frames/make_frames writes them as .tbf files for the terminal bench; the encoder
// test holds the digests of their bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/screen.h"

namespace frameseq {

using Frame = std::vector<platform::Cell>;  // CELLS cells, row-major

// The kinds, in the order above.
extern const char* const KINDS[4];

// count frames of the named kind (empty for an unknown name).
std::vector<Frame> make_sequence(const std::string& kind, int count);

}  // namespace frameseq
