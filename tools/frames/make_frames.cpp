// make_frames: writes the frame sequences of frame_sequences.h as .tbf files, 200 frames
// each, for the terminal bench (bench/terminal/term_replay).
//
//   make_frames DIR      writes DIR/plasma.tbf, DIR/lines.tbf, DIR/checker.tbf, DIR/static.tbf
#include <cstdio>
#include <string>

#include "frame_sequences.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const char* kind : frameseq::KINDS) {
    const std::string path = std::string(argv[1]) + "/" + kind + ".tbf";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return 1;
    }
    for (const auto& frame : frameseq::make_sequence(kind, 200))
      for (const platform::Cell& c : frame) {
        std::fputc(c.ch & 0xFF, f);
        std::fputc(c.attr & 0xFF, f);
      }
    if (std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
