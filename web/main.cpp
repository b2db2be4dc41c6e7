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

#include <algorithm>
#include <string>

#include "demotext/capture.h"
#include "demotext/sequence.h"
#include "musalib/musalib.h"
#include "platform/dynlib_builtin.h"
#include "platform/textmode.h"
#include "platform/web_screen.h"
#include "soundlib/output.h"
#include "soundlib/soundsys.h"

namespace {

// An entry point's address as a loader hands it out: a function's, or the data's (the
// error texts and their count, which are constant).
template <typename T>
void* address(T* entry) {
  return const_cast<void*>(reinterpret_cast<const void*>(entry));
}

// The sound library's entry points, under the names musalib looks up.
const platform::BuiltinSymbol SOUNDSYS[] = {
#define WEB_BUILTIN_ENTRY(name) {#name, address(&name)},
    SOUNDSYS_ENTRY_POINTS(WEB_BUILTIN_ENTRY)
#undef WEB_BUILTIN_ENTRY
};

// The page's screen, which also keeps a hash of each frame's cells (FNV-1a over the
// character and attribute bytes, as a capture's frames.tbf holds them): the page's
// figures say which frame was shown when, and the browser test finds it in the capture.
class hashing_screen : public platform::WebScreen {
 public:
  void write_frame(const platform::Cell* cells) override {
    uint32_t h = 0x811c9dc5u;
    for (int i = 0; i < platform::CELLS; ++i) {
      h = (h ^ uint8_t(cells[i].ch)) * 0x01000193u;
      h = (h ^ uint8_t(cells[i].attr)) * 0x01000193u;
    }
    hash = h;
    WebScreen::write_frame(cells);
  }
  uint32_t hash = 0;
};

hashing_screen web_screen;

// The wait loops poll the music position without drawing, so without a blit's frame clock
// they would never give the page the thread (and the music, fed while the program sleeps,
// would never reach their sync point). The position they poll changes only at the next
// row, and the sound library knows when that is heard: a loop that asks again at the
// position its last pass asked at (the poll two before: a pass asks for the order, then
// maybe the row) sleeps until then, or until a key. So a loop sleeps at the first query
// of a pass, and the pass reads the new position whole. The polls that follow a frame go
// straight through: a drawing scene asks once or twice per frame.
// clang-format off
EM_JS(void, page_poll, (double until_ms), {
  Asyncify.handleSleep(function(wakeUp) { Module.page.sleepUntil(until_ms, wakeUp); });
});
// clang-format on

// The page looks again at least this often, should the heard clock move meanwhile. Longer
// than a row lasts, so a wait scene wakes once a row (at 100 ms it woke twice for each).
constexpr int64_t MOST_POLL_SLEEP_NS = 1000000000;
// No song, or nothing rendered ahead that says when: look again after a frame's time.
constexpr int64_t UNKNOWN_POLL_SLEEP_NS = 24000000;

struct poll_history {
  uint64_t frames = ~uint64_t(0);  // frames shown at the last poll
  int64_t asked[2] = {-1, -1};     // the position's next change at the last two polls
} polls;

// When the polled position can next change, in the sound library's steady nanoseconds; 0
// where nothing tells.
int64_t next_change_ns() {
  const int64_t ms = soundsys_position_change_ms();
  return ms < 0 ? 0 : ms * 1000000;
}

void poll_turn() {
  const int64_t now = soundsys::steady_ns();
  int64_t change = next_change_ns();
  if (web_screen.frames_shown() != polls.frames) {  // the first poll after a frame
    polls.frames = web_screen.frames_shown();
    polls.asked[0] = polls.asked[1] = -1;
  }
  if (change == polls.asked[1]) {
    const int64_t until =
        change > now ? std::min(change, now + MOST_POLL_SLEEP_NS) : now + UNKNOWN_POLL_SLEEP_NS;
    page_poll(static_cast<double>(until) / 1e6);
    // What this query now answers for: the position after the sleep, so that the next
    // query of the same pass does not sleep again.
    change = next_change_ns();
  }
  polls.asked[1] = polls.asked[0];
  polls.asked[0] = change;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void web_play() {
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

// The sound's rate, which the page's audio context takes from the program.
EMSCRIPTEN_KEEPALIVE int web_sample_rate() {
  return platform::SAMPLE_RATE;
}

// The hash of the frame shown last (see hashing_screen), for the page's figures.
EMSCRIPTEN_KEEPALIVE uint32_t web_frame_hash() {
  return web_screen.hash;
}

// The scene now running (0 during the start-up), for the page's figures.
EMSCRIPTEN_KEEPALIVE int web_scene() {
  return demotext::scene;
}

// The music position heard now, as order x 1000 + row; -1 when no song plays. Asked of
// the sound library itself: the program's own queries would count as polls.
EMSCRIPTEN_KEEPALIVE int web_heard_position() {
  auto* song = static_cast<soundsys_song*>(musalib::MDL);
  if (song == nullptr) return -1;
  return FMUSIC_GetOrder(song) * 1000 + FMUSIC_GetRow(song);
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
