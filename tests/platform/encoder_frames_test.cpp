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
      {"plasma", ColourMode::ansi16, Repeat::none, 2869052, 0x3aa3468f20599668ull},
      {"plasma", ColourMode::ansi16, Repeat::ascii, 2868852, 0xd65cb9e35d3671a3ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 2846722, 0xaa33972f2c12f306ull},
      {"plasma", ColourMode::cube256, Repeat::none, 5013639, 0x0ed268017c16752aull},
      {"plasma", ColourMode::cube256, Repeat::ascii, 5013425, 0xad1a7dcfc54b0fecull},
      {"plasma", ColourMode::cube256, Repeat::any, 4991250, 0x55f6a2db1a7cc2b9ull},
      {"plasma", ColourMode::direct24, Repeat::none, 7416680, 0x22be5e10b201284eull},
      {"plasma", ColourMode::direct24, Repeat::ascii, 7416456, 0xce03e48bb06f503full},
      {"plasma", ColourMode::direct24, Repeat::any, 7394204, 0x2eee018e291a73e0ull},
      {"lines", ColourMode::ansi16, Repeat::none, 252863, 0x91374c980be073aaull},
      {"lines", ColourMode::ansi16, Repeat::ascii, 242068, 0x0f4e4261c794a913ull},
      {"lines", ColourMode::ansi16, Repeat::any, 236000, 0xf44c43de3780ef09ull},
      {"lines", ColourMode::cube256, Repeat::none, 282387, 0x62f0988b2c5c2238ull},
      {"lines", ColourMode::cube256, Repeat::ascii, 271581, 0xad227dc64652b1f4ull},
      {"lines", ColourMode::cube256, Repeat::any, 265509, 0xb1799b10f1e9342cull},
      {"lines", ColourMode::direct24, Repeat::none, 315017, 0x15e2d1bea291f261ull},
      {"lines", ColourMode::direct24, Repeat::ascii, 304127, 0x0c8fa8c11b9101aeull},
      {"lines", ColourMode::direct24, Repeat::any, 298055, 0x997e26be88bcffdbull},
      {"checker", ColourMode::ansi16, Repeat::none, 879482, 0xe11817bdd50a8f93ull},
      {"checker", ColourMode::ansi16, Repeat::ascii, 876730, 0xe4a92429b4f9acfcull},
      {"checker", ColourMode::ansi16, Repeat::any, 868166, 0xd50aa275e7b8447bull},
      {"checker", ColourMode::cube256, Repeat::none, 879442, 0xaccc4cfe7eeefe02ull},
      {"checker", ColourMode::cube256, Repeat::ascii, 876690, 0x6b04113b65b43826ull},
      {"checker", ColourMode::cube256, Repeat::any, 868127, 0x58485210040ff413ull},
      {"checker", ColourMode::direct24, Repeat::none, 879453, 0xd20a364ac8e50dcaull},
      {"checker", ColourMode::direct24, Repeat::ascii, 876701, 0x56c235cc0e5226aeull},
      {"checker", ColourMode::direct24, Repeat::any, 868138, 0x1fc7eefaeb551c6full},
      {"static", ColourMode::ansi16, Repeat::none, 28498, 0xfd57e3f541faca4aull},
      {"static", ColourMode::ansi16, Repeat::ascii, 28354, 0xe392f0966c2d0a45ull},
      {"static", ColourMode::ansi16, Repeat::any, 28354, 0xe392f0966c2d0a45ull},
      {"static", ColourMode::cube256, Repeat::none, 48106, 0x8faf45121312c43bull},
      {"static", ColourMode::cube256, Repeat::ascii, 47962, 0x43365855768b35dfull},
      {"static", ColourMode::cube256, Repeat::any, 47962, 0x43365855768b35dfull},
      {"static", ColourMode::direct24, Repeat::none, 70064, 0x4305245aa1f62959ull},
      {"static", ColourMode::direct24, Repeat::ascii, 69920, 0xf3bb8039054374b5ull},
      {"static", ColourMode::direct24, Repeat::any, 69920, 0xf3bb8039054374b5ull},
      {"plasma", ColourMode::ansi16, Repeat::any, 3599633, 0x2e21e9f80fb83e95ull,
       platform::Width::wide},
      {"lines", ColourMode::cube256, Repeat::ascii, 345568, 0x51bc712bf8baad78ull,
       platform::Width::wide},
      {"checker", ColourMode::direct24, Repeat::none, 1260764, 0x7660b97d0ed6068full,
       platform::Width::wide},
      {"static", ColourMode::ansi16, Repeat::any, 38345, 0xd2644f19362fcdc5ull,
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
