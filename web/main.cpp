// The presentation's program for the web page: the same sequence, effects and tables as
// demotext, with the page's screen (platform/web_screen.h) and the sound library linked
// in (the page has no dynamic loader, so musalib finds it in the built-in table).
//
// The page's script calls two entry points:
//   web_play()        plays the presentation on the page's clock, with the music through
//                     the page's audio worklet; returns after the last scene or a key.
//                     It can be called again for another play.
//   web_capture(ms)   the deterministic capture of demotext --capture, into /capture
//                     (frames.tbf, timeline.tsv, music.wav) in the in-memory file system;
//                     ms >= 0 stops it by a key from that virtual millisecond on.
// varnolith.xm sits in the root of the in-memory file system, the working directory.
#include <emscripten.h>

#include <string>

#include "demotext/capture.h"
#include "demotext/sequence.h"
#include "musalib/musalib.h"
#include "platform/dynlib_builtin.h"
#include "platform/web_screen.h"
#include "soundlib/soundsys.h"
#include "textlib/textlib.h"

namespace {

template <typename F>
void* address(F* f) {
  return reinterpret_cast<void*>(f);
}

// The sound library's entry points, under the names musalib looks up.
const platform::BuiltinSymbol SOUNDSYS[] = {
    {"FSOUND_Init", address(&FSOUND_Init)},
    {"FSOUND_Close", address(&FSOUND_Close)},
    {"FSOUND_GetError", address(&FSOUND_GetError)},
    {"FSOUND_GetCurrentVU", address(&FSOUND_GetCurrentVU)},
    {"FMUSIC_LoadSong", address(&FMUSIC_LoadSong)},
    {"FMUSIC_PlaySong", address(&FMUSIC_PlaySong)},
    {"FMUSIC_FreeSong", address(&FMUSIC_FreeSong)},
    {"FMUSIC_GetOrder", address(&FMUSIC_GetOrder)},
    {"FMUSIC_GetRow", address(&FMUSIC_GetRow)},
    {"FMOD_ErrorString", const_cast<char**>(FMOD_ErrorString)},
    {"soundsys_error_count", const_cast<int*>(&soundsys_error_count)},
    {"soundsys_set_lockstep", address(&soundsys_set_lockstep)},
    {"soundsys_render", address(&soundsys_render)},
    {"soundsys_silent_reason", address(&soundsys_silent_reason)},
    {"soundsys_latency_frames", address(&soundsys_latency_frames)},
    {"soundsys_now_ms", address(&soundsys_now_ms)},
    {"soundsys_heard_origin_ms", address(&soundsys_heard_origin_ms)},
    {"soundsys_position_change_ms", address(&soundsys_position_change_ms)},
};

platform::WebScreen web_screen;

// The wait loops poll the music position without drawing, so without a blit's frame clock
// they would never give the page a turn (and the music, fed from those turns, would never
// reach their sync point): every poll is a step of a busy wait, as the frame clock's are.
void poll_turn() {
  web_screen.spin();
}

// Program start: the module state a fresh process begins with.
void reset_state() {
  textlib::STARTTICKS = 0;
  textlib::OLDTICKS = 0;
  textlib::COUNTER = textlib::COUNTER2 = textlib::COUNTER3 = textlib::COUNTER4 = 0;
  demotext::T = 0;
  demotext::H = 0;
  demotext::scene = 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void web_play() {
  reset_state();
  platform::set_screen(&web_screen);
  musalib::set_lockstep(false);
  musalib::load_sound_library();
  musalib::poll_hook = poll_turn;
  demotext::run_sequence("varnolith.xm");
  musalib::poll_hook = nullptr;
  musalib::free_sound_library();
  web_screen.close();
  platform::set_screen(nullptr);
}

EMSCRIPTEN_KEEPALIVE int web_capture(int stop_ms) {
  demotext::capture_options opt;
  opt.stop_ms = stop_ms;
  demotext::capture_summary sum;
  std::string error;
  return demotext::capture_to_dir(opt, "/capture", sum, error) ? int(sum.frames) : -1;
}

}  // extern "C"

int main() {
  platform::register_builtin_library("libsoundsys.so", SOUNDSYS,
                                     int(sizeof SOUNDSYS / sizeof SOUNDSYS[0]));
  return 0;
}
