// Writes one blitted frame of each effect as a .tbf cell frame (4000 cells of character
// byte, attribute byte), for the pictures in docs/effects/:
//
//   effects_frames OUTDIR     then   tools/preview/cellpng.py OUTDIR/<name>.tbf <name>.png
//
// Each frame is drawn at fixed counter values, with the arguments the sequence uses, and
// goes through BLITSCREENHIRES onto the in-memory screen.
#include <cstdio>
#include <string>

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "platform/memory_screen.h"
#include "textlib/textlib.h"

namespace {

platform::MemoryScreen screen;

void counters(uint16_t c1, uint16_t c2, uint16_t c3, uint16_t c4) {
  textlib::COUNTER = c1;
  textlib::COUNTER2 = c2;
  textlib::COUNTER3 = c3;
  textlib::COUNTER4 = c4;
}

// The star and its shadow at distance d, and the logo stamped at zoom.
void stars(uint16_t d, uint16_t zoom) {
  counters(0, 100, 200, 300);
  textlib::CLEARBUFF(2);
  demotext::ROTATEOBJECT(0, 123, 53, d);
  demotext::ROTATEOBJECT(15, 119, 49, d);
  demotext::PUTSPRITE(9600, 0, 64, 160, 32, zoom);
}

bool write(const std::string& dir, const char* name) {
  textlib::BLITSCREENHIRES();
  unsigned char cells[platform::CELLS * 2];
  for (int i = 0; i < platform::CELLS; ++i) {
    cells[2 * i] = static_cast<unsigned char>(screen.last_frame[i].ch & 0xFF);
    cells[2 * i + 1] = static_cast<unsigned char>(screen.last_frame[i].attr & 0xFF);
  }
  const std::string path = dir + "/" + name + ".tbf";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(cells, sizeof cells, 1, f) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: effects_frames OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  platform::set_screen(&screen);
  textlib::INITSCREEN();
  demotext::MAKETABLES();
  bool ok = true;

  demotext::PREPTUNNEL();
  for (int call = 0; call < 100; ++call) {
    counters(0, 0, static_cast<uint16_t>(call * 3), 0);
    textlib::CLEARBUFF(5);
    demotext::LINETUNNEL(15, 0);
  }
  ok &= write(dir, "tunnel");

  stars(7, 1);
  ok &= write(dir, "star");

  stars(5, 17);
  demotext::PUTWAVE3(5, 40);
  ok &= write(dir, "wave");

  counters(0, 410, 620, 830);
  demotext::MAKEPLASMA();
  ok &= write(dir, "plasma");

  counters(300, 200, 620, 100);
  demotext::PREPBALLS();
  demotext::MAKEPLASMA();
  demotext::ROTATEBALLS(15, 79, 49, 30);
  ok &= write(dir, "balls");

  counters(0, 123, 456, 789);
  demotext::ROTOZOOM();
  ok &= write(dir, "rotozoom");

  counters(0, 123, 456, 789);
  demotext::ROTOZOOM();
  demotext::PUTSPRITE(0, 0, 8, 160, 20, 1);
  demotext::PUTSPRITE(3200, 0, 40, 160, 20, 1);
  demotext::PUTSPRITE(6400, 0, 72, 160, 20, 1);
  ok &= write(dir, "sprite");

  if (!ok) std::fprintf(stderr, "effects_frames: could not write to %s\n", dir.c_str());
  return ok ? 0 : 1;
}
