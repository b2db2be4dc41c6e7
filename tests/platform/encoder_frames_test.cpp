// The frame encoder on the frame sequences made by tools/frames (plasma, lines, checker,
// static): the bytes of every frame, in every colour mode and REP setting, must stay
// exactly those recorded here. A change that makes the encoder cheaper must not change
// what it writes; a change that means to must record the new digests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_sequences.h"
#include "platform/frame_encoder.h"

namespace {

using platform::ColourMode;
using platform::Repeat;

// FNV-1a over each frame's bytes, and its length, so that bytes moved from one frame to
// the next also count as a change.
uint64_t digest(const std::vector<frameseq::Frame>& frames, ColourMode mode, Repeat repeat) {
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

TEST(EncoderFrames, SequencesEncodeToTheRecordedBytes) {
  struct Case {
    const char* seq;
    ColourMode mode;
    Repeat repeat;
    uint64_t digest;
  } cases[] = {
      {"plasma", ColourMode::ansi16, Repeat::none, 0x337285b4f93afca9ull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 0x5ed846509fb6a1baull},
      {"plasma", ColourMode::ansi16, Repeat::any, 0x3715827c836bbe25ull},
      {"plasma", ColourMode::cube256, Repeat::none, 0x5084e25e2bf5ed19ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 0x35a9196b2c7e3f5cull},
      {"plasma", ColourMode::cube256, Repeat::any, 0x8a2c3fd8ebc795e4ull},
      {"plasma", ColourMode::direct24, Repeat::none, 0x9d5d90fadcd3de8eull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 0xdd91e822b80442b1ull},
      {"plasma", ColourMode::direct24, Repeat::any, 0xf04c3088c43a6be1ull},
      {"lines", ColourMode::ansi16, Repeat::none, 0x823ee5b1c7880fe8ull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 0xcaafb00406458b14ull},
      {"lines", ColourMode::ansi16, Repeat::any, 0x6bb38483f05c1159ull},
      {"lines", ColourMode::cube256, Repeat::none, 0xa1a004e54b9228b2ull},
      {"lines", ColourMode::cube256, Repeat::ascii, 0xa3e6f3ac53d03b62ull},
      {"lines", ColourMode::cube256, Repeat::any, 0x8141a174c444ace0ull},
      {"lines", ColourMode::direct24, Repeat::none, 0xd72380950abfbf79ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 0xd8e358c25442918cull},
      {"lines", ColourMode::direct24, Repeat::any, 0x97faa2d768831b1eull},
      {"checker", ColourMode::ansi16, Repeat::none, 0x76b0015e18048975ull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 0x328cdba0632fa390ull},
      {"checker", ColourMode::ansi16, Repeat::any, 0x8ae52aff8141018full},
      {"checker", ColourMode::cube256, Repeat::none, 0xf429c53fde4d9745ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 0xdd2dc76f21e8da71ull},
      {"checker", ColourMode::cube256, Repeat::any, 0x75e9dc55805db61full},
      {"checker", ColourMode::direct24, Repeat::none, 0x22934a45ab731c4eull},
      {"checker", ColourMode::direct24, Repeat::ascii, 0x35e0900d966dee21ull},
      {"checker", ColourMode::direct24, Repeat::any, 0xb0c758c0efe39eccull},
      {"static", ColourMode::ansi16, Repeat::none, 0x29dfeb832a45a61bull},
      {"static", ColourMode::ansi16, Repeat::ascii, 0x1316038063aaea0aull},
      {"static", ColourMode::ansi16, Repeat::any, 0x1316038063aaea0aull},
      {"static", ColourMode::cube256, Repeat::none, 0x1f8161f7d68990b2ull},
      {"static", ColourMode::cube256, Repeat::ascii, 0xb72dd8a44c9c6642ull},
      {"static", ColourMode::cube256, Repeat::any, 0xb72dd8a44c9c6642ull},
      {"static", ColourMode::direct24, Repeat::none, 0xe4a8de876a6c10b2ull},
      {"static", ColourMode::direct24, Repeat::ascii, 0x5336e39d54a981d6ull},
      {"static", ColourMode::direct24, Repeat::any, 0x5336e39d54a981d6ull},
  };
  std::string last;
  std::vector<frameseq::Frame> frames;
  for (const Case& c : cases) {
    if (last != c.seq) {
      last = c.seq;
      frames = frameseq::make_sequence(c.seq, 100);
      ASSERT_EQ(frames.size(), 100u) << c.seq;
    }
    EXPECT_EQ(digest(frames, c.mode, c.repeat), c.digest)
        << c.seq << " mode " << static_cast<int>(c.mode) << " repeat "
        << static_cast<int>(c.repeat);
  }
}

}  // namespace
