// Speed of each effect, and of the two heaviest frames of the sequence with their blit:
//   plasma + ball cloud + blit;
//   two stars + the logo at full zoom + the wave curtain + blit.
// The blit writes to the in-memory screen, whose virtual clock moves one millisecond per
// spin, so the frame clock's wait costs no real time and the counters move on as in the
// demo (24 ms a frame). Frames vary with the counters, so each effect runs over a spread
// of counter values.
#include <benchmark/benchmark.h>

#include "demotext/effects.h"
#include "demotext/sines.h"
#include "platform/memory_screen.h"
#include "textlib/textlib.h"

namespace {

platform::MemoryScreen& screen() {
  static platform::MemoryScreen s;
  static const bool ready = [] {
    platform::set_screen(&s);
    textlib::INITSCREEN();
    demotext::MAKETABLES();
    return true;
  }();
  (void)ready;
  return s;
}

// Counters as they stand n frames of 24 ms after the start.
void frame_counters(long n) {
  const long ms = n * 24;
  textlib::COUNTER = static_cast<uint16_t>(ms / 24 % 1024);
  textlib::COUNTER2 = static_cast<uint16_t>(ms / 12 % 1024);
  textlib::COUNTER3 = static_cast<uint16_t>(ms / 8 % 1024);
  textlib::COUNTER4 = static_cast<uint16_t>(ms / 6 % 1024);
}

template <class Draw>
void run(benchmark::State& state, Draw draw) {
  screen();
  long n = 0;
  for (auto _ : state) {
    frame_counters(n++);
    draw();
    benchmark::DoNotOptimize(textlib::SCRBUFF);
    benchmark::ClobberMemory();
  }
}

void BM_Star(benchmark::State& s) {
  run(s, [] {
    textlib::CLEARBUFF(2);
    demotext::ROTATEOBJECT(15, 119, 49, 4);
  });
}
// Argument: the cloud's distance (the sequence brings it from 95 to 12).
void BM_BallCloud(benchmark::State& s) {
  demotext::PREPBALLS();
  const int32_t d = static_cast<int32_t>(s.range(0));
  run(s, [d] { demotext::ROTATEBALLS(15, 79, 49, d); });
}
void BM_Tunnel(benchmark::State& s) {
  demotext::PREPTUNNEL();
  run(s, [] {
    textlib::CLEARBUFF(5);
    demotext::LINETUNNEL(15, 0);
  });
}
void BM_Plasma(benchmark::State& s) {
  run(s, [] { demotext::MAKEPLASMA(); });
}
void BM_Rotozoom(benchmark::State& s) {
  run(s, [] { demotext::ROTOZOOM(); });
}
void BM_Wave3(benchmark::State& s) {
  run(s, [] { demotext::PUTWAVE3(5, 96); });
}
void BM_Wave(benchmark::State& s) {
  run(s, [] {
    textlib::CLEARBUFF(0);
    demotext::PUTWAVE();
  });
}
void BM_Wave2(benchmark::State& s) {
  run(s, [] { demotext::PUTWAVE2(5); });
}
void BM_LogoFullZoom(benchmark::State& s) {
  run(s, [] { demotext::PUTSPRITE(9600, 0, 64, 160, 32, 17); });
}
void BM_CreditStrip(benchmark::State& s) {
  run(s, [] { demotext::PUTSPRITE(3200, 0, 40, 160, 20, 1); });
}
void BM_Blit(benchmark::State& s) {
  run(s, [] { textlib::BLITSCREENHIRES(); });
}

// The heaviest frames, drawing and blit.
void BM_FramePlasmaBallsBlit(benchmark::State& s) {
  demotext::PREPBALLS();
  const int32_t d = static_cast<int32_t>(s.range(0));
  run(s, [d] {
    demotext::MAKEPLASMA();
    demotext::ROTATEBALLS(15, 79, 49, d);
    textlib::BLITSCREENHIRES();
  });
}
void BM_FrameStarsLogoWaveBlit(benchmark::State& s) {
  run(s, [] {
    textlib::CLEARBUFF(2);
    demotext::ROTATEOBJECT(0, 123, 53, 4);
    demotext::ROTATEOBJECT(15, 119, 49, 4);
    demotext::PUTSPRITE(9600, 0, 64, 160, 32, 17);
    demotext::PUTWAVE3(5, 96);
    textlib::BLITSCREENHIRES();
  });
}

}  // namespace

BENCHMARK(BM_Star);
BENCHMARK(BM_BallCloud)->Arg(95)->Arg(40)->Arg(20)->Arg(12);
BENCHMARK(BM_Tunnel);
BENCHMARK(BM_Plasma);
BENCHMARK(BM_Rotozoom);
BENCHMARK(BM_Wave3);
BENCHMARK(BM_Wave);
BENCHMARK(BM_Wave2);
BENCHMARK(BM_LogoFullZoom);
BENCHMARK(BM_CreditStrip);
BENCHMARK(BM_Blit);
BENCHMARK(BM_FramePlasmaBallsBlit)->Arg(40)->Arg(20)->Arg(12);
BENCHMARK(BM_FrameStarsLogoWaveBlit);

BENCHMARK_MAIN();
