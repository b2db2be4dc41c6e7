// The sound library's entry points: state, the renderer, the queries.
//
// Timing: the output tells the renderer when the first frame of each block is heard;
// every snapshot carries when its last frame is. While a device plays, the song is
// rendered in pieces that end on its whole milliseconds (frame ms x rate / 1000), one
// snapshot after each, the very pieces a capture's virtual clock renders; the frames
// beyond a block's end wait in `carry` for the next block. The output's latency gives
// the moment the song's first frame is heard, kept as a whole millisecond of the steady
// clock (`origin_ms`, followed when the latency has moved by a millisecond), and a query at
// steady millisecond t answers from the snapshot of song millisecond t - origin_ms. So the
// answers follow the sound at the ear, whatever the output's latency, and step on the
// same milliseconds as a capture's: a frame clock whose origin is origin_ms (see
// soundsys_heard_origin_ms) sees what the capture saw at the same song time.
//
// Owns: the loaded songs (a registry, so that a stale or foreign handle is refused, never
// followed), the song playing, the snapshot ring, the lockstep switch, the last error.
//
// Threads: the API is called from one thread (the program's). The renderer runs on the
// output's thread, or inside soundsys_render in lockstep mode. `playing`, `song_frames` and
// the playing module are touched by the API thread only while the output is locked
// (output_lock, which the output's thread holds for each render call).
// Everything the queries read goes through the snapshot ring.
//
// On the web page the song is rendered by a second copy of this library inside the page's
// audio worklet (output_worklet.cpp): the program's copy (output_web.cpp) tells that one
// of every song loaded, played and freed, renders nothing itself, and fills its ring with
// the snapshots relayed from there, on the page's one thread.
#include "soundlib/soundsys.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/loader.h"
#include "soundlib/output.h"
#include "soundlib/snapshots.h"

struct soundsys_song {
  openmpt_module* mod;
  int channels;
  bool played;  // started at least once: the next start must rewind it
};

extern "C" {
const char* const FMOD_ErrorString[SOUNDSYS_ERROR_COUNT] = {
    "No error",
    "The sound system has not been started",
    "The sound system is already running",
    "Invalid argument or unknown song",
    "No audio output could be opened",
    "File not found",
    "Permission denied reading the file",
    "Not a regular file",
    "The file could not be read",
    "The file is empty",
    "The file is too large to be a module",
    "Not an XM module",
    "The module file is truncated",
    "The module's contents could not be played",
    "Out of memory",
    "Too many levels of symbolic links",
    "File name too long",
    "Not a directory",
};
const int soundsys_error_count = SOUNDSYS_ERROR_COUNT;
}

namespace soundsys {

namespace {

constexpr size_t SLICE_FRAMES = 256;  // one snapshot per 5.8 ms of sound at 44.1 kHz

std::atomic<int> last_error{SOUNDSYS_OK};
bool started = false;
bool lockstep_wanted = false;
bool lockstep = false;
OutputInfo output;
std::string silent_reason;
std::vector<soundsys_song*> songs;

// Renderer side (see the threads note above).
soundsys_song* playing = nullptr;
int64_t song_frames = 0;
std::vector<int16_t> scratch(2 * SLICE_FRAMES);
// Live rendering by song milliseconds: the milliseconds rendered, the rest of the last
// piece that did not fit into its block, and where the song's first frame was heard.
int64_t song_ms = 0;
std::vector<int16_t> carry(2 * SLICE_FRAMES);
size_t carry_at = 0, carry_left = 0;
constexpr int64_t NO_ORIGIN = INT64_MIN;
std::atomic<int64_t> origin_ms{NO_ORIGIN};
// The origin moves when the figure has moved a whole millisecond from it: so it follows a
// device whose clock drifts from the steady clock (a sound server's null sink was found
// 0.2 ms a second fast), one millisecond at a time, and never flips to and fro.
constexpr int64_t ORIGIN_FOLLOW_NS = 1000000;

SnapshotRing ring;
HeardPosition heard_position;  // never moves back

int fail(int code) {
  last_error.store(code, std::memory_order_relaxed);
  return 0;
}

bool known(const soundsys_song* s) {
  return s != nullptr && std::find(songs.begin(), songs.end(), s) != songs.end();
}

// Where the row being rendered began: after the snapshot before the first that showed it.
int64_t row_began = 0, last_snapshot_frames = 0;
int32_t row_order = -1, row_number = -1;

// The fewest frames a row can last at the module's present speed and tempo: speed ticks
// of rate * 2.5 / tempo frames each (an XM's ticks; a pattern delay repeats the row's
// ticks, never shortens them), less a frame a tick and a millisecond for the player's
// rounding. 0 where the module says nothing usable.
int64_t shortest_row_frames(openmpt_module* mod) {
  const int64_t speed = openmpt_module_get_current_speed(mod);
  // The page's libopenmpt (0.7) gives the tempo as a double and deprecates the int form;
  // rounded up, a fraction makes the row shorter, so the promise stays early, never late.
#if OPENMPT_API_VERSION_AT_LEAST(0, 7, 0)
  const auto tempo = static_cast<int64_t>(std::ceil(openmpt_module_get_current_tempo2(mod)));
#else
  const int64_t tempo = openmpt_module_get_current_tempo(mod);
#endif
  if (speed <= 0 || tempo <= 0) return 0;
  return std::max<int64_t>(0, speed * (output.rate * 5 / (2 * tempo) - 1) - output.rate / 1000);
}

void take_snapshot(openmpt_module* mod, int channels, int64_t heard_ns) {
  Snapshot s;
  s.frames = song_frames;
  s.heard_ns = heard_ns;
  s.order = openmpt_module_get_current_order(mod);
  s.row = openmpt_module_get_current_row(mod);
  if (s.order != row_order || s.row != row_number) {
    row_began = last_snapshot_frames;
    row_order = s.order;
    row_number = s.row;
  }
  // Once the row has been rendered into, its first tick has set its speed and tempo.
  if (s.frames > row_began) s.row_ends = row_began + shortest_row_frames(mod);
  last_snapshot_frames = s.frames;
  for (int c = 0; c < channels; ++c) {
    const float v = std::max(openmpt_module_get_current_channel_vu_left(mod, c),
                             openmpt_module_get_current_channel_vu_right(mod, c));
    s.level[c] = std::clamp(v, 0.0f, 1.0f);
  }
  ring.publish(s);
  if (output.on_snapshot != nullptr) output.on_snapshot(s);
}

// The song's frames up to millisecond ms.
int64_t frames_at_ms(int64_t ms) {
  return ms * output.rate / 1000;
}
// The first song millisecond whose frames reach `frame`.
int64_t ms_reaching(int64_t frame) {
  int64_t ms = frame * 1000 / output.rate;
  while (frames_at_ms(ms) < frame) ++ms;
  return ms;
}

// Lockstep: fills `frames` stereo frames in slices of at most 256, a snapshot after each;
// the caller's calls set the pieces.
void render_lockstep(soundsys_song* song, int16_t* out, size_t frames, int64_t heard_ns) {
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(SLICE_FRAMES, frames - done);
    int16_t* dst = out != nullptr ? out + 2 * done : scratch.data();
    const size_t got = openmpt_module_read_interleaved_stereo(song->mod, output.rate, n, dst);
    if (got < n) std::memset(dst + 2 * got, 0, (n - got) * 4);  // a song that stops by itself
    song_frames += static_cast<int64_t>(n);
    done += n;
    take_snapshot(song->mod, song->channels,
                  heard_ns + static_cast<int64_t>(done) * 1000000000 / output.rate);
  }
}

// Where the song's first frame is heard, from the block whose first frame, song frame
// `first`, is heard at heard_ns.
void follow_origin(int64_t first, int64_t heard_ns) {
  const int64_t at_ns = heard_ns - first * 1000000000 / output.rate;
  const int64_t was = origin_ms.load(std::memory_order_relaxed);
  if (was == NO_ORIGIN || std::abs(at_ns - was * 1000000) >= ORIGIN_FOLLOW_NS)
    origin_ms.store((at_ns + 500000) / 1000000, std::memory_order_relaxed);
}

// A device's block: the song in pieces that end on its whole milliseconds, a snapshot
// after each, stamped with the time its last frame is heard.
void render_live(soundsys_song* song, int16_t* out, size_t frames, int64_t heard_ns) {
  follow_origin(song_frames - static_cast<int64_t>(carry_left), heard_ns);
  size_t done = 0;
  while (done < frames) {
    if (carry_left > 0) {
      const size_t n = std::min(carry_left, frames - done);
      std::memcpy(out + 2 * done, carry.data() + 2 * carry_at, n * 4);
      carry_at += n;
      carry_left -= n;
      done += n;
      continue;
    }
    const auto n = static_cast<size_t>(frames_at_ms(song_ms + 1) - song_frames);
    const bool fits = n <= frames - done;
    int16_t* dst = fits ? out + 2 * done : carry.data();
    const size_t got = openmpt_module_read_interleaved_stereo(song->mod, output.rate, n, dst);
    if (got < n) std::memset(dst + 2 * got, 0, (n - got) * 4);
    song_frames += static_cast<int64_t>(n);
    ++song_ms;
    take_snapshot(song->mod, song->channels,
                  heard_ns + static_cast<int64_t>(done + n) * 1000000000 / output.rate);
    if (fits) {
      done += n;
    } else {
      carry_at = 0;
      carry_left = n;
    }
  }
}

// Fills `frames` stereo frames, the first of them heard at heard_ns (out is null only in
// lockstep, where the frames are dropped).
void render(int16_t* out, size_t frames, int64_t heard_ns) {
  soundsys_song* song = playing;
  if (song == nullptr) {
    if (out != nullptr) std::memset(out, 0, frames * 4);
    return;
  }
  if (lockstep)
    render_lockstep(song, out, frames, heard_ns);
  else
    render_live(song, out, frames, heard_ns);
}

// The song millisecond heard now, by the steady clock's whole milliseconds; false while
// no block has been handed to the output.
bool heard_ms(int64_t& ms) {
  const int64_t origin = origin_ms.load(std::memory_order_relaxed);
  if (origin == NO_ORIGIN) return false;
  ms = std::max<int64_t>(0, steady_ns() / 1000000 - origin);
  return true;
}

// The snapshot of the sound heard now; false when no song plays.
bool heard(const soundsys_song* song, Snapshot& s) {
  if (!started || song != playing || song == nullptr) return false;
  if (lockstep) return ring.newest(s);
  int64_t ms = 0;
  if (!heard_ms(ms)) return ring.at_or_before(0, s);
  return heard_position.at_frame(ring, frames_at_ms(ms), s);
}

void stop_playing() {
  output_lock();
  playing = nullptr;
  output_unlock();
}

void tell_output(SongEvent e, const soundsys_song* song, const uint8_t* bytes = nullptr,
                 size_t size = 0) {
  if (output.on_song != nullptr) output.on_song(e, song, bytes, size);
}

}  // namespace

soundsys_song* load_song_bytes(const uint8_t* data, size_t size, bool dither) {
  int error = SOUNDSYS_OK;
  openmpt_module* mod = open_module(data, size, dither, &error);
  if (mod == nullptr) {
    fail(error);
    return nullptr;
  }
  auto* song = new soundsys_song{mod, openmpt_module_get_num_channels(mod), false};
  song->channels = std::clamp(song->channels, 0, SOUNDSYS_MAX_CHANNELS);
  songs.push_back(song);
  tell_output(SongEvent::loaded, song, data, size);
  return song;
}

void relayed_snapshot(const Snapshot& s) {
  if (playing == nullptr || s.frames < song_frames) return;
  song_frames = s.frames;
  ring.publish(s);
}

void relayed_heard(int64_t frame, int64_t at_ns) {
  if (playing != nullptr) follow_origin(frame, at_ns);
}

}  // namespace soundsys

using namespace soundsys;

extern "C" {

SOUNDSYS_API int FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int flags) {
  if (started) return fail(SOUNDSYS_ERR_ALREADY_STARTED);
  if (mixrate < 8000 || mixrate > 192000 || maxsoftwarechannels < 0 || flags != 0)
    return fail(SOUNDSYS_ERR_ARGUMENT);
  silent_reason.clear();
  output = OutputInfo{};
  if (lockstep_wanted) {
    output.rate = mixrate;
    lockstep = true;
  } else {
    std::string why;
    if (!output_open(mixrate, render, output, why)) return fail(SOUNDSYS_ERR_OUTPUT);
    silent_reason = output.reason;
  }
  started = true;
  last_error.store(SOUNDSYS_OK, std::memory_order_relaxed);
  return 1;
}

SOUNDSYS_API void FSOUND_Close(void) {
  if (!started) return;
  stop_playing();
  output_close();  // the audio thread has ended when this returns
  for (soundsys_song* s : songs) {
    openmpt_module_destroy(s->mod);
    delete s;
  }
  songs.clear();
  ring.reset();
  started = false;
  lockstep = false;
}

SOUNDSYS_API int FSOUND_GetError(void) {
  return last_error.load(std::memory_order_relaxed);
}

SOUNDSYS_API float FSOUND_GetCurrentVU(int channel) {
  Snapshot s;
  if (channel < 0 || channel >= SOUNDSYS_MAX_CHANNELS || !heard(playing, s)) return 0.0f;
  return s.level[channel];
}

SOUNDSYS_API soundsys_song* FMUSIC_LoadSong(const char* name) {
  if (!started) {
    fail(SOUNDSYS_ERR_NOT_STARTED);
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  const int error = read_module_file(name, bytes);
  if (error != SOUNDSYS_OK) {
    fail(error);
    return nullptr;
  }
  return load_song_bytes(bytes.data(), bytes.size(), !lockstep);
}

SOUNDSYS_API int FMUSIC_PlaySong(soundsys_song* song) {
  if (!started) return fail(SOUNDSYS_ERR_NOT_STARTED);
  if (!known(song)) return fail(SOUNDSYS_ERR_ARGUMENT);
  output_lock();
  if (song->played) openmpt_module_set_position_order_row(song->mod, 0, 0);
  song->played = true;
  playing = song;
  song_frames = 0;
  song_ms = 0;
  carry_left = 0;
  origin_ms.store(NO_ORIGIN, std::memory_order_relaxed);
  ring.reset();
  heard_position.reset();
  row_began = last_snapshot_frames = 0;
  row_order = row_number = -1;
  take_snapshot(song->mod, 0, 0);  // order 0, row 0, all levels 0: heard until the song is
  output_unlock();
  tell_output(SongEvent::playing, song);
  return 1;
}

SOUNDSYS_API int FMUSIC_FreeSong(soundsys_song* song) {
  if (!known(song)) return fail(SOUNDSYS_ERR_ARGUMENT);
  if (song == playing) stop_playing();
  tell_output(SongEvent::freed, song);
  songs.erase(std::find(songs.begin(), songs.end(), song));
  openmpt_module_destroy(song->mod);
  delete song;
  return 1;
}

SOUNDSYS_API int FMUSIC_GetOrder(soundsys_song* song) {
  if (!known(song)) return fail(SOUNDSYS_ERR_ARGUMENT), -1;
  Snapshot s;
  return heard(song, s) ? s.order : 0;
}

SOUNDSYS_API int FMUSIC_GetRow(soundsys_song* song) {
  if (!known(song)) return fail(SOUNDSYS_ERR_ARGUMENT), -1;
  Snapshot s;
  return heard(song, s) ? s.row : 0;
}

SOUNDSYS_API int soundsys_set_lockstep(int on) {
  if (started) return fail(SOUNDSYS_ERR_ALREADY_STARTED);
  lockstep_wanted = on != 0;
  return 1;
}

SOUNDSYS_API size_t soundsys_render(int16_t* out, size_t frames) {
  if (!started || !lockstep) return fail(SOUNDSYS_ERR_NOT_STARTED);
  render(out, frames, 0);
  return frames;
}

SOUNDSYS_API const char* soundsys_silent_reason(void) {
  if (silent_reason.empty() && !lockstep) return output_lost_reason();
  return silent_reason.c_str();
}

SOUNDSYS_API const char* soundsys_output_name(void) {
  return started && !lockstep ? output.name.c_str() : "";
}

SOUNDSYS_API int soundsys_latency_frames(void) {
  return started && !lockstep ? output_latency_frames() : 0;
}

SOUNDSYS_API int64_t soundsys_now_ms(void) {
  return steady_ns() / 1000000;
}

SOUNDSYS_API int64_t soundsys_heard_origin_ms(void) {
  if (!started || lockstep || playing == nullptr) return -1;
  const int64_t origin = origin_ms.load(std::memory_order_relaxed);
  return origin == NO_ORIGIN ? -1 : origin;
}

SOUNDSYS_API int64_t soundsys_position_change_ms(void) {
  Snapshot now, next;
  int64_t ms = 0;
  if (!started || lockstep || !heard(playing, now) || !heard_ms(ms)) return -1;
  const int64_t origin = origin_ms.load(std::memory_order_relaxed);
  if (ring.first_change_after(now.frames, now.order, now.row, next))
    return origin + ms_reaching(next.frames);
  // The change is not rendered yet: it comes after the newest snapshot, and not before
  // the row that is playing can have ended.
  if (!ring.newest(next)) return -1;
  return origin + std::max({ms + 1, ms_reaching(next.frames + 1), ms_reaching(next.row_ends)});
}

}  // extern "C"
