// The sound library's entry points: state, the renderer, the queries.
//
// Timing: the output tells the renderer when the first frame of each block is heard;
// every snapshot carries when its last frame is, and a query answers from the newest
// snapshot heard by now. So the answers follow the sound at the ear, whatever the
// output's latency, one slice (5.8 ms at 44.1 kHz) at a time.
//
// Owns: the loaded songs (a registry, so that a stale or foreign handle is refused, never
// followed), the song playing, the snapshot ring, the lockstep switch, the last error.
//
// Threads: the API is called from one thread (the program's). The renderer runs on the
// output's thread, or inside soundsys_render in lockstep mode. `playing`, `song_frames` and
// the playing module are touched by the API thread only while the output is locked
// (output_lock, which the output's thread holds for each render call).
// Everything the queries read goes through the snapshot ring.
#include "soundlib/soundsys.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <atomic>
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

SnapshotRing ring;
HeardPosition heard_position;  // never moves back

int fail(int code) {
  last_error.store(code, std::memory_order_relaxed);
  return 0;
}

bool known(const soundsys_song* s) {
  return s != nullptr && std::find(songs.begin(), songs.end(), s) != songs.end();
}

void take_snapshot(openmpt_module* mod, int channels, int64_t heard_ns) {
  Snapshot s;
  s.frames = song_frames;
  s.heard_ns = heard_ns;
  s.order = openmpt_module_get_current_order(mod);
  s.row = openmpt_module_get_current_row(mod);
  for (int c = 0; c < channels; ++c) {
    const float v = std::max(openmpt_module_get_current_channel_vu_left(mod, c),
                             openmpt_module_get_current_channel_vu_right(mod, c));
    s.level[c] = std::clamp(v, 0.0f, 1.0f);
  }
  ring.publish(s);
}

// Fills `frames` stereo frames, the first of them heard at heard_ns; publishes a snapshot
// after every slice of the song, stamped with the time its last frame is heard.
void render(int16_t* out, size_t frames, int64_t heard_ns) {
  soundsys_song* song = playing;
  if (song == nullptr) {
    if (out != nullptr) std::memset(out, 0, frames * 4);
    return;
  }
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

// The snapshot of the sound heard now; false when no song plays.
bool heard(const soundsys_song* song, Snapshot& s) {
  if (!started || song != playing || song == nullptr) return false;
  if (lockstep) return ring.newest(s);
  return heard_position.at(ring, steady_ns(), s);
}

void stop_playing() {
  output_lock();
  playing = nullptr;
  output_unlock();
}

}  // namespace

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
  int error = read_module_file(name, bytes);
  openmpt_module* mod = nullptr;
  if (error == SOUNDSYS_OK) mod = open_module(bytes.data(), bytes.size(), !lockstep, &error);
  if (mod == nullptr) {
    fail(error);
    return nullptr;
  }
  auto* song = new soundsys_song{mod, openmpt_module_get_num_channels(mod), false};
  song->channels = std::clamp(song->channels, 0, SOUNDSYS_MAX_CHANNELS);
  songs.push_back(song);
  return song;
}

SOUNDSYS_API int FMUSIC_PlaySong(soundsys_song* song) {
  if (!started) return fail(SOUNDSYS_ERR_NOT_STARTED);
  if (!known(song)) return fail(SOUNDSYS_ERR_ARGUMENT);
  output_lock();
  if (song->played) openmpt_module_set_position_order_row(song->mod, 0, 0);
  song->played = true;
  playing = song;
  song_frames = 0;
  ring.reset();
  heard_position.reset();
  take_snapshot(song->mod, 0, 0);  // order 0, row 0, all levels 0: heard until the song is
  output_unlock();
  return 1;
}

SOUNDSYS_API int FMUSIC_FreeSong(soundsys_song* song) {
  if (!known(song)) return fail(SOUNDSYS_ERR_ARGUMENT);
  if (song == playing) stop_playing();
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
  return silent_reason.c_str();
}

SOUNDSYS_API const char* soundsys_output_name(void) {
  return started && !lockstep ? output.name.c_str() : "";
}

SOUNDSYS_API int soundsys_latency_frames(void) {
  return started && !lockstep ? output_latency_frames() : 0;
}

SOUNDSYS_API int64_t soundsys_next_change_ns(void) {
  int64_t when = 0;
  if (!started || lockstep || playing == nullptr || !ring.next_change(steady_ns(), when)) return 0;
  return when;
}

}  // extern "C"
