// The composer: the score notation (rows, modifiers, errors with their line) and the
// synthesizer's promises (seamless loops, exact tuning, no DC, the same bytes each run).
#include "compose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string HEADER = R"(
song
  title test
  channels 2
end
instrument blip
  length 0.05
  volume 48
  layer sine hz 1000
end
instrument hum
  root A-4
  rate 22050
  length 0.05
  loop 0.5
  layer saw voices 3 detune 12 filter lp cut 3000
  layer square width 0.3 level 0.5
end
)";

compose::score parse(const std::string& body) {
  return compose::parse_score(HEADER + body, "t");
}

// Cells lie row after row: with two channels, channel 1 of row 4 is index 4 x 2 + 1 = 9. Only the
// first pattern is read.
xm::Cell cell(const compose::score& s, int row, int channel = 0) {
  return s.patterns.at(0).cells.at(row * s.channels + channel);
}

TEST(ComposeScore, RowTokensBecomeTrackerCells) {
  const compose::score s = parse(R"(
track t blip
  C-4 . == ^^ | C-4v40!EC3 .!F07 @hum A-4 .v20
end
pattern p 8
  1 t
end
order p
)");
  ASSERT_EQ(s.patterns.size(), 1u);
  struct Want {
    int row;
    xm::Cell c;
  };
  // Notes count from C-0 = 1, so C-4 is 4 x 12 + 1 = 49 and A-4 is 58. A volume v is stored as
  // 0x10 + v: v40 gives 0x38, v20 gives 0x24. The bar and @hum take no row, which puts A-4 on row
  // 6.
  const Want want[] = {
      {0, {49, 1, 0, 0, 0}},         {1, {}},
      {2, {97, 0, 0, 0, 0}},         {3, {0, 0, 0, 0xE, 0xC0}},
      {4, {49, 1, 0x38, 0xE, 0xC3}}, {5, {0, 0, 0, 0xF, 0x07}},
      {6, {58, 2, 0, 0, 0}},         {7, {0, 0, 0x24, 0, 0}},
  };
  for (const Want& w : want) {
    const xm::Cell c = cell(s, w.row, 1);
    EXPECT_EQ(c.note, w.c.note) << "row " << w.row;
    EXPECT_EQ(c.instrument, w.c.instrument) << "row " << w.row;
    EXPECT_EQ(c.volume, w.c.volume) << "row " << w.row;
    EXPECT_EQ(c.effect, w.c.effect) << "row " << w.row;
    EXPECT_EQ(c.param, w.c.param) << "row " << w.row;
    EXPECT_EQ(cell(s, w.row, 0).note, 0) << "channel 0 stays empty";
  }
}

TEST(ComposeScore, ReferenceModifiersTransposeRepeatDelayScaleAndMark) {
  struct Case {
    const char* ref;
    std::vector<int> notes;    // note per row, rows 0..5
    std::vector<int> volumes;  // volume column per row
    int effect_row1;           // effect type on row 1
  };
  // The track has four rows, so *2 puts its second C-4 on row 4. :A-4 moves every note by the nine
  // semitones from C-4 to A-4, 51 to 60. %50 also writes a volume for the note that had none, from
  // blip's 48. The mark follows the delay: after _1 the reference starts on row 1, yet row 1 has
  // no effect.
  const Case cases[] = {
      {"t", {49, 0, 51, 0, 0, 0}, {0, 0, 0x30, 0, 0, 0}, 0},
      {"t+12", {61, 0, 63, 0, 0, 0}, {0, 0, 0x30, 0, 0, 0}, 0},
      {"t-1", {48, 0, 50, 0, 0, 0}, {0, 0, 0x30, 0, 0, 0}, 0},
      {"t:A-4", {58, 0, 60, 0, 0, 0}, {0, 0, 0x30, 0, 0, 0}, 0},
      {"t*2", {49, 0, 51, 0, 49, 0}, {0, 0, 0x30, 0, 0, 0}, 0},
      {"t>1", {0, 49, 0, 51, 0, 0}, {0, 0, 0, 0x30, 0, 0}, 0},      // length kept: row 3 dropped
      {"t%50", {49, 0, 51, 0, 0, 0}, {0x28, 0, 0x20, 0, 0, 0}, 0},  // 48 -> 24, 32 -> 16
      {"_1 t>1!8C0", {0, 0, 49, 0, 51, 0}, {0, 0, 0, 0, 0x30, 0}, 0},
      {"t>1!8C0", {0, 49, 0, 51, 0, 0}, {0, 0, 0, 0x30, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    const compose::score s = parse(std::string(R"(
track t blip
  C-4 . D-4v32 .
end
pattern p 8
  0 )") + c.ref + R"(
end
order p
)");
    for (int row = 0; row < 6; ++row) {
      EXPECT_EQ(cell(s, row).note, c.notes[row]) << "row " << row;
      EXPECT_EQ(cell(s, row).volume, c.volumes[row]) << "row " << row;
    }
    EXPECT_EQ(cell(s, 1).effect, c.effect_row1);
  }
}

TEST(ComposeScore, ErrorsNameTheLineAndTheFault) {
  struct Case {
    const char* body;
    int line;  // counted in the body (the header takes 18 lines)
    const char* says;
  };
  const Case cases[] = {
      {"track t blip\n  C-4 H-4\nend\n", 2, "not a note: H-4"},
      {"track t\n  C-4\nend\n", 2, "note before any instrument"},
      {"track t nothing\nend\n", 1, "no instrument named nothing"},
      {"track t blip\n  C-4v99\nend\n", 2, "0..64"},
      {"track t blip\n  C-4 C-4\nend\npattern p 1\n  0 t\nend\n", 5, "runs past"},
      {"pattern p 4\n  0 missing\nend\n", 2, "no track named missing"},
      {"pattern p 4\n  2 _1\nend\n", 2, "0..1"},
      {"instrument x\n  layer saw cutoff 3\nend\n", 2, "unknown layer key: cutoff"},
      {"instrument x\n  length -1\n  layer saw\nend\n", 4, "length must lie in"},
      {"instrument x\n  layer saw filter lp cut 0\nend\n", 3, "frequencies must be above 0"},
      {"instrument x\n  loop 1\n  reverb 0.5\n  layer saw\nend\n", 5, "reverb is for one-shot"},
      {"order nowhere\n", 1, "no pattern named nowhere"},
      {"track t blip\n  C-4\n", 2, "missing 'end'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      parse(c.body);
      ADD_FAILURE() << "accepted";
    } catch (const compose::score_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("t:" + std::to_string(18 + c.line) + ":"), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

// The frequency at which the sample plays its root note, from the sample's own loop.
double played_hz(const xm::Sample& smp, const compose::instrument& ins) {
  // Whole cycles in the loop: rising zero crossings over one pass, the seam included.
  int cycles = 0;
  const uint32_t a = smp.loop_start, len = smp.loop_length;
  // For i = 0 the previous sample is the loop's last one, so a crossing at the seam counts. Zero
  // counts as not negative, so a rise that lands on zero is counted once.
  for (uint32_t i = 0; i < len; ++i)
    if (smp.data[a + (i + len - 1) % len] < 0 && smp.data[a + i] >= 0) ++cycles;
  // root counts from 1 and n from 0: C-4 (49) without offsets gives n = 48 and 8363 frames a
  // second. finetune is in 128ths of a semitone.
  const double n = ins.root - 1 + smp.relative_note + smp.finetune / 128.0;
  const double rate = 8363.0 * std::pow(2.0, (n - 48) / 12.0);
  return cycles * rate / smp.loop_length;
}

TEST(ComposeSynth, LoopsAreSeamlessInTuneAndWithoutDC) {
  compose::instrument ins;
  ins.name = "tone";
  ins.rate = 22050;
  ins.length = 0.1;
  ins.loop = 1.0;
  compose::layer sine;  // a pure tone: one rising zero crossing per cycle
  struct Case {
    int root;
    double hz;
  };
  for (const Case c : {Case{58, 440.0}, Case{37, 130.813}, Case{73, 1046.50}}) {
    SCOPED_TRACE(c.root);
    ins.root = c.root;
    ins.layers = {sine};
    const xm::Instrument out = compose::synthesize(ins);
    const xm::Sample& smp = out.samples.at(0);
    ASSERT_FALSE(smp.data.empty());
    ASSERT_EQ(smp.loop_type, 1);
    // The loop must run to the last sample, because the seam check below takes data.back() as the
    // loop's end.
    ASSERT_EQ(smp.loop_start + smp.loop_length, smp.data.size());
    // A cent is a 1200th of an octave, about 0.25 Hz at 440 Hz.
    EXPECT_NEAR(1200.0 * std::log2(played_hz(smp, ins) / c.hz), 0.0, 1.0) << "cents";
    // The step from the loop's end back to its start is no larger than any step inside.
    int largest = 0;
    for (size_t i = smp.loop_start + 1; i < smp.data.size(); ++i)
      largest = std::max(largest, std::abs(smp.data[i] - smp.data[i - 1]));
    EXPECT_LE(std::abs(smp.data[smp.loop_start] - smp.data.back()), largest + 1);
  }
  // A pulse wave has a mean of its own; the loop must not.
  compose::layer pulse;
  pulse.wave = "square";
  pulse.width = 0.25;
  pulse.filter = "lp";
  pulse.cut = 4000;
  ins.layers = {pulse};
  // This is a copy because the returned instrument is gone at the end of the statement; a
  // reference would dangle.
  const xm::Sample smp = compose::synthesize(ins).samples.at(0);
  double mean = 0.0;
  for (size_t i = smp.loop_start; i < smp.data.size(); ++i) mean += smp.data[i];
  EXPECT_LT(std::fabs(mean / smp.loop_length), 0.001 * 32767);
}

TEST(ComposeSynth, OneShotsEndAtZeroAndTheModuleIsTheSameEveryTime) {
  const compose::score s = parse(R"(
track t blip
  C-4 @hum A-4
end
pattern p 4
  0 t
end
order p
)");
  // Both modules come from the same score, so state carried over from the first build can show up
  // as differing bytes.
  const xm::Module a = compose::build_module(s), b = compose::build_module(s);
  EXPECT_EQ(xm::write(a), xm::write(b));
  const xm::Sample& blip = a.instruments.at(0).samples.at(0);
  EXPECT_EQ(blip.loop_type, 0);
  // A one-shot that stopped on another value would end with a click.
  EXPECT_EQ(blip.data.back(), 0);
  EXPECT_EQ(blip.volume, 48);
  EXPECT_EQ(a.instruments.at(1).samples.at(0).loop_type, 1);
}

}  // namespace
