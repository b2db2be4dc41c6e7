// output: the audio device (SDL2) and its silent stand-in, kept quiet.
//
// output_open tries the default SDL audio device; when none opens (no sound card, a
// server, a CI runner) or when MORV_NO_SOUND is set, it opens SDL's dummy driver, which
// calls the renderer in real time and throws the samples away, so the song keeps its pace.
// While SDL starts, probes and stops, file descriptor 2 points at /dev/null and ALSA's and
// SDL's loggers are no-ops: no line of theirs may land on the text screen.
//
// Invariants: at most one device open; the render function runs on SDL's audio thread,
// never while output_lock() is held; output_close() returns after the last render call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace soundsys {

using RenderFn = void (*)(int16_t* out, size_t frames, int64_t clock_ns);

struct OutputInfo {
  int rate = 0;     // the rate the device runs at (the one asked for when it can)
  int buffer = 0;   // frames asked for per render call
  int latency = 0;  // estimated frames between a render call and the ear
  bool silent = false;
  std::string reason;  // why silent, when no device could be opened; else empty
};

// False when not even the silent output opens; `error` then holds SDL's text.
bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error);
void output_lock();
void output_unlock();
void output_close();

// Monotonic nanoseconds, the clock of the snapshots.
int64_t steady_ns();

}  // namespace soundsys
