// output for the web page: the page's Web Audio graph in place of the device outputs.
//
// The page's script owns the AudioContext and an AudioWorklet that plays a queue of
// rendered frames; this file is the library's side of it. There is no audio thread: the
// page asks for sound (soundsys_web_render) whenever the worklet's queue runs low, from
// the yields of the program's busy waits, on the one thread everything runs on. So
// output_lock has nothing to exclude.
//
// When the sound is heard: with each request the page says how many frames lie between
// the ear and the end of what it asks for (`ahead`: what the worklet still holds, this
// request, and the context's output latency, all measured from the context's clock). The
// request's first frame is therefore heard (ahead - frames) frames from now, and that is
// the time the render call is given.
#include <emscripten.h>

#include <algorithm>

#include "soundlib/output.h"
#include "soundlib/soundsys.h"

// The page drops what the worklet still holds: the music ends when the program ends it,
// not a queue's length later.
// clang-format off
EM_JS(void, page_output_closed, (), {
  if (Module.page && Module.page.outputClosed) Module.page.outputClosed();
});
// clang-format on

namespace soundsys {

namespace {

RenderFn renderer = nullptr;
int output_rate = 0;
int latency_frames = 0;

}  // namespace

bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error) {
  (void)error;
  renderer = render;
  output_rate = rate;
  latency_frames = 0;
  info.rate = rate;
  info.silent = false;
  info.name = "web";
  return true;
}

void output_lock() {}
void output_unlock() {}

void output_close() {
  renderer = nullptr;
  page_output_closed();
}

int output_latency_frames() {
  return latency_frames;
}

// The page says itself when it plays without sound (page.js), so the program's note after
// the end has nothing to add.
const char* output_lost_reason() {
  return "";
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
  latency_frames = std::max(0, ahead - frames);
  const int64_t heard_ns = steady_ns() + int64_t(latency_frames) * 1000000000 / output_rate;
  renderer(out, static_cast<size_t>(frames), heard_ns);
  return frames;
}
