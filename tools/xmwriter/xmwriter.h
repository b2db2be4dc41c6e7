// xmwriter: builds FastTracker 2 "Extended Module" (XM 1.04) files in memory.
//
// Used by the test support (modules with known sync positions) and by the soundtrack
// composer. The layout written is the one libopenmpt and FT2 read: file header with a
// full 256-entry order table, all patterns (every cell present, packed), then each
// instrument followed by its sample headers and its delta-encoded sample data.
//
// Invariants kept by write(): header size 276; song length 1..256; orders name existing
// patterns; every pattern holds rows x channels cells; lengths and loops in bytes;
// names cut to their field widths. Invalid modules are rejected with std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xm {

inline constexpr uint8_t KEY_OFF = 97;

// Note number of a name such as "C-4", "F#3", "A-4" (C-4 = 49); 0 for "---", 97 for "==="
// or "OFF". Throws std::invalid_argument for anything else.
uint8_t note(const std::string& name);

struct Cell {
  uint8_t note = 0;        // 0 none, 1..96 C-0..B-7, 97 key-off
  uint8_t instrument = 0;  // 1..128, 0 none
  uint8_t volume = 0;      // volume column byte (0x10..0x50 = set volume 0..64)
  uint8_t effect = 0;      // 0..35
  uint8_t param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows x channels, row-major; sized by resize()

  void resize(int rows_, int channels);
  Cell& at(int row, int channel, int channels) { return cells[row * channels + channel]; }
};

struct Envelope {
  std::vector<std::array<uint16_t, 2>> points;  // (tick, value 0..64), up to 12
  bool on = false, sustain_on = false, loop_on = false;
  uint8_t sustain = 0, loop_start = 0, loop_end = 0;
};

struct Sample {
  std::string name;
  bool sixteen_bit = true;
  std::vector<int16_t> data;  // frames; for 8-bit samples each value in -128..127
  uint8_t loop_type = 0;      // 0 none, 1 forward, 2 ping-pong
  uint32_t loop_start = 0;    // in frames
  uint32_t loop_length = 0;   // in frames
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
};

struct Instrument {
  std::string name;
  std::vector<Sample> samples;
  std::array<uint8_t, 96> sample_map{};  // sample index for notes 1..96
  Envelope volume_envelope, panning_envelope;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
  uint16_t fadeout = 0;
};

struct Module {
  std::string name;
  std::string tracker = "Morvelandrix XM";
  int channels = 8;
  int restart = 0;
  int speed = 6;
  int tempo = 125;
  bool linear = true;
  std::vector<uint8_t> orders;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
};

std::vector<uint8_t> write(const Module& m);
// Writes the file; false when it cannot be written.
bool save(const Module& m, const std::string& path);

}  // namespace xm
