// testmodules: XM modules with known sync positions, for tests of the music and of the
// presentation.
//
// A Plan names the song's layout (speed, tempo, patterns with their lengths, pattern
// breaks and position jumps, the order list, the restart position) and which channels
// sound (a full-volume or quieter square-wave note, retriggered every few rows); build()
// turns it into an xm::Module, and timeline() tells, without any player, at which frame
// (44100 per second) every order and row begins, following breaks, jumps and the loop
// back to the restart position, as a tracker plays them.
//
// Invariants:
//   - A row lasts speed x floor(rate x 2.5 / tempo) frames (the player drops the
//     remainder of each tick); speed and tempo never change within a Plan's song.
//   - Effects sit in the effect column of channel 0 (breaks) and of the last channel
//     (jumps); notes use only the note, instrument and volume columns, so both can share
//     a cell. A jump and a break on the same row jump to (jump_to, break_to).
//   - Channels without a Voice never sound; instrument 1 is a looped 16-bit square.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/xmwriter/xmwriter.h"

namespace testmodules {

inline constexpr int RATE = 44100;

struct PatternPlan {
  int rows = 64;
  int break_row = -1;  // row holding a pattern break (Dxx); -1 for none
  int break_to = 0;    // row of the next order where play goes on
  int jump_row = -1;   // row holding a position jump (Bxx); -1 for none
  int jump_to = 0;     // order it jumps to
};

struct Voice {
  int channel = 0;
  int volume = 64;  // 0..64
  int every = 1;    // a note on every `every`-th row, from row 0 of each pattern
  std::string note = "C-4";
};

struct Plan {
  int channels = 4;
  int speed = 6;
  int tempo = 125;
  int restart = 0;
  std::vector<PatternPlan> patterns{PatternPlan{}};
  std::vector<uint8_t> orders{0};
  std::vector<Voice> voices;
};

struct Step {
  int order;
  int row;
  int64_t start;  // first frame of the row
};

xm::Module build(const Plan& plan);
// The module written to a file in a folder of this process (removed when it ends).
std::string save(const Plan& plan, const std::string& name);
std::string save(const xm::Module& module, const std::string& name);
// A path in that folder, for files a test writes itself.
std::string temp_path(const std::string& name);

int64_t tick_frames(int tempo, int rate = RATE);
int64_t row_frames(const Plan& plan, int rate = RATE);
// Every row played, in order, from frame 0 until `frames` (the row holding frame
// frames - 1 is the last one listed).
std::vector<Step> timeline(const Plan& plan, int64_t frames, int rate = RATE);
// The row that holds frame `frame`.
Step position_at(const Plan& plan, int64_t frame, int rate = RATE);
// First frame of the `occurrence`-th time (from 0) that (order, row) is played, searched
// within the first `within` frames; -1 when it is not reached there.
int64_t start_of(const Plan& plan, int order, int row, int occurrence = 0,
                 int64_t within = 3600LL * RATE, int rate = RATE);

// Synthesized samples (16-bit unless said otherwise).
xm::Sample square(int period_frames, int16_t amplitude, bool looped = true);
xm::Sample sine(int period_frames, int16_t amplitude, bool looped = true);
xm::Sample noise(int frames, uint32_t seed, bool sixteen_bit = true);
// An instrument that plays `sample` on every note.
xm::Instrument instrument(const xm::Sample& sample, const std::string& name);

}  // namespace testmodules
