// Tests of the picture bank's layouts: what its readers (the sprite stamper, the
// rotozoomer and the picture reveal blitter) rely on, whatever the pictures show.
//
//   CREDS     strip bands, the codes each band uses, transparent first and last rows,
//             every letter pixel enclosed (no transparent 4-neighbour)
//   ROTOPIC   the 32 x 32 checkerboard, every byte
//   ANSIPICS  4-byte cells with zero high bytes, the allowed glyphs and attributes,
//             two distinct pictures, the second at word 8000
#include "textpics/textpics.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

namespace {

using textpics::ANSIPICS;
using textpics::CREDS;
using textpics::ROTOPIC;

constexpr int kCredsWidth = 160;

struct Strip {
  const char* name;
  int first_row;
  int rows;
  std::set<int> codes;  // exactly the codes the strip must use
  std::set<int> letter_codes;
};

const Strip kStrips[] = {
    {"caption 1", 0, 20, {0, 1, 2}, {2}},
    {"caption 2", 20, 20, {0, 1, 2}, {2}},
    {"caption 3", 40, 20, {0, 1, 2}, {2}},
    {"logo", 60, 32, {0, 1, 4, 5, 6}, {4, 5, 6}},
};

int creds_at(int row, int col) {
  return CREDS[row * kCredsWidth + col];
}

TEST(Creds, StripsTileTheBitmapAndEndAtItsLastByte) {
  int next = 0;
  for (const Strip& s : kStrips) {
    EXPECT_EQ(s.first_row, next) << s.name;
    next += s.rows;
  }
  EXPECT_EQ(next * kCredsWidth, static_cast<int>(sizeof(CREDS)));
  EXPECT_EQ(sizeof(CREDS), 14720u);
}

TEST(Creds, EachStripUsesExactlyItsCodes) {
  for (const Strip& s : kStrips) {
    std::set<int> used;
    for (int r = s.first_row; r < s.first_row + s.rows; ++r)
      for (int c = 0; c < kCredsWidth; ++c) used.insert(creds_at(r, c));
    EXPECT_EQ(used, s.codes) << s.name;
  }
}

TEST(Creds, FirstAndLastRowOfEveryStripAreTransparent) {
  for (const Strip& s : kStrips) {
    for (int r : {s.first_row, s.first_row + s.rows - 1}) {
      for (int c = 0; c < kCredsWidth; ++c)
        ASSERT_EQ(creds_at(r, c), 0) << s.name << " row " << r << " column " << c;
    }
  }
}

TEST(Creds, LettersAreEnclosedWithinTheirStrip) {
  // No letter pixel touches a transparent pixel or the strip's border: a stamp never
  // shows a letter without its dark rim, wherever it lands.
  for (const Strip& s : kStrips) {
    int letters = 0;
    for (int r = s.first_row; r < s.first_row + s.rows; ++r) {
      for (int c = 0; c < kCredsWidth; ++c) {
        if (!s.letter_codes.count(creds_at(r, c))) continue;
        ++letters;
        ASSERT_TRUE(c > 0 && c < kCredsWidth - 1) << s.name << " letter at column " << c;
        const int up = creds_at(r - 1, c), down = creds_at(r + 1, c);
        const int left = creds_at(r, c - 1), right = creds_at(r, c + 1);
        EXPECT_TRUE(up && down && left && right)
            << s.name << ": letter pixel at row " << r - s.first_row << ", column " << c
            << " beside a transparent pixel";
      }
    }
    EXPECT_GT(letters, 200) << s.name << " holds too little lettering to read";
  }
}

// Squares of 32 x 32, 1 in the top-left: the corners and both sides of each edge by
// hand, then every byte against that definition.
TEST(Rotopic, IsTheTwoByTwoCheckerboard) {
  ASSERT_EQ(sizeof(ROTOPIC), 4096u);
  struct Case {
    int u, v, value;
  };
  for (const Case& k : {Case{0, 0, 1}, Case{31, 0, 1}, Case{32, 0, 0}, Case{63, 0, 0},
                        Case{0, 31, 1}, Case{0, 32, 0}, Case{31, 31, 1}, Case{32, 32, 1},
                        Case{63, 63, 1}, Case{32, 31, 0}, Case{0, 63, 0}})
    EXPECT_EQ(ROTOPIC[k.v * 64 + k.u], k.value) << "u " << k.u << " v " << k.v;
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u)
      ASSERT_EQ(ROTOPIC[v * 64 + u], (u < 32) == (v < 32) ? 1 : 0) << "u " << u << " v " << v;
}

TEST(Ansipics, CellsAreWholeConsoleRecords) {
  ASSERT_EQ(sizeof(ANSIPICS), 32000u);
  for (size_t i = 1; i < sizeof(ANSIPICS); i += 2) ASSERT_EQ(ANSIPICS[i], 0) << "byte " << i;
}

TEST(Ansipics, OnlyTheDemoGlyphsAndDarkBackgrounds) {
  const std::set<int> glyphs = {32, 176, 177, 178, 219, 220, 221, 222, 223, 254};
  for (size_t cell = 0; cell < 8000; ++cell) {
    const int ch = ANSIPICS[cell * 4], attr = ANSIPICS[cell * 4 + 2];
    ASSERT_TRUE(glyphs.count(ch)) << "cell " << cell << " character " << ch;
    ASSERT_LT(attr, 128) << "cell " << cell;
  }
}

// The reveal blitter reads character and attribute as 16-bit little-endian words at word
// offset + Y * 160 + 2 * X: picture 1 at offset 0, picture 2 at offset 8000.
uint16_t word_at(size_t w) {
  return ANSIPICS[2 * w] | ANSIPICS[2 * w + 1] << 8;
}

// Share of a picture's cells whose attribute uses one of the given colours.
double share_using(uint16_t offset, std::set<int> colours) {
  int hits = 0;
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 80; ++x) {
      const uint16_t attr = word_at(offset + y * 160 + 2 * x + 1);
      if (word_at(offset + y * 160 + 2 * x) > 255 || attr > 127) return -1;  // not a cell
      hits += colours.count(attr & 15) || colours.count(attr >> 4);
    }
  }
  return hits / 4000.0;
}

TEST(Ansipics, TitleAtWordZeroFaceAtWord8000) {
  // The title lies on a magenta ground; the face is in greys with magenta only at the
  // edges. Read through the blitter's word addressing, so a picture placed at another
  // offset, or the two swapped, shows up here.
  const std::set<int> magenta = {5, 13}, greys = {7, 8, 15};
  EXPECT_GT(share_using(0, magenta), 0.6);
  EXPECT_LT(share_using(0, greys), 0.05);
  EXPECT_GT(share_using(8000, greys), 0.5);
  EXPECT_LT(share_using(8000, magenta), 0.4);
  EXPECT_EQ(word_at(8000), ANSIPICS[16000]);
  EXPECT_EQ(word_at(8001), ANSIPICS[16002]);
}

TEST(Ansipics, TwoDifferentDetailedPictures) {
  // A picture that is one flat cell repeated, or two copies of one picture, means the
  // bank was generated wrongly.
  for (int p = 0; p < 2; ++p) {
    std::set<int> kinds;
    for (int cell = 0; cell < 4000; ++cell) {
      const size_t b = p * 16000 + cell * 4;
      kinds.insert(ANSIPICS[b] << 8 | ANSIPICS[b + 2]);
    }
    EXPECT_GT(kinds.size(), 40u) << "picture " << p + 1;
  }
  int differing = 0;
  for (int b = 0; b < 16000; ++b) differing += ANSIPICS[b] != ANSIPICS[16000 + b];
  EXPECT_GT(differing, 4000);
}

}  // namespace
