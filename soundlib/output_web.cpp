// output for the web page's program: the page's Web Audio graph in place of the device
// outputs.
//
// The page's script owns the AudioContext and an AudioWorklet. Where the worklet plays
// (Module.page.workletRenders()), it renders the music itself with a copy of this library
// of its own (output_worklet.cpp), on the audio thread, so that a main thread stalled by
// a busy page cannot starve it: this output hands that copy each song's bytes and what the
// program does with it (SongEvent, through the page's script), and the page hands back
// what the worklet rendered (soundsys_web_rendered: its snapshots, in order) and which of
// the song's frames is heard now (soundsys_web_heard, from the output's timestamps). The
// queries then answer from those snapshots as from the library's own.
//
// Without a sound output (no AudioWorklet, no device) the page plays silently on its own
// clock and asks this copy for the sound (soundsys_web_render) whenever it sleeps, and
// drops it: with each request the page says how many frames lie between the ear and the
// end of what it asks for (`ahead`), so the request's first frame is heard
// (ahead - frames) frames from now, and that is the time the render call is given.
//
// There is no audio thread on this side: everything runs on the page's one thread, so
// output_lock has nothing to exclude.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>

#include "soundlib/output.h"
#include "soundlib/soundsys.h"

// clang-format off
// Whether the page's worklet renders the music (1) or the page plays silently (0).
EM_JS(int, page_worklet_renders, (), {
  return Module.page && Module.page.workletRenders && Module.page.workletRenders() ? 1 : 0;
});
// A song loaded (with its bytes), played or freed, for the worklet's copy.
EM_JS(void, page_song, (int event, uintptr_t song, const uint8_t* bytes, int size), {
  Module.page.song(event, song, bytes, size);
});
// The page drops what the worklet still holds: the music ends when the program ends it,
// not a queue's length later.
EM_JS(void, page_output_closed, (), {
  if (Module.page && Module.page.outputClosed) Module.page.outputClosed();
});
// clang-format on

namespace soundsys {

namespace {

RenderFn renderer = nullptr;
int output_rate = 0;
int latency_frames = 0;

void tell_page(SongEvent e, const soundsys_song* song, const uint8_t* bytes, size_t size) {
  page_song(static_cast<int>(e), reinterpret_cast<uintptr_t>(song), bytes, static_cast<int>(size));
}

}  // namespace

bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error) {
  (void)error;
  renderer = render;
  output_rate = rate;
  latency_frames = 0;
  info.rate = rate;
  info.silent = false;
  info.name = "web";
  if (page_worklet_renders() != 0) info.on_song = tell_page;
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

extern "C" {

// Renders `frames` stereo frames into out for the page; `ahead` as above. Returns the
// frames rendered (0 when no output is open: the page then plays silence).
EMSCRIPTEN_KEEPALIVE int soundsys_web_render(int16_t* out, int frames, int ahead) {
  using namespace soundsys;
  if (renderer == nullptr || frames <= 0) return 0;
  latency_frames = std::max(0, ahead - frames);
  const int64_t heard_ns = steady_ns() + int64_t(latency_frames) * 1000000000 / output_rate;
  renderer(out, static_cast<size_t>(frames), heard_ns);
  return frames;
}

// `count` snapshots the worklet's copy took, as it laid them out (the same build of the
// same struct).
EMSCRIPTEN_KEEPALIVE void soundsys_web_rendered(const soundsys::Snapshot* s, int count) {
  for (int i = 0; i < count; ++i) soundsys::relayed_snapshot(s[i]);
}

// The playing song's frame `frame` is heard now; `ahead` frames are rendered beyond it.
EMSCRIPTEN_KEEPALIVE void soundsys_web_heard(double frame, int ahead) {
  soundsys::latency_frames = std::max(0, ahead);
  soundsys::relayed_heard(static_cast<int64_t>(frame), soundsys::steady_ns());
}

}  // extern "C"
