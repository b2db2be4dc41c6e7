// output: where the rendered sound goes, and when each block of it will be heard.
//
// output_open tries the outputs in turn (see device.h for each): a PulseAudio or PipeWire
// sound server through libpulse, then the ALSA default device, then SDL2's default
// driver, and last the silent output, which consumes the sound in real time and drops it,
// so that the song keeps its pace. MORV_NO_SOUND picks the silent output at once; a set
// SDL_AUDIODRIVER hands the choice to SDL. While the libraries start, probe and stop,
// file descriptor 2 points at /dev/null and their loggers are no-ops: no line of theirs
// may land on the text screen.
//
// Every render call is told when the first frame it fills will reach the ear (steady
// clock); the PulseAudio and ALSA outputs measure it from the output for every block, the
// others estimate it. MORV_SOUND_LATENCY_MS replaces any figure by a fixed latency.
//
// Invariants: at most one output open; the render function runs on one thread at a time
// (the output's), never while output_lock() is held; output_close() returns promptly,
// after the last render call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "soundlib/snapshots.h"

namespace soundsys {

// The longest fixed latency MORV_SOUND_LATENCY_MS may set, in ms.
inline constexpr int MAX_FIXED_LATENCY_MS = 2000;

// Fills `frames` stereo frames at `out`; the first of them is heard at heard_ns.
using RenderFn = void (*)(int16_t* out, size_t frames, int64_t heard_ns);

// What the program does with a song, for an output that renders it elsewhere.
enum class SongEvent { loaded, playing, freed };

struct OutputInfo {
  int rate = 0;  // the rate asked for (every output resamples to it if it must)
  bool silent = false;
  std::string name;    // "pulse", "alsa", "sdl:<driver>" or "silent"
  std::string reason;  // why silent, when no output could be opened; else empty
  // The web page's two copies of the library (every other output leaves both null). The
  // page's audio worklet runs a copy of its own beside the sound device, so that a busy
  // page cannot starve the music: the program's copy hands that one each song (on_song:
  // the module's bytes with `loaded`) and takes back what it rendered (relayed_snapshot,
  // relayed_heard); the worklet's copy hands over every snapshot it takes (on_snapshot).
  void (*on_song)(SongEvent e, const soundsys_song* song, const uint8_t* bytes,
                  size_t size) = nullptr;
  void (*on_snapshot)(const Snapshot& s) = nullptr;
};

// False when not even the silent output opens; `error` then holds the reason.
bool output_open(int rate, RenderFn render, OutputInfo& info, std::string& error);
void output_lock();
void output_unlock();
void output_close();
// Frames between the end of the last block handed over and the ear, as last measured.
int output_latency_frames();
// Why the output went silent while playing (its server or device went away), or "".
const char* output_lost_reason();

// Monotonic nanoseconds, the clock of the snapshots.
int64_t steady_ns();

// The library's side of on_song and on_snapshot (soundsys.cpp).
// FMUSIC_LoadSong from the module's bytes (the worklet's copy), dithered when playing to
// a device.
soundsys_song* load_song_bytes(const uint8_t* data, size_t size, bool dither);
// The program's copy: a snapshot the other copy took of the song playing, in the order
// taken (one older than the newest kept is dropped; none is kept while no song plays).
void relayed_snapshot(const Snapshot& s);
// The program's copy: the playing song's frame `frame` is heard at steady time at_ns (a
// frame before the song's first while that is still to come).
void relayed_heard(int64_t frame, int64_t at_ns);

}  // namespace soundsys
