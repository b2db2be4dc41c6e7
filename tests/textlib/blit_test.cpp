// The blitters: cells built from SCRBUFF, then one wait and one frame write.
#include <array>
#include <vector>

#include "fixture.h"

using namespace textlib;

namespace {

class Blit : public Textlib {
 protected:
  void SetUp() override {
    Textlib::SetUp();
    open_at(1000);
  }
  const platform::Cell& cell(int x, int y) const { return scr.last_frame[y * 80 + x]; }
  void fill_rows(uint8_t even, uint8_t odd) {
    for (int y = 0; y < BUFH; ++y)
      for (int x = 0; x < BUFW; ++x) SCRBUFF[y * BUFW + x] = y % 2 ? odd : even;
  }
};

// The pair colour, written out from the rules of the table rather than copied from it.
int pair_colour(int left, int right) {
  if (left == right) return left;
  auto with_black = [](int c) { return c >= 9 ? c - 8 : c == 15 ? 7 : c == 7 ? 8 : 0; };
  auto with_white = [](int c) {
    if (c >= 1 && c <= 6) return c + 8;
    switch (c) {
      case 9:
        return 3;
      case 10:
        return 11;
      case 12:
        return 14;
      case 11:
      case 13:
      case 14:
        return 15;
      default:
        return 7;  // black, light grey, dark grey
    }
  };
  if (left == 0 || right == 0) return with_black(left == 0 ? right : left);
  if (left == 15 || right == 15) return with_white(left == 15 ? right : left);
  if ((left == 7 && right == 8) || (left == 8 && right == 7)) return 7;
  return left;
}

TEST_F(Blit, HiresMergesEveryPairLikeTheRules) {
  // Row y holds in its top pixel row the pair (left a, right b) for a = x % 16 and
  // b = (x / 16 + 5 * y) % 16, which covers all 256 pairs over the screen.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      SCRBUFF[2 * y * BUFW + 2 * x] = x % 16;
      SCRBUFF[2 * y * BUFW + 2 * x + 1] = (x / 16 + 5 * y) % 16;
      SCRBUFF[(2 * y + 1) * BUFW + 2 * x] = (x / 16 + 5 * y) % 16;
      SCRBUFF[(2 * y + 1) * BUFW + 2 * x + 1] = x % 16;
    }
  BLITSCREENHIRES();
  std::array<bool, 256> seen{};
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      const int a = x % 16, b = (x / 16 + 5 * y) % 16;
      seen[a * 16 + b] = true;
      ASSERT_EQ(cell(x, y).ch, 220);
      ASSERT_EQ(cell(x, y).attr, pair_colour(a, b) * 16 + pair_colour(b, a))
          << "left " << a << " right " << b;
    }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST_F(Blit, HiresEdgeCases) {
  BLITSCREENHIRES();
  for (const auto& c : scr.last_frame) ASSERT_TRUE(c.ch == 220 && c.attr == 0);

  struct Case {
    uint8_t a, b, c, d;  // top-left, top-right, bottom-left, bottom-right
    uint16_t attr;
  } cases[] = {
      {31, 31, 16, 16, 0xF0},  // only the low 4 bits count
      {9, 0, 4, 2, 0x14},     {0, 9, 2, 4, 0x12}, {7, 8, 8, 7, 0x77}, {15, 9, 9, 15, 0x33},
  };
  for (const Case& k : cases) {
    SCRBUFF[98 * BUFW + 158] = k.a;
    SCRBUFF[98 * BUFW + 159] = k.b;
    SCRBUFF[99 * BUFW + 158] = k.c;
    SCRBUFF[99 * BUFW + 159] = k.d;
    BLITSCREENHIRES();
    EXPECT_EQ(cell(79, 49).attr, k.attr) << int(k.a) << " " << int(k.b);
    EXPECT_EQ(cell(78, 49).attr, 0);
  }
  fill_rows(4, 2);
  BLITSCREENHIRES();
  for (const auto& c : scr.last_frame) ASSERT_EQ(c.attr, 66);
}

// Every blitter fills CI, waits for the deadline and then writes one frame.
TEST_F(Blit, EachBlitterWaitsThenWritesOnce) {
  void (*blits[])() = {BLITSCREENHIRES, [] { BLITSCREENHIRESANSI(0, 200); }, BLITSCREEN80,
                       BLITSCREEN160};
  for (auto blit : blits) {
    WAITRETRACE();
    const uint32_t deadline = OLDTICKS;
    const long frames = scr.frames;
    uint32_t written_at = 0;
    scr.on_frame = [&](const platform::Cell* cells) {
      written_at = scr.now;
      EXPECT_EQ(cells, CI);
    };
    blit();
    EXPECT_EQ(scr.frames, frames + 1);
    EXPECT_EQ(written_at, deadline);
  }
}

class Reveal : public Blit {
 protected:
  // A fixture bank: picture cells carry character 1 or 2 (first or second picture) and
  // an attribute word naming the cell, high byte included.
  void SetUp() override {
    Blit::SetUp();
    bank.assign(32000, 0);
    for (int p = 0; p < 2; ++p)
      for (int i = 0; i < 4000; ++i) {
        uint8_t* c = &bank[p * 16000 + 4 * i];
        c[0] = static_cast<uint8_t>(p + 1);
        c[1] = 0x55;  // the high byte of the character word is not taken
        c[2] = static_cast<uint8_t>(i);
        c[3] = static_cast<uint8_t>(i >> 8 | p << 7);
      }
    ansi_bank = bank.data();
  }
  void TearDown() override {
    ansi_bank = saved;
    Blit::TearDown();
  }
  std::vector<int> picture_cells() const {
    std::vector<int> v;
    for (int i = 0; i < 4000; ++i)
      if (scr.last_frame[i].ch != 220) v.push_back(i);
    return v;
  }
  std::vector<uint8_t> bank;
  const uint8_t* saved = ansi_bank;
};

TEST_F(Reveal, LevelSetsTheCornersThatShowThePicture) {
  struct Case {
    uint16_t level;
    int count;
    std::vector<int> cells;  // when short enough to list, as row * 80 + column
  } cases[] = {
      {0, 0, {}},
      {184, 0, {}},
      {185, 0, {}},
      {186, 1, {0}},
      {187, 3, {0, 80, 49 * 80}},
      {188, 5, {0, 1, 79, 80, 49 * 80}},
      {192, 25, {}},
      {254, 4000 - 97, {}},
      {255, 4000, {}},
      {256, 4000, {}},
      {65535, 4000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    BLITSCREENHIRESANSI(0, c.level);
    const auto got = picture_cells();
    EXPECT_EQ(static_cast<int>(got.size()), c.count);
    if (!c.cells.empty()) {
      EXPECT_EQ(got, c.cells);
    }
    const bool centre_shows = scr.last_frame[25 * 80 + 40].ch != 220;
    EXPECT_EQ(centre_shows, c.level >= 255);
  }
}

TEST_F(Reveal, PictureCellsComeFromTheOffsetWords) {
  CLEARBUFF(12);
  BLITSCREENHIRESANSI(0, 184);
  const auto hires = scr.last_frame;
  BLITSCREENHIRES();
  EXPECT_EQ(scr.last_frame, hires);

  for (uint16_t offset : {0, 8000}) {
    BLITSCREENHIRESANSI(offset, 255);
    for (int i = 0; i < 4000; ++i) {
      const uint8_t* c = &bank[offset * 2 + 4 * i];
      ASSERT_EQ(scr.last_frame[i].ch, c[0]) << i;
      ASSERT_EQ(scr.last_frame[i].attr, c[2] | c[3] << 8) << i;
    }
  }
}

TEST_F(Blit, Shade80) {
  BLITSCREEN80();
  for (const auto& c : scr.last_frame) ASSERT_TRUE(c.ch == 219 && c.attr == 0);

  // Index: the low six bits of the byte; above 15 the ramp stays at white.
  struct Case {
    uint8_t byte;
    uint16_t ch, attr;
  } cases[] = {
      {0, 219, 0},   {1, 176, 8},    {2, 176, 8},    {3, 177, 8},     {5, 178, 8},    {6, 219, 8},
      {7, 176, 135}, {10, 219, 135}, {11, 176, 127}, {14, 178, 127},  {15, 219, 127}, {69, 178, 8},
      {64, 219, 0},  {16, 219, 127}, {63, 219, 127}, {255, 219, 127},
  };
  for (int i = 0; i < 16; ++i) SCRBUFF[i] = cases[i].byte;
  for (int i = 4000; i < BUFW * BUFH; ++i) SCRBUFF[i] = static_cast<uint8_t>(i * 7);
  BLITSCREEN80();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(scr.last_frame[i].ch, cases[i].ch) << int(cases[i].byte);
    EXPECT_EQ(scr.last_frame[i].attr, cases[i].attr) << int(cases[i].byte);
  }
  for (int i = 16; i < 4000; ++i) ASSERT_EQ(scr.last_frame[i].attr, 0);
}

TEST_F(Blit, Shade160DithersTheAverage) {
  struct Case {
    uint8_t fill;
    // cell for threshold t: level (fill + t) / 16
  } cases[] = {{0}, {8}, {255}, {100}, {241}};
  static const int tabi[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  static const uint16_t palli[17][2] = {{219, 0},   {176, 1},   {177, 1},   {178, 1},   {219, 1},
                                        {176, 25},  {177, 25},  {178, 25},  {219, 25},  {176, 151},
                                        {177, 151}, {178, 151}, {219, 151}, {176, 127}, {177, 127},
                                        {178, 127}, {219, 127}};
  for (const Case& c : cases) {
    CLEARBUFF(c.fill);
    BLITSCREEN160();
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 80; ++x) {
        const int level = (c.fill + tabi[(y % 4) * 4 + x % 4]) / 16;
        ASSERT_EQ(cell(x, y).ch, palli[level][0]) << int(c.fill) << " " << x << "," << y;
        ASSERT_EQ(cell(x, y).attr, palli[level][1]);
      }
  }
  // The average of a square, with whole bytes: 255 + 255 + 255 + 0 averages to 191.
  CLEARBUFF(0);
  SCRBUFF[0] = SCRBUFF[1] = SCRBUFF[160] = 255;
  BLITSCREEN160();
  EXPECT_EQ(cell(0, 0).ch, 178);  // (191 + 0) / 16 = 11
  EXPECT_EQ(cell(0, 0).attr, 151);
}

}  // namespace
