// Deterministic capture: the virtual clock, the music in lockstep, the watch over a
// presentation that waits for ever. The files of capture_to_dir are in capture_dir.cpp.
//
// The music is rendered from the start-up frame (the moment of STARTMUSIC) to the end;
// where the player gives fewer frames than asked (no module, or the song over), silence
// fills the rest, so the sound stays in step with the timeline.
#include "demotext/capture.h"

#include <algorithm>
#include <memory>

#include "musalib/musalib.h"
#include "platform/memory_screen.h"
#include "platform/textmode.h"
#include "textlib/textlib.h"

namespace demotext {

namespace {

constexpr uint64_t RATE = platform::SAMPLE_RATE;

// How long a scene may wait before the capture gives up on it: the music coming round its
// order list this many times, or this much virtual time, whichever comes first.
constexpr int STUCK_LAPS = 2;
constexpr uint32_t STUCK_MS = 30u * 60u * 1000u;

std::string describe(const sync_point& p) {
  if (p.order >= 0 && p.row >= 0)
    return "order " + std::to_string(p.order) + ", row " + std::to_string(p.row);
  if (p.order >= 0) return "order " + std::to_string(p.order);
  return "row " + std::to_string(p.row);
}

class capture_screen : public platform::MemoryScreen {
 public:
  capture_screen(const capture_options& o, const capture_sink& s) : opt(o), sink(s) {
    spin_step = 1;
    on_advance = [this](uint32_t t) { render_to(t); };
    key_when = [this] { return stop_due(); };
  }

  void clear_console() override {
    MemoryScreen::clear_console();
    if (sink.console) sink.console(console_event::clear, "", now);
  }

  // Everything the program wrote to the console, kept across its clears.
  void write_line(const char* text) override {
    MemoryScreen::write_line(text);
    console_log.emplace_back(text);
    if (sink.console) sink.console(console_event::line, text, now);
  }

  void open_screen(const char* title_) override {
    MemoryScreen::open_screen(title_);
    take_counters();  // what the start-up frame sees
    if (sink.console) sink.console(console_event::open, title_, now);
  }

  void write_frame(const platform::Cell* cells) override {
    MemoryScreen::write_frame(cells);
    frame_record rec;
    rec.frame = frames - 1;
    rec.ms = now - textlib::STARTTICKS;
    for (int i = 0; i < 4; ++i) rec.counter[i] = counters[i];
    probing = true;
    rec.order = musalib::SYNCORDER();
    rec.row = musalib::SYNCROW();
    probing = false;
    rec.scene = scene;
    rec.level_count = std::min(level_count, frame_record::MAX_LEVELS);
    for (int i = 0; i < rec.level_count; ++i) rec.levels[i] = levels[i];
    level_count = 0;
    if (sink.frame) sink.frame(cells, rec);
    // The blit that wrote this frame has just moved the counters on: the next frame's
    // drawing reads these.
    take_counters();
    if (rec.frame == 0) {
      // STARTMUSIC follows the start-up frame with no time in between.
      music_on = true;
      music_origin = now;
    }
  }

  // One virtual millisecond per position query, so that polling moves the music on; and
  // the watch over a scene that waits for a position the music does not reach.
  void poll() {
    if (probing) return;
    spin();
    if (scene != watched_scene) {
      watched_scene = scene;
      watched_since = now;
      laps = 0;
      return;
    }
    if (laps >= STUCK_LAPS || now - watched_since >= STUCK_MS) {
      throw capture_error("the presentation waited at scene " + std::to_string(scene) + " for " +
                          describe(awaited) +
                          (laps >= STUCK_LAPS ? ", and the music came round its order list "
                                                "twice without reaching it"
                                              : " for 30 virtual minutes"));
    }
  }

  void stop_music() { music_on = false; }

  // A level read by the drawing of the frame to come.
  void level_read(int32_t channel, int32_t level) {
    if (level_count < frame_record::MAX_LEVELS) levels[level_count] = {channel, level};
    ++level_count;
  }

  uint64_t audio_frames = 0;
  std::vector<std::string> console_log;

 private:
  void take_counters() {
    counters[0] = textlib::COUNTER;
    counters[1] = textlib::COUNTER2;
    counters[2] = textlib::COUNTER3;
    counters[3] = textlib::COUNTER4;
  }

  // Without music no sync point comes: the capture stops at the first key test.
  bool stop_due() const {
    if (!musalib::failure_report().empty()) return true;
    if (opt.stop_frame >= 0 && frames > opt.stop_frame) return true;
    if (opt.stop_scene > 0 && scene > opt.stop_scene) return true;
    if (opt.stop_ms >= 0 && opened && int64_t(now - textlib::STARTTICKS) >= opt.stop_ms)
      return true;
    return false;
  }

  void render_to(uint32_t t) {
    if (!music_on) return;
    const uint64_t target = uint64_t(t - music_origin) * RATE / 1000;
    while (audio_frames < target) {
      const size_t want = size_t(std::min<uint64_t>(target - audio_frames, CHUNK));
      size_t got = musalib::advance_music(want, buf);
      if (got > want) got = want;
      for (size_t i = got * 2; i < want * 2; ++i) buf[i] = 0;
      audio_frames += want;
      count_laps();
      if (sink.audio) sink.audio(buf, want);
    }
  }

  // The music has come round when its order goes back (the loop to the restart position,
  // or a jump back).
  void count_laps() {
    probing = true;
    const int32_t order = musalib::SYNCORDER();
    probing = false;
    if (order < last_order) ++laps;
    last_order = order;
  }

  static constexpr size_t CHUNK = 4096;
  const capture_options& opt;
  const capture_sink& sink;
  uint16_t counters[4]{};
  bool probing = false;
  frame_record::level_read levels[frame_record::MAX_LEVELS]{};
  int level_count = 0;
  bool music_on = false;
  uint32_t music_origin = 0;
  int16_t buf[CHUNK * 2]{};
  // The watch: the scene of the latest poll, since when it has waited, and how often the
  // music has come round meanwhile.
  int watched_scene = -1;
  uint32_t watched_since = 0;
  int laps = 0;
  int32_t last_order = 0;
};

// The capture's screen and hooks in place for as long as it lives: cleared on every way
// out, so that nothing points at the screen once it is gone.
class installed {
 public:
  explicit installed(capture_screen* s) {
    platform::set_screen(s);
    musalib::poll_hook = [s] { s->poll(); };
    musalib::level_hook = [s](int32_t channel, int32_t level) { s->level_read(channel, level); };
  }
  ~installed() {
    musalib::poll_hook = nullptr;
    musalib::level_hook = nullptr;
    platform::set_screen(nullptr);
  }
  installed(const installed&) = delete;
  installed& operator=(const installed&) = delete;
};

}  // namespace

capture_summary run_capture(const capture_options& opt, const capture_sink& sink) {
  auto scr = std::make_unique<capture_screen>(opt, sink);
  const installed in_place(scr.get());  // destroyed before the screen

  musalib::load_sound_library(opt.sound_library.empty() ? nullptr : opt.sound_library.c_str());
  musalib::set_lockstep(true);
  capture_summary sum;
  try {
    sum.end = run_sequence(opt.module.c_str());
  } catch (const capture_error& e) {
    // The script was left between two of its tests: the music stops as at a key.
    sum.end = sequence_end::key;
    sum.failure = e.what();
    musalib::ENDMUSIC();
  }
  sum.module_released = musalib::MDL == nullptr;
  scr->stop_music();
  sum.music_report = musalib::failure_report();
  musalib::free_sound_library();

  sum.frames = scr->frames;
  sum.end_ms = scr->opened ? scr->now - textlib::STARTTICKS : 0;
  sum.screen_ms = scr->opened ? textlib::STARTTICKS : 0;
  sum.audio_frames = size_t(scr->audio_frames);
  sum.console_lines = scr->console_log;
  sum.music_failed = !sum.music_report.empty();
  return sum;
}

}  // namespace demotext
