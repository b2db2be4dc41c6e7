// term_digest: the bytes of every frame of a .tbf file as the encoder writes them, in
// every setting, summed up as a byte count and a digest per setting, so that a change
// meant to make the encoder cheaper can be shown to write the same bytes, frame for frame.
//
//   term_digest [FILE [SETTING [FIRST COUNT]]]
//
// FILE is a .tbf file; "-" or none: the demo's capture in build/frames/demo/frames.tbf.
// The settings: the three colour modes, narrow and wide, each REP setting, plain and
// reverse video; then spaces alone (ASCII), a terminal larger than the picture and two
// too small for it.
// SETTING (its number, as printed) runs that one alone, FIRST COUNT a stretch of the
// frames (callgrind: --toggle-collect='platform::encode_frame*' gives the instructions of
// the encoder alone). Halfway the terminal is forgotten, so a repaint is in it too. For
// each setting it prints the bytes of all frames, the digest (FNV-1a over each frame's
// bytes and its length), the encoder's time and its steps a frame. Not run by CI.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/frame_encoder.h"
#include "platform/tbf.h"

namespace {

using namespace platform;

struct Setting {
  ColourMode mode;
  Width width;
  Repeat repeat;
  Video video;
  Glyphs glyphs;
  int cols, rows;
  std::string name;
};

std::vector<Setting> settings() {
  static const char* const MODES[] = {"16", "256", "24-bit"};
  static const char* const REPEATS[] = {"no REP", "REP ascii", "REP any"};
  std::vector<Setting> s;
  for (int m = 0; m < 3; ++m)
    for (int w = 0; w < 2; ++w)
      for (int r = 0; r < 3; ++r)
        for (int v = 0; v < 2; ++v)
          s.push_back({static_cast<ColourMode>(m), static_cast<Width>(w), static_cast<Repeat>(r),
                       static_cast<Video>(v), Glyphs::utf8, w ? 2 * COLS : COLS, ROWS,
                       std::string(MODES[m]) + (w ? " wide " : " narrow ") + REPEATS[r] +
                           (v ? " reverse" : " plain")});
  s.push_back({ColourMode::ansi16, Width::narrow, Repeat::any, Video::reverse, Glyphs::ascii, COLS,
               ROWS, "16 narrow spaces alone"});
  s.push_back({ColourMode::ansi16, Width::narrow, Repeat::any, Video::reverse, Glyphs::utf8, 100,
               60, "16 narrow 100x60"});
  s.push_back({ColourMode::cube256, Width::narrow, Repeat::any, Video::reverse, Glyphs::utf8, 70,
               40, "256 narrow 70x40, too small"});
  s.push_back({ColourMode::ansi16, Width::wide, Repeat::ascii, Video::reverse, Glyphs::utf8, 120,
               50, "16 wide 120x50, too small"});
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool named = argc > 1 && argv[1][0] != 0 && std::string(argv[1]) != "-";
  const std::string file = named ? argv[1] : FRAMES_DIR "/demo/frames.tbf";
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  auto frames = read_tbf(file);
  if (argc > 4) {
    const size_t first = std::min(frames.size(), static_cast<size_t>(std::atol(argv[3])));
    const size_t count = std::min(frames.size() - first, static_cast<size_t>(std::atol(argv[4])));
    frames = std::vector<std::vector<Cell>>(frames.begin() + static_cast<long>(first),
                                            frames.begin() + static_cast<long>(first + count));
  }
  if (frames.empty()) {
    std::fprintf(stderr, "%s: no frames in %s\n", argv[0], file.c_str());
    return 1;
  }
  const std::vector<Setting> all = settings();
  for (size_t i = 0; i < all.size(); ++i) {
    if (only >= 0 && static_cast<size_t>(only) != i) continue;
    const Setting& s = all[i];
    const Layout lay = layout_for(s.cols, s.rows, s.width);
    EncoderState st;
    std::string out;
    uint64_t digest = 1469598103934665603ull;
    size_t bytes = 0, steps = 0;
    auto mix = [&](unsigned char b) { digest = (digest ^ b) * 1099511628211ull; };
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t n = 0; n < frames.size(); ++n) {
      if (n == frames.size() / 2) st.forget();
      out.clear();
      if (encode_frame(frames[n].data(), lay, s.mode, st, out, s.repeat, s.glyphs, s.video))
        steps += static_cast<size_t>(st.path_len);
      bytes += out.size();
      for (char c : out) mix(static_cast<unsigned char>(c));
      for (int b = 0; b < 32; b += 8) mix(static_cast<unsigned char>(out.size() >> b));
    }
    const double s_taken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%2zu %-30s %11zu B  %016llx  %7.1f us/frame  %5.0f steps/frame\n", i,
                s.name.c_str(), bytes, static_cast<unsigned long long>(digest),
                1e6 * s_taken / static_cast<double>(frames.size()),
                static_cast<double>(steps) / static_cast<double>(frames.size()));
  }
  return 0;
}
