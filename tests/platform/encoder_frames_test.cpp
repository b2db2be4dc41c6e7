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
      {"plasma", ColourMode::ansi16, Repeat::none, 2877640, 0xc637c032c96b3cd2ull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 2877440, 0x0f6962a4474b58d6ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 2855312, 0x06dcde5c9874d2e6ull},
      {"plasma", ColourMode::cube256, Repeat::none, 5030434, 0x3fdc56df9a2b2ca2ull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 5030234, 0x59696a2209961e4full},
      {"plasma", ColourMode::cube256, Repeat::any, 5008093, 0x04c839d94f1cf08cull},
      {"plasma", ColourMode::direct24, Repeat::none, 7455075, 0xe0e354ed0e258b6eull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 7454875, 0x68301ed802b1e019ull},
      {"plasma", ColourMode::direct24, Repeat::any, 7432778, 0x8a24924cd6b7b42cull},
      {"lines", ColourMode::ansi16, Repeat::none, 258660, 0x9a8c856f0920bd8eull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 247859, 0x5064781d7fbece13ull},
      {"lines", ColourMode::ansi16, Repeat::any, 241791, 0xaa4b758f3124ca9full},
      {"lines", ColourMode::cube256, Repeat::none, 284899, 0x2d944ea0ed07e58aull},
      {"lines", ColourMode::cube256, Repeat::ascii, 274095, 0x0894e97165d8190cull},
      {"lines", ColourMode::cube256, Repeat::any, 268023, 0x1bba021ab8879400ull},
      {"lines", ColourMode::direct24, Repeat::none, 319133, 0x85db451b63c4fcc0ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 308321, 0xcb54ed70db3fa555ull},
      {"lines", ColourMode::direct24, Repeat::any, 302249, 0xbe83eda6c115e8d7ull},
      {"checker", ColourMode::ansi16, Repeat::none, 920538, 0x17014b8e5b251a27ull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 917774, 0x940eeb8b4c7ca6eaull},
      {"checker", ColourMode::ansi16, Repeat::any, 909223, 0x2012a1c347551b9dull},
      {"checker", ColourMode::cube256, Repeat::none, 880296, 0x7c8b6320b1aeef7eull},
      {"checker", ColourMode::cube256, Repeat::ascii, 877544, 0xe108eb3027f7f002ull},
      {"checker", ColourMode::cube256, Repeat::any, 868981, 0x79db7ad53fa06a5dull},
      {"checker", ColourMode::direct24, Repeat::none, 881088, 0x99c1796e45c01497ull},
      {"checker", ColourMode::direct24, Repeat::ascii, 878336, 0x35fb15fb344fc993ull},
      {"checker", ColourMode::direct24, Repeat::any, 869773, 0x8c8130007042729cull},
      {"static", ColourMode::ansi16, Repeat::none, 28938, 0x1d923b5e08c7e165ull},
      {"static", ColourMode::ansi16, Repeat::ascii, 28794, 0xdc55dd066a0e0b08ull},
      {"static", ColourMode::ansi16, Repeat::any, 28794, 0xdc55dd066a0e0b08ull},
      {"static", ColourMode::cube256, Repeat::none, 48142, 0x2b9f4676a1731302ull},
      {"static", ColourMode::cube256, Repeat::ascii, 47998, 0x2dff79df66432e15ull},
      {"static", ColourMode::cube256, Repeat::any, 47998, 0x2dff79df66432e15ull},
      {"static", ColourMode::direct24, Repeat::none, 70163, 0x929ae24ee9c2fbb7ull},
      {"static", ColourMode::direct24, Repeat::ascii, 70019, 0x34bf251050572906ull},
      {"static", ColourMode::direct24, Repeat::any, 70019, 0x34bf251050572906ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 3608214, 0x69a0cf2ab1309847ull,
       platform::Width::wide},
      {"lines", ColourMode::cube256, Repeat::ascii, 348098, 0xfb54e699f868fff0ull,
       platform::Width::wide},
      {"checker", ColourMode::direct24, Repeat::none, 1262399, 0xa99c8c3fac14468cull,
       platform::Width::wide},
      {"static", ColourMode::ansi16, Repeat::any, 38804, 0x72db6bbcf49d7d8full,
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
