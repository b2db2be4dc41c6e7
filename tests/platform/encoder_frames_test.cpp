// The frame encoder on the frame sequences made by tools/frames (plasma, lines, checker,
// static), in every colour mode and REP setting (and in the wide layout for some). Every
// frame is read back through a terminal emulator (libvterm), which must show each cell as
// meant: a fault is named by its frame and cell. The bytes of all the frames together must
// stay those recorded here (their count and a digest): a change that makes the encoder
// cheaper must not change what it writes; a change that means to must record the new
// figures, which the failure prints.
//
// Under the sanitizers, whose builds run the encoder some hundred times slower, each
// sequence is cut to its first frames and only the emulator judges: what is looked for
// there is memory and undefined behaviour, which a few frames of each kind reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_sequences.h"
#include "platform/frame_encoder.h"
#include "tests/support/vterm_judge.h"

namespace {

using platform::ColourMode;
using platform::Repeat;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
constexpr int FRAMES = SANITIZED ? 10 : 100;

struct Written {
  bool shown = true;  // every frame showed as meant
  size_t bytes = 0;
  uint64_t digest = 1469598103934665603ull;
};

// Encodes the frames one after the other, feeds each to the emulator and stops at the
// first that does not show as meant. FNV-1a over each frame's bytes and its length, so
// that bytes moved from one frame to the next also count as a change.
Written encode_and_judge(const std::vector<frameseq::Frame>& frames, ColourMode mode, Repeat repeat,
                         platform::Width width) {
  const platform::Layout lay = width == platform::Width::wide ? platform::layout_for(160, 50, width)
                                                              : platform::layout_for(80, 50);
  testvt::Emulator emu(lay.term_cols, lay.term_rows, mode);
  platform::EncoderState st;
  std::string out;
  Written w;
  auto mix = [&](unsigned char b) { w.digest = (w.digest ^ b) * 1099511628211ull; };
  for (size_t n = 0; n < frames.size(); ++n) {
    out.clear();
    platform::encode_frame(frames[n].data(), lay, mode, st, out, repeat);
    emu.feed(out);
    const std::string bad = emu.first_difference(lay, frames[n].data(), platform::Glyphs::utf8);
    EXPECT_TRUE(bad.empty()) << "frame " << n << " (" << out.size() << " bytes): " << bad;
    if (!bad.empty()) {
      w.shown = false;
      break;
    }
    w.bytes += out.size();
    for (char c : out) mix(static_cast<unsigned char>(c));
    for (int s = 0; s < 32; s += 8) mix(static_cast<unsigned char>(out.size() >> s));
  }
  return w;
}

TEST(EncoderFrames, SequencesShowExactlyInTheRecordedBytes) {
  struct Case {
    const char* seq;
    ColourMode mode;
    Repeat repeat;
    size_t bytes;  // of all the frames
    uint64_t digest;
    platform::Width width = platform::Width::narrow;
  } cases[] = {
      {"plasma", ColourMode::ansi16, Repeat::none, 2933067, 0x08055fefb826519bull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 2932867, 0xf5544c4bba446698ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 2910746, 0x4592ebc40bbd7a58ull},
      {"plasma", ColourMode::cube256, Repeat::none, 5189792, 0xd41098cad7631d41ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 5189592, 0x936ae1273ef68b9cull},
      {"plasma", ColourMode::cube256, Repeat::any, 5167469, 0x04fa6adfb5ec5567ull},
      {"plasma", ColourMode::direct24, Repeat::none, 7780219, 0x379fddc4b14ffbdaull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 7780019, 0x5d4620765d5c952bull},
      {"plasma", ColourMode::direct24, Repeat::any, 7757896, 0x5f37deb28c9fe984ull},
      {"lines", ColourMode::ansi16, Repeat::none, 270110, 0x992cf4a229ccbfb0ull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 259309, 0x489c7083b9eff404ull},
      {"lines", ColourMode::ansi16, Repeat::any, 253237, 0xfacd30d929fa723dull},
      {"lines", ColourMode::cube256, Repeat::none, 366001, 0x4078ec853ca6c0a1ull},
      {"lines", ColourMode::cube256, Repeat::ascii, 355200, 0x184d4ff4a8aa225full},
      {"lines", ColourMode::cube256, Repeat::any, 349144, 0xe14e8e148c486ca9ull},
      {"lines", ColourMode::direct24, Repeat::none, 490457, 0xfb5dbdde7c2dbc74ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 479656, 0xb3b8c04000d26714ull},
      {"lines", ColourMode::direct24, Repeat::any, 473613, 0x901f8f3f4cd2337eull},
      {"checker", ColourMode::ansi16, Repeat::none, 1028855, 0xaa4751ccd511915aull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 1026101, 0xe5f369670f6a291eull},
      {"checker", ColourMode::ansi16, Repeat::any, 1017563, 0x772eca34ec8e7d12ull},
      {"checker", ColourMode::cube256, Repeat::none, 1558694, 0xd1f9982cc17b5c38ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 1555942, 0x41beab93cfd88543ull},
      {"checker", ColourMode::cube256, Repeat::any, 1547403, 0xd462db5ac40c8edbull},
      {"checker", ColourMode::direct24, Repeat::none, 2130735, 0xa490ad014b470d11ull},
      {"checker", ColourMode::direct24, Repeat::ascii, 2127983, 0x336d00b0afc4fe6aull},
      {"checker", ColourMode::direct24, Repeat::any, 2119444, 0x55df3acd6a4992b2ull},
      {"static", ColourMode::ansi16, Repeat::none, 28671, 0xf5a5811cfcd9a60eull},
      {"static", ColourMode::ansi16, Repeat::ascii, 28527, 0xcb2cf35767298ea8ull},
      {"static", ColourMode::ansi16, Repeat::any, 28527, 0xcb2cf35767298ea8ull},
      {"static", ColourMode::cube256, Repeat::none, 48934, 0x76bb453e73a4c846ull},
      {"static", ColourMode::cube256, Repeat::ascii, 48790, 0xcaaa4f14e10ed851ull},
      {"static", ColourMode::cube256, Repeat::any, 48790, 0xcaaa4f14e10ed851ull},
      {"static", ColourMode::direct24, Repeat::none, 71696, 0xb9e4a145d745fdc4ull},
      {"static", ColourMode::direct24, Repeat::ascii, 71552, 0xadcd4b56772d3c1dull},
      {"static", ColourMode::direct24, Repeat::any, 71552, 0xadcd4b56772d3c1dull},
      {"plasma", ColourMode::ansi16, Repeat::any, 3663721, 0x5c1e324743aeb787ull,
       platform::Width::wide},
      {"lines", ColourMode::cube256, Repeat::ascii, 429200, 0xf19b932e6a3ea39full,
       platform::Width::wide},
      {"checker", ColourMode::direct24, Repeat::none, 2512007, 0x3e43a3610b1b323full,
       platform::Width::wide},
      {"static", ColourMode::ansi16, Repeat::any, 39070, 0x859f8ee7ac33bd5bull,
       platform::Width::wide},
  };
  std::string last;
  std::vector<frameseq::Frame> frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.seq << " mode " << static_cast<int>(c.mode) << " repeat "
                 << static_cast<int>(c.repeat) << " width " << static_cast<int>(c.width));
    if (last != c.seq) {
      last = c.seq;
      frames = frameseq::make_sequence(c.seq, FRAMES);
      ASSERT_EQ(frames.size(), static_cast<size_t>(FRAMES));
    }
    const Written w = encode_and_judge(frames, c.mode, c.repeat, c.width);
    if (SANITIZED || !w.shown) continue;
    EXPECT_TRUE(w.bytes == c.bytes && w.digest == c.digest)
        << "wrote " << w.bytes << " bytes (digest 0x" << std::hex << w.digest << std::dec
        << "), recorded " << c.bytes << " (0x" << std::hex << c.digest << std::dec << ")";
  }
}

}  // namespace
