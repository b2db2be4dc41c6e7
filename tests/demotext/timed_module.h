// Modules with a known timetable, for whole-presentation tests.
//
// Order k plays pattern k, whose length is given; every row lasts `speed` ticks at
// `tempo` BPM (speed 2 at 125 BPM: 1764 frames at 44.1 kHz, exactly 40 ms). Channels 2 and
// 3 strike a note every 4 rows, so the levels the stars and the logo follow move. After
// the last order the song goes on from order `restart`.
#pragma once

#include <string>
#include <vector>

#include "xmwriter/xmwriter.h"

namespace demotest {

struct timed_module {
  std::vector<int> rows;  // rows of each order's pattern
  int speed = 2;
  int tempo = 125;
  int restart = 0;

  // Milliseconds from the start of the song to the start of (order, row), first pass.
  double ms_at(int order, int row) const {
    long before = 0;
    for (int k = 0; k < order; ++k) before += rows[k];
    return double(before + row) * speed * 2500.0 / tempo;
  }
  double song_ms() const { return ms_at(int(rows.size()), 0); }

  xm::Module build() const {
    xm::Module m;
    m.name = "timed";
    m.channels = 4;
    m.speed = speed;
    m.tempo = tempo;
    m.restart = restart;
    xm::Instrument ins;
    ins.name = "square";
    xm::Sample s;
    s.name = "square";
    for (int i = 0; i < 64; ++i) s.data.push_back(i < 32 ? 8000 : -8000);
    s.loop_type = 1;
    s.loop_start = 0;
    s.loop_length = 64;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    for (size_t k = 0; k < rows.size(); ++k) {
      m.orders.push_back(uint8_t(k));
      xm::Pattern p;
      p.rows = rows[k];
      p.resize(rows[k], m.channels);
      for (int r = 0; r < rows[k]; r += 4) {
        p.at(r, 2, m.channels) = {xm::note("C-4"), 1, 0x50, 0, 0};
        if (r % 8 == 0) p.at(r, 3, m.channels) = {xm::note("G-4"), 1, 0x40, 0, 0};
      }
      m.patterns.push_back(p);
    }
    return m;
  }

  bool save(const std::string& path) const { return xm::save(build(), path); }
};

// The presentation's sync points all lie within 20 orders of 64 rows (the last wait of
// the sequence ends at a row 16 of order 20).
inline timed_module standard_module() {
  return timed_module{std::vector<int>(21, 64)};
}

}  // namespace demotest
