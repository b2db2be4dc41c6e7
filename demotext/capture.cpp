// Deterministic capture: the virtual clock, the music in lockstep, and the three files.
//
// Files written by capture_to_dir:
//   frames.tbf    every frame in order, 4000 cells of (character, attribute) bytes
//   timeline.tsv  a header, then per frame: frame ms counter counter2 counter3 counter4
//                 order row scene levels (channel:level of each BOPBAR read, comma
//                 separated, in the order of reading; "-" for none)
//   music.wav     the music as it played, 44.1 kHz 16-bit stereo PCM
// The music is rendered from the start-up frame (the moment of STARTMUSIC) to the end;
// where the player gives fewer frames than asked (no module, or the song over), silence
// fills the rest, so the sound stays in step with the timeline.
#include "demotext/capture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "musalib/musalib.h"
#include "platform/memory_screen.h"
#include "textlib/textlib.h"

namespace demotext {

namespace {

constexpr uint64_t RATE = 44100;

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

  // INITMUSIC waits for a key only after its error lines: the music will not play.
  void wait_key() override {
    MemoryScreen::wait_key();
    if (!opened) music_failed = true;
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

  // One virtual millisecond per position query, so that polling moves the music on.
  void poll() {
    if (!probing) spin();
  }

  void stop_music() { music_on = false; }

  // A level read by the drawing of the frame to come.
  void level_read(int32_t channel, int32_t level) {
    if (level_count < frame_record::MAX_LEVELS) levels[level_count] = {channel, level};
    ++level_count;
  }

  uint64_t audio_frames = 0;
  std::vector<std::string> console_log;
  bool music_failed = false;

 private:
  void take_counters() {
    counters[0] = textlib::COUNTER;
    counters[1] = textlib::COUNTER2;
    counters[2] = textlib::COUNTER3;
    counters[3] = textlib::COUNTER4;
  }

  bool stop_due() const {
    const bool stop_given = opt.stop_frame >= 0 || opt.stop_scene > 0 || opt.stop_ms >= 0;
    if (music_failed && !stop_given) return true;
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
      if (sink.audio) sink.audio(buf, want);
      audio_frames += want;
    }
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
};

capture_screen* active = nullptr;

void capture_poll() {
  if (active) active->poll();
}

void capture_level(int32_t channel, int32_t level) {
  if (active) active->level_read(channel, level);
}

// Program start: the module state that a fresh process would begin with.
void reset_state() {
  textlib::STARTTICKS = 0;
  textlib::OLDTICKS = 0;
  textlib::COUNTER = textlib::COUNTER2 = textlib::COUNTER3 = textlib::COUNTER4 = 0;
  T = 0;
  H = 0;
  scene = 0;
}

}  // namespace

capture_summary run_capture(const capture_options& opt, const capture_sink& sink) {
  reset_state();
  auto scr = std::make_unique<capture_screen>(opt, sink);
  active = scr.get();
  platform::set_screen(scr.get());
  musalib::poll_hook = capture_poll;
  musalib::level_hook = capture_level;

  musalib::load_sound_library(opt.sound_library.empty() ? nullptr : opt.sound_library.c_str());
  musalib::set_lockstep(true);
  capture_summary sum;
  sum.end = run_sequence(opt.module.c_str());
  sum.module_released = musalib::MDL == nullptr;
  scr->stop_music();
  musalib::free_sound_library();

  sum.frames = scr->frames;
  sum.end_ms = scr->opened ? scr->now - textlib::STARTTICKS : 0;
  sum.screen_ms = scr->opened ? textlib::STARTTICKS : 0;
  sum.audio_frames = size_t(scr->audio_frames);
  sum.console_lines = scr->console_log;
  sum.music_failed = scr->music_failed;

  musalib::poll_hook = nullptr;
  musalib::level_hook = nullptr;
  platform::set_screen(nullptr);
  active = nullptr;
  return sum;
}

namespace {

struct file_closer {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

void put_le(std::FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(int((v >> (8 * i)) & 0xff), f);
}

// A canonical 44-byte PCM header for `frames` stereo 16-bit frames at 44.1 kHz.
void wav_header(std::FILE* f, uint64_t frames) {
  const uint32_t data = uint32_t(frames * 4);
  std::fwrite("RIFF", 1, 4, f);
  put_le(f, 36 + data, 4);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put_le(f, 16, 4);        // fmt chunk size
  put_le(f, 1, 2);         // PCM
  put_le(f, 2, 2);         // channels
  put_le(f, RATE, 4);      // sample rate
  put_le(f, RATE * 4, 4);  // byte rate
  put_le(f, 4, 2);         // block align
  put_le(f, 16, 2);        // bits per sample
  std::fwrite("data", 1, 4, f);
  put_le(f, data, 4);
}

}  // namespace

bool capture_to_dir(const capture_options& opt, const std::string& dir, capture_summary& summary,
                    std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  const fs::path base(dir);
  file_ptr frames(std::fopen((base / "frames.tbf").c_str(), "wb"));
  file_ptr timeline(std::fopen((base / "timeline.tsv").c_str(), "wb"));
  file_ptr wav(std::fopen((base / "music.wav").c_str(), "wb"));
  if (!frames || !timeline || !wav) {
    error = "cannot write the capture files in " + dir;
    return false;
  }
  static char frames_buf[1 << 16];
  std::setvbuf(frames.get(), frames_buf, _IOFBF, sizeof frames_buf);

  std::fputs("frame\tms\tcounter\tcounter2\tcounter3\tcounter4\torder\trow\tscene\tlevels\n",
             timeline.get());
  wav_header(wav.get(), 0);  // sizes patched once the length is known

  capture_sink sink;
  sink.frame = [&](const platform::Cell* cells, const frame_record& r) {
    uint8_t bytes[platform::CELLS * 2];
    for (int i = 0; i < platform::CELLS; ++i) {
      bytes[2 * i] = uint8_t(cells[i].ch);
      bytes[2 * i + 1] = uint8_t(cells[i].attr);
    }
    std::fwrite(bytes, 1, sizeof bytes, frames.get());
    std::fprintf(timeline.get(), "%ld\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t", r.frame, r.ms,
                 r.counter[0], r.counter[1], r.counter[2], r.counter[3], r.order, r.row, r.scene);
    if (r.level_count == 0) std::fputc('-', timeline.get());
    for (int i = 0; i < r.level_count; ++i)
      std::fprintf(timeline.get(), "%s%d:%d", i ? "," : "", r.levels[i].channel, r.levels[i].level);
    std::fputc('\n', timeline.get());
  };
  sink.audio = [&](const int16_t* s, size_t n) {
    uint8_t bytes[4 * 4096];
    while (n > 0) {
      const size_t k = std::min<size_t>(n, 4096);
      for (size_t i = 0; i < 2 * k; ++i) {
        const auto v = uint16_t(s[i]);
        bytes[2 * i] = uint8_t(v & 0xff);
        bytes[2 * i + 1] = uint8_t(v >> 8);
      }
      std::fwrite(bytes, 1, 4 * k, wav.get());
      s += 2 * k;
      n -= k;
    }
  };

  summary = run_capture(opt, sink);

  std::fseek(wav.get(), 0, SEEK_SET);
  wav_header(wav.get(), summary.audio_frames);
  const bool ok = std::ferror(frames.get()) == 0 && std::ferror(timeline.get()) == 0 &&
                  std::ferror(wav.get()) == 0;
  if (std::fclose(frames.release()) != 0 || std::fclose(timeline.release()) != 0 ||
      std::fclose(wav.release()) != 0 || !ok) {
    error = "writing the capture files in " + dir + " failed";
    return false;
  }
  return true;
}

}  // namespace demotext
