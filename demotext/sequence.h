// The presentation: start-up, the 27 scenes in their fixed order, and the end.
//
// Owns the sequence's loop variables T and H and the observer variables `scene` and
// `awaited`. The
// script is one linear procedure (sequence.cpp): each scene is a loop written out in place
// (counted, sync or wait), and the position in the script is the only real record of
// which scene runs; `scene` only mirrors it for captures and tests.
//
// Invariants:
//   - The screen seam (platform::set_screen) and the sound library binding
//     (musalib::load_sound_library) are in place before run_sequence is called.
//   - Every end goes through ENDMUSIC exactly once: after the last scene, or at the first
//     key test that finds a key waiting. Nothing is drawn after that.
//   - run_sequence first sets the display module's clock and the script's variables as a
//     fresh process has them, so every run in one process begins as the first.
//   - run_sequence leaves the screen open; giving the console back is the caller's job.
#pragma once

#include <cstdint>

namespace demotext {

// Loop variables shared by the scenes (T: scenes 2 to 26, H: the falling cloud).
extern int32_t T, H;

// The scene now running: 0 during start-up (and its colour-5 frame), then 1 to 27.
extern int scene;

// A music position a sync test waits for; -1 stands for "any" (a test of the order alone
// or of the row alone).
struct sync_point {
  int32_t order = -1, row = -1;
};
// The position of the latest sync test; set by every test, so that an observer can name
// the position a scene waits for.
extern sync_point awaited;

enum class sequence_end { last_scene, key };

// Plays the whole presentation with the given module file (the program passes
// "varnolith.xm", read from the working directory). Returns how it ended.
sequence_end run_sequence(const char* module_file);

}  // namespace demotext
