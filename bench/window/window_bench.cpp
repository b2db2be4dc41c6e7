// window_bench: the window screen's cost per frame (Google Benchmark).
//
//   Rasterise/8, Rasterise/16   cells to RGB at 640x400 and 640x800
//   RasteriseRgba               cells to RGBA at 640x400, as the window paints them
//   WindowFrame                 a whole write_frame: rasterise, then the way of drawing
//                               the window chose (MORV_WINDOW_DRAW decides): scaled 2x by
//                               the program into the 1280x800 window's surface, or uploaded
//                               into a texture that SDL's renderer draws scaled and presents
//
// WindowFrame opens a real window on $DISPLAY or $WAYLAND_DISPLAY (run it under Xvfb or
// on a desktop), or on SDL's dummy video driver when there is no display; the label names SDL's
// video driver and renderer. Two different plasma-like frames alternate, so every cell changes.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/raster.h"
#include "platform/window_screen.h"

namespace {

using platform::Cell;

std::vector<Cell> frame(int seed) {
  std::vector<Cell> cells(platform::CELLS);
  uint32_t x = 2463534242u + uint32_t(seed);
  for (Cell& c : cells) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = Cell{220, uint16_t(x & 0xFF)};
  }
  return cells;
}

void Rasterise(benchmark::State& st) {
  const int cell_h = int(st.range(0));
  const std::vector<Cell> a = frame(1), b = frame(2);
  std::vector<uint8_t> rgb(size_t(platform::RASTER_W) * platform::ROWS * cell_h * 3);
  bool odd = false;
  for (auto _ : st) {
    platform::rasterise((odd ? a : b).data(), rgb.data(), cell_h);
    benchmark::DoNotOptimize(rgb.data());
    odd = !odd;
  }
}
BENCHMARK(Rasterise)->Arg(8)->Arg(16);

void RasteriseRgba(benchmark::State& st) {
  const std::vector<Cell> a = frame(1), b = frame(2);
  std::vector<uint8_t> rgba(size_t(platform::RASTER_W) * platform::ROWS * 8 * 4);
  bool odd = false;
  for (auto _ : st) {
    platform::rasterise_rgba((odd ? a : b).data(), rgba.data());
    benchmark::DoNotOptimize(rgba.data());
    odd = !odd;
  }
}
BENCHMARK(RasteriseRgba);

void WindowFrame(benchmark::State& st) {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  platform::WindowScreenResult made = platform::make_window_screen();
  if (!made.screen) {
    st.SkipWithError(made.error.c_str());
    return;
  }
  made.screen->open_screen("window_bench");
  SDL_Window* w = nullptr;
  for (Uint32 id = 1; id < 100 && !w; ++id) w = SDL_GetWindowFromID(id);
  SDL_RendererInfo info{};
  if (w && SDL_GetRenderer(w)) SDL_GetRendererInfo(SDL_GetRenderer(w), &info);
  int ww = 0, wh = 0;
  if (w) SDL_SetWindowSize(w, 1280, 800);  // the dummy driver's desktop is smaller
  if (w) SDL_GetWindowSize(w, &ww, &wh);
  const std::vector<Cell> a = frame(1), b = frame(2);
  bool odd = false;
  for (auto _ : st) {
    made.screen->write_frame((odd ? a : b).data());
    odd = !odd;
  }
  st.SetLabel(std::string(SDL_GetCurrentVideoDriver()) + ", " +
              (info.name ? info.name : "the window's surface") + ", " + std::to_string(ww) + "x" +
              std::to_string(wh));
  made.screen->close();
}
BENCHMARK(WindowFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
