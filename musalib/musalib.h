// musalib: the music module, a thin layer over the project's sound library.
//
// The sound library is opened by file name through the dynamic loader when the program
// starts (load_sound_library) and released at its end (free_sound_library); every call
// goes through the entry points looked up there. After any failure (library missing,
// sound start-up failed, module not loaded) every later call is harmless and the
// position queries return -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace musalib {

// Handle of the loaded module, null until a load succeeds.
extern void* MDL;

void INITMUSIC(const char* filename);
void STARTMUSIC();
void ENDMUSIC();
int32_t SYNCORDER();
int32_t SYNCROW();
int32_t BOPBAR(int32_t channel);

// --- The project's own additions (not part of the original module's interface) ---

// Opens the sound library by file name and resolves its entry points. Returns false (and
// remembers why and where it looked, for INITMUSIC's failure path) when it cannot. Null
// searches for libsoundsys.so: beside the running program, in the installation's private
// library folder (../lib/varnolith from the program's folder), then by plain name.
bool load_sound_library(const char* file = nullptr);
void free_sound_library();

// The last line of a failure's report, before the wait for a key that goes on.
inline constexpr const char* GO_ON_LINE = "Press a key to go on without music.";

// Lines that INITMUSIC writes after the two failure lines when the module cannot be loaded
// (the program says there where it looked for it). Kept until replaced.
void set_song_failure_lines(std::vector<std::string> lines);

// Lockstep mode, for tests and captures: set after load_sound_library (which resets it)
// and before INITMUSIC. No device, no thread;
// the music moves only when advance_music renders it, so positions and levels are a pure
// function of the number of frames rendered (44100 per second).
void set_lockstep(bool on);
// Renders `frames` stereo frames (interleaved 16-bit) into out (may be null to discard).
// Returns the frames rendered: always `frames` in lockstep mode (silence while no song
// plays, also after a failure or ENDMUSIC); 0 outside it, where the music runs by itself.
size_t advance_music(size_t frames, int16_t* out);

// Called at the start of every SYNCORDER and SYNCROW when set: a capture's virtual clock
// hooks in here, so that polling the player lets virtual time (and the music) move on.
extern std::function<void()> poll_hook;

// Called at the end of every BOPBAR when set, with the channel asked for and the level
// returned: a capture records the levels each frame's effects read.
extern std::function<void(int32_t channel, int32_t level)> level_hook;

// The tick of the screen's clock at which the playing music began to be heard, as the
// output's latency says: the frame counters' origin while a device plays (the position
// and level queries answer for the same song millisecond as a capture at that time).
// False in lockstep, with no music, and before the output has taken its first sound.
bool heard_start_tick(uint32_t& tick);

// When the position SYNCORDER and SYNCROW answer last changed, in ms of the song heard
// (from the heard start, heard_start_tick, however that has moved since), where it
// changed at the moment the sound library had said it would (when that row is heard): a
// scene that waited for the change starts there, as a capture's starts at that
// millisecond, though the wait woke a little later. False where that is not known: in
// lockstep, with no music, before a change, or a change that came otherwise.
bool heard_change_ms(int64_t& ms);

// One line for stderr after the screen is given back, when there was no sound: no music
// at all (the library, the sound system or the module failed), the music played silently
// because no sound device could be opened, or its device went away while it played (its
// server killed); empty otherwise. Set by INITMUSIC, or when first asked after a loss,
// and kept after ENDMUSIC and free_sound_library.
const char* silent_output_notice();

// The lines INITMUSIC wrote to the console after a failure (what failed, the library's
// text for it, where things were looked for, the key to go on); empty when the music
// started. Kept after ENDMUSIC and free_sound_library, cleared by the next load.
const std::vector<std::string>& failure_report();

}  // namespace musalib
