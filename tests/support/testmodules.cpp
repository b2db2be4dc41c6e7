/*
 * Turns a Plan into an XM module and, independently, walks the same Plan to work out when each row
 * starts. build() writes breaks and jumps into cells while play() acts them out, so a change to
 * the rules of one must be matched in the other. timeline(), position_at() and start_of() hand
 * play() a callback and differ only in what they keep and when they stop. Saved modules share one
 * temporary folder per process.
 */
#include "testmodules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testmodules {

namespace {

// The folder of this process's test files, made on first use and removed at exit.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/morv-modules-XXXXXX";
    // mkdtemp fills in the X's in place, so path may be taken from pattern only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& folder() {
  static const TempFolder f;
  return f.path;
}

// A break's parameter holds its row as two decimal digits, one per nibble: row 25 becomes 0x25,
// which is 37. This works for rows 0 to 99.
uint8_t decimal_row(int row) {
  return static_cast<uint8_t>((row / 10) * 16 + row % 10);
}

constexpr uint8_t EFFECT_JUMP = 0xB, EFFECT_BREAK = 0xD;

}  // namespace

xm::Module build(const Plan& plan) {
  xm::Module m;
  m.name = "test module";
  m.channels = plan.channels;
  m.speed = plan.speed;
  m.tempo = plan.tempo;
  m.restart = plan.restart;
  m.orders = plan.orders;
  m.instruments.push_back(instrument(square(32, 24000), "square"));
  for (const PatternPlan& pp : plan.patterns) {
    xm::Pattern p;
    p.resize(pp.rows, plan.channels);
    for (const Voice& v : plan.voices) {
      // An `every` of 0 would keep the row loop below from ever advancing.
      if (v.channel < 0 || v.channel >= plan.channels || v.every < 1)
        throw std::invalid_argument("testmodules: voice outside the module");
      for (int r = 0; r < pp.rows; r += v.every) {
        xm::Cell& c = p.at(r, v.channel, plan.channels);
        c.note = xm::note(v.note);
        c.instrument = 1;
        // The volume column stores volumes from 0x10 up, so 0 becomes 0x10 and 64 becomes 0x50.
        c.volume = static_cast<uint8_t>(0x10 + std::clamp(v.volume, 0, 64));
      }
    }
    if (pp.break_row >= 0) {
      xm::Cell& c = p.at(pp.break_row, 0, plan.channels);
      c.effect = EFFECT_BREAK;
      c.param = decimal_row(pp.break_to);
    }
    if (pp.jump_row >= 0) {
      xm::Cell& c = p.at(pp.jump_row, plan.channels - 1, plan.channels);
      // With one channel both effects would need the same cell, and the jump would overwrite the
      // break.
      if (pp.jump_row == pp.break_row && plan.channels == 1)
        throw std::invalid_argument("testmodules: a jump and a break need two channels");
      c.effect = EFFECT_JUMP;
      c.param = static_cast<uint8_t>(pp.jump_to);
    }
    m.patterns.push_back(std::move(p));
  }
  return m;
}

std::string temp_path(const std::string& name) {
  return (folder() / name).string();
}

std::string save(const xm::Module& module, const std::string& name) {
  const std::string path = temp_path(name);
  if (!xm::save(module, path)) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string save(const Plan& plan, const std::string& name) {
  // The qualified name keeps argument-dependent lookup from also considering xm::save.
  return testmodules::save(build(plan), name);
}

// Computes rate x 2.5 / tempo in integers, rounding down: 882 frames at tempo 125 and rate 44100,
// and 787 (from 787.5) at tempo 140.
int64_t tick_frames(int tempo, int rate) {
  return static_cast<int64_t>(rate) * 5 / (2 * tempo);
}

int64_t row_frames(const Plan& plan, int rate) {
  // Rounding comes before the multiplication: speed 4 at tempo 140 gives 4 x 787 = 3148 frames,
  // not 3150.
  return plan.speed * tick_frames(plan.tempo, rate);
}

namespace {

// Calls step(order, row, start) for every row played until `until` frames or until step
// returns false.
template <typename F>
void play(const Plan& plan, int64_t until, int rate, F step) {
  const int64_t length = row_frames(plan, rate);
  const int orders = static_cast<int>(plan.orders.size());
  int order = 0, row = 0;
  for (int64_t t = 0; t < until; t += length) {
    if (!step(order, row, t)) return;
    const PatternPlan& p = plan.patterns.at(plan.orders.at(order));
    int next_order = order, next_row = row + 1;
    // The jump is tested first because on a shared row it decides the order, while the break
    // supplies only the row.
    if (row == p.jump_row) {
      next_order = p.jump_to;
      next_row = row == p.break_row ? p.break_to : 0;
    } else if (row == p.break_row) {
      next_order = order + 1;
      next_row = p.break_to;
    } else if (next_row >= p.rows) {
      next_order = order + 1;
      next_row = 0;
    }
    if (next_order >= orders) next_order = plan.restart;
    // Must follow the wrap to restart, since it looks up the pattern that will really play. A
    // break to row 40 of a 32-row pattern starts at row 0.
    if (next_row >= plan.patterns.at(plan.orders.at(next_order)).rows) next_row = 0;
    order = next_order;
    row = next_row;
  }
}

}  // namespace

std::vector<Step> timeline(const Plan& plan, int64_t frames, int rate) {
  std::vector<Step> steps;
  play(plan, frames, rate, [&](int o, int r, int64_t t) {
    steps.push_back({o, r, t});
    return true;
  });
  return steps;
}

Step position_at(const Plan& plan, int64_t frame, int rate) {
  Step last{0, 0, 0};
  // play() stops before its limit, so frame + 1 is needed to include a row that starts exactly at
  // `frame`. With the default Plan, frame 5291 is in row 0 and frame 5292 in row 1.
  play(plan, frame + 1, rate, [&](int o, int r, int64_t t) {
    last = {o, r, t};
    return true;
  });
  return last;
}

int64_t start_of(const Plan& plan, int order, int row, int occurrence, int64_t within, int rate) {
  int64_t found = -1;
  int seen = 0;
  play(plan, within, rate, [&](int o, int r, int64_t t) {
    // The short circuit lets seen count only the matching rows; returning false then ends the walk
    // early.
    if (o == order && r == row && seen++ == occurrence) {
      found = t;
      return false;
    }
    return true;
  });
  return found;
}

namespace {

// One period of a wave, value(i) at frame i, looped whole when asked.
template <class F>
xm::Sample periodic(const char* name, int period_frames, bool looped, F value) {
  xm::Sample s;
  s.name = name;
  for (int i = 0; i < period_frames; ++i) s.data.push_back(value(i));
  if (looped) {
    s.loop_type = 1;
    s.loop_length = static_cast<uint32_t>(period_frames);
  }
  return s;
}

}  // namespace

xm::Sample square(int period_frames, int16_t amplitude, bool looped) {
  return periodic("square", period_frames, looped, [&](int i) {
    // An odd period gives the extra frame to the low half: 5 frames are 2 high and 3 low.
    return i < period_frames / 2 ? amplitude : static_cast<int16_t>(-amplitude);
  });
}

xm::Sample sine(int period_frames, int16_t amplitude, bool looped) {
  return periodic("sine", period_frames, looped, [&](int i) {
    return static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * i / period_frames)));
  });
}

xm::Sample noise(int frames, uint32_t seed, bool sixteen_bit) {
  xm::Sample s;
  s.name = "noise";
  s.sixteen_bit = sixteen_bit;
  // Xorshift never leaves zero, so seed 0 is replaced and gives the same noise as seed 1.
  uint32_t x = seed != 0 ? seed : 1;
  for (int i = 0; i < frames; ++i) {
    x ^= x << 13;  // xorshift32
    x ^= x >> 17;
    x ^= x << 5;
    // The upper 16 bits, shifted down to -32768..32767; dividing by 256 for 8-bit samples gives
    // -128..127.
    const int v = static_cast<int>(x >> 16) - 32768;
    s.data.push_back(static_cast<int16_t>(sixteen_bit ? v : v / 256));
  }
  return s;
}

xm::Instrument instrument(const xm::Sample& sample, const std::string& name) {
  xm::Instrument ins;
  ins.name = name;
  ins.samples.push_back(sample);
  return ins;
}

}  // namespace testmodules
