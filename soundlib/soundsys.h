// soundsys: the project's own sound library (libsoundsys.so), a C interface over
// libopenmpt (module playback) and the system's audio output (libpulse, ALSA or SDL2).
//
// The demo's music module opens this library by file name and looks its entry points up
// by name, so every entry point here is a plain C symbol. Two groups:
//   - the calls the music module was written against (FSOUND_*, FMUSIC_*, and the
//     error-text table FMOD_ErrorString indexed by the codes below);
//   - our own additions, lower-case soundsys_*: the lockstep mode for tests and captures,
//     the reason for a silent output, the output in use and its latency.
//
// Invariants:
//   - One output at a time (FSOUND_Init .. FSOUND_Close); one song plays at a time.
//   - Only the thread that renders (the audio thread, or the caller in lockstep mode)
//     touches a playing libopenmpt module; the queries read published snapshots.
//   - FSOUND_GetCurrentVU is always within 0.0 .. 1.0.
//   - Every call is safe in any state: a null or unknown song handle, a call before
//     FSOUND_Init or after FSOUND_Close fails with an error code and touches nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOUNDSYS_API __attribute__((visibility("default")))

// Error codes; FMOD_ErrorString[code] is the text of each.
enum soundsys_error {
  SOUNDSYS_OK = 0,
  SOUNDSYS_ERR_NOT_STARTED,      // a call that needs FSOUND_Init first
  SOUNDSYS_ERR_ALREADY_STARTED,  // FSOUND_Init twice without FSOUND_Close
  SOUNDSYS_ERR_ARGUMENT,         // bad rate, null or unknown song handle, ...
  SOUNDSYS_ERR_OUTPUT,           // no audio output, not even the silent one, could be opened
  SOUNDSYS_ERR_FILE_NOT_FOUND,
  SOUNDSYS_ERR_FILE_ACCESS,  // permission denied
  SOUNDSYS_ERR_NOT_A_FILE,   // a directory, a device, a pipe
  SOUNDSYS_ERR_FILE_READ,    // an input/output error while reading
  SOUNDSYS_ERR_FILE_EMPTY,
  SOUNDSYS_ERR_FILE_TOO_LARGE,  // larger than SOUNDSYS_MAX_FILE_BYTES
  SOUNDSYS_ERR_FORMAT,          // not an XM module (or a version of it we do not read)
  SOUNDSYS_ERR_TRUNCATED,       // the file ends before what its headers promise
  SOUNDSYS_ERR_DECODE,          // the player refused the module's contents
  SOUNDSYS_ERR_MEMORY,
  SOUNDSYS_ERR_LINK_LOOP,      // too many symbolic links on the way to the file
  SOUNDSYS_ERR_NAME_TOO_LONG,  // the file's name, or a part of it, is too long
  SOUNDSYS_ERR_NOT_A_FOLDER,   // a part of the path on the way is not a folder
  SOUNDSYS_ERROR_COUNT
};

// Largest module file accepted (64 MiB; big XM modules are a few MiB).
#define SOUNDSYS_MAX_FILE_BYTES (64u * 1024u * 1024u)
// Pattern channels a song may have (FastTracker 2 stops at 32).
#define SOUNDSYS_MAX_CHANNELS 64

typedef struct soundsys_song soundsys_song;  // opaque

// Starts the sound system: output rate in Hz (8000..192000), software channels (>= 0;
// libopenmpt mixes as many as a module needs, so the figure is only checked), flags (none
// defined, must be 0). Returns 1 on success, 0 on failure (see FSOUND_GetError). Without a
// sound device the output is a silent one that consumes audio in real time.
SOUNDSYS_API int FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int flags);
// Stops the output and frees every song still loaded. Safe to call at any time, repeatedly.
SOUNDSYS_API void FSOUND_Close(void);
// Code of the last failure since FSOUND_Init last succeeded (SOUNDSYS_OK when none).
SOUNDSYS_API int FSOUND_GetError(void);
// Level of pattern channel `channel` (from 0) of the playing song, as heard now: 0.0 .. 1.0,
// the louder of the two sides. 0 for a channel the song does not have or when nothing plays.
SOUNDSYS_API float FSOUND_GetCurrentVU(int channel);

// Loads an XM module from a file. Null on failure, with the reason in FSOUND_GetError.
SOUNDSYS_API soundsys_song* FMUSIC_LoadSong(const char* name);
// Starts a song from order 0, row 0; it loops forever from its restart position. A song
// already playing is stopped first. Returns 1 on success, 0 on failure.
SOUNDSYS_API int FMUSIC_PlaySong(soundsys_song* song);
// Stops the song if it plays and frees it. Returns 1 on success, 0 on failure.
SOUNDSYS_API int FMUSIC_FreeSong(soundsys_song* song);
// Order and row heard now (the start position 0 for a loaded song not playing); -1 for a
// null or unknown handle.
SOUNDSYS_API int FMUSIC_GetOrder(soundsys_song* song);
SOUNDSYS_API int FMUSIC_GetRow(soundsys_song* song);

// Texts of the error codes: SOUNDSYS_ERROR_COUNT entries, indexed by code.
SOUNDSYS_API extern const char* const FMOD_ErrorString[SOUNDSYS_ERROR_COUNT];
SOUNDSYS_API extern const int soundsys_error_count;

// Lockstep mode, set before FSOUND_Init (0 leaves it): no device and no thread; the song
// moves only when soundsys_render renders it, and the queries answer for the last frame
// rendered. Returns 1, or 0 (SOUNDSYS_ERR_ALREADY_STARTED) while the sound system runs.
SOUNDSYS_API int soundsys_set_lockstep(int on);
// Lockstep only: renders `frames` stereo frames (interleaved 16-bit, at the FSOUND_Init
// rate) into out, or discards them when out is null; silence while no song plays. Returns
// the frames rendered: `frames`, or 0 when the sound system is not running in lockstep.
SOUNDSYS_API size_t soundsys_render(int16_t* out, size_t frames);
// Why the output is silent when no device could be opened, or why it went silent while
// playing (its server or device went away; a short text); empty when a device plays, when
// silence was asked for, or before FSOUND_Init. Kept after FSOUND_Close.
SOUNDSYS_API const char* soundsys_silent_reason(void);
// The output in use: "pulse", "alsa", "sdl:<driver>" or "silent"; empty in lockstep or
// when not running.
SOUNDSYS_API const char* soundsys_output_name(void);
// The output's latency, in frames from the end of the last block rendered to the ear, as
// last measured or estimated (0 in lockstep or when not running).
SOUNDSYS_API int soundsys_latency_frames(void);

// The steady clock's milliseconds now (CLOCK_MONOTONIC; the page's clock on the web), the
// clock of the two calls below.
SOUNDSYS_API int64_t soundsys_now_ms(void);
// The whole millisecond of the steady clock at which the playing song's first frame is
// heard, as the output's latency says (moved when that has moved by 1 ms); the
// position and level queries answer, at steady millisecond t, for the song's millisecond
// t minus this. -1 in lockstep, when no song plays or before the output took its first
// block.
SOUNDSYS_API int64_t soundsys_heard_origin_ms(void);
// The first steady millisecond at which the order or row that the queries answer now can
// change: when the next row rendered is heard, or, where it is not rendered yet, just
// after the newest rendered millisecond or, where later, the earliest the playing row
// can end (its speed ticks at its tempo). -1 when soundsys_heard_origin_ms is.
SOUNDSYS_API int64_t soundsys_position_change_ms(void);

// Every entry point above, in their order: X(name) for each. The music module looks them
// all up by these names (a library without one is refused), the page's build lists them
// in its built-in library table, and the tests' stand-in library defines them all.
#define SOUNDSYS_ENTRY_POINTS(X) \
  X(FSOUND_Init)                 \
  X(FSOUND_Close)                \
  X(FSOUND_GetError)             \
  X(FSOUND_GetCurrentVU)         \
  X(FMUSIC_LoadSong)             \
  X(FMUSIC_PlaySong)             \
  X(FMUSIC_FreeSong)             \
  X(FMUSIC_GetOrder)             \
  X(FMUSIC_GetRow)               \
  X(FMOD_ErrorString)            \
  X(soundsys_error_count)        \
  X(soundsys_set_lockstep)       \
  X(soundsys_render)             \
  X(soundsys_silent_reason)      \
  X(soundsys_output_name)        \
  X(soundsys_latency_frames)     \
  X(soundsys_now_ms)             \
  X(soundsys_heard_origin_ms)    \
  X(soundsys_position_change_ms)

#ifdef __cplusplus
}
#endif
