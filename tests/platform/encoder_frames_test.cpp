// The frame encoder on the frame sequences made by tools/frames (plasma, lines, checker,
// static): the bytes of every frame, in every colour mode and REP setting (and in the wide
// layout for some), must stay exactly those recorded here. A change that makes the encoder cheaper
// must not change what it writes; a change that means to must record the new digests.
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
uint64_t digest(const std::vector<frameseq::Frame>& frames, ColourMode mode, Repeat repeat,
                platform::Width width) {
  platform::EncoderState st;
  const platform::Layout lay = width == platform::Width::wide ? platform::layout_for(160, 50, width)
                                                              : platform::layout_for(80, 50);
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
    platform::Width width = platform::Width::narrow;
  } cases[] = {
      {"plasma", ColourMode::ansi16, Repeat::none, 0x08055fefb826519bull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 0xf5544c4bba446698ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 0x4592ebc40bbd7a58ull},
      {"plasma", ColourMode::cube256, Repeat::none, 0xd41098cad7631d41ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 0x936ae1273ef68b9cull},
      {"plasma", ColourMode::cube256, Repeat::any, 0x04fa6adfb5ec5567ull},
      {"plasma", ColourMode::direct24, Repeat::none, 0x379fddc4b14ffbdaull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 0x5d4620765d5c952bull},
      {"plasma", ColourMode::direct24, Repeat::any, 0x5f37deb28c9fe984ull},
      {"lines", ColourMode::ansi16, Repeat::none, 0x992cf4a229ccbfb0ull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 0x489c7083b9eff404ull},
      {"lines", ColourMode::ansi16, Repeat::any, 0xfacd30d929fa723dull},
      {"lines", ColourMode::cube256, Repeat::none, 0x4078ec853ca6c0a1ull},
      {"lines", ColourMode::cube256, Repeat::ascii, 0x184d4ff4a8aa225full},
      {"lines", ColourMode::cube256, Repeat::any, 0xe14e8e148c486ca9ull},
      {"lines", ColourMode::direct24, Repeat::none, 0xfb5dbdde7c2dbc74ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 0xb3b8c04000d26714ull},
      {"lines", ColourMode::direct24, Repeat::any, 0x901f8f3f4cd2337eull},
      {"checker", ColourMode::ansi16, Repeat::none, 0xaa4751ccd511915aull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 0xe5f369670f6a291eull},
      {"checker", ColourMode::ansi16, Repeat::any, 0x772eca34ec8e7d12ull},
      {"checker", ColourMode::cube256, Repeat::none, 0xd1f9982cc17b5c38ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 0x41beab93cfd88543ull},
      {"checker", ColourMode::cube256, Repeat::any, 0xd462db5ac40c8edbull},
      {"checker", ColourMode::direct24, Repeat::none, 0xa490ad014b470d11ull},
      {"checker", ColourMode::direct24, Repeat::ascii, 0x336d00b0afc4fe6aull},
      {"checker", ColourMode::direct24, Repeat::any, 0x55df3acd6a4992b2ull},
      {"static", ColourMode::ansi16, Repeat::none, 0xf5a5811cfcd9a60eull},
      {"static", ColourMode::ansi16, Repeat::ascii, 0xcb2cf35767298ea8ull},
      {"static", ColourMode::ansi16, Repeat::any, 0xcb2cf35767298ea8ull},
      {"static", ColourMode::cube256, Repeat::none, 0x76bb453e73a4c846ull},
      {"static", ColourMode::cube256, Repeat::ascii, 0xcaaa4f14e10ed851ull},
      {"static", ColourMode::cube256, Repeat::any, 0xcaaa4f14e10ed851ull},
      {"static", ColourMode::direct24, Repeat::none, 0xb9e4a145d745fdc4ull},
      {"static", ColourMode::direct24, Repeat::ascii, 0xadcd4b56772d3c1dull},
      {"static", ColourMode::direct24, Repeat::any, 0xadcd4b56772d3c1dull},
      {"plasma", ColourMode::ansi16, Repeat::any, 0x5c1e324743aeb787ull, platform::Width::wide},
      {"lines", ColourMode::cube256, Repeat::ascii, 0xf19b932e6a3ea39full, platform::Width::wide},
      {"checker", ColourMode::direct24, Repeat::none, 0x3e43a3610b1b323full, platform::Width::wide},
      {"static", ColourMode::ansi16, Repeat::any, 0x859f8ee7ac33bd5bull, platform::Width::wide},
  };
  std::string last;
  std::vector<frameseq::Frame> frames;
  for (const Case& c : cases) {
    if (last != c.seq) {
      last = c.seq;
      frames = frameseq::make_sequence(c.seq, 100);
      ASSERT_EQ(frames.size(), 100u) << c.seq;
    }
    EXPECT_EQ(digest(frames, c.mode, c.repeat, c.width), c.digest)
        << c.seq << " mode " << static_cast<int>(c.mode) << " repeat " << static_cast<int>(c.repeat)
        << " width " << static_cast<int>(c.width);
  }
}

}  // namespace
