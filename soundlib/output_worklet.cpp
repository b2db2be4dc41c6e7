// output for the web page's audio worklet: the copy of the library that renders the music.
//
// The page's worklet (web/worklet.js) runs this copy on the audio thread, beside the
// sound device, where a busy page's main thread cannot starve it. It loads each song from
// the bytes the program's copy handed over (output_web.cpp), plays and frees it as the
// program does, and asks for frames as its queue needs them (soundsys_worklet_render).
// Every snapshot taken meanwhile is kept here until the worklet collects them
// (soundsys_worklet_taken) and posts them to the program's copy, which answers the
// program's queries from them. When a frame is heard is the page's business: the time the
// render calls are given is the context's clock, which nothing here reads.
#include <emscripten.h>

#include <vector>

#include "soundlib/output.h"
#include "soundlib/soundsys.h"

// clang-format off
// The audio context's clock, in ms (the worklet's global scope has no other).
EM_JS(double, worklet_now_ms, (), {
  return currentTime * 1000;
});
// clang-format on

namespace soundsys {

namespace {

RenderFn renderer = nullptr;
bool exact = false;
std::vector<Snapshot> taken, handed;

void keep(const Snapshot& s) {
  taken.push_back(s);
}

}  // namespace

bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error) {
  (void)error;
  renderer = render;
  taken.clear();
  info.rate = rate;
  info.silent = false;
  info.name = "worklet";
  info.on_snapshot = keep;
  return true;
}

void output_lock() {}
void output_unlock() {}

void output_close() {
  renderer = nullptr;
  taken.clear();
}

int output_latency_frames() {
  return 0;
}

const char* output_lost_reason() {
  return "";
}

int64_t steady_ns() {
  return static_cast<int64_t>(worklet_now_ms() * 1e6);
}

}  // namespace soundsys

extern "C" {

// Starts this copy at `rate` Hz; 1 on success. `exact`: its songs without the dither
// that playing adds, so that what it renders is a function of the song alone (an offline
// rendering, compared with a capture's music).
EMSCRIPTEN_KEEPALIVE int soundsys_worklet_open(int rate, int exact) {
  soundsys::exact = exact != 0;
  return FSOUND_Init(rate, 64, 0);
}

// A song from its module's bytes; null on failure.
EMSCRIPTEN_KEEPALIVE soundsys_song* soundsys_worklet_load(const uint8_t* data, int size) {
  if (size <= 0) return nullptr;
  return soundsys::load_song_bytes(data, static_cast<size_t>(size), !soundsys::exact);
}

// Renders `frames` stereo frames into out (silence while no song plays); returns the
// frames rendered, 0 when this copy is not started.
EMSCRIPTEN_KEEPALIVE int soundsys_worklet_render(int16_t* out, int frames) {
  using namespace soundsys;
  if (renderer == nullptr || frames <= 0) return 0;
  renderer(out, static_cast<size_t>(frames), steady_ns());
  return frames;
}

// Bytes of one snapshot, as soundsys_worklet_taken lays them out.
EMSCRIPTEN_KEEPALIVE int soundsys_worklet_snapshot_bytes() {
  return static_cast<int>(sizeof(soundsys::Snapshot));
}

// The snapshots taken since the last call, in order: their count, and at *at where they
// lie (valid until the next call).
EMSCRIPTEN_KEEPALIVE int soundsys_worklet_taken(const soundsys::Snapshot** at) {
  using namespace soundsys;
  handed.swap(taken);
  taken.clear();
  *at = handed.data();
  return static_cast<int>(handed.size());
}

}  // extern "C"
