// The XM writer: note names, the layout fields that players seek by, and the modules it
// must refuse rather than write.
#include "tools/xmwriter/xmwriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "testmodules.h"

namespace {

// Reads little-endian, low byte first. There is no bounds check, so at + 1 must lie inside b.
uint32_t u16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return u16(b, at) | (u16(b, at + 2) << 16);
}

TEST(XmWriter, NoteNames) {
  struct Case {
    const char* name;
    int note;
  };
  // A note's number is 12 x octave + semitone + 1, so F#3 is 36 + 6 + 1 = 43. By that count C-8
  // would be 97, the key-off value, which is why octave 8 must be refused.
  for (const Case& c : {Case{"C-0", 1}, Case{"C-4", 49}, Case{"A-4", 58}, Case{"F#3", 43},
                        Case{"B-7", 96}, Case{"---", 0}, Case{"===", 97}, Case{"OFF", 97}})
    EXPECT_EQ(xm::note(c.name), c.note) << c.name;
  for (const char* bad : {"", "C-8", "H-4", "C4", "c-4", "C-44"})
    EXPECT_THROW(xm::note(bad), std::invalid_argument) << bad;
}

TEST(XmWriter, LayoutFieldsAndDeltaEncoding) {
  testmodules::Plan plan;
  plan.channels = 2;
  plan.restart = 1;
  plan.speed = 4;
  plan.tempo = 140;
  plan.patterns = {{.rows = 3}, {.rows = 5}};
  plan.orders = {1, 0, 1};
  xm::Module m = testmodules::build(plan);
  // A sample of three known values makes the last six bytes of the file predictable.
  m.instruments[0].samples[0] = xm::Sample{.data = {100, -100, 300}};
  const std::vector<uint8_t> b = xm::write(m);

  EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(u16(b, 58), 0x0104u);
  // The header size counts from its own field at 60: 20 bytes of fields and 256 of order table,
  // which puts the first pattern at 60 + 276 = 336.
  EXPECT_EQ(u32(b, 60), 276u);
  EXPECT_EQ(u16(b, 64), 3u);  // song length
  EXPECT_EQ(u16(b, 66), 1u);  // restart
  EXPECT_EQ(u16(b, 68), 2u);
  EXPECT_EQ(u16(b, 70), 2u);
  EXPECT_EQ(u16(b, 76), 4u);
  EXPECT_EQ(u16(b, 78), 140u);
  // The order table starts at 80; its first and third entries both name pattern 1.
  EXPECT_EQ(b[80], 1);
  EXPECT_EQ(b[82], 1);
  // Pattern 0 at 336: header 9, 3 rows of two empty cells (0x80 each).
  EXPECT_EQ(u32(b, 336), 9u);
  EXPECT_EQ(u16(b, 341), 3u);
  EXPECT_EQ(u16(b, 343), 6u);
  // The sample data ends the file: 16-bit deltas 100, -200, 400.
  const size_t end = b.size();
  // Each delta is a value less the one before, starting from 0: 100 - 0, -100 - 100, 300 + 100.
  // The cast restores the sign that u16 drops.
  EXPECT_EQ(static_cast<int16_t>(u16(b, end - 6)), 100);
  EXPECT_EQ(static_cast<int16_t>(u16(b, end - 4)), -200);
  EXPECT_EQ(static_cast<int16_t>(u16(b, end - 2)), 400);
}

TEST(XmWriter, RefusesModulesItCannotWriteCorrectly) {
  struct Case {
    const char* what;
    std::function<void(xm::Module&)> spoil;
  };
  // The default Plan has one order, one pattern and one sample, so index 1 is the first invalid
  // one in the restart, order and sample map cases.
  const Case cases[] = {
      {"no orders", [](xm::Module& m) { m.orders.clear(); }},
      {"257 orders", [](xm::Module& m) { m.orders.assign(257, 0); }},
      {"restart past the end", [](xm::Module& m) { m.restart = 1; }},
      {"order names a missing pattern", [](xm::Module& m) { m.orders = {1}; }},
      {"33 channels", [](xm::Module& m) { m.channels = 33; }},
      {"cells missing", [](xm::Module& m) { m.patterns[0].cells.pop_back(); }},
      {"257 rows", [](xm::Module& m) { m.patterns[0].resize(257, m.channels); }},
      {"loop past the sample end",
       [](xm::Module& m) { m.instruments[0].samples[0].loop_length += 1; }},
      {"8-bit value out of range",
       [](xm::Module& m) {
         xm::Sample& s = m.instruments[0].samples[0];
         s.sixteen_bit = false;
         s.data = {200};
         // The square's 32-frame loop would not fit a single value, so it is turned off to leave
         // 200 as the only thing wrong.
         s.loop_type = 0;
       }},
      {"sample map names a missing sample",
       [](xm::Module& m) { m.instruments[0].sample_map[10] = 1; }},
      {"13 envelope points",
       [](xm::Module& m) { m.instruments[0].volume_envelope.points.resize(13); }},
  };
  for (const Case& c : cases) {
    xm::Module m = testmodules::build(testmodules::Plan{});
    // Showing that the untouched module is accepted ties the exception below to the spoiling
    // alone. Each case builds a fresh module, so no damage carries over.
    ASSERT_NO_THROW(xm::write(m));
    c.spoil(m);
    EXPECT_THROW(xm::write(m), std::invalid_argument) << c.what;
  }
}

}  // namespace
