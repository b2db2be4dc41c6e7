// The frame encoder on the reference frame sequences (bench/frames beside the clone): the
// bytes of every frame, in every colour mode and REP setting, must stay exactly those
// recorded here. A change that makes the encoder cheaper must not change what it writes;
// a change that means to must record the new digests. Skipped where the frames are absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/frame_encoder.h"
#include "platform/tbf.h"

namespace {

using platform::Cell;
using platform::ColourMode;
using platform::Repeat;

// FNV-1a over each frame's bytes, and its length, so that bytes moved from one frame to
// the next also count as a change.
uint64_t digest(const std::vector<std::vector<Cell>>& frames, ColourMode mode, Repeat repeat) {
  platform::EncoderState st;
  const platform::Layout lay = platform::layout_for(80, 50);
  std::string out;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](unsigned char b) { h = (h ^ b) * 1099511628211ull; };
  for (const auto& f : frames) {
    out.clear();
    platform::encode_frame(f.data(), lay, mode, st, out, repeat);
    for (char c : out) mix(static_cast<unsigned char>(c));
    for (int s = 0; s < 32; s += 8) mix(static_cast<unsigned char>(out.size() >> s));
  }
  return h;
}

TEST(EncoderFrames, ReferenceSequencesEncodeToTheRecordedBytes) {
  struct Case {
    const char* seq;
    ColourMode mode;
    Repeat repeat;
    uint64_t digest;
  } cases[] = {
      {"plasma", ColourMode::ansi16, Repeat::none, 0x6b8618bb946c572dull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 0x206c2fa2ce9b2baaull},
      {"plasma", ColourMode::ansi16, Repeat::any, 0xbd6679fdcc1307ccull},
      {"plasma", ColourMode::cube256, Repeat::none, 0x2a5a201348634988ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 0x0063b3638c87af51ull},
      {"plasma", ColourMode::cube256, Repeat::any, 0x070d0096c74e2351ull},
      {"plasma", ColourMode::direct24, Repeat::none, 0xad63ed1582cdf226ull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 0xaa9ee885a48ddb54ull},
      {"plasma", ColourMode::direct24, Repeat::any, 0xadcf31419b6c3227ull},
      {"lines", ColourMode::ansi16, Repeat::none, 0x74bdebb229066af7ull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 0x57c411126cc1a5e9ull},
      {"lines", ColourMode::ansi16, Repeat::any, 0x7dd99b270e756901ull},
      {"lines", ColourMode::cube256, Repeat::none, 0x89c8d2f26c69f244ull},
      {"lines", ColourMode::cube256, Repeat::ascii, 0x2d948710bd9dc516ull},
      {"lines", ColourMode::cube256, Repeat::any, 0xe80834ecb5203750ull},
      {"lines", ColourMode::direct24, Repeat::none, 0xf293f42a4f7b9e69ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 0xdc2e48f122c7e6c4ull},
      {"lines", ColourMode::direct24, Repeat::any, 0x9d2903fd08108c12ull},
      {"checker", ColourMode::ansi16, Repeat::none, 0xf0b62e26ddf4223cull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 0xbf90ba7d0c7cdb9aull},
      {"checker", ColourMode::ansi16, Repeat::any, 0xd036727a1e151951ull},
      {"checker", ColourMode::cube256, Repeat::none, 0x2bd08618964d8593ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 0x972e7adb5f6abb29ull},
      {"checker", ColourMode::cube256, Repeat::any, 0xd50d6f4028917ffdull},
      {"checker", ColourMode::direct24, Repeat::none, 0x0031310e91cac820ull},
      {"checker", ColourMode::direct24, Repeat::ascii, 0x3c07eadaa75bc69full},
      {"checker", ColourMode::direct24, Repeat::any, 0x5599b2c2d44757f0ull},
      {"static", ColourMode::ansi16, Repeat::none, 0xc7653ae626363206ull},
      {"static", ColourMode::ansi16, Repeat::ascii, 0x380f7240cf8f1365ull},
      {"static", ColourMode::ansi16, Repeat::any, 0x4df457a163e364d8ull},
      {"static", ColourMode::cube256, Repeat::none, 0xc4ab8138d9c00ea5ull},
      {"static", ColourMode::cube256, Repeat::ascii, 0xb234cca56411fa0cull},
      {"static", ColourMode::cube256, Repeat::any, 0x35f808e2d1c1c9f8ull},
      {"static", ColourMode::direct24, Repeat::none, 0xd6897f177efefe6aull},
      {"static", ColourMode::direct24, Repeat::ascii, 0xbfff440ba4176bc5ull},
      {"static", ColourMode::direct24, Repeat::any, 0x91bab0b6f66ab7edull},
  };
  bool any = false;
  std::string last;
  std::vector<std::vector<Cell>> frames;
  for (const Case& c : cases) {
    if (last != c.seq) {
      last = c.seq;
      frames = platform::read_tbf(std::string(FRAMES_DIR) + "/" + c.seq + ".tbf");
    }
    if (frames.empty()) continue;
    any = true;
    EXPECT_EQ(digest(frames, c.mode, c.repeat), c.digest)
        << c.seq << " mode " << static_cast<int>(c.mode) << " repeat "
        << static_cast<int>(c.repeat);
  }
  if (!any) GTEST_SKIP() << "no reference frames in " << FRAMES_DIR;
}

}  // namespace
