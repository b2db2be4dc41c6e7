// output for the web page: the page's Web Audio graph in place of SDL2.
//
// The page's script owns the AudioContext and an AudioWorklet that plays a queue of
// rendered frames; this file is the library's side of it. There is no audio thread: the
// page asks for sound (soundsys_web_render) whenever the worklet's queue runs low, from
// the yields of the program's busy waits, on the one thread everything runs on. So
// output_lock has nothing to exclude.
//
// Where the sound is heard: with each request the page says how many frames lie between
// the ear and the end of what it asks for (`ahead`: what the worklet still holds, this
// request, and the context's output latency). The library's latency model (snapshots.h)
// reads a render call as "call_end - latency frames are heard at clock_ns"; with a fixed
// latency of QUEUE frames, the render call's clock is therefore put (QUEUE - ahead)
// frames in the past, and the heard position then moves on in real time from there, as
// the context's clock does. `buffer` is QUEUE as well, so the estimate never passes the
// last frame rendered.
#include <emscripten.h>

#include <algorithm>

#include "soundlib/output.h"
#include "soundlib/soundsys.h"

namespace soundsys {

namespace {

constexpr int QUEUE = 16384;  // more than the page ever keeps ahead of the ear (0.37 s)

RenderFn renderer = nullptr;
int output_rate = 0;

}  // namespace

bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error) {
  (void)error;
  renderer = render;
  output_rate = rate;
  info.rate = rate;
  info.buffer = QUEUE;
  info.latency = QUEUE;
  info.silent = false;
  return true;
}

void output_lock() {}
void output_unlock() {}

void output_close() {
  renderer = nullptr;
}

int64_t steady_ns() {
  return static_cast<int64_t>(emscripten_get_now() * 1e6);
}

}  // namespace soundsys

// Renders `frames` stereo frames into out for the page; `ahead` as above. Returns the
// frames rendered (0 when no output is open: the page then plays silence).
extern "C" EMSCRIPTEN_KEEPALIVE int soundsys_web_render(int16_t* out, int frames, int ahead) {
  using namespace soundsys;
  if (renderer == nullptr || frames <= 0) return 0;
  ahead = std::clamp(ahead, 0, QUEUE);
  const int64_t back_ns = int64_t(QUEUE - ahead) * 1000000000 / output_rate;
  renderer(out, static_cast<size_t>(frames), steady_ns() - back_ns);
  return frames;
}
