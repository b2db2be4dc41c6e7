// Deterministic capture: the whole presentation on a virtual clock, without a terminal
// or an audio device, every frame and every sample recorded.
//
// Owns the virtual clock and the glue between it and the music. The presentation runs on
// a platform::MemoryScreen whose clock starts at 0 and moves only by spin() (1 ms per
// step of a busy wait, so the frame clock lands exactly on its deadlines and frames come
// 24 ms apart) and by the poll hook (1 ms per SYNCORDER / SYNCROW, so that wait loops,
// which draw nothing, still let the music move on). The music plays in lockstep: from
// STARTMUSIC on it has been rendered, at every moment, exactly
// floor(ms x 44100 / 1000) stereo frames, ms counted from INITSCREEN.
//
// A stop is a scripted key, so a stopped capture ends the way a viewer ends the program:
// at the next key test, through ENDMUSIC. Scene 10 tests no key, so a stop that falls
// there takes effect at the first key test of scene 11. When INITMUSIC fails, the capture
// stops at the first key test (after the start-up frame) instead of waiting at scene 1
// for ever.
//
// Every capture ends: a scene that waits while the music comes round its order list
// twice, or for 30 virtual minutes, without reaching its sync point, ends the capture as
// a failure naming the scene and the position (capture_summary::failure). So does a sink
// that throws capture_error; the script is then left at once, scene 10 included, and
// the music ended as at a key.
//
// Invariants: the same module and options give the same records, frames and samples on
// every run; nothing here reads the wall clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demotext/sequence.h"
#include "platform/screen.h"

namespace demotext {

struct capture_options {
  std::string module = "varnolith.xm";
  std::string sound_library;  // empty: the default, beside the running program
  long stop_frame = -1;       // >= 0: a key waits once this frame has been written
  int stop_scene = 0;         // > 0: a key waits once this scene has ended
  long stop_ms = -1;          // >= 0: a key waits from this virtual ms (since INITSCREEN)
};

// One frame of the timeline.
struct frame_record {
  long frame = 0;
  uint32_t ms = 0;             // virtual ms since INITSCREEN, at the frame's write
  uint16_t counter[4]{};       // COUNTER..COUNTER4 as the frame's drawing read them
  int32_t order = 0, row = 0;  // the music position at the frame's write
  int scene = 0;               // 0: the start-up frame
  // The channel levels (BOPBAR) that the frame's drawing read, in the order it read them
  // (the star and the logo read up to three a frame; reads past MAX_LEVELS are not kept).
  static constexpr int MAX_LEVELS = 8;
  struct level_read {
    int32_t channel = 0, level = 0;
  };
  level_read levels[MAX_LEVELS]{};
  int level_count = 0;
};

// What the program does to the console outside the frames, for recordings of a terminal.
enum class console_event { clear, line, open };

// What a sink throws when it cannot go on (a file that cannot be written, a format's
// limit); the text says what failed and why.
struct capture_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct capture_sink {
  std::function<void(const platform::Cell* cells, const frame_record& rec)> frame;
  std::function<void(const int16_t* stereo, size_t frames)> audio;
  // A clear, a start-up line or the opening of the screen (text: the line or the title),
  // at virtual ms since the program started (INITSCREEN comes about 3.1 s later).
  std::function<void(console_event what, const char* text, uint32_t ms)> console;
};

struct capture_summary {
  sequence_end end = sequence_end::last_scene;
  long frames = 0;
  uint32_t end_ms = 0;                     // virtual ms since INITSCREEN when the program ended
  uint32_t screen_ms = 0;                  // virtual ms since the start at INITSCREEN
  size_t audio_frames = 0;                 // stereo frames handed to the audio sink
  std::vector<std::string> console_lines;  // what the start-up wrote to the console
  bool music_failed = false;               // INITMUSIC reported a failure
  std::vector<std::string> music_report;   // then: the lines it reported
  bool module_released = false;            // no module held when the program ended
  std::string failure;  // why the capture stopped short (stuck, a sink's error); else empty
};

// Runs the presentation once on the virtual clock. Not reentrant: one capture at a time.
capture_summary run_capture(const capture_options& opt, const capture_sink& sink);

// Runs a capture into dir (created if missing): frames.tbf, timeline.tsv, music.wav, put
// in place together, replacing an earlier capture's, only when the capture ended well
// (after the last scene or at a stop). Returns false with a message in error otherwise:
// a file that cannot be written (which, and the system's reason), the music that did not
// load, a capture that stopped short; dir then holds what it held before.
bool capture_to_dir(const capture_options& opt, const std::string& dir, capture_summary& summary,
                    std::string& error);

}  // namespace demotext
