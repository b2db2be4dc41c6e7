// Sound library figures: CPU time to render one second of an 8-channel module (target:
// under 1 % of one core, i.e. under 10 ms per second of sound), and the resident memory
// that a loaded song takes. Rendering goes through the lockstep entry point, which runs
// the same renderer (libopenmpt read + snapshot per 256-frame slice) as the audio thread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "soundlib/soundsys.h"
#include "testmodules.h"

namespace {

// Eight busy channels: a note on every row of each, four instruments (square, sine, two
// noises, looped), vibrato on two channels and volume slides on two more.
std::string eight_channel_module() {
  testmodules::Plan plan;
  plan.channels = 8;
  plan.patterns = {{.rows = 64}, {.rows = 64}};
  plan.orders = {0, 1};
  const char* notes[] = {"C-3", "G-3", "C-4", "E-4", "G-4", "A#4", "C-5", "D-5"};
  for (int c = 0; c < 8; ++c) plan.voices.push_back({.channel = c, .volume = 48, .note = notes[c]});
  xm::Module m = testmodules::build(plan);
  m.instruments.push_back(testmodules::instrument(testmodules::sine(100, 20000), "sine"));
  xm::Sample n1 = testmodules::noise(20000, 9);
  n1.loop_type = 1;
  n1.loop_length = 20000;
  m.instruments.push_back(testmodules::instrument(n1, "noise"));
  xm::Sample n2 = testmodules::noise(8000, 4, false);
  n2.loop_type = 2;
  n2.loop_length = 8000;
  m.instruments.push_back(testmodules::instrument(n2, "noise8"));
  for (xm::Pattern& p : m.patterns)
    for (int r = 0; r < p.rows; ++r)
      for (int c = 0; c < 8; ++c) {
        xm::Cell& cell = p.at(r, c, 8);
        cell.instrument = static_cast<uint8_t>(1 + (c + r) % 4);
        if (c < 2) cell.effect = 4, cell.param = 0x46;               // vibrato
        if (c == 4 || c == 5) cell.effect = 0xA, cell.param = 0x02;  // volume slide down
      }
  return testmodules::save(m, "bench8.xm");
}

long resident_kib() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes held by the allocator (small blocks and mapped large ones).
double heap_kib() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / 1024;
}

// The library rendering in lockstep for one benchmark of the module at path, closed at
// the end; not ok (the benchmark skipped) where there is no such module.
struct Lockstep {
  Lockstep(benchmark::State& state, const std::string& path) {
    ok = !path.empty() && std::filesystem::exists(path);
    if (!ok) {
      state.SkipWithError("module not found");
      return;
    }
    soundsys_set_lockstep(1);
    FSOUND_Init(44100, 32, 0);
  }
  ~Lockstep() {
    if (!ok) return;
    FSOUND_Close();
    soundsys_set_lockstep(0);
  }
  Lockstep(const Lockstep&) = delete;
  Lockstep& operator=(const Lockstep&) = delete;
  bool ok = false;
};

void render_second(benchmark::State& state, const std::string& path) {
  const Lockstep library(state, path);
  if (!library.ok) return;
  soundsys_song* song = FMUSIC_LoadSong(path.c_str());
  if (song == nullptr) {
    state.SkipWithError(FMOD_ErrorString[FSOUND_GetError()]);
    return;
  }
  FMUSIC_PlaySong(song);
  std::vector<int16_t> pcm(2 * 1024);
  for (auto _ : state) {
    // One second as the audio thread would see it: 1024-frame calls and the queries of
    // one frame of the presentation (24 ms) after each.
    for (int done = 0; done < 44100; done += 1024) {
      soundsys_render(pcm.data(), std::min(1024, 44100 - done));
      benchmark::DoNotOptimize(FMUSIC_GetOrder(song) + FMUSIC_GetRow(song));
      benchmark::DoNotOptimize(FSOUND_GetCurrentVU(2) + FSOUND_GetCurrentVU(3));
    }
    benchmark::ClobberMemory();
  }
  // Percent of one core: CPU seconds per second of sound, x 100.
  state.counters["core_percent"] = benchmark::Counter(
      0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RenderSecond_Synthetic8(benchmark::State& state) {
  render_second(state, eight_channel_module());
}
BENCHMARK(BM_RenderSecond_Synthetic8)->Unit(benchmark::kMillisecond);

void BM_RenderSecond_Soundtrack(benchmark::State& state) {
  render_second(state, MORV_SOUNDTRACK);
}
BENCHMARK(BM_RenderSecond_Soundtrack)->Unit(benchmark::kMillisecond);

// Memory a loaded song holds: heap bytes in use after the load minus before (the file's
// bytes are freed once libopenmpt has decoded them), and the growth of the resident set
// (0 when the allocator reuses memory freed by an earlier benchmark).
void loaded_memory(benchmark::State& state, const std::string& path) {
  const Lockstep library(state, path);
  if (!library.ok) return;
  long added = 0;
  double held = 0;
  for (auto _ : state) {
    const long before = resident_kib();
    const double heap_before = heap_kib();
    soundsys_song* song = FMUSIC_LoadSong(path.c_str());
    added = resident_kib() - before;
    held = heap_kib() - heap_before;
    FMUSIC_FreeSong(song);
  }
  state.counters["heap_kib"] = held;
  state.counters["resident_kib"] = static_cast<double>(added);
  state.counters["file_kib"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
}

void BM_LoadedSong_Synthetic8(benchmark::State& state) {
  loaded_memory(state, eight_channel_module());
}
BENCHMARK(BM_LoadedSong_Synthetic8)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadedSong_Soundtrack(benchmark::State& state) {
  loaded_memory(state, MORV_SOUNDTRACK);
}
BENCHMARK(BM_LoadedSong_Soundtrack)->Iterations(1)->Unit(benchmark::kMillisecond);

// One poll of the presentation (order, row, two levels) against the running silent output:
// the snapshot a latency behind the newest is found by walking back the ring.
void BM_PollWhilePlaying(benchmark::State& state) {
  setenv("MORV_NO_SOUND", "1", 1);
  FSOUND_Init(44100, 32, 0);
  soundsys_song* song = FMUSIC_LoadSong(eight_channel_module().c_str());
  FMUSIC_PlaySong(song);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FMUSIC_GetOrder(song) + FMUSIC_GetRow(song));
    benchmark::DoNotOptimize(FSOUND_GetCurrentVU(2) + FSOUND_GetCurrentVU(3));
  }
  FSOUND_Close();
  unsetenv("MORV_NO_SOUND");
}
BENCHMARK(BM_PollWhilePlaying);

}  // namespace

BENCHMARK_MAIN();
