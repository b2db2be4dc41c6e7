// Writes the fuzzer's seed corpus: small valid modules of several shapes (breaks, jumps,
// 8- and 16-bit samples, envelopes, an empty instrument) into the folder given.
#include <cstdio>
#include <string>

#include "testmodules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  using testmodules::Plan;
  Plan a;
  a.channels = 2;
  a.patterns = {{.rows = 4}};
  a.voices = {{.channel = 0}};
  Plan b;
  b.channels = 4;
  b.restart = 1;
  // Rows 0 to 5 of the first pattern play, the break enters the second at row 2, and its jump on
  // row 3 goes back to order 0, so this path loops before the last order entry.
  b.patterns = {{.rows = 8, .break_row = 5, .break_to = 2},
                {.rows = 6, .jump_row = 3, .jump_to = 0}};
  b.orders = {0, 1, 0};
  b.voices = {{.channel = 1, .every = 2}, {.channel = 3, .volume = 20, .note = "G-5"}};
  // Built afresh from the plan, so the edits below stay out of plain.xm.
  xm::Module c = testmodules::build(a);
  c.instruments.push_back(xm::Instrument{.name = "empty"});
  xm::Instrument noisy = testmodules::instrument(testmodules::noise(200, 3, false), "noise");
  noisy.volume_envelope.points = {{{0, 64}}, {{10, 20}}, {{30, 0}}};
  noisy.volume_envelope.on = true;
  noisy.fadeout = 512;
  noisy.samples.push_back(testmodules::sine(50, 8000));
  noisy.sample_map.fill(1);
  c.instruments.push_back(noisy);
  // Instrument 3 is the noisy one only while build(a) yields a single instrument ahead of the
  // empty one. Volume column 0x40 sets volume 48 (0x40 - 0x10).
  c.patterns[0].at(1, 1, 2) = {xm::note("C-3"), 3, 0x40, 0xA, 0x0F};
  c.patterns[0].at(2, 1, 2) = {xm::KEY_OFF, 0, 0, 0, 0};

  // The && chain stops at the first failed save, so later files are then not written and the exit
  // code is 1.
  bool ok = xm::save(testmodules::build(a), dir + "/plain.xm") &&
            xm::save(testmodules::build(b), dir + "/winding.xm") &&
            xm::save(c, dir + "/instruments.xm");
  return ok ? 0 : 1;
}
