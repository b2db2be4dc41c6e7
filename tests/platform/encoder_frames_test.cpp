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
      {"plasma", ColourMode::ansi16, Repeat::none, 0x08055fefb826519bull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 0xf5544c4bba446698ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 0x3dc13010d674d2b0ull},
      {"plasma", ColourMode::cube256, Repeat::none, 0xd41098cad7631d41ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 0x936ae1273ef68b9cull},
      {"plasma", ColourMode::cube256, Repeat::any, 0x56274b0fdab8e9fbull},
      {"plasma", ColourMode::direct24, Repeat::none, 0x379fddc4b14ffbdaull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 0x5d4620765d5c952bull},
      {"plasma", ColourMode::direct24, Repeat::any, 0x48fbfbbd2c95a994ull},
      {"lines", ColourMode::ansi16, Repeat::none, 0x992cf4a229ccbfb0ull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 0x34f5b0e5e765abeaull},
      {"lines", ColourMode::ansi16, Repeat::any, 0x4ee4ae69596c1cc9ull},
      {"lines", ColourMode::cube256, Repeat::none, 0x4078ec853ca6c0a1ull},
      {"lines", ColourMode::cube256, Repeat::ascii, 0xc0347248a715b055ull},
      {"lines", ColourMode::cube256, Repeat::any, 0x6909c9f832dd647cull},
      {"lines", ColourMode::direct24, Repeat::none, 0xfb5dbdde7c2dbc74ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 0x7f3f8a263e443440ull},
      {"lines", ColourMode::direct24, Repeat::any, 0xa65e229c302709daull},
      {"checker", ColourMode::ansi16, Repeat::none, 0xaa4751ccd511915aull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 0x8e1d74be86bbafb7ull},
      {"checker", ColourMode::ansi16, Repeat::any, 0x6627b509ed012f89ull},
      {"checker", ColourMode::cube256, Repeat::none, 0xd1f9982cc17b5c38ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 0x5586f25e945f52e7ull},
      {"checker", ColourMode::cube256, Repeat::any, 0xe771b4c7f214ee9bull},
      {"checker", ColourMode::direct24, Repeat::none, 0xa490ad014b470d11ull},
      {"checker", ColourMode::direct24, Repeat::ascii, 0x41f4894f5c068653ull},
      {"checker", ColourMode::direct24, Repeat::any, 0x14838efb2ac5ba8dull},
      {"static", ColourMode::ansi16, Repeat::none, 0xf5a5811cfcd9a60eull},
      {"static", ColourMode::ansi16, Repeat::ascii, 0xdc4ffd5f86314218ull},
      {"static", ColourMode::ansi16, Repeat::any, 0xdc4ffd5f86314218ull},
      {"static", ColourMode::cube256, Repeat::none, 0x76bb453e73a4c846ull},
      {"static", ColourMode::cube256, Repeat::ascii, 0xa95e97136fef28bfull},
      {"static", ColourMode::cube256, Repeat::any, 0xa95e97136fef28bfull},
      {"static", ColourMode::direct24, Repeat::none, 0xb9e4a145d745fdc4ull},
      {"static", ColourMode::direct24, Repeat::ascii, 0x31d086fc5e247cf3ull},
      {"static", ColourMode::direct24, Repeat::any, 0x31d086fc5e247cf3ull},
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
