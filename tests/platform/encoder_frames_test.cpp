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
      {"plasma", ColourMode::ansi16, Repeat::none, 0x94204888431a8a40ull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 0x73bb3c1a7ccd9c1bull},
      {"plasma", ColourMode::ansi16, Repeat::any, 0xcb52969f18648eb9ull},
      {"plasma", ColourMode::cube256, Repeat::none, 0xca59005cefd9cc56ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 0x868c30be780c0e1full},
      {"plasma", ColourMode::cube256, Repeat::any, 0x700ad38ffa89c880ull},
      {"plasma", ColourMode::direct24, Repeat::none, 0x5b53e218d2e0261dull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 0xe76a750db730095cull},
      {"plasma", ColourMode::direct24, Repeat::any, 0x087403890448aec6ull},
      {"lines", ColourMode::ansi16, Repeat::none, 0x73dbde2d808cb90aull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 0x28dab7e6620b5998ull},
      {"lines", ColourMode::ansi16, Repeat::any, 0x09e07441e702c1baull},
      {"lines", ColourMode::cube256, Repeat::none, 0x56009e6bb0c6909cull},
      {"lines", ColourMode::cube256, Repeat::ascii, 0xfa422df93560cdbbull},
      {"lines", ColourMode::cube256, Repeat::any, 0xe37d92698d82df5bull},
      {"lines", ColourMode::direct24, Repeat::none, 0x53e47b6bc6230cccull},
      {"lines", ColourMode::direct24, Repeat::ascii, 0xd0fd71255146927bull},
      {"lines", ColourMode::direct24, Repeat::any, 0x340524a6df86253cull},
      {"checker", ColourMode::ansi16, Repeat::none, 0xc6cc691b406019c2ull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 0x5487918db8f7e6b9ull},
      {"checker", ColourMode::ansi16, Repeat::any, 0x6897e337b0457db6ull},
      {"checker", ColourMode::cube256, Repeat::none, 0x0b384effa5e2aea1ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 0x64b3a4e1889b9856ull},
      {"checker", ColourMode::cube256, Repeat::any, 0x3f244a543f0b4977ull},
      {"checker", ColourMode::direct24, Repeat::none, 0x6ac08353d0e74a01ull},
      {"checker", ColourMode::direct24, Repeat::ascii, 0x39320581a5995fd1ull},
      {"checker", ColourMode::direct24, Repeat::any, 0x252b356518c8e0f2ull},
      {"static", ColourMode::ansi16, Repeat::none, 0x11b0c0321c93bd5dull},
      {"static", ColourMode::ansi16, Repeat::ascii, 0x0c086f25569c4faaull},
      {"static", ColourMode::ansi16, Repeat::any, 0x2591a1e58af0373aull},
      {"static", ColourMode::cube256, Repeat::none, 0x3196b24cbf71ab21ull},
      {"static", ColourMode::cube256, Repeat::ascii, 0x13c8513de323aeceull},
      {"static", ColourMode::cube256, Repeat::any, 0x3ef28e80e877d400ull},
      {"static", ColourMode::direct24, Repeat::none, 0xef838c2372372d80ull},
      {"static", ColourMode::direct24, Repeat::ascii, 0x3d33e1fba34a06d5ull},
      {"static", ColourMode::direct24, Repeat::any, 0xbe9b7609900778ffull},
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
