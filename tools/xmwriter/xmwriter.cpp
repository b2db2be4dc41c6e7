/*
 * Serialises a module description to XM bytes by appending each field in file order to one growing
 * vector, so the order of the put calls is the file layout. write() checks the module-wide limits
 * first, then hands each pattern and instrument to its own writer, which checks its own part as it
 * goes. A failed check throws and the partial vector is dropped. save() adds only the file output.
 */
#include "xmwriter.h"

#include <cstdio>
#include <stdexcept>

namespace xm {

namespace {

void put8(std::vector<uint8_t>& o, unsigned v) {
  o.push_back(static_cast<uint8_t>(v));
}
// Low byte first on any host: 0x0104 is stored as 04 01.
void put16(std::vector<uint8_t>& o, unsigned v) {
  put8(o, v & 0xFF);
  put8(o, (v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
// Cuts or zero-pads to exactly width bytes, keeping later fields at their offsets; a name that
// fills the field has no terminating zero.
void text(std::vector<uint8_t>& o, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) put8(o, i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

void fail(const std::string& why) {
  throw std::invalid_argument("xm: " + why);
}

void write_pattern(std::vector<uint8_t>& o, const Pattern& p, int channels) {
  if (p.rows < 1 || p.rows > 256) fail("pattern rows must be 1..256");
  if (p.cells.size() != static_cast<size_t>(p.rows) * channels) fail("pattern cell count");
  std::vector<uint8_t> packed;
  for (const Cell& c : p.cells) {
    // Each bit says which fields follow, so an empty cell is the single byte 0x80, and note 49
    // with instrument 1 alone becomes 0x83, 49, 1. The plain form has no flag byte: a reader knows
    // it by its first byte, the note, having the top bit clear.
    uint8_t flags = 0x80;
    if (c.note) flags |= 1;
    if (c.instrument) flags |= 2;
    if (c.volume) flags |= 4;
    if (c.effect) flags |= 8;
    if (c.param) flags |= 16;
    if (flags == 0x9F) {  // all five present: the plain form is as short
      packed.insert(packed.end(), {c.note, c.instrument, c.volume, c.effect, c.param});
      continue;
    }
    packed.push_back(flags);
    if (c.note) packed.push_back(c.note);
    if (c.instrument) packed.push_back(c.instrument);
    if (c.volume) packed.push_back(c.volume);
    if (c.effect) packed.push_back(c.effect);
    if (c.param) packed.push_back(c.param);
  }
  // The header counts itself: 4 + 1 + 2 + 2 = 9 bytes.
  put32(o, 9);
  put8(o, 0);
  put16(o, p.rows);
  // A cell takes at most 5 bytes, so 256 rows of 32 channels give 40960, which fits 16 bits.
  put16(o, packed.size());
  o.insert(o.end(), packed.begin(), packed.end());
}

void write_envelope_points(std::vector<uint8_t>& o, const Envelope& e) {
  if (e.points.size() > 12) fail("more than 12 envelope points");
  for (size_t i = 0; i < 12; ++i) {
    put16(o, i < e.points.size() ? e.points[i][0] : 0);
    put16(o, i < e.points.size() ? e.points[i][1] : 0);
  }
}

unsigned envelope_type(const Envelope& e) {
  return (e.on ? 1u : 0u) | (e.sustain_on ? 2u : 0u) | (e.loop_on ? 4u : 0u);
}

void write_instrument(std::vector<uint8_t>& o, const Instrument& ins) {
  if (ins.samples.size() > 16) fail("more than 16 samples in an instrument");
  const bool has = !ins.samples.empty();
  // Without samples the header ends after the sample count: 4 + 22 + 1 + 2 = 29. With samples it
  // runs on through the 22 reserved bytes below, 263 in all; adding or dropping a field must
  // change this number.
  put32(o, has ? 263 : 29);
  text(o, ins.name, 22);
  put8(o, 0);
  put16(o, ins.samples.size());
  if (!has) return;
  put32(o, 40);
  for (uint8_t s : ins.sample_map) {
    if (s >= ins.samples.size()) fail("sample map names a missing sample");
    put8(o, s);
  }
  write_envelope_points(o, ins.volume_envelope);
  write_envelope_points(o, ins.panning_envelope);
  put8(o, ins.volume_envelope.points.size());
  put8(o, ins.panning_envelope.points.size());
  put8(o, ins.volume_envelope.sustain);
  put8(o, ins.volume_envelope.loop_start);
  put8(o, ins.volume_envelope.loop_end);
  put8(o, ins.panning_envelope.sustain);
  put8(o, ins.panning_envelope.loop_start);
  put8(o, ins.panning_envelope.loop_end);
  put8(o, envelope_type(ins.volume_envelope));
  put8(o, envelope_type(ins.panning_envelope));
  put8(o, ins.vibrato_type);
  put8(o, ins.vibrato_sweep);
  put8(o, ins.vibrato_depth);
  put8(o, ins.vibrato_rate);
  put16(o, ins.fadeout);
  for (int i = 0; i < 22; ++i) put8(o, 0);

  for (const Sample& s : ins.samples) {
    const uint32_t bytes = s.sixteen_bit ? 2 : 1;
    if (s.loop_type != 0 && (s.loop_length == 0 || s.loop_start + s.loop_length > s.data.size()))
      fail("sample loop outside the sample");
    // Lengths and loops go from frames to bytes: a 16-bit loop at 100 of length 50 is written as
    // 200 and 100.
    put32(o, s.data.size() * bytes);
    put32(o, s.loop_type ? s.loop_start * bytes : 0);
    put32(o, s.loop_type ? s.loop_length * bytes : 0);
    put8(o, s.volume > 64 ? 64 : s.volume);
    put8(o, static_cast<uint8_t>(s.finetune));
    put8(o, (s.loop_type & 3) | (s.sixteen_bit ? 16 : 0));
    put8(o, s.panning);
    put8(o, static_cast<uint8_t>(s.relative_note));
    put8(o, 0);
    text(o, s.name, 22);
  }
  // A second pass, because all sample headers must precede the first sample's data.
  for (const Sample& s : ins.samples) {
    int prev = 0;
    for (int16_t v : s.data) {
      if (s.sixteen_bit) {
        // Differences wrap to the stored width and the reader's sum wraps back: in 8 bits, 100 to
        // -100 is -200, stored as 56, and 100 + 56 = 156 reads as -100.
        put16(o, static_cast<uint16_t>(v - prev));
      } else {
        if (v < -128 || v > 127) fail("8-bit sample value out of range");
        put8(o, static_cast<uint8_t>(v - prev));
      }
      prev = v;
    }
  }
}

}  // namespace

uint8_t note(const std::string& name) {
  if (name == "---" || name == "...") return 0;
  if (name == "===" || name == "OFF") return KEY_OFF;
  static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};
  if (name.size() == 3 && name[2] >= '0' && name[2] <= '7') {
    for (int i = 0; i < 12; ++i)
      if (name.compare(0, 2, names[i]) == 0)
        return static_cast<uint8_t>(12 * (name[2] - '0') + i + 1);
  }
  throw std::invalid_argument("xm: not a note: " + name);
}

// Discards existing cells. The channel count must equal the module's, or write() rejects the
// pattern.
void Pattern::resize(int rows_, int channels) {
  rows = rows_;
  cells.assign(static_cast<size_t>(rows_) * channels, Cell{});
}

std::vector<uint8_t> write(const Module& m) {
  if (m.channels < 1 || m.channels > 32) fail("channels must be 1..32");
  if (m.orders.empty() || m.orders.size() > 256) fail("song length must be 1..256");
  if (m.restart < 0 || m.restart >= static_cast<int>(m.orders.size())) fail("restart position");
  if (m.patterns.size() > 256) fail("more than 256 patterns");
  if (m.instruments.size() > 128) fail("more than 128 instruments");
  for (uint8_t p : m.orders)
    if (p >= m.patterns.size()) fail("order names a missing pattern");

  std::vector<uint8_t> o;
  text(o, "Extended Module: ", 17);
  text(o, m.name, 20);
  put8(o, 0x1A);
  text(o, m.tracker, 20);
  put16(o, 0x0104);
  // Counted from this field: 4 bytes, eight 16-bit fields and 256 orders.
  put32(o, 276);
  put16(o, m.orders.size());
  put16(o, m.restart);
  put16(o, m.channels);
  put16(o, m.patterns.size());
  put16(o, m.instruments.size());
  put16(o, m.linear ? 1 : 0);
  put16(o, m.speed);
  put16(o, m.tempo);
  for (size_t i = 0; i < 256; ++i) put8(o, i < m.orders.size() ? m.orders[i] : 0);
  for (const Pattern& p : m.patterns) write_pattern(o, p, m.channels);
  for (const Instrument& ins : m.instruments) write_instrument(o, ins);
  return o;
}

bool save(const Module& m, const std::string& path) {
  // Built before the file is opened, so an invalid module throws without truncating an existing
  // file.
  const std::vector<uint8_t> bytes = write(m);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes even after a short write; buffered data may fail only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace xm
